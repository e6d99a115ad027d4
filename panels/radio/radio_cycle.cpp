#include "panels/radio/radio_cycle.h"

#include "app/app_state.h"
#include "app/events.h"
#include "panels/panel_link.h"
#include "simlink/simlink.h"

namespace tolmar {

namespace {

RadioCycleState gRadio;

// A serial step failed (the adapter went away): the cycle stops until "Connect" finds the
// panel again.
void DropRadioPort() {
    MainForm& form = frmMain();
    DropPanelLink(*form.MSComm2, Timer::Timer2, Control::txtStatus1, Control::pbRA);
}

bool ReadRadioValues(RadioSimValues& values) {
    std::int32_t result = 0;
    for (std::size_t i = 0; i < kRadioOffsets.size(); ++i) {
        QueueRead(kRadioOffsets[i], 2, &RadioSimField(values, i), result);
    }
    return ExecuteBatch(result);
}

bool WriteRadioValues(RadioSimValues& values) {
    std::int32_t result = 0;
    for (std::size_t i = 0; i < kRadioOffsets.size(); ++i) {
        QueueWrite(kRadioOffsets[i], 2, &RadioSimField(values, i), result);
    }
    return ExecuteBatch(result);
}

}  // namespace

RadioCycleState& RadioCycle() {
    return gRadio;
}

void ResetRadioCycle() {
    gRadio = RadioCycleState{};
}

void Timer2_Timer() {
    AppState& app = App();
    MainForm& form = frmMain();
    RadioCycleState& radio = RadioCycle();
    Window& window = *form.window;
    SerialPort& port = *form.MSComm2;

    RadioSimValues read;
    if (!ReadRadioValues(read)) {
        window.SetCaption(app.AppTitle);
        return;
    }
    window.SetCaption(app.AppTitle + " - Connected");

    if (RadioValuesDiffer(read, radio.RadioLastValues)) radio.RadioTxStatus = kRadioStatusChanged;

    // A simulator value that the panel cannot show (top bit set: no BCD frequency, no altimeter
    // setting has it) is never put in a frame. The panel then gets no frame this tick rather
    // than old values presented as current, RadioLastValues keeps the last values it was shown,
    // and every tick tries again until the simulator holds something the panel can show.
    bool frameReady = true;
    if (radio.RadioTxStatus == kRadioStatusNone && app.RadioStartDelay == 0) {
        radio.RadioTxBytes[kRadioStatusIndex] = kRadioStatusNone;
    } else {
        RadioPanelValues shown;
        RadioFrame frame{};
        frameReady =
            RadioSimToPanel(read, shown) && BuildRadioFrame(shown, radio.RadioTxStatus, frame);
        if (frameReady) {
            window.SetText(Control::txtDebug3, FormatRadioValues(shown));
            window.Refresh();
            radio.RadioTxBytes = frame;
            radio.RadioLastValues = read;
            if (radio.RadioTxStatus == kRadioStatusTaken) radio.RadioTxStatus = kRadioStatusNone;
        }
    }

    // A port released in the meantime ends the tick untouched.
    if (!port.PortOpen()) return;
    if (frameReady && !port.Output(RadioFrameText(radio.RadioTxBytes))) {
        DropRadioPort();
        return;
    }

    if (app.RadioStartDelay > 0) --app.RadioStartDelay;

    switch (
        ReadRadioFrame(window, port, app.ReadAttempts, radio.RadioRxBuffer, radio.RadioRxBytes)) {
        case FrameRead::Frame:
            break;
        case FrameRead::NoFrame:
            window.SetBackColor(Control::pbRA, kLampRed);
            return;
        // Released while the events ran ("DisConnect"): nothing more to do with the port.
        case FrameRead::PortClosed:
            return;
        case FrameRead::PortFailed:
            DropRadioPort();
            return;
    }
    window.SetBackColor(Control::pbRA, kLampGreen);

    if (radio.RadioRxBytes[kRadioStatusIndex] != kRadioStatusChanged) {
        radio.RadioTxStatus = kRadioStatusNone;
        return;
    }

    window.SetBackColor(Control::pbRA, kLampYellow);
    radio.RadioTxStatus = kRadioStatusTaken;

    // A high byte of 128 or more gives no signed 16-bit value: taken like any panel value that
    // does not fit, so nothing is shown as received and nothing is written.
    RadioPanelValues received;
    if (!ParseRadioFrame(radio.RadioRxBytes, received)) return;
    window.SetText(Control::txtDebug4, FormatRadioValues(received));
    window.Refresh();

    RadioSimValues wanted;
    if (!RadioPanelToSim(received, wanted)) return;
    if (app.RadioStartDelay != 0) return;
    // Compared with the simulator's values of this tick. They equal RadioLastValues except in a
    // tick that could not show them to the panel; then the panel's values are what to write.
    if (!RadioValuesDiffer(wanted, read)) return;
    if (!WriteRadioValues(wanted)) return;
    window.SetCaption(app.AppTitle + " - Connected");
    radio.RadioLastValues = wanted;
}

}  // namespace tolmar
