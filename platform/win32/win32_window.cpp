/*
 * Builds the main window on Windows. It registers the window class, sizes the client area from
 * twips at the screen's DPI, creates each control from a layout table, and routes window messages
 * to the one Win32Window through a file-level pointer. Button clicks, timer ticks and close
 * requests go out as UiEvents through DispatchUiEvent, and each lamp is painted with its own
 * brush, handed out in WM_CTLCOLORSTATIC. Create must run first: before it, setters only record
 * state such as lamp colours and timer flags, and text or move calls have no window to act on.
 * Destroy releases timers, properties, brushes and the window, and a second call only clears the
 * arrays again.
 */
#include "platform/win32/win32_window.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// after windows.h
#include <shellapi.h>

#include <cmath>

#include "app/events.h"

namespace tolmar {

namespace {

// At 96 DPI the client area is 4515 / 15 = 301 by 1830 / 15 = 122 pixels, since 1440 twips make an
// inch.
constexpr int kClientWidthTwips = 4515;
constexpr int kClientHeightTwips = 1830;
// Both timers use this one interval. Window::SetTimerEnabled promises 300 ms.
constexpr UINT kTimerIntervalMs = 300;
// A yield takes what is waiting; this bound only keeps a flood of messages from holding it.
constexpr int kMessagesPerYield = 256;

// Chooses the window class and styles in Create. Lamps are static controls whose colour comes from
// WM_CTLCOLORSTATIC.
enum class Kind { Button, Edit, MultiLineEdit, Lamp };

// One control's place in twips. Create converts the place to pixels at the DPI it measured.
struct ControlLayout {
    Control control;
    Kind kind;
    const char* text;
    int left, top, width, height;  // twips
};

// The order of rows does not matter: Create files each handle under its Control number, not under
// its row.
constexpr ControlLayout kLayout[] = {
    {Control::btConn, Kind::Button, "Connect", 60, 60, 855, 315},
    {Control::btDisc, Kind::Button, "DisConnect", 1320, 60, 1155, 315},
    {Control::btHardware, Kind::Button, "Hardware", 3120, 60, 975, 315},
    {Control::txtStatus, Kind::Edit, "", 60, 420, 735, 315},
    {Control::txtDebug, Kind::MultiLineEdit, "", 900, 420, 1755, 675},
    {Control::txtDebug2, Kind::MultiLineEdit, "", 2760, 420, 1695, 675},
    {Control::pbAP, Kind::Lamp, "", 600, 780, 195, 195},
    {Control::txtStatus1, Kind::Edit, "", 60, 1200, 735, 315},
    {Control::txtDebug3, Kind::MultiLineEdit, "", 900, 1200, 1755, 555},
    {Control::txtDebug4, Kind::MultiLineEdit, "", 2760, 1200, 1695, 555},
    {Control::pbRA, Kind::Lamp, "", 600, 1560, 195, 195},
};

// Set just before CreateWindowExA, so that the messages sent during creation already reach
// HandleMessage. Cleared on WM_DESTROY.
Win32Window* gWindow = nullptr;  // the one main window, for the window procedure

HWND AsWindow(void* handle) {
    return static_cast<HWND>(handle);
}

// Maps the two lamps to slots in lampColors_ and lampBrushes_. Any other control gives -1, which
// setters and getters treat as "not a lamp".
int LampIndex(Control lamp) {
    if (lamp == Control::pbAP) return 0;
    if (lamp == Control::pbRA) return 1;
    return -1;
}

// Any value other than Timer1 maps to slot 1. Timer ids are this slot plus 1.
int TimerIndex(Timer timer) {
    return timer == Timer::Timer1 ? 0 : 1;
}

std::string WindowText(HWND window) {
    if (!window) return std::string();
    const int length = ::GetWindowTextLengthA(window);
    if (length <= 0) return std::string();
    // Sized one past the reported length so the terminating NUL fits. The string is then cut to
    // the count actually copied.
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    const int got = ::GetWindowTextA(window, &text[0], length + 1);
    text.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return text;
}

// Forwards to the window while gWindow is set. Before Create sets it, and after WM_DESTROY clears
// it, messages get default processing.
LRESULT CALLBACK MainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (gWindow) return gWindow->HandleMessage(window, message, wParam, lParam);
    return ::DefWindowProcA(window, message, wParam, lParam);
}

}  // namespace

// Rounds to the nearest pixel. For example, 195 twips at 120 DPI is 16.25, which becomes 16
// pixels.
int TwipsToPixels(float twips, int dpi) {
    return static_cast<int>(std::lround(static_cast<double>(twips) * dpi / 1440.0));
}

// Not rounded, so 67 pixels at 96 DPI give back 1005 twips exactly.
float PixelsToTwips(int pixels, int dpi) {
    return static_cast<float>(static_cast<double>(pixels) * 1440.0 / dpi);
}

Win32Window::~Win32Window() {
    Destroy();
}

bool Win32Window::Create(int showCommand) {
    HINSTANCE instance = ::GetModuleHandleA(nullptr);
    WNDCLASSEXA windowClass;
    ZeroMemory(&windowClass, sizeof windowClass);
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = MainWindowProc;
    windowClass.hInstance = instance;
    windowClass.hIcon = ::LoadIconA(nullptr, IDI_APPLICATION);
    windowClass.hCursor = ::LoadCursorA(nullptr, IDC_ARROW);
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    windowClass.lpszClassName = kMainWindowClass;
    // A class already registered by this process is accepted, so Create can run again after a
    // Destroy.
    if (!::RegisterClassExA(&windowClass) && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
        lastError_ = ::GetLastError();
        return false;
    }

    // The horizontal DPI serves both axes. A missing screen DC or a non-positive answer falls back
    // to 96.
    HDC screen = ::GetDC(nullptr);
    dpi_ = screen ? ::GetDeviceCaps(screen, LOGPIXELSX) : 96;
    if (screen) ::ReleaseDC(nullptr, screen);
    if (dpi_ <= 0) dpi_ = 96;

    const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
    // The table gives the client size; AdjustWindowRectEx grows it by the caption and border, so
    // the controls fit exactly.
    RECT outer = {0, 0, TwipsToPixels(kClientWidthTwips, dpi_),
                  TwipsToPixels(kClientHeightTwips, dpi_)};
    ::AdjustWindowRectEx(&outer, style, FALSE, 0);

    // The window has no WS_VISIBLE, so it stays hidden until Show.
    gWindow = this;
    HWND window = ::CreateWindowExA(0, kMainWindowClass, "TOLMAR - ", style, CW_USEDEFAULT,
                                    CW_USEDEFAULT, outer.right - outer.left,
                                    outer.bottom - outer.top, nullptr, nullptr, instance, nullptr);
    if (!window) {
        lastError_ = ::GetLastError();
        gWindow = nullptr;
        return false;
    }
    window_ = window;
    showCommand_ = showCommand;

    HFONT font = static_cast<HFONT>(::GetStockObject(DEFAULT_GUI_FONT));
    // A control that cannot be created ends the whole Create through Destroy, so no half-built
    // window remains.
    for (const ControlLayout& c : kLayout) {
        const char* className = "EDIT";
        DWORD controlStyle = WS_CHILD | WS_VISIBLE;
        DWORD exStyle = 0;
        switch (c.kind) {
            case Kind::Button:
                className = "BUTTON";
                controlStyle |= WS_TABSTOP | BS_PUSHBUTTON;
                break;
            case Kind::Edit:
                controlStyle |= WS_TABSTOP | ES_AUTOHSCROLL;
                exStyle = WS_EX_CLIENTEDGE;
                break;
            case Kind::MultiLineEdit:
                controlStyle |= WS_TABSTOP | ES_MULTILINE | ES_AUTOVSCROLL;
                exStyle = WS_EX_CLIENTEDGE;
                break;
            case Kind::Lamp:
                className = "STATIC";
                controlStyle |= SS_LEFT;
                exStyle = WS_EX_CLIENTEDGE;
                break;
        }
        HWND control = ::CreateWindowExA(
            exStyle, className, c.text, controlStyle, TwipsToPixels(c.left, dpi_),
            TwipsToPixels(c.top, dpi_), TwipsToPixels(c.width, dpi_), TwipsToPixels(c.height, dpi_),
            window, reinterpret_cast<HMENU>(static_cast<INT_PTR>(ControlId(c.control))), instance,
            nullptr);
        if (!control) {
            lastError_ = ::GetLastError();
            Destroy();
            return false;
        }
        ::SendMessageA(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
        // controls_ has one slot per Control. Handle indexes it by the same number, and the
        // control id is kControlIdBase plus that number.
        controls_[static_cast<int>(c.control)] = control;
        const int lamp = LampIndex(c.control);
        // Applies a colour that SetBackColor may have recorded before the control existed;
        // otherwise the red start value.
        if (lamp >= 0) SetBackColor(c.control, lampColors_[lamp]);
    }
    return true;
}

void* Win32Window::Handle(Control control) const {
    return controls_[static_cast<int>(control)];
}

void Win32Window::SetCaption(const std::string& caption) {
    if (window_) ::SetWindowTextA(AsWindow(window_), caption.c_str());
}

std::string Win32Window::Caption() const {
    return WindowText(AsWindow(window_));
}

// The outer window's top-left corner on the screen. A minimized window reports where it will
// be restored, so that closing a minimized window does not save a position off every screen.
void Win32Window::OuterPosition(int& x, int& y) const {
    x = y = 0;
    if (!window_) return;
    HWND window = AsWindow(window_);
    WINDOWPLACEMENT placement;
    ZeroMemory(&placement, sizeof placement);
    placement.length = sizeof placement;
    // A minimized window's GetWindowRect gives its icon position. The placement's normal rectangle
    // gives where it will come back instead.
    if (::IsIconic(window) && ::GetWindowPlacement(window, &placement)) {
        // The restored position is in work-area coordinates; move it to screen coordinates.
        MONITORINFO monitor;
        ZeroMemory(&monitor, sizeof monitor);
        monitor.cbSize = sizeof monitor;
        int dx = 0, dy = 0;
        // Example: with a 40-pixel bar at the top of the monitor, dy is 40, so a restored top of
        // 100 is reported as screen y 140.
        if (::GetMonitorInfoA(::MonitorFromWindow(window, MONITOR_DEFAULTTOPRIMARY), &monitor)) {
            dx = monitor.rcWork.left - monitor.rcMonitor.left;
            dy = monitor.rcWork.top - monitor.rcMonitor.top;
        }
        x = placement.rcNormalPosition.left + dx;
        y = placement.rcNormalPosition.top + dy;
        return;
    }
    RECT rect;
    if (::GetWindowRect(window, &rect)) {
        x = rect.left;
        y = rect.top;
    }
}

// A position set in twips is given back unchanged while the window stays on the pixel it was
// put on, so that a settings file keeps its values from run to run.
float Win32Window::Position(const Placement& placement, int pixels) const {
    // Example at 96 DPI: SetTop(1000) puts the window on pixel 67. Top then returns 1000 rather
    // than 1005 until the window moves off pixel 67.
    if (placement.set && placement.pixels == pixels) return placement.twips;
    return PixelsToTwips(pixels, dpi_);
}

void Win32Window::MoveTo(int x, int y) {
    if (window_)
        ::SetWindowPos(AsWindow(window_), nullptr, x, y, 0, 0,
                       SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void Win32Window::SetTop(float twips) {
    int x = 0, y = 0;
    // Reads the current left so the move changes only the top. MoveTo keeps the size and z-order.
    OuterPosition(x, y);
    top_ = Placement{twips, TwipsToPixels(twips, dpi_), true};
    MoveTo(x, top_.pixels);
}

float Win32Window::Top() const {
    int x = 0, y = 0;
    OuterPosition(x, y);
    return Position(top_, y);
}

void Win32Window::SetLeft(float twips) {
    int x = 0, y = 0;
    OuterPosition(x, y);
    // The top is read fresh and kept, mirroring SetTop.
    left_ = Placement{twips, TwipsToPixels(twips, dpi_), true};
    MoveTo(left_.pixels, y);
}

float Win32Window::Left() const {
    int x = 0, y = 0;
    OuterPosition(x, y);
    return Position(left_, x);
}

void Win32Window::SetText(Control box, const std::string& text) {
    if (HWND control = AsWindow(Handle(box))) ::SetWindowTextA(control, text.c_str());
}

std::string Win32Window::Text(Control box) const {
    return WindowText(AsWindow(Handle(box)));
}

void Win32Window::SetBackColor(Control lamp, std::uint32_t bgr) {
    const int index = LampIndex(lamp);
    if (index < 0) return;
    // Keeps only the three colour bytes, so the value fits a COLORREF and the window property.
    bgr &= 0x00FFFFFF;
    lampColors_[index] = bgr;
    HWND control = AsWindow(Handle(lamp));
    if (!control) return;
    // The colour value is a COLORREF already: red in the lowest byte.
    HBRUSH brush = ::CreateSolidBrush(static_cast<COLORREF>(bgr));
    // The new brush is made before the old one is deleted, so a failed creation leaves the lamp
    // painted as before.
    if (!brush) {
        lastError_ = ::GetLastError();
        return;
    }
    // One brush per lamp. The previous one is released here, the last one in Destroy.
    if (lampBrushes_[index]) ::DeleteObject(static_cast<HBRUSH>(lampBrushes_[index]));
    lampBrushes_[index] = brush;
    ::SetPropA(control, kLampColorProperty,
               reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(bgr)));
    ::InvalidateRect(control, nullptr, TRUE);
}

std::uint32_t Win32Window::BackColor(Control lamp) const {
    const int index = LampIndex(lamp);
    return index < 0 ? 0 : lampColors_[index];
}

void Win32Window::SetTimerEnabled(Timer timer, bool enabled) {
    const int index = TimerIndex(timer);
    // Setting the same state again does nothing, so re-enabling a running timer does not restart
    // its interval.
    if (timers_[index] == enabled) return;
    timers_[index] = enabled;
    // Without a window only the flag changes.
    if (!window_) return;
    // Ids 1 and 2, the values HandleMessage and Destroy expect.
    const UINT_PTR id = static_cast<UINT_PTR>(index + 1);
    if (enabled) {
        if (!::SetTimer(AsWindow(window_), id, kTimerIntervalMs, nullptr))
            lastError_ = ::GetLastError();
    } else {
        ::KillTimer(AsWindow(window_), id);
    }
}

bool Win32Window::TimerEnabled(Timer timer) const {
    return timers_[TimerIndex(timer)];
}

void Win32Window::Refresh() {
    if (window_)
        ::RedrawWindow(AsWindow(window_), nullptr, nullptr,
                       RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
}

void Win32Window::DoEvents() {
    MSG message;
    for (int i = 0; i < kMessagesPerYield; ++i) {
        if (!::PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) return;
        // A WM_QUIT taken off the queue is posted again, so the main GetMessage loop still sees it
        // and ends.
        if (message.message == WM_QUIT) {
            // The main loop ends the program; leave the quit for it.
            ::PostQuitMessage(static_cast<int>(message.wParam));
            return;
        }
        ::TranslateMessage(&message);
        ::DispatchMessageA(&message);
    }
}

void Win32Window::Show() {
    if (!window_) return;
    HWND window = AsWindow(window_);
    // The first Show uses the command WinMain received. A hidden or zero command would leave the
    // window invisible, so it becomes SW_SHOWNORMAL; later calls just show the window.
    if (!shownOnce_) {
        shownOnce_ = true;
        const int command =
            showCommand_ == SW_HIDE || showCommand_ == 0 ? SW_SHOWNORMAL : showCommand_;
        ::ShowWindow(window, command);
    } else {
        ::ShowWindow(window, SW_SHOW);
    }
    ::UpdateWindow(window);
}

bool Win32Window::StartProgram(const std::string& file) {
    // Found as the shell finds a program given by bare name (current folder, then PATH),
    // started minimized, not waited for.
    HINSTANCE started = ::ShellExecuteA(AsWindow(window_), "open", file.c_str(), nullptr, nullptr,
                                        SW_SHOWMINIMIZED);
    // ShellExecuteA reports success with a value above 32.
    if (reinterpret_cast<INT_PTR>(started) > 32) return true;
    lastError_ = ::GetLastError();
    return false;
}

void Win32Window::Destroy() {
    // The flags drop first, so a tick already in the queue is ignored by HandleMessage.
    for (int i = 0; i < 2; ++i) timers_[i] = false;
    if (window_) {
        HWND window = AsWindow(window_);
        ::KillTimer(window, 1);
        ::KillTimer(window, 2);
        for (Control lamp : {Control::pbAP, Control::pbRA})
            if (HWND control = AsWindow(Handle(lamp))) ::RemovePropA(control, kLampColorProperty);
        // Cleared before DestroyWindow, so a Destroy reached again from the messages it sends
        // finds no window to tear down.
        window_ = nullptr;
        ::DestroyWindow(window);  // WM_DESTROY ends the message loop
    }
    // The child handles go with their parent window, so here they are only forgotten. The brushes
    // are owned here and deleted.
    for (void*& control : controls_) control = nullptr;
    for (void*& brush : lampBrushes_) {
        if (brush) ::DeleteObject(static_cast<HBRUSH>(brush));
        brush = nullptr;
    }
}

std::intptr_t Win32Window::HandleMessage(void* handle, unsigned message, std::uintptr_t wParam,
                                         std::intptr_t lParam) {
    HWND window = AsWindow(handle);
    switch (message) {
        case WM_COMMAND:
            // Only clicks become events. Other notifications fall through to default processing.
            if (HIWORD(wParam) == BN_CLICKED) {
                const int id = LOWORD(wParam);
                if (id == ControlId(Control::btConn)) DispatchUiEvent(UiEvent::ConnectClick);
                if (id == ControlId(Control::btDisc)) DispatchUiEvent(UiEvent::DisconnectClick);
                if (id == ControlId(Control::btHardware)) DispatchUiEvent(UiEvent::HardwareClick);
                return 0;
            }
            break;
        case WM_TIMER:
            // A tick already queued when its timer was disabled is dropped here.
            if (wParam == 1 && timers_[0]) DispatchUiEvent(UiEvent::Timer1Tick);
            if (wParam == 2 && timers_[1]) DispatchUiEvent(UiEvent::Timer2Tick);
            return 0;
        // Any static that is not a lamp with a brush gets default colours through DefWindowProcA.
        case WM_CTLCOLORSTATIC: {
            HWND control = reinterpret_cast<HWND>(lParam);
            for (Control lamp : {Control::pbAP, Control::pbRA}) {
                const int index = LampIndex(lamp);
                // The brush returned paints the background. SetBkColor makes text drawn on it use
                // the same colour.
                if (control == AsWindow(Handle(lamp)) && lampBrushes_[index]) {
                    ::SetBkColor(reinterpret_cast<HDC>(wParam),
                                 static_cast<COLORREF>(lampColors_[index]));
                    return reinterpret_cast<std::intptr_t>(lampBrushes_[index]);
                }
            }
            break;
        }
        case WM_CLOSE:
            // Taken at once, or once the running handler has returned (then Destroy follows).
            DispatchUiEvent(UiEvent::Close);
            return 0;
        // A nonzero wParam means the session really ends, so the program gets the same Close it
        // gets from the window.
        case WM_ENDSESSION:
            if (wParam) DispatchUiEvent(UiEvent::Close);
            return 0;
        // Clears the routing pointer only if it still points here, then ends the message loop.
        case WM_DESTROY:
            if (gWindow == this) gWindow = nullptr;
            ::PostQuitMessage(0);
            return 0;
        default:
            break;
    }
    return ::DefWindowProcA(window, message, wParam, lParam);
}

}  // namespace tolmar
