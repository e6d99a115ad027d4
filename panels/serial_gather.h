// Gathering a panel's input in read passes. Each pass lets the window's pending events run once
// and then takes what the port has; because a pass of the event loop costs no time here, a pass
// also waits briefly on the line, so that a panel answering at once is heard within the passes.
#pragma once

#include <string>

#include "platform/serial_port.h"
#include "platform/window.h"

namespace tolmar {

// Longest wait of one pass for the first byte; the pass returns as soon as bytes arrive.
constexpr int kPassWaitMs = 8;
// Within a pass, bytes that follow within this gap belong to the same burst.
constexpr int kBurstGapMs = 3;
constexpr int kBurstBoundMs = 30;
// After the last pass, a reply still arriving is finished while bytes keep coming within
// kTailGapMs of each other, for at most kTailBoundMs.
constexpr int kTailGapMs = 20;
constexpr int kTailBoundMs = 100;

enum class GatherResult { Done, PortClosed, Failed };

// Runs `passes` read passes (at least one) and appends what arrives to `text`. Before each read
// the port's open flag is tested: a port found closed ends the gathering with PortClosed (the
// passes so far are kept); a failed Input ends it with Failed.
GatherResult GatherInput(Window& window, SerialPort& port, int passes, std::string& text);

}  // namespace tolmar
