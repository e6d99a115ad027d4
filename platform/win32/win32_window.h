// The main window on Windows: a native window laid out from the twips table at the system's DPI.
// Buttons, timers and closing go through DispatchUiEvent; the yield is one pass over the
// messages waiting in the queue.
//
// Other programs (the Wine end-to-end driver, accessibility tools) find the window by its class,
// each button by its text, and every control by its id (kControlIdBase + the Control's number).
// A lamp's colour can be read from its window property kLampColorProperty (0x00BBGGRR).
#pragma once

#include <cstdint>
#include <string>

#include "platform/window.h"

namespace tolmar {

constexpr const char* kMainWindowClass = "TolmarMainForm";
constexpr const char* kLampColorProperty = "TolmarBackColor";
constexpr int kControlIdBase = 1001;

constexpr int ControlId(Control control) {
    return kControlIdBase + static_cast<int>(control);
}

// Screen units: twips at the given dots per inch, rounded to the nearest pixel.
int TwipsToPixels(float twips, int dpi);
float PixelsToTwips(int pixels, int dpi);

class Win32Window : public Window {
public:
    Win32Window() = default;
    ~Win32Window() override;
    Win32Window(const Win32Window&) = delete;
    Win32Window& operator=(const Win32Window&) = delete;

    // Creates the window (hidden, with the design caption "TOLMAR - ") and its controls.
    // `showCommand` is what the first Show uses (WinMain's nCmdShow). False when it failed.
    bool Create(int showCommand);

    void SetCaption(const std::string& caption) override;
    std::string Caption() const override;
    void SetTop(float twips) override;
    float Top() const override;
    void SetLeft(float twips) override;
    float Left() const override;
    void SetText(Control box, const std::string& text) override;
    std::string Text(Control box) const override;
    void SetBackColor(Control lamp, std::uint32_t bgr) override;
    std::uint32_t BackColor(Control lamp) const override;
    void SetTimerEnabled(Timer timer, bool enabled) override;
    bool TimerEnabled(Timer timer) const override;
    void Refresh() override;
    void DoEvents() override;
    void Show() override;
    bool StartProgram(const std::string& file) override;
    void Destroy() override;

    // The operating system's error of the last failed call (GetLastError).
    std::uint32_t LastError() const { return lastError_; }

    // Message handling, called by the window procedure.
    std::intptr_t HandleMessage(void* window, unsigned message, std::uintptr_t wParam,
                                std::intptr_t lParam);

private:
    struct Placement {
        float twips = 0;  // the position last set, returned while the window has not moved
        int pixels = 0;
        bool set = false;
    };

    void* Handle(Control control) const;
    void MoveTo(int x, int y);
    void OuterPosition(int& x, int& y) const;
    float Position(const Placement& placement, int pixels) const;

    void* window_ = nullptr;  // HWND; null before Create and after Destroy
    void* controls_[11] = {};
    void* lampBrushes_[2] = {};
    std::uint32_t lampColors_[2] = {0x0000FF, 0x0000FF};  // red at start
    bool timers_[2] = {};
    int dpi_ = 96;
    int showCommand_ = 0;
    bool shownOnce_ = false;
    Placement top_;
    Placement left_;
    std::uint32_t lastError_ = 0;
};

}  // namespace tolmar
