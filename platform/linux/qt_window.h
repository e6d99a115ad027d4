// The main window on Linux, with Qt 6 Widgets: the controls keep their names as objectNames,
// laid out at 15 twips per pixel.
#pragma once

#include <memory>

#include "platform/window.h"

class QWidget;

namespace tolmar {

constexpr int kTwipsPerPixel = 15;

// Pixels for a position in twips, rounded, kept within what the window system can place.
int TwipsToPixels(float twips);

class QtWindow : public Window {
public:
    // Needs a QApplication. The window starts hidden, with the design caption "TOLMAR - ".
    QtWindow();
    ~QtWindow() override;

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

    // frmMain itself; its children are found by their names.
    QWidget* Form() const;

private:
    struct Widgets;
    std::unique_ptr<Widgets> w_;
};

}  // namespace tolmar
