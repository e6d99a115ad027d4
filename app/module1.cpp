#include "app/module1.h"

#include "app/app_state.h"

namespace tolmar {

std::string SettingsPath(const std::string& folder) { return folder + "/tolmar.ini"; }

void LoadSettings() {
    MainForm& form = frmMain();
    form.window->SetTop(100);
    form.window->SetLeft(100);
}

void SaveSettings() {}

}  // namespace tolmar
