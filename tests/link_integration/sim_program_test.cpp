// The tolmar-sim program as a person or a script drives it: options, commands on standard
// input, and how it ends.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include "tests/link_integration/link_fixture.h"

// Runs the built tolmar-sim program as a child process, with one pipe to its standard input and
// one pipe from its standard output and error together. Each test creates a TempRuntimeDir, and
// the program serves at <runtime>/simlink/<class> inside it. Start spawns the program, ReadLine
// and ReadAll collect its output within a 20-second bound, and Finish closes both pipes and reaps
// the child. The tests drive a script that ends with quit, keep serving after input ends until
// SIGTERM, and refuse bad options with a nonzero exit.
extern char** environ;

namespace tolmar {
namespace {

struct SimProcess {
    pid_t pid = 0;
    int input = -1;   // the program's standard input
    int output = -1;  // its standard output and error
};

// Returns a pid of 0 when pipe creation or the spawn fails. Standard error shares the output pipe,
// so error lines arrive in order with the other output.
SimProcess Start(std::vector<std::string> arguments) {
    SimProcess run;
    int toProgram[2];
    int fromProgram[2];
    if (::pipe2(toProgram, O_CLOEXEC) != 0 || ::pipe2(fromProgram, O_CLOEXEC) != 0) return run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toProgram[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromProgram[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fromProgram[1], 2);
    arguments.insert(arguments.begin(), TOLMAR_SIM_PROGRAM);
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    // argv[0] is the program's path, which posix_spawn uses directly without searching PATH.
    if (posix_spawn(&run.pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) run.pid = 0;
    posix_spawn_file_actions_destroy(&actions);
    ::close(toProgram[0]);
    ::close(fromProgram[1]);
    run.input = toProgram[1];
    run.output = fromProgram[0];
    return run;
}

// Everything the program writes until it closes its output (or the safety bound passes).
std::string ReadAll(int fd) {
    std::string text;
    char chunk[4096];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 20000) != 1) break;
        const ssize_t got = ::read(fd, chunk, sizeof(chunk));
        if (got <= 0) break;
        text.append(chunk, static_cast<std::size_t>(got));
    }
    return text;
}

// The first line, which says the program serves.
std::string ReadLine(int fd) {
    std::string line;
    char c = 0;
    while (line.size() < 1000) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 20000) != 1 || ::read(fd, &c, 1) != 1 || c == '\n') break;
        line += c;
    }
    return line;
}

// Closing the input gives the program end of file. Returns the exit status, or -1 when the child
// did not exit normally.
int Finish(SimProcess& run) {
    ::close(run.input);
    ::close(run.output);
    int status = 0;
    ::waitpid(run.pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(SimProgram, ScriptOnStandardInput) {
    TempRuntimeDir runtime;
    SimProcess run = Start({"--fs98", "--xplane", "--sim-code", "7"});
    ASSERT_NE(run.pid, 0);
    const std::string script =
        "# a script\n"
        "set 0x07CC 2 16384\n"
        "show 1996 2\n"
        "show 0x3304\n"
        "show 0x3308\n"
        "bogus\n"
        "quit\n"
        "show 0x07CC 2\n";  // never read
    ASSERT_EQ(::write(run.input, script.data(), script.size()),
              static_cast<ssize_t>(script.size()));
    const std::string output = ReadAll(run.output);
    // After quit, the program prints "stopped" and nothing more, so the show line after quit
    // produces no output.
    EXPECT_EQ(output, "tolmar-sim: serving as FS98MAIN at " + runtime.path() +
                          "/simlink/FS98MAIN, version 0x5A000000, simulator code 7. Type help for "
                          "commands.\n"
                          "0x07CC 2 = 0x4000 (16384)\n"
                          "0x07CC 2 = 0x4000 (16384)\n"
                          "0x3304 4 = 0x5A000000 (1509949440)\n"
                          "0x3308 4 = 0xFADE0007 (-86114297)\n"
                          "error: unknown command 'bogus' (try help)\n"
                          "tolmar-sim: stopped\n");
    EXPECT_EQ(Finish(run), 0);
    // Once the program has ended, its socket path no longer exists.
    EXPECT_NE(::access((runtime.path() + "/simlink/FS98MAIN").c_str(), F_OK), 0);
}

TEST(SimProgram, ServesOnAfterItsInputEndsUntilTerminated) {
    TempRuntimeDir runtime;
    SimProcess run = Start({"--quiet"});
    ASSERT_NE(run.pid, 0);
    EXPECT_NE(ReadLine(run.output).find("serving as UIPCMAIN"), std::string::npos);
    ::close(run.input);
    EXPECT_EQ(ReadLine(run.output), "tolmar-sim: end of input; serving until interrupted");
    // Connecting after input has ended shows that the program still serves.
    RawClient client(runtime.path() + "/simlink/UIPCMAIN");
    EXPECT_TRUE(client.connected());
    ::kill(run.pid, SIGTERM);
    EXPECT_EQ(ReadAll(run.output), "tolmar-sim: stopped\n");
    // The input was already closed when end of input was tested. A valid descriptor here keeps
    // Finish from closing a number that may since have been reused.
    run.input = ::open("/dev/null", O_RDONLY);  // Finish closes it
    EXPECT_EQ(Finish(run), 0);
    EXPECT_NE(::access((runtime.path() + "/simlink/UIPCMAIN").c_str(), F_OK), 0);
}

TEST(SimProgram, RefusesBadOptions) {
    TempRuntimeDir runtime;
    for (std::vector<std::string> options : std::vector<std::vector<std::string>>{
             {"--frobnicate"}, {"--sim-code", "65536"}, {"--sim-code"}, {"--class", "a/b"}}) {
        SimProcess run = Start(options);
        ASSERT_NE(run.pid, 0);
        const std::string output = ReadAll(run.output);
        const int code = Finish(run);
        EXPECT_NE(code, 0) << options[0];
        EXPECT_NE(output.find("tolmar-sim"), std::string::npos) << output;
    }
}

}  // namespace
}  // namespace tolmar
