// The link's batch round trip over the real Linux transport against tolmar-sim in this process
// (16 reads as the autopilot tick queues them, 5 as the radio tick does), beside a bare
// seqpacket socketpair round trip of the same datagram sizes for comparison.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <thread>

#include "simlink/simlink.h"
#include "tools/sim/posix_sim_server.h"

namespace tolmar {
namespace {

// A private runtime folder so that the benchmark never meets a real server.
struct PrivateRuntime {
    PrivateRuntime() {
        char pattern[] = "/tmp/tolmar-bench-XXXXXX";
        if (::mkdtemp(pattern) != nullptr) path = pattern;
        ::setenv("XDG_RUNTIME_DIR", path.c_str(), 1);
    }
    ~PrivateRuntime() {
        ::rmdir((path + "/simlink").c_str());
        ::rmdir(path.c_str());
    }
    std::string path;
};

void BM_BatchRoundTrip(benchmark::State& state) {
    PrivateRuntime runtime;
    SimOptions options;
    options.trace = false;
    std::string error;
    SimServerPtr sim(SimStart(options, &error));
    if (!sim) {
        state.SkipWithError(error.c_str());
        return;
    }
    SetLinkSystem(&PlatformLinkSystem());
    ResetLink();
    std::int32_t result = 0;
    if (!OpenLink(0, result)) {
        state.SkipWithError(kResultTexts[result]);
        return;
    }
    const auto reads = static_cast<std::int32_t>(state.range(0));
    std::int32_t values[16] = {};
    for (auto _ : state) {
        for (std::int32_t i = 0; i < reads; ++i) QueueRead(0x07BC + 4 * i, 4, &values[i], result);
        if (!ExecuteBatch(result)) {
            state.SkipWithError(kResultTexts[result]);
            break;
        }
        benchmark::DoNotOptimize(values);
    }
    CloseLink();
    SetLinkSystem(nullptr);
}
BENCHMARK(BM_BatchRoundTrip)->Arg(16)->Arg(5)->UseRealTime();

// 64 bytes out, 8 back, through a socketpair with an echoing thread: the floor under the
// link's round trip on this machine.
void BM_RawSeqpacketRoundTrip(benchmark::State& state) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
        state.SkipWithError("socketpair failed");
        return;
    }
    std::thread echo([server = pair[1]] {
        std::uint8_t request[64];
        const std::uint8_t reply[8] = {};
        while (::recv(server, request, sizeof(request), 0) ==
               static_cast<ssize_t>(sizeof(request))) {
            if (::send(server, reply, sizeof(reply), MSG_NOSIGNAL) != sizeof(reply)) break;
        }
    });
    std::uint8_t request[64] = {};
    std::uint8_t reply[8];
    for (auto _ : state) {
        if (::send(pair[0], request, sizeof(request), MSG_NOSIGNAL) != sizeof(request) ||
            ::recv(pair[0], reply, sizeof(reply), 0) != sizeof(reply)) {
            state.SkipWithError("round trip failed");
            break;
        }
        benchmark::DoNotOptimize(reply);
    }
    ::shutdown(pair[0], SHUT_RDWR);  // ends the echo thread
    echo.join();
    ::close(pair[0]);
    ::close(pair[1]);
}
BENCHMARK(BM_RawSeqpacketRoundTrip)->UseRealTime();

}  // namespace
}  // namespace tolmar

BENCHMARK_MAIN();
