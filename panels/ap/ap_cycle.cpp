#include "panels/ap/ap_cycle.h"

#include "app/app_state.h"
#include "app/events.h"
#include "panels/panel_link.h"

namespace tolmar {

namespace {

ApCycleState gApCycle;

// A serial step failed (the adapter went away): the cycle stops until "Connect" finds the
// panel again.
void DropApPort() {
    MainForm& form = frmMain();
    DropPanelLink(*form.MSComm1, Timer::Timer1, Control::txtStatus, Control::pbAP);
}

void ShowConnected() {
    AppState& app = App();
    MainForm& form = frmMain();
    form.window->SetCaption(app.AppTitle + " - Connected");
}

}  // namespace

ApCycleState& ApCycle() {
    return gApCycle;
}
void ResetApCycle() {
    gApCycle = ApCycleState{};
}

void Timer1_Timer() {
    AppState& app = App();
    MainForm& form = frmMain();
    ApCycleState& ap = ApCycle();
    Window& window = *form.window;
    SerialPort& port = *form.MSComm1;

    ApSimRaw raw;
    if (!ReadApSimulator(raw)) {
        window.SetCaption(app.AppTitle);
        return;
    }
    ShowConnected();
    const ApValues sim = ApValuesFromSim(raw);
    window.SetText(Control::txtDebug, FormatApValues(sim));
    window.Refresh();

    // A simulator value the frame cannot carry would reach the panel as a different value: this
    // tick sends nothing and takes nothing, and the lamp shows that the panel is not served.
    if (!ApSimFitsFrame(raw)) {
        window.SetBackColor(Control::pbAP, kLampRed);
        return;
    }

    if (ApValuesChanged(sim, ap.ApLastValues)) ap.ApTxStatus = kApStatusChanged;

    ApFrame frame = ap.ApTxBytes;
    const bool rebuild = ap.ApTxStatus > 0 || app.ApStartDelay > 0;
    if (rebuild) {
        frame = BuildApFrame(sim, ap.ApTxStatus);
    } else {
        frame[kApStatusByte] = kApStatusNone;
    }

    // A port released in the meantime ends the tick untouched. A frame that did not go out
    // changes no state: when "Connect" finds the panel again, it gets the same difference.
    if (!port.PortOpen()) return;
    if (!SendApFrame(port, frame)) {
        DropApPort();
        return;
    }
    ap.ApTxBytes = frame;
    if (rebuild) {
        ap.ApLastValues = sim;
        if (ap.ApTxStatus == kApStatusTaken) ap.ApTxStatus = kApStatusNone;  // gone out once
    }
    if (app.ApStartDelay > 0) --app.ApStartDelay;

    ApFrame reply{};
    switch (ReadApFrame(window, port, reply)) {
        case FrameRead::PortClosed:
            return;  // released during a yield ("DisConnect")
        case FrameRead::PortFailed:
            DropApPort();
            return;
        case FrameRead::NoFrame:
            window.SetBackColor(Control::pbAP, kLampRed);
            return;
        case FrameRead::Frame:
            break;
    }
    // A field outside its range means the frame is not what the panel meant (or not a frame):
    // it is not taken, as if none had come.
    if (!ApFrameDecodable(reply)) {
        window.SetBackColor(Control::pbAP, kLampRed);
        return;
    }
    ap.ApRxBytes = reply;
    window.SetBackColor(Control::pbAP, kLampGreen);
    if (reply[kApStatusByte] != kApPanelChanged) {
        ap.ApTxStatus = kApStatusNone;
        return;
    }

    window.SetBackColor(Control::pbAP, kLampYellow);
    ap.ApTxStatus = kApStatusTaken;
    const ApValues panel = ParseApFrame(reply);
    window.SetText(Control::txtDebug2, FormatApValues(panel));
    window.Refresh();
    if (app.ApStartDelay != 0) return;

    if (!WriteApValues(panel, ap.ApLastValues, ShowConnected)) return;
    ap.ApLastValues = panel;
}

}  // namespace tolmar
