/*
 * Shared teardown for both panel cycles: the port is closed only if open, and the status box gets
 * a space, which does not start with "COM".
 */
#include "panels/panel_link.h"

#include "app/app_state.h"

namespace tolmar {

void DropPanelLink(SerialPort& port, Timer timer, Control statusBox, Control lamp) {
    MainForm& form = frmMain();
    if (port.PortOpen()) port.SetPortOpen(false);
    form.window->SetTimerEnabled(timer, false);
    form.window->SetBackColor(lamp, kLampRed);
    form.window->SetText(statusBox, " ");
}

}  // namespace tolmar
