// tolmar-serial-check.exe <n>: checks the Win32 COM port layer against a virtual AP panel on
// COM<n> (under Wine: a pseudo-terminal linked as dosdevices/com<n>). The panel answers its
// identify code with the ID reply and each 16-byte frame with a 16-byte frame of its own.
// Prints one line per failed check and exits with the number of failures.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/win32/win32_serial.h"

namespace {

int gFailures = 0;

void Check(bool ok, const std::string& what, int error = 0) {
    if (ok) return;
    ++gFailures;
    std::printf("FAILED: %s (error %d)\n", what.c_str(), error);
}

// Takes input until `enough` bytes have come or the line stays quiet for a generous bound.
std::string Gather(tolmar::SerialPort& port, std::size_t enough) {
    std::string text;
    while (text.size() < enough && port.WaitForInput(5000)) {
        std::string chunk;
        if (!port.Input(chunk)) break;
        text += chunk;
    }
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    using tolmar::LineSettings;
    using tolmar::Win32SerialPort;
    if (argc != 2) return 2;
    const auto n = static_cast<std::int16_t>(std::atoi(argv[1]));
    const std::string name = "COM" + std::to_string(n);

    // Settings texts: the one the program uses and the forms the control knows.
    struct SettingsCase {
        const char* text;
        bool valid;
    };
    const SettingsCase settingsCases[] = {
        {"9600,N,8,1", true},  {"19200,e,7,1.5", true}, {"4800,O,8,2", true}, {"9600,X,8,1", false},
        {"9600,N,9,1", false}, {"9600,N,8,3", false},   {"9600,N,8", false},  {",N,8,1", false},
        {"0,N,8,1", false},    {"96OO,N,8,1", false},   {"", false},
    };
    for (const SettingsCase& c : settingsCases) {
        LineSettings parsed;
        Check(tolmar::ParseLineSettings(c.text, parsed) == c.valid,
              std::string("settings \"") + c.text + "\"");
    }

    Win32SerialPort first;
    Win32SerialPort second;
    unsigned char config[52] = {};
    std::uint32_t size = sizeof config;
    Check(first.GetDefaultCommConfigA(name.c_str(), config, &size) > 0, name + " exists",
          first.LastError());

    Check(!first.SetPortOpen(true), "a port without a number does not open");
    Check(first.SetCommPort(n) && first.SetSettings("9600,N,8,1") && first.SetInputLen(0),
          "configure");
    Check(first.SetPortOpen(true) && first.PortOpen(), "open " + name, first.LastError());
    Check(!first.SetCommPort(static_cast<std::int16_t>(n + 1)) && first.CommPort() == n,
          "the number stays while open");

    // The port is held by the first link: the second is refused, as Windows refuses it.
    second.SetCommPort(n);
    Check(!second.SetPortOpen(true) && !second.PortOpen(), "second open refused");
    Check(second.LastError() == ERROR_ACCESS_DENIED, "second open: access denied",
          second.LastError());

    // A quiet line: the wait ends at its bound with nothing.
    Check(!first.WaitForInput(50), "nothing waiting on a quiet line");

    // The identify code and the ID reply (with other text around it).
    Check(first.Output("58883578\r"), "write identify code", first.LastError());
    const std::string reply = Gather(first, 16);
    Check(reply.find("ID FOUND   \r\n") != std::string::npos, "ID reply, got " + reply);

    // A frame of 16 bytes with NULs goes out whole; the panel's 16 bytes (NULs too) come back.
    std::string frame(16, '\0');
    frame[0] = '\x68';
    frame[1] = '\x01';
    frame[14] = '\xFF';
    Check(first.Output(frame), "write frame", first.LastError());
    const std::string answer = Gather(first, 16);
    Check(answer.size() == 16, "panel frame of 16 bytes, got " + std::to_string(answer.size()));

    // InputLen limits one Input; the rest waits for the next.
    Check(first.Output(frame), "write frame again", first.LastError());
    first.WaitForInput(5000);
    Check(first.SetInputLen(4), "InputLen 4");
    std::string part;
    Check(first.Input(part) && part.size() <= 4, "Input takes at most InputLen");
    first.SetInputLen(0);
    const std::string rest = part + Gather(first, 16 - part.size());
    Check(rest.size() == 16, "nothing lost across InputLen, got " + std::to_string(rest.size()));

    // Closing frees the port for the other link.
    Check(first.SetPortOpen(false) && !first.PortOpen(), "close");
    Check(second.SetPortOpen(true), "open after the other link closed", second.LastError());
    std::string nothing;
    Check(!first.Input(nothing) && !first.Output("x"), "a closed link neither reads nor writes");
    second.SetPortOpen(false);

    std::printf("%s: %d failure(s)\n", name.c_str(), gFailures);
    return gFailures;
}
