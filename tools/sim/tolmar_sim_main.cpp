// tolmar-sim: a stand-in for the simulator's side of the link, with a console on standard
// input (see docs/tolmar-sim.md).
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "tools/sim/posix_sim_server.h"
#include "tools/sim/sim_core.h"

namespace {

using namespace tolmar;

std::mutex gPrintLock;
int gSignalPipe[2] = {-1, -1};

void Print(const std::string& text) {
    std::lock_guard<std::mutex> hold(gPrintLock);
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
}

void OnSignal(int) {
    const char signalled = 'q';
    const int saved = errno;
    if (::write(gSignalPipe[1], &signalled, 1) < 0) {
    }
    errno = saved;
}

const char kUsage[] =
    "usage: tolmar-sim [options]\n"
    "  --fs98                 register as FS98MAIN instead of UIPCMAIN\n"
    "  --class NAME           register under any class name\n"
    "  --xplane               answer an XPlane-family version (0x5A000000)\n"
    "  --server-version V     answer version V at 0x3304 (default 0x49600000)\n"
    "  --sim-code N           answer 0xFADE0000 | N at 0x3308 (default 8)\n"
    "  --quiet                no trace (the console still answers)\n"
    "  --help                 this text\n"
    "Then type help for the console's commands.\n";

bool ParseValue(const char* text, long long low, long long high, long long& value) {
    errno = 0;
    char* end = nullptr;
    const bool negative = text[0] == '-';
    const unsigned long long magnitude = std::strtoull(text + (negative ? 1 : 0), &end, 0);
    if (errno != 0 || end == text || *end != '\0' || magnitude > 0xFFFFFFFFFull) return false;
    value = negative ? -static_cast<long long>(magnitude) : static_cast<long long>(magnitude);
    return value >= low && value <= high;
}

bool ParseOptions(int argc, char** argv, SimOptions& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        const bool hasValue = i + 1 < argc;
        long long value = 0;
        if (option == "--fs98") {
            options.className = "FS98MAIN";
        } else if (option == "--class" && hasValue) {
            options.className = argv[++i];
        } else if (option == "--xplane") {
            options.serverVersion = kSimXPlaneVersion;
        } else if (option == "--server-version" && hasValue &&
                   ParseValue(argv[++i], INT32_MIN, UINT32_MAX, value)) {
            options.serverVersion = static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
        } else if (option == "--sim-code" && hasValue && ParseValue(argv[++i], 0, 0xFFFF, value)) {
            options.simCode = static_cast<std::uint16_t>(value);
        } else if (option == "--quiet") {
            options.trace = false;
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    SimOptions options;
    options.output = Print;
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (!ParseOptions(argc, argv, options)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    if (::pipe(gSignalPipe) != 0) {
        std::perror("tolmar-sim: pipe");
        return 1;
    }
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);  // a reader of the trace that goes away must not stop serving

    std::string error;
    SimServerPtr server(SimStart(options, &error));
    if (!server) {
        std::fprintf(stderr, "tolmar-sim: %s\n", error.c_str());
        return 1;
    }
    char version[16];
    std::snprintf(version, sizeof(version), "0x%08X", static_cast<unsigned>(options.serverVersion));
    Print("tolmar-sim: serving as " + options.className + " at " + SimSocketPath(*server) +
          ", version " + version + ", simulator code " + std::to_string(options.simCode) +
          ". Type help for commands.\n");

    // Console lines from standard input; at its end keep serving until a signal.
    std::string pending;
    bool inputOpen = true;
    for (;;) {
        pollfd watched[2] = {{gSignalPipe[0], POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        if (::poll(watched, inputOpen ? 2 : 1, -1) < 0) {
            if (errno == EINTR) continue;
            std::perror("tolmar-sim: poll");
            return 1;
        }
        if (watched[0].revents != 0) break;
        if (!inputOpen || watched[1].revents == 0) continue;
        char chunk[4096];
        const ssize_t got = ::read(STDIN_FILENO, chunk, sizeof(chunk));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            inputOpen = false;
            if (!pending.empty()) pending += '\n';
        } else {
            pending.append(chunk, static_cast<std::size_t>(got));
        }
        bool quit = false;
        for (std::size_t end; !quit && (end = pending.find('\n')) != std::string::npos;) {
            std::string reply;
            quit = !SimConsoleCommand(SimCoreOf(*server), pending.substr(0, end), reply);
            pending.erase(0, end + 1);
            Print(reply);
        }
        if (quit) break;
        if (!inputOpen) Print("tolmar-sim: end of input; serving until interrupted\n");
    }
    server.reset();
    Print("tolmar-sim: stopped\n");
    return 0;
}
