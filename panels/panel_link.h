// What a panel cycle does when its serial link fails under it (the adapter was unplugged, the
// device went away): the same for both panels.
#pragma once

#include "platform/serial_port.h"
#include "platform/window.h"

namespace tolmar {

// Closes the port, stops the cycle's timer, shows the lamp red and empties the status box, so
// that the panel reads as not connected and the next "Connect" looks for it again.
void DropPanelLink(SerialPort& port, Timer timer, Control statusBox, Control lamp);

}  // namespace tolmar
