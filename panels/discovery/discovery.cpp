#include "panels/discovery/discovery.h"

#include <string>

#include "app/app_state.h"
#include "app/events.h"
#include "panels/serial_gather.h"

namespace tolmar {

namespace {

// One row per panel; the AP panel is always handled first.
struct PanelRow {
    SerialPort* MSComm;
    Control statusBox;
    const char* identifyCode;
    const char* releaseCode;
    std::int16_t* startDelay;
    Timer cycleTimer;
};

PanelRow ApRow() {
    MainForm& form = frmMain();
    AppState& app = App();
    return {form.MSComm1,   Control::txtStatus, kApIdentifyCode,
            kApReleaseCode, &app.ApStartDelay,  Timer::Timer1};
}

PanelRow RadioRow() {
    MainForm& form = frmMain();
    AppState& app = App();
    return {form.MSComm2,      Control::txtStatus1,  kRadioIdentifyCode,
            kRadioReleaseCode, &app.RadioStartDelay, Timer::Timer2};
}

bool BoxSaysConnected(const std::string& text) {
    return text.compare(0, 3, "COM") == 0;
}

// "COM" and the number as the status box shows it: a space stands where a minus sign would go.
std::string StatusBoxText(std::int16_t port) {
    return std::string("COM") + (port < 0 ? "" : " ") + std::to_string(port);
}

void CloseIfOpen(SerialPort& link) {
    if (link.PortOpen()) link.SetPortOpen(false);
}

// One candidate port: true when the panel answered there; the link then stays open on it.
// Any failed step ends the candidate with the link closed.
bool ProbePort(const PanelRow& row, std::int16_t port) {
    MainForm& form = frmMain();
    SerialPort& link = *row.MSComm;
    if (!link.SetCommPort(port) || !link.SetSettings(kPanelLineSettings) || !link.SetInputLen(0)) {
        CloseIfOpen(link);
        return false;
    }
    if (!link.PortOpen()) {
        if (!link.SetPortOpen(true) || !link.Output(std::string(row.identifyCode) + '\r')) {
            CloseIfOpen(link);
            return false;
        }
        std::string replyText;
        if (GatherInput(*form.window, link, kProbePasses, replyText) != GatherResult::Done) {
            CloseIfOpen(link);
            return false;
        }
        if (replyText.find(kIdReply) != std::string::npos) return true;
    }
    CloseIfOpen(link);
    return false;
}

void ConnectPanel(const PanelRow& row) {
    MainForm& form = frmMain();
    Window& window = *form.window;
    if (BoxSaysConnected(window.Text(row.statusBox))) return;
    // A box typed over while its panel was connected: the cycle must not tick on the link
    // while it is probed (and closed) here; finding the panel starts it again.
    if (window.TimerEnabled(row.cycleTimer)) window.SetTimerEnabled(row.cycleTimer, false);
    for (std::int16_t port = kFirstCandidatePort; port <= kLastCandidatePort; ++port) {
        if (EnumSerPorts(port) <= 0) continue;
        if (!ProbePort(row, port)) continue;
        window.SetText(row.statusBox, StatusBoxText(port));
        window.Refresh();
        *row.startDelay = kPanelStartDelay;
        window.SetTimerEnabled(row.cycleTimer, true);
        return;
    }
}

// One half of "DisConnect". A link that was never given a port has nothing to release. A failed
// step abandons the rest of the half; a link left open by it is closed, so that no port stays
// held by a panel that is no longer connected.
void ReleasePanel(const PanelRow& row) {
    MainForm& form = frmMain();
    Window& window = *form.window;
    SerialPort& link = *row.MSComm;
    window.SetTimerEnabled(row.cycleTimer, false);
    window.Refresh();
    if (link.CommPort() < 1) return;
    if (!link.PortOpen() && !link.SetPortOpen(true)) return;
    if (!link.PortOpen()) return;
    const std::string releaseFrame = std::string(row.releaseCode) + '\r';
    for (int i = 0; i < kReleaseRepeats; ++i) {
        if (!link.Output(releaseFrame)) {
            CloseIfOpen(link);
            return;
        }
    }
    link.SetPortOpen(false);
}

}  // namespace

std::int32_t EnumSerPorts(std::int16_t port) {
    MainForm& form = frmMain();
    const std::string deviceName = "COM" + std::to_string(port);  // c_str() adds the NUL
    unsigned char config[kCommConfigSize] = {};
    std::uint32_t size = kCommConfigSize;
    return form.MSComm1->GetDefaultCommConfigA(deviceName.c_str(), config, &size);
}

void btConn_Click() {
    ConnectPanel(ApRow());
    ConnectPanel(RadioRow());
}

void btDisc_Click() {
    MainForm& form = frmMain();
    Window& window = *form.window;
    window.SetText(Control::txtStatus, " ");
    ReleasePanel(RadioRow());
    ReleasePanel(ApRow());
    window.SetText(Control::txtStatus1, " ");
}

}  // namespace tolmar
