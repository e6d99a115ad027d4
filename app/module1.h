// The settings file "tolmar.ini": the window's position between runs.
#pragma once

#include <string>

namespace tolmar {

void LoadSettings();
void SaveSettings();

// The settings file's path for a folder: the folder, the platform's separator, "tolmar.ini".
std::string SettingsPath(const std::string& folder);

}  // namespace tolmar
