// The shared application state and the main form: one instance each, reached through App()
// and frmMain() at the top of a procedure.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "platform/serial_port.h"
#include "platform/window.h"

namespace tolmar {

constexpr int kVersionMajor = 1;
constexpr int kVersionMinor = 5;
constexpr int kVersionRevision = 0;

constexpr std::uint32_t kLampRed = 0x0000FF;
constexpr std::uint32_t kLampGreen = 0x00FF00;
constexpr std::uint32_t kLampYellow = 0x00FFFF;

struct AppState {
    std::string AppFolder;
    std::string AppTitle;
    std::int16_t ReadAttempts = 0;
    std::int16_t ApStartDelay = 0;
    std::int16_t RadioStartDelay = 0;
    std::string ApRxBuffer;
    std::string SimName;
    std::array<std::string, 16> ResultText;
    std::array<std::string, 9> SimNames;
    // The system's error (errno) of the settings file's last failed step; 0 while none failed.
    // Nothing shows it: a missing or unwritable file is not reported to the operator.
    int SettingsError = 0;
};

AppState& App();

// "TOLMAR v" and the version numbers, printed plainly: TOLMAR v1.5.0.
std::string VersionTitle();
std::string VersionTitle(int major, int minor, int revision);

// The simulator family named in the caption: "XPlane" for a server version above 0x50000000
// (compared signed), "FlightSim" for any other.
const char* SimFamilyName(std::int32_t serverVersion);

// frmMain: the window and the two serial links placed on it. The platform's main() binds them
// before the start-up runs; tests bind fakes.
struct MainForm {
    Window* window = nullptr;
    SerialPort* MSComm1 = nullptr;  // the AP panel's link
    SerialPort* MSComm2 = nullptr;  // the radio panel's link
    bool loaded = false;            // Form_Load has run
};

MainForm& frmMain();

// Resets every record of the program (application state, form, link, cycles) to its start
// values; for tests that run the program several times in one process.
void ResetProgramState();

}  // namespace tolmar
