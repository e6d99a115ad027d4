// tolmar.exe: binds the Win32 window, the two COM links and the link's system calls to the
// portable program, runs the start-up and then the window's message loop until it is closed.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// after windows.h
#include <objbase.h>

#include "app/app_state.h"
#include "app/events.h"
#include "platform/win32/win32_serial.h"
#include "platform/win32/win32_window.h"
#include "simlink/simlink.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int showCommand) {
    using namespace tolmar;
    // Lay the window out at the system's real DPI rather than a scaled 96.
    ::SetProcessDPIAware();
    // Starting "ZirEdu.bat" goes through the shell, which may use COM.
    const HRESULT com =
        ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);

    static Win32Window window;
    static Win32SerialPort apLink;
    static Win32SerialPort radioLink;
    if (!window.Create(showCommand)) return static_cast<int>(window.LastError());

    MainForm& form = frmMain();
    form.window = &window;
    form.MSComm1 = &apLink;
    form.MSComm2 = &radioLink;
    SetLinkSystem(&PlatformLinkSystem());

    General_Main();

    MSG message;
    int exitCode = 0;
    for (;;) {
        const BOOL got = ::GetMessageA(&message, nullptr, 0, 0);
        if (got == 0) {
            exitCode = static_cast<int>(message.wParam);
            break;
        }
        if (got == -1) {
            exitCode = static_cast<int>(::GetLastError());
            break;
        }
        ::TranslateMessage(&message);
        ::DispatchMessageA(&message);
    }
    if (SUCCEEDED(com)) ::CoUninitialize();
    return exitCode;
}
