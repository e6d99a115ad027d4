// tolmar-batch-bench.exe: the time of one request batch round trip over the real Win32 link,
// against a running server (tolmar-sim.exe under Wine, or FSUIPC). Each batch holds 16 reads of
// 2 bytes, as one tick of the autopilot panel's cycle; the median of N batches is printed.
//
//   tolmar-batch-bench.exe [N]      (default 2000)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "simlink/simlink.h"

int main(int argc, char** argv) {
    using namespace tolmar;
    using Clock = std::chrono::steady_clock;
    const int batches = argc > 1 ? std::atoi(argv[1]) : 2000;
    if (batches < 1) return 2;

    SetLinkSystem(&PlatformLinkSystem());
    ResetLink();
    std::int32_t result = 0;
    if (!OpenLink(0, result)) {
        std::printf("cannot open the link: %s\n", kResultTexts[static_cast<std::size_t>(result)]);
        return 1;
    }

    std::uint16_t values[16] = {};
    std::vector<double> micros;
    micros.reserve(static_cast<std::size_t>(batches));
    for (int i = 0; i < batches; ++i) {
        const Clock::time_point start = Clock::now();
        for (int r = 0; r < 16; ++r) QueueRead(0x07BC + 4 * r, 2, &values[r], result);
        const bool ok = ExecuteBatch(result);
        const Clock::time_point end = Clock::now();
        if (!ok) {
            std::printf("batch %d failed: %s\n", i + 1,
                        kResultTexts[static_cast<std::size_t>(result)]);
            CloseLink();
            return 1;
        }
        micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    }
    CloseLink();

    std::sort(micros.begin(), micros.end());
    const double median = micros[micros.size() / 2];
    std::printf(
        "%d batches of 16 reads: median %.1f us, fastest %.1f us, 90th percentile %.1f us\n",
        batches, median, micros.front(), micros[micros.size() * 9 / 10]);
    return 0;
}
