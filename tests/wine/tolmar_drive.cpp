// tolmar-drive.exe: drives tolmar.exe through its window, as a person would, for the Wine
// end-to-end test. It reads one command per line on standard input and answers each with one
// line, "ok ..." or "fail ...":
//
//   start <exe>           start the program in the current folder, wait until it is idle
//   caption               the window's caption
//   text <control>        the text of a box (txtStatus, txtDebug, ... txtDebug4)
//   lamp <control>        a lamp's colour as 0x00BBGGRR (pbAP, pbRA)
//   click <button>        click a button by its text and wait until its handler has returned
//   close                 close the window and wait for the program to end; answers its exit code
//   quit
//
// Texts are answered with \r, \n, \\ and \xNN escapes so that each answer stays one line.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>

#include "platform/win32/win32_window.h"

namespace {

using tolmar::Control;

// Bounds that only keep a hung program from hanging the test.
constexpr DWORD kStartBoundMs = 60000;
constexpr UINT kClickBoundMs = 120000;
constexpr DWORD kCloseBoundMs = 60000;
constexpr UINT kQueryBoundMs = 10000;

struct DriveState {
    PROCESS_INFORMATION process = {};
    bool started = false;
    HWND window = nullptr;
};

DriveState& Drive() {
    static DriveState state;
    return state;
}

struct NamedControl {
    const char* name;
    Control control;
};

constexpr NamedControl kControls[] = {
    {"txtStatus", Control::txtStatus},   {"txtDebug", Control::txtDebug},
    {"txtDebug2", Control::txtDebug2},   {"pbAP", Control::pbAP},
    {"txtStatus1", Control::txtStatus1}, {"txtDebug3", Control::txtDebug3},
    {"txtDebug4", Control::txtDebug4},   {"pbRA", Control::pbRA},
};

std::string Escaped(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\\') {
            out += "\\\\";
        } else if (c < 0x20 || c >= 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string Failure(const std::string& what) {
    return "fail " + what + " (error " + std::to_string(::GetLastError()) + ")";
}

BOOL CALLBACK FindProgramWindow(HWND window, LPARAM) {
    DriveState& drive = Drive();
    DWORD pid = 0;
    ::GetWindowThreadProcessId(window, &pid);
    char className[64] = {};
    ::GetClassNameA(window, className, sizeof className);
    if (pid == drive.process.dwProcessId && std::string(className) == tolmar::kMainWindowClass) {
        drive.window = window;
        return FALSE;
    }
    return TRUE;
}

HWND ControlWindow(const std::string& name) {
    for (const NamedControl& c : kControls)
        if (name == c.name) return ::GetDlgItem(Drive().window, tolmar::ControlId(c.control));
    return nullptr;
}

// WM_GETTEXT across processes, bounded.
bool QueryText(HWND window, std::string& text) {
    DWORD_PTR length = 0;
    if (!::SendMessageTimeoutA(window, WM_GETTEXTLENGTH, 0, 0, SMTO_NORMAL, kQueryBoundMs, &length))
        return false;
    std::string buffer(length + 1, '\0');
    DWORD_PTR got = 0;
    if (!::SendMessageTimeoutA(window, WM_GETTEXT, buffer.size(),
                               reinterpret_cast<LPARAM>(&buffer[0]), SMTO_NORMAL, kQueryBoundMs,
                               &got))
        return false;
    buffer.resize(got <= length ? got : length);
    text = buffer;
    return true;
}

std::string Start(const std::string& exe) {
    DriveState& drive = Drive();
    if (drive.started) return "fail already started";
    STARTUPINFOA startup;
    ZeroMemory(&startup, sizeof startup);
    startup.cb = sizeof startup;
    std::string commandLine = "\"" + exe + "\"";
    if (!::CreateProcessA(exe.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr,
                          nullptr, &startup, &drive.process))
        return Failure("cannot start " + exe);
    drive.started = true;
    // Idle means the start-up has run and the window waits for input in its message loop.
    const DWORD idle = ::WaitForInputIdle(drive.process.hProcess, kStartBoundMs);
    if (idle != 0) return Failure("not idle within the bound");
    drive.window = nullptr;
    ::EnumWindows(FindProgramWindow, 0);
    if (!drive.window) return "fail no window of class " + std::string(tolmar::kMainWindowClass);
    return ::IsWindowVisible(drive.window) ? "ok" : "fail window not visible";
}

std::string Click(const std::string& text) {
    HWND button = ::FindWindowExA(Drive().window, nullptr, "Button", text.c_str());
    if (!button) return Failure("no button " + text);
    DWORD_PTR result = 0;
    // Sent, not posted: the answer comes once the click's handler has returned.
    if (!::SendMessageTimeoutA(button, BM_CLICK, 0, 0, SMTO_NORMAL, kClickBoundMs, &result))
        return Failure("click not handled");
    return "ok";
}

std::string Close() {
    DriveState& drive = Drive();
    if (!drive.started) return "fail not started";
    if (!::PostMessageA(drive.window, WM_CLOSE, 0, 0)) return Failure("cannot post WM_CLOSE");
    if (::WaitForSingleObject(drive.process.hProcess, kCloseBoundMs) != WAIT_OBJECT_0)
        return Failure("still running");
    DWORD code = 0;
    ::GetExitCodeProcess(drive.process.hProcess, &code);
    ::CloseHandle(drive.process.hProcess);
    ::CloseHandle(drive.process.hThread);
    drive = DriveState{};
    return "ok exit " + std::to_string(code);
}

std::string Command(const std::string& line) {
    DriveState& drive = Drive();
    std::istringstream in(line);
    std::string verb, argument;
    in >> verb;
    std::getline(in >> std::ws, argument);

    if (verb == "start") return Start(argument);
    if (verb != "quit" && !drive.window) return "fail no window";
    if (verb == "caption") {
        std::string text;
        return QueryText(drive.window, text) ? "ok " + Escaped(text) : Failure("caption");
    }
    if (verb == "text") {
        HWND box = ControlWindow(argument);
        std::string text;
        if (!box) return "fail no control " + argument;
        return QueryText(box, text) ? "ok " + Escaped(text) : Failure("text");
    }
    if (verb == "lamp") {
        HWND lamp = ControlWindow(argument);
        if (!lamp) return "fail no control " + argument;
        char value[16];
        const auto bgr =
            reinterpret_cast<std::uintptr_t>(::GetPropA(lamp, tolmar::kLampColorProperty));
        std::snprintf(value, sizeof value, "0x%06X", static_cast<unsigned>(bgr));
        return std::string("ok ") + value;
    }
    if (verb == "click") return Click(argument);
    if (verb == "close") return Close();
    return "fail unknown command " + verb;
}

}  // namespace

int main() {
    std::string line;
    while (std::getline(std::cin, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        if (line == "quit") break;
        std::cout << Command(line) << std::endl;
    }
    return 0;
}
