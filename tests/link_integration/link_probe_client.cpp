// A second program using the link at the same time as a test: it opens its own link, says
// "open", waits for "go" on standard input, then runs batches that write and read back its own
// offset, and says "done" (or what went wrong).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "simlink/simlink.h"

int main(int argc, char** argv) {
    using namespace tolmar;
    if (argc != 3) {
        std::fprintf(stderr, "usage: link_probe_client OFFSET BATCHES\n");
        return 2;
    }
    const auto offset = static_cast<std::int32_t>(std::strtol(argv[1], nullptr, 0));
    const int batches = std::atoi(argv[2]);
    SetLinkSystem(&PlatformLinkSystem());
    ResetLink();
    std::int32_t result = 0;
    if (!OpenLink(0, result)) {
        std::printf("open failed %d\n", result);
        return 1;
    }
    std::printf("open\n");
    std::fflush(stdout);
    char line[16] = {};
    if (std::fgets(line, sizeof(line), stdin) == nullptr || std::strncmp(line, "go", 2) != 0) {
        CloseLink();
        return 1;
    }
    for (std::int32_t i = 1; i <= batches; ++i) {
        std::int32_t back = -1;
        QueueWrite(offset, 4, &i, result);
        QueueRead(offset, 4, &back, result);
        if (!ExecuteBatch(result) || back != i) {
            std::printf("batch %d failed: code %d, read %d\n", i, result, back);
            CloseLink();
            return 1;
        }
    }
    CloseLink();
    std::printf("done\n");
    return 0;
}
