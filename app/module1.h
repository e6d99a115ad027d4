// The settings file "tolmar.ini": the window's position between runs, two quoted number
// records (top, then left, in twips), each ended by CR LF.
#pragma once

#include <string>

namespace tolmar {

// Takes the current directory as AppFolder, reads the file there and places the window: both
// edges 100 twips when the file or one of its two records is missing.
void LoadSettings();
// Writes the file in AppFolder from the window's current top and left edges. A file that cannot
// be written is left as it was; the error is kept in AppState::SettingsError.
void SaveSettings();

// The settings file's path for a folder: the folder, the platform's separator, "tolmar.ini".
// The folder is used as it is, even when it already ends in a separator.
std::string SettingsPath(const std::string& folder);

// One number as a settings record shows it: a leading space for zero and positive values, "-"
// for negative ones, up to 7 significant digits, no trailing zeros, "." as the decimal point.
std::string SettingsNumberText(float value);
// The number at the start of a field: spaces, a sign, digits, ".", digits, an exponent; reading
// stops at any other character and a field without a number gives 0.
double SettingsNumberValue(const std::string& field);

}  // namespace tolmar
