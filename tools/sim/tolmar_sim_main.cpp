// tolmar-sim: a stand-in for the simulator's side of the link, with a console on standard
// input (see docs/tolmar-sim.md).
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <string>

#include "tools/sim/posix_sim_server.h"
#include "tools/sim/sim_core.h"

namespace {

using namespace tolmar;

// Serializes whole writes to standard output, since trace lines arrive from the server's thread
// while the console answers are printed here.
std::mutex gPrintLock;
// Self-pipe: the signal handler writes its end [1], and the main loop polls its end [0] to learn
// of SIGINT or SIGTERM.
int gSignalPipe[2] = {-1, -1};

void Print(const std::string& text) {
    std::lock_guard<std::mutex> hold(gPrintLock);
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
}

// Does nothing but a one-byte write, which may be called from a signal handler, and restores errno
// so the interrupted code sees its own value.
void OnSignal(int) {
    const char signalled = 'q';
    const int saved = errno;
    if (::write(gSignalPipe[1], &signalled, 1) < 0) {
    }
    errno = saved;
}

}  // namespace

int main(int argc, char** argv) {
    SimOptions options;
    options.output = Print;
    const SimCommand command = SimParseCommandLine(argc, argv, options);
    if (command != SimCommand::Serve) {
        std::fputs(kSimUsage, command == SimCommand::Help ? stdout : stderr);
        return command == SimCommand::Help ? 0 : 2;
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
    Print(SimServingLine(options, " at " + SimSocketPath(*server)));

    // Console lines from standard input; at its end keep serving until a signal.
    std::string pending;
    bool inputOpen = true;
    for (;;) {
        pollfd watched[2] = {{gSignalPipe[0], POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        // Once standard input has ended, only the signal pipe is watched, because a closed input
        // would report readable forever and spin the loop.
        if (::poll(watched, inputOpen ? 2 : 1, -1) < 0) {
            if (errno == EINTR) continue;
            std::perror("tolmar-sim: poll");
            return 1;
        }
        // Any event on the signal pipe ends serving, even with console lines still pending.
        if (watched[0].revents != 0) break;
        if (!inputOpen || watched[1].revents == 0) continue;
        char chunk[4096];
        const ssize_t got = ::read(STDIN_FILENO, chunk, sizeof(chunk));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            inputOpen = false;
            // An unterminated last line gets a newline so the loop below still runs it, e.g. a
            // final "help" with no '\n'.
            if (!pending.empty()) pending += '\n';
        } else {
            pending.append(chunk, static_cast<std::size_t>(got));
        }
        bool quit = false;
        // Runs each complete line in order and stops at the first that asks to quit, dropping the
        // lines after it.
        for (std::size_t end; !quit && (end = pending.find('\n')) != std::string::npos;) {
            std::string reply;
            quit = !SimConsoleCommand(SimCoreOf(*server), pending.substr(0, end), reply);
            pending.erase(0, end + 1);
            Print(reply);
        }
        if (quit) break;
        if (!inputOpen) Print("tolmar-sim: end of input; serving until interrupted\n");
    }
    // Destroys the server before the closing line is printed.
    server.reset();
    Print("tolmar-sim: stopped\n");
    return 0;
}
