// tolmar-sim.exe: the simulator emulator on Windows. A hidden top-level window of class
// "UIPCMAIN" (or "FS98MAIN") answers the registered message "FSASMLIB:IPC": the message's first
// parameter is a global atom naming the client's shared area, which is opened, handled in place
// by the portable part (sim_core.h) and closed again; the answer is the message's result.
// The console (standard input, one command per line) runs in a thread of its own; the trace
// and the console's answers go to standard output.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "tools/sim/sim_core.h"

namespace tolmar {

namespace {

// A request that is not to be answered is held this long: longer than a client waits (2000 ms),
// so that its send times out as with a server that has stopped answering.
constexpr DWORD kNoAnswerHoldMs = 3000;
constexpr const char* kWindowTitle = "tolmar-sim";

struct Win32SimState {
    SimCore sim;
    HWND window = nullptr;
    UINT ipcMessage = 0;
    HANDLE quitEvent = nullptr;  // set when the program is to end; ends every hold at once
    DWORD mainThread = 0;
    std::mutex outputLock;
    bool gone = false;  // the server went away: the window is gone, the console stays
};

Win32SimState& Server() {
    static Win32SimState state;
    return state;
}

void Print(const std::string& text) {
    Win32SimState& server = Server();
    std::lock_guard<std::mutex> hold(server.outputLock);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

// Blocks the window's thread (and so every client's send) for up to `ms`, or until the end.
void Hold(DWORD ms) {
    ::WaitForSingleObject(Server().quitEvent, ms);
}

void Quit() {
    Win32SimState& server = Server();
    ::SetEvent(server.quitEvent);
    ::PostThreadMessageA(server.mainThread, WM_QUIT, 0, 0);
}

// The client's process id, from the area's name "FSASMLIB:IPC:<hex pid>:<n>"; 0 if unknown.
int ClientOf(const std::string& areaName) {
    const std::string prefix = std::string(kSimMessageName) + ":";
    if (areaName.compare(0, prefix.size(), prefix) != 0) return 0;
    return static_cast<int>(std::strtoul(areaName.c_str() + prefix.size(), nullptr, 16));
}

LRESULT HandleRequest(WPARAM wParam) {
    Win32SimState& server = Server();
    SimCore& sim = server.sim;
    const SimPlan plan = SimPlanRequest(sim);
    switch (plan.action) {
        case SimAction::NoAnswer:
        case SimAction::Drop:  // a window has no connection to drop: the send fails the same way
            SimNote(sim, "request not answered (fault)");
            Hold(kNoAnswerHoldMs);
            return 0;
        case SimAction::GoAway:
            SimNote(sim, "going away (fault): the window closes after this request times out");
            Hold(kNoAnswerHoldMs);
            server.gone = true;
            ::DestroyWindow(server.window);
            return 0;
        case SimAction::Handle:
            break;
    }

    const ATOM atom = static_cast<ATOM>(wParam & 0xFFFF);  // the atom travels sign-widened
    char name[256] = {};
    if (!::GlobalGetAtomNameA(atom, name, sizeof name))
        return SimRefuse(sim, 0,
                         "atom " + std::to_string(atom) + " not found (error " +
                             std::to_string(::GetLastError()) + ")");
    const int client = ClientOf(name);
    HANDLE mapping = ::OpenFileMappingA(FILE_MAP_WRITE, FALSE, name);
    if (!mapping)
        return SimRefuse(sim, client,
                         std::string("area ") + name + " cannot be opened (error " +
                             std::to_string(::GetLastError()) + ")");
    void* view = ::MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0);
    if (!view) {
        const DWORD error = ::GetLastError();
        ::CloseHandle(mapping);
        return SimRefuse(sim, client,
                         std::string("area ") + name + " cannot be mapped (error " +
                             std::to_string(error) + ")");
    }
    MEMORY_BASIC_INFORMATION region;
    ZeroMemory(&region, sizeof region);
    const std::size_t size = ::VirtualQuery(view, &region, sizeof region) ? region.RegionSize : 0;
    const std::int32_t reply =
        SimHandleBatch(sim, plan, client, static_cast<std::uint8_t*>(view), size);
    ::UnmapViewOfFile(view);
    ::CloseHandle(mapping);
    if (plan.delayMs > 0) Hold(static_cast<DWORD>(plan.delayMs));
    return reply;
}

LRESULT CALLBACK ServerWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    Win32SimState& server = Server();
    if (message == server.ipcMessage && server.ipcMessage != 0) return HandleRequest(wParam);
    switch (message) {
        case WM_CLOSE:
            Quit();
            return 0;
        case WM_DESTROY:
            server.window = nullptr;
            if (!server.gone) Quit();
            return 0;
        default:
            return ::DefWindowProcA(window, message, wParam, lParam);
    }
}

void RunConsole() {
    Win32SimState& server = Server();
    std::string line;
    while (std::getline(std::cin, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::string reply;
        const bool goOn = SimConsoleCommand(server.sim, line, reply);
        Print(reply);
        if (!goOn) {
            Quit();
            return;
        }
    }
    Print("tolmar-sim: end of input; serving until interrupted\n");
}

BOOL WINAPI OnConsoleControl(DWORD) {
    Quit();
    return TRUE;
}

const char kUsage[] =
    "usage: tolmar-sim [options]\n"
    "  --fs98                 register as FS98MAIN instead of UIPCMAIN\n"
    "  --class NAME           register under any class name\n"
    "  --xplane               answer an XPlane-family version (0x5A000000)\n"
    "  --server-version V     answer version V at 0x3304 (default 0x49600000)\n"
    "  --sim-code N           answer 0xFADE0000 | N at 0x3308 (default 8)\n"
    "  --quiet                no trace (the console still answers)\n"
    "  --help                 this text\n"
    "Then type help for the console's commands.\n";

bool ParseValue(const char* text, long long low, long long high, long long& value) {
    errno = 0;
    char* end = nullptr;
    const bool negative = text[0] == '-';
    const unsigned long long magnitude = std::strtoull(text + (negative ? 1 : 0), &end, 0);
    if (errno != 0 || end == text || *end != '\0' || magnitude > 0xFFFFFFFFFull) return false;
    value = negative ? -static_cast<long long>(magnitude) : static_cast<long long>(magnitude);
    return value >= low && value <= high;
}

// The same options as the POSIX tolmar-sim.
bool ParseOptions(int argc, char** argv, SimOptions& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        const bool hasValue = i + 1 < argc;
        long long value = 0;
        if (option == "--fs98") {
            options.className = "FS98MAIN";
        } else if (option == "--class" && hasValue) {
            options.className = argv[++i];
        } else if (option == "--xplane") {
            options.serverVersion = kSimXPlaneVersion;
        } else if (option == "--server-version" && hasValue &&
                   ParseValue(argv[++i], INT32_MIN, UINT32_MAX, value)) {
            options.serverVersion = static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
        } else if (option == "--sim-code" && hasValue && ParseValue(argv[++i], 0, 0xFFFF, value)) {
            options.simCode = static_cast<std::uint16_t>(value);
        } else if (option == "--quiet") {
            options.trace = false;
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace

}  // namespace tolmar

int main(int argc, char** argv) {
    using namespace tolmar;
    Win32SimState& server = Server();
    SimOptions options;
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (!ParseOptions(argc, argv, options)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    options.output = Print;
    SimInit(server.sim, options);

    if (::FindWindowExA(nullptr, nullptr, options.className.c_str(), nullptr)) {
        Print("tolmar-sim: a server of class " + options.className + " is running already\n");
        return 1;
    }
    server.mainThread = ::GetCurrentThreadId();
    server.quitEvent = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    server.ipcMessage = ::RegisterWindowMessageA(kSimMessageName);
    if (!server.quitEvent || !server.ipcMessage) {
        Print("tolmar-sim: cannot set up (error " + std::to_string(::GetLastError()) + ")\n");
        return 1;
    }

    WNDCLASSEXA windowClass;
    ZeroMemory(&windowClass, sizeof windowClass);
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = ServerWindowProc;
    windowClass.hInstance = ::GetModuleHandleA(nullptr);
    windowClass.lpszClassName = options.className.c_str();
    // A hidden top-level window: clients find it with FindWindowExA by its class.
    if (!::RegisterClassExA(&windowClass) ||
        !(server.window =
              ::CreateWindowExA(0, options.className.c_str(), kWindowTitle, WS_OVERLAPPED, 0, 0, 0,
                                0, nullptr, nullptr, windowClass.hInstance, nullptr))) {
        Print("tolmar-sim: cannot create the server window (error " +
              std::to_string(::GetLastError()) + ")\n");
        return 1;
    }
    ::SetConsoleCtrlHandler(OnConsoleControl, TRUE);
    char version[16];
    std::snprintf(version, sizeof version, "0x%08X", static_cast<unsigned>(options.serverVersion));
    Print("tolmar-sim: serving as " + options.className + " (a hidden window), version " + version +
          ", simulator code " + std::to_string(options.simCode) + ". Type help for commands.\n");

    std::thread console(RunConsole);
    console.detach();  // it may sit in a read of standard input when the program ends

    MSG message;
    while (::GetMessageA(&message, nullptr, 0, 0) > 0) {
        ::TranslateMessage(&message);
        ::DispatchMessageA(&message);
    }
    if (server.window) ::DestroyWindow(server.window);
    Print("tolmar-sim: stopped\n");
    return 0;
}
