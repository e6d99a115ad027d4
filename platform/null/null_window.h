// A window without a screen, for tests: it keeps what the program sets, counts repaints and
// yields, and runs a test's hook on each yield (to deliver events nested inside a handler).
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/window.h"

namespace tolmar {

class NullWindow : public Window {
public:
    void SetCaption(const std::string& caption) override { caption_ = caption; }
    std::string Caption() const override { return caption_; }
    void SetTop(float twips) override { top_ = twips; }
    float Top() const override { return top_; }
    void SetLeft(float twips) override { left_ = twips; }
    float Left() const override { return left_; }
    void SetText(Control box, const std::string& text) override { texts_[box] = text; }
    std::string Text(Control box) const override;
    void SetBackColor(Control lamp, std::uint32_t bgr) override { colors_[lamp] = bgr; }
    std::uint32_t BackColor(Control lamp) const override;
    void SetTimerEnabled(Timer timer, bool enabled) override { timers_[timer] = enabled; }
    bool TimerEnabled(Timer timer) const override;
    void Refresh() override { ++refreshes; }
    void DoEvents() override;
    void Show() override { shown = true; }
    void Destroy() override { destroyed = true; }
    bool StartProgram(const std::string& file) override {
        started.push_back(file);
        return startSucceeds;
    }

    int refreshes = 0;
    int yields = 0;
    bool shown = false;
    bool destroyed = false;
    std::vector<std::string> started;
    bool startSucceeds = true;
    // Called on every DoEvents with the yield's number (1, 2, ...).
    std::function<void(int)> onYield;

private:
    std::string caption_ = "TOLMAR - ";  // the design caption
    float top_ = 0;
    float left_ = 0;
    std::map<Control, std::string> texts_;
    std::map<Control, std::uint32_t> colors_;
    std::map<Timer, bool> timers_;
};

}  // namespace tolmar
