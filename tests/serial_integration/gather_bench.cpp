// How the read passes hear a panel at 9600 baud: a probe (identify frame out, ten passes) over a
// real pseudo-terminal, with a panel thread that delivers its 13-byte ID reply the way serial
// hardware hands bytes to the computer. Reports the probe's time and whether the whole reply
// was gathered (heard = 1).
#include <benchmark/benchmark.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "panels/serial_gather.h"
#include "platform/linux/posix_serial.h"
#include "platform/null/null_window.h"
#include "tools/panels/pty_port.h"

namespace tolmar {
namespace {

using Ms = std::chrono::duration<double, std::milli>;
constexpr double kByteMs = 10.0 / 9600.0 * 1000.0;  // one byte with start and stop bit
const std::string kReply = "ID FOUND   \r\n";

struct Delivery {
    double firstMs;     // first chunk after the identify frame was written
    int chunkBytes;     // bytes handed over at a time
    double intervalMs;  // between chunks
};

// Scenarios (benchmark argument = index).
const Delivery kDeliveries[] = {
    // A panel answering at once behind a 16550 UART: the identify frame takes 9.4 ms on the
    // line, the FIFO hands over 8 bytes at a time, the rest after its 4-character time-out.
    {9.4 + 8 * kByteMs, 8, 8 * kByteMs},
    // The same behind a USB adapter with a 16 ms latency timer: the reply in one piece.
    {9.4 + 16, 13, 16},
    // A driver that hands over every byte as it comes.
    {9.4 + kByteMs, 1, kByteMs},
    // A slow panel, replying 60 ms late, byte by byte: arrives in the last passes.
    {60, 1, kByteMs},
    // Still arriving when the last pass ends: the tail finishes it.
    {76, 1, kByteMs},
    // Too late: after the passes and their tail.
    {200, 13, 0},
};

void ProbeOnce(benchmark::State& state) {
    const Delivery& delivery = kDeliveries[state.range(0)];
    char pattern[] = "/tmp/tolmar-bench-XXXXXX";
    const std::filesystem::path root = mkdtemp(pattern);
    std::filesystem::create_directories(root / "tolmar" / "ports");
    setenv("XDG_CONFIG_HOME", root.c_str(), 1);
    vpanel::PtyPort pty;
    std::string error;
    if (!vpanel::OpenPtyPort(pty, (root / "tolmar" / "ports").string(), 3, false,
                             vpanel::PanelKind::Ap, error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    PosixSerialPort link;
    link.SetCommPort(3);
    link.SetPortOpen(true);
    NullWindow window;
    int heard = 0;
    int probes = 0;

    for (auto _ : state) {
        std::thread panel([&] {
            const auto start = std::chrono::steady_clock::now();
            pollfd ready{pty.master, POLLIN, 0};
            poll(&ready, 1, 1000);
            char buffer[64];
            while (read(pty.master, buffer, sizeof buffer) > 0) {
            }
            double at = delivery.firstMs;
            for (std::size_t sent = 0; sent < kReply.size(); at += delivery.intervalMs) {
                std::this_thread::sleep_until(
                    start + std::chrono::microseconds(static_cast<long>(at * 1000)));
                const std::size_t n =
                    std::min<std::size_t>(delivery.chunkBytes, kReply.size() - sent);
                vpanel::SendToProgram(pty, kReply.substr(sent, n));
                sent += n;
            }
        });
        const auto begin = std::chrono::steady_clock::now();
        link.Output("58883578\r");
        std::string text;
        GatherInput(window, link, 10, text);
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
        heard += text.find(kReply) != std::string::npos;
        ++probes;
        panel.join();
        std::string rest;
        link.Input(rest);
    }
    state.counters["heard"] = static_cast<double>(heard) / probes;
    link.SetPortOpen(false);
    vpanel::ClosePtyPort(pty);
    std::filesystem::remove_all(root);
}

BENCHMARK(ProbeOnce)
    ->DenseRange(0, 5)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(5);

}  // namespace
}  // namespace tolmar

BENCHMARK_MAIN();
