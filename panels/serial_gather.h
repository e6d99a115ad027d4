// Gathering a panel's input in read passes. Each pass lets the window's pending events run once
// and then takes what the port has; because a pass of the event loop costs no time here, a pass
// also waits briefly on the line, so that a panel answering at once is heard within the passes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/serial_port.h"
#include "platform/window.h"

namespace tolmar {

// The figures, for a panel at 9600,N,8,1 (one byte takes 1.04 ms on the line):
// - a panel that answers at once has its ID reply complete about 23 ms after the identify frame
//   was written (9 bytes out, 13 back), and its 16-byte frame about 34 ms after ours; a USB
//   adapter with the usual 16 ms latency timer adds up to 16 ms. Ten passes listen at least
//   10 x kPassWaitMs = 80 ms, twice that, and a tick's gathering still leaves most of the 300 ms
//   period to the other panel's tick.
// - within a pass, bytes that follow each other within kBurstGapMs (about three byte times)
//   belong to one burst; a longer gap, such as a UART's FIFO handing over 8 bytes at a time,
//   ends the pass and the next pass goes on listening. kBurstBoundMs keeps a device that never
//   stops sending from holding one pass (and the window's events) longer than that.
// - a reply still arriving in the last pass is finished: bytes are taken while they keep coming
//   within kTailGapMs (longer than an adapter's 16 ms latency timer), for at most kTailBoundMs
//   (a 16-byte frame takes 17 ms on the line).
// tests/serial_integration/gather_bench.cpp measures these against paced replies.

// Longest wait of one pass for the first byte; the pass returns as soon as bytes arrive.
constexpr int kPassWaitMs = 8;
constexpr int kBurstGapMs = 3;
constexpr int kBurstBoundMs = 30;
constexpr int kTailGapMs = 20;
constexpr int kTailBoundMs = 100;

enum class GatherResult { Done, PortClosed, Failed };

// What gathering a panel's frame came to.
enum class FrameRead {
    Frame,       // the last frame-length bytes gathered were taken
    NoFrame,     // fewer bytes than a frame arrived
    PortClosed,  // the port was found closed in a pass (e.g. "DisConnect" ran in a yield)
    PortFailed,  // the port's input failed
};

// Runs `passes` read passes (at least one) and appends what arrives to `text`. Before each read
// the port's open flag is tested: a port found closed ends the gathering with PortClosed (the
// passes so far are kept); a failed Input ends it with Failed.
GatherResult GatherInput(Window& window, SerialPort& port, int passes, std::string& text);

// Copies the last `length` characters of `text` into `frame`, one byte each; false when fewer
// arrived. Everything before them is dropped: a frame is told by its length alone.
bool TakeLastBytes(const std::string& text, std::uint8_t* frame, std::size_t length);

// A panel cycle's gathering: empties `text`, gathers into it in `passes` passes and takes its
// last `length` characters into `frame`.
FrameRead GatherFrame(Window& window, SerialPort& port, int passes, std::string& text,
                      std::uint8_t* frame, std::size_t length);

}  // namespace tolmar
