#include <string>

#include "app/app_state.h"
#include "app/events.h"
#include "app/module1.h"
#include "panels/ap/ap_cycle.h"
#include "panels/discovery/discovery.h"
#include "panels/radio/radio_cycle.h"
#include "simlink/simlink.h"

namespace tolmar {

namespace {
AppState gApp;
MainForm gForm;
}  // namespace

AppState& App() { return gApp; }
MainForm& frmMain() { return gForm; }

void ResetProgramState() {
    gApp = AppState{};
    gForm.loaded = false;
    Link() = LinkState{};
    ResetDispatch();
    ResetDiscovery();
    ResetApCycle();
    ResetRadioCycle();
}

std::string VersionTitle() {
    return "TOLMAR v" + std::to_string(kVersionMajor) + "." + std::to_string(kVersionMinor) + "." +
           std::to_string(kVersionRevision);
}

void Form_Load() {
    AppState& app = App();
    frmMain().loaded = true;
    LoadSettings();
    app.ReadAttempts = 10;
    app.AppTitle = VersionTitle();
}

void Form_Unload() {
    MainForm& form = frmMain();
    if (form.MSComm1->PortOpen()) form.MSComm1->SetPortOpen(false);
    if (form.MSComm2->PortOpen()) form.MSComm2->SetPortOpen(false);
    CloseLink();
    SaveSettings();
}

void btHardware_Click() { frmMain().window->StartProgram("ZirEdu.bat"); }

}  // namespace tolmar
