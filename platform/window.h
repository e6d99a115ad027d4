// The main window as the core sees it: a caption, a position in twips, the text of each box,
// the colour of each lamp, two timers, an immediate repaint and one yield to the event loop.
// Events travel the other way, through DispatchUiEvent (app/events.h).
#pragma once

#include <cstdint>
#include <string>

namespace tolmar {

enum class Control {
    btConn,
    btDisc,
    btHardware,
    txtStatus,
    txtDebug,
    txtDebug2,
    pbAP,
    txtStatus1,
    txtDebug3,
    txtDebug4,
    pbRA,
};

enum class Timer { Timer1, Timer2 };

class Window {
public:
    virtual ~Window() = default;

    virtual void SetCaption(const std::string& caption) = 0;
    virtual std::string Caption() const = 0;

    // Position of the window's top-left corner on the screen, in twips.
    virtual void SetTop(float twips) = 0;
    virtual float Top() const = 0;
    virtual void SetLeft(float twips) = 0;
    virtual float Left() const = 0;

    // Text of a text box (txt...). Diagnostic boxes take lines separated by CR LF.
    virtual void SetText(Control box, const std::string& text) = 0;
    virtual std::string Text(Control box) const = 0;

    // Background colour of a lamp (pb...), 0x00BBGGRR.
    virtual void SetBackColor(Control lamp, std::uint32_t bgr) = 0;
    virtual std::uint32_t BackColor(Control lamp) const = 0;

    // The two 300 ms window timers.
    virtual void SetTimerEnabled(Timer timer, bool enabled) = 0;
    virtual bool TimerEnabled(Timer timer) const = 0;

    virtual void Refresh() = 0;   // repaint at once
    virtual void DoEvents() = 0;  // let pending events run once, without waiting
    virtual void Show() = 0;
    // Starts another program by file name (a bare name is looked up as the platform looks up
    // programs), minimized, without waiting for it. False when it could not be started.
    virtual bool StartProgram(const std::string& file) = 0;
    // Closes the window for good and ends the event loop; no further events are delivered.
    virtual void Destroy() = 0;
};

}  // namespace tolmar
