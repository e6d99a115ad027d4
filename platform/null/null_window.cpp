/*
 * Fills in defaults for what was never set: empty text, a red lamp (0x0000FF in BGR), and a
 * disabled timer. DoEvents numbers yields from 1 before calling the hook.
 */
#include "platform/null/null_window.h"

namespace tolmar {

std::string NullWindow::Text(Control box) const {
    auto it = texts_.find(box);
    return it == texts_.end() ? std::string() : it->second;
}

std::uint32_t NullWindow::BackColor(Control lamp) const {
    auto it = colors_.find(lamp);
    return it == colors_.end() ? 0x0000FFu : it->second;  // lamps start red
}

bool NullWindow::TimerEnabled(Timer timer) const {
    auto it = timers_.find(timer);
    return it != timers_.end() && it->second;
}

void NullWindow::DoEvents() {
    ++yields;
    if (onYield) onYield(yields);
}

}  // namespace tolmar
