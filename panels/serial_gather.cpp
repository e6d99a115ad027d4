#include "panels/serial_gather.h"

#include <chrono>

namespace tolmar {

namespace {

// Takes one burst: waits up to firstWaitMs for input, then keeps taking bytes that follow
// within gapMs of each other, for at most boundMs after the first byte.
GatherResult TakeBurst(SerialPort& port, int firstWaitMs, int gapMs, int boundMs, std::string& text,
                       bool& gotAny) {
    using Clock = std::chrono::steady_clock;
    gotAny = false;
    if (!port.WaitForInput(firstWaitMs)) return GatherResult::Done;
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(boundMs);
    do {
        std::string chunk;
        if (!port.Input(chunk)) return GatherResult::Failed;
        if (!chunk.empty()) gotAny = true;
        text += chunk;
    } while (Clock::now() < end && port.WaitForInput(gapMs));
    return GatherResult::Done;
}

}  // namespace

GatherResult GatherInput(Window& window, SerialPort& port, int passes, std::string& text) {
    if (passes < 1) passes = 1;
    bool lastPassGotInput = false;
    for (int pass = 0; pass < passes; ++pass) {
        window.DoEvents();
        if (!port.PortOpen()) return GatherResult::PortClosed;
        GatherResult r =
            TakeBurst(port, kPassWaitMs, kBurstGapMs, kBurstBoundMs, text, lastPassGotInput);
        if (r != GatherResult::Done) return r;
    }
    if (lastPassGotInput && port.PortOpen()) {
        bool more = false;
        return TakeBurst(port, kTailGapMs, kTailGapMs, kTailBoundMs, text, more);
    }
    return GatherResult::Done;
}

}  // namespace tolmar
