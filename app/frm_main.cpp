#include <string>

#include "app/app_state.h"
#include "app/events.h"
#include "app/module1.h"
#include "panels/ap/ap_cycle.h"
#include "panels/radio/radio_cycle.h"
#include "simlink/simlink.h"

namespace tolmar {

namespace {
AppState gApp;
MainForm gForm;
}  // namespace

AppState& App() {
    return gApp;
}
MainForm& frmMain() {
    return gForm;
}

void ResetProgramState() {
    gApp = AppState{};
    gForm.loaded = false;
    Link() = LinkState{};
    ResetDispatch();
    ResetApCycle();
    ResetRadioCycle();
}

std::string VersionTitle(int major, int minor, int revision) {
    return "TOLMAR v" + std::to_string(major) + "." + std::to_string(minor) + "." +
           std::to_string(revision);
}

std::string VersionTitle() {
    return VersionTitle(kVersionMajor, kVersionMinor, kVersionRevision);
}

const char* SimFamilyName(std::int32_t serverVersion) {
    return serverVersion > 0x50000000 ? "XPlane" : "FlightSim";
}

void Form_Load() {
    AppState& app = App();
    frmMain().loaded = true;
    LoadSettings();
    app.ReadAttempts = 10;
    app.AppTitle = VersionTitle();
}

// Closes without release codes: the panels keep what they show until they are connected again.
void Form_Unload() {
    MainForm& form = frmMain();
    if (form.MSComm1->PortOpen()) form.MSComm1->SetPortOpen(false);
    if (form.MSComm2->PortOpen()) form.MSComm2->SetPortOpen(false);
    CloseLink();
    SaveSettings();
}

// A batch file that cannot be started changes nothing: there is no one to tell.
void btHardware_Click() {
    frmMain().window->StartProgram("ZirEdu.bat");
}

}  // namespace tolmar
