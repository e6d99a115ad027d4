// tolmar-sim.exe: the simulator emulator on Windows. A hidden top-level window of class
// "UIPCMAIN" (or "FS98MAIN") answers the registered message "FSASMLIB:IPC": the message's first
// parameter is a global atom naming the client's shared area, which is opened, handled in place
// by the portable part (sim_core.h) and closed again; the answer is the message's result.
// The console (standard input, one command per line) runs in a thread of its own; the trace
// and the console's answers go to standard output.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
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

}  // namespace

}  // namespace tolmar

int main(int argc, char** argv) {
    using namespace tolmar;
    Win32SimState& server = Server();
    SimOptions options;
    const SimCommand command = SimParseCommandLine(argc, argv, options);
    if (command != SimCommand::Serve) {
        std::fputs(kSimUsage, command == SimCommand::Help ? stdout : stderr);
        return command == SimCommand::Help ? 0 : 2;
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
    Print(SimServingLine(options, " (a hidden window)"));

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
