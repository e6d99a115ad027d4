/*
 * Gathers a panel's reply from a serial port in timed passes and takes a fixed-length frame from
 * its end. GatherFrame clears the text, GatherInput runs the passes, and TakeLastBytes copies the
 * trailing bytes out. Each pass first runs the window's pending events, then checks that the port
 * is open and reads one burst through TakeBurst. When the final pass got bytes, one more burst
 * with a longer gap finishes a reply that is still arriving.
 */
#include "panels/serial_gather.h"

#include <chrono>

namespace tolmar {

namespace {

// Takes one burst: waits up to firstWaitMs for input, then keeps taking bytes that follow
// within gapMs of each other, for at most boundMs after the first byte.
GatherResult TakeBurst(SerialPort& port, int firstWaitMs, int gapMs, int boundMs, std::string& text,
                       bool& gotAny) {
    using Clock = std::chrono::steady_clock;
    // Cleared before the first wait, so a pass that hears nothing reports no input.
    gotAny = false;
    if (!port.WaitForInput(firstWaitMs)) return GatherResult::Done;
    // The bound is counted from the first byte, not from the start of the wait.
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
    // Only the final pass's flag is seen here, since each TakeBurst call resets it.
    if (lastPassGotInput && port.PortOpen()) {
        bool more = false;
        return TakeBurst(port, kTailGapMs, kTailGapMs, kTailBoundMs, text, more);
    }
    return GatherResult::Done;
}

bool TakeLastBytes(const std::string& text, std::uint8_t* frame, std::size_t length) {
    if (text.size() < length) return false;
    const std::size_t first = text.size() - length;
    for (std::size_t i = 0; i < length; ++i) frame[i] = static_cast<std::uint8_t>(text[first + i]);
    return true;
}

FrameRead GatherFrame(Window& window, SerialPort& port, int passes, std::string& text,
                      std::uint8_t* frame, std::size_t length) {
    text.clear();
    switch (GatherInput(window, port, passes, text)) {
        case GatherResult::PortClosed:
            return FrameRead::PortClosed;
        case GatherResult::Failed:
            return FrameRead::PortFailed;
        case GatherResult::Done:
            break;
    }
    return TakeLastBytes(text, frame, length) ? FrameRead::Frame : FrameRead::NoFrame;
}

}  // namespace tolmar
