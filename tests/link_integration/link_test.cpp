// The link as the program uses it (open, batches, close) over the real Linux transport against
// tolmar-sim running in this process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <regex>
#include <set>

#include "simlink/simlink.h"
#include "tests/link_integration/link_fixture.h"
#include "tools/sim/posix_sim_server.h"

// Tests the link end to end over the real socket transport, with the simulated server started
// inside this process by SimStart. Each test opens the link with OpenLink, queues reads and writes
// that ExecuteBatch sends as one request, and closes it with CloseLink. The fixture installs
// ShortWaits as the link's system and resets the link before each test, so time-outs and retry
// pauses are short. TearDown closes the link, so a test that stops early leaves no open link for
// the next one. Faults set with SimSetFault drive the time-out, retry, lost-server and bad-answer
// paths, and each result code is checked as a number. environ is passed to posix_spawn when the
// probe client is started.
extern char** environ;

namespace tolmar {
namespace {

constexpr int kBound = 5000;  // safety bound for waits on the server, never a speed check

// Builds the name of the link's shared mapping from this process id in uppercase hex, so a pid of
// 4660 gives "FSASMLIB:IPC:1234:1". Tests check that this object exists while the link is open and
// is gone after a refusal or a close. The 16-character buffer holds the 8 hex digits of any 32-bit
// pid.
std::string MappingObjectName() {
    char hex[16];
    std::snprintf(hex, sizeof(hex), "%X", static_cast<unsigned>(::getpid()));
    return std::string("FSASMLIB:IPC:") + hex + ":1";
}

class LinkOverSockets : public ::testing::Test {
protected:
    // The shortened system is installed before ResetLink, so every test begins with a closed link
    // on the fast transport. TearDown closes the link before it removes the system, so the close
    // still goes through that system.
    void SetUp() override {
        SetLinkSystem(&waits);
        ResetLink();
    }
    void TearDown() override {
        CloseLink();
        SetLinkSystem(nullptr);
    }
    // Returns true only on success and leaves the open's result code in result, which is 0 on
    // success.
    bool Open(std::int32_t requestedSim = 0) { return OpenLink(requestedSim, result); }

    TempRuntimeDir runtime;
    ShortWaits waits;  // the real transport with waits of a few milliseconds
    std::int32_t result = -1;
};

// The whole real thing once: the 2000 ms time-out and the 100 ms pauses are not cut here.
TEST_F(LinkOverSockets, OpensWithEitherClassOnTheRealTransport) {
    // This test alone swaps in the platform's real system. TearDown later sets the system to
    // nullptr either way.
    SetLinkSystem(&PlatformLinkSystem());
    for (const char* className : {"UIPCMAIN", "FS98MAIN"}) {
        SimServerPtr sim(SimStart(QuietSim(className)));
        ASSERT_TRUE(sim);
        // Each class gets a fresh link, because the previous round's CloseLink leaves the old one
        // behind.
        ResetLink();
        EXPECT_TRUE(Open()) << className << ": " << kResultTexts[result];
        EXPECT_EQ(result, 0);
        // With no options the simulator answers kSimFlightSimVersion and simulator code 8.
        EXPECT_EQ(Link().ServerVersion, kSimFlightSimVersion);
        EXPECT_EQ(Link().SimCode, 8);
        EXPECT_EQ(SimClientCount(*sim), 1);
        CloseLink();
        EXPECT_TRUE(SimWaitClients(*sim, 0, kBound)) << className;
    }
}

// Only the server's answers vary between rows. Version 0x19980004 is refused with 7 under UIPCMAIN
// and with 14 under FS98MAIN. A version with the top bit set gives 7. Requesting simulator 7
// succeeds against code 7 and fails with 8 against code 8.
TEST_F(LinkOverSockets, TheServersAnswersDecideTheOpen) {
    struct Case {
        const char* className;
        std::int32_t version;
        std::uint16_t simCode;
        std::int32_t requested;
        std::int32_t code;
    } cases[] = {
        {"UIPCMAIN", kSimXPlaneVersion, 8, 0, 0},
        {"UIPCMAIN", 0x19980005, 7, 7, 0},
        {"UIPCMAIN", 0x19980004, 8, 0, 7},
        {"FS98MAIN", 0x19980004, 8, 0, 14},
        {"UIPCMAIN", static_cast<std::int32_t>(0x80000000u), 8, 0, 7},
        {"UIPCMAIN", kSimFlightSimVersion, 8, 7, 8},
    };
    for (const Case& c : cases) {
        SimOptions options = QuietSim(c.className);
        options.serverVersion = c.version;
        options.simCode = c.simCode;
        SimServerPtr sim(SimStart(options));
        ASSERT_TRUE(sim);
        // The baseline is taken after the server has started, so its descriptors count on both
        // sides of the comparison. Only what the link itself opens can change the number.
        const int baseline = OpenDescriptorCount();
        ResetLink();
        EXPECT_EQ(Open(c.requested), c.code == 0) << c.className << " " << c.version;
        EXPECT_EQ(result, c.code) << c.className << " " << c.version;
        if (c.code == 0) {
            EXPECT_EQ(Link().ServerVersion, c.version);
            EXPECT_EQ(Link().SimCode, c.simCode);
            CloseLink();
        }
        // Refused or closed, the link holds nothing of the server's or the system's.
        EXPECT_TRUE(SimWaitClients(*sim, 0, kBound)) << c.className << " " << c.version;
        EXPECT_EQ(OpenDescriptorCount(), baseline);
        EXPECT_FALSE(SharedObjectExists(MappingObjectName()));
    }
}

// With no server listening the open fails with code 2 and records a system error. With both
// classes running, the link connects to UIPCMAIN and leaves the FS98MAIN server without a client.
TEST_F(LinkOverSockets, PrefersUipcmainAndReportsNoServer) {
    EXPECT_FALSE(Open());
    EXPECT_EQ(result, 2);
    EXPECT_NE(Link().SystemError, 0u);  // why: nobody listens
    SimServerPtr fs98(SimStart(QuietSim("FS98MAIN")));
    SimServerPtr uipc(SimStart(QuietSim("UIPCMAIN")));
    ASSERT_TRUE(fs98 && uipc);
    ASSERT_TRUE(Open());
    EXPECT_EQ(SimClientCount(*uipc), 1);
    EXPECT_EQ(SimClientCount(*fs98), 0);
}

TEST_F(LinkOverSockets, BatchReadsAndWritesGoThroughTheOffsetSpace) {
    SimServerPtr sim(SimStart(QuietSim()));
    ASSERT_TRUE(sim && Open());
    // Drains whatever the server has recorded so far, so the check after the batch sees only this
    // test's batch.
    SimTakeBatches(*sim);
    SimPokeValue<std::uint16_t>(*sim, 0x07CC, 16384);
    // Stores -78643200 (-1200 × 65536) as a signed 32-bit value, so the read-back also checks the
    // sign across all four bytes.
    SimPokeValue<std::int32_t>(*sim, 0x07D4, -1200 * 65536);
    SimPokeValue<std::uint8_t>(*sim, 0x07BC, 1);

    const std::int16_t course = 270;
    const std::uint8_t twelve[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    std::uint16_t heading = 0;
    std::int32_t altitude = 0;
    std::uint8_t master = 0;
    std::int16_t courseBack = 0;
    std::uint8_t twelveBack[12] = {};
    EXPECT_TRUE(QueueRead(0x07CC, 2, &heading, result));
    EXPECT_TRUE(QueueRead(0x07D4, 4, &altitude, result));
    EXPECT_TRUE(QueueRead(0x07BC, 1, &master, result));
    EXPECT_TRUE(QueueWrite(0x0C4E, 2, &course, result));
    EXPECT_TRUE(QueueRead(0x0C4E, 2, &courseBack, result));  // sees the write before it
    EXPECT_TRUE(QueueWrite(0x2000, 12, twelve, result));
    EXPECT_TRUE(QueueRead(0x2000, 12, twelveBack, result));
    ASSERT_TRUE(ExecuteBatch(result)) << kResultTexts[result];

    EXPECT_EQ(heading, 16384);
    EXPECT_EQ(altitude, -1200 * 65536);
    EXPECT_EQ(master, 1);
    EXPECT_EQ(courseBack, 270);
    EXPECT_EQ(std::memcmp(twelveBack, twelve, 12), 0);
    EXPECT_EQ(SimPeekValue<std::int16_t>(*sim, 0x0C4E), 270);

    const std::vector<SimBatch> batches = SimTakeBatches(*sim);
    ASSERT_EQ(batches.size(), 1u);  // one message for the whole batch
    // Each entry is kind, offset and size, with 1 for a read and 2 for a write, in the order the
    // records were queued.
    const std::vector<std::vector<std::int32_t>> expected = {
        {1, 0x07CC, 2}, {1, 0x07D4, 4},  {1, 0x07BC, 1}, {2, 0x0C4E, 2},
        {1, 0x0C4E, 2}, {2, 0x2000, 12}, {1, 0x2000, 12}};
    ASSERT_EQ(batches[0].records.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const SimRecord& r = batches[0].records[i];
        EXPECT_EQ((std::vector<std::int32_t>{r.kind, r.offset, r.size}), expected[i]) << i;
    }
}

// A batch longer than the first page the server reads of the area.
TEST_F(LinkOverSockets, LongBatchGoesThroughWhole) {
    SimServerPtr sim(SimStart(QuietSim()));
    ASSERT_TRUE(sim && Open());
    std::vector<std::uint8_t> pattern(6000);
    // Multiplying i by 7 and truncating to a byte gives neighbouring bytes different values, with
    // wrap-around, for example i = 37 gives 259, stored as 3. A shifted or short copy would
    // therefore not compare equal.
    for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<std::uint8_t>(i * 7);
    std::vector<std::uint8_t> back(pattern.size());
    std::int32_t tail = 0;
    SimPokeValue<std::int32_t>(*sim, 0xF000, 4242);
    EXPECT_TRUE(QueueWrite(0x8000, 6000, pattern.data(), result));
    EXPECT_TRUE(QueueRead(0x8000, 6000, back.data(), result));
    // This record comes after the 6000-byte one, so reading 4242 shows that the server parsed past
    // the long record.
    EXPECT_TRUE(QueueRead(0xF000, 4, &tail, result));
    ASSERT_TRUE(ExecuteBatch(result)) << kResultTexts[result];
    EXPECT_EQ(back, pattern);
    EXPECT_EQ(tail, 4242);
}

// Every send, retries included, is a request of its own with a new number; the server's
// trace names each one it leaves unanswered.
TEST_F(LinkOverSockets, UnansweredBatchTimesOutAfterAllRetries) {
    // The server's output callback appends to lines under linesLock, and the test takes the same
    // lock before scanning them.
    std::vector<std::string> lines;
    std::mutex linesLock;
    SimOptions options = QuietSim();
    options.trace = true;
    options.output = [&](const std::string& line) {
        std::lock_guard<std::mutex> hold(linesLock);
        lines.push_back(line);
    };
    SimServerPtr sim(SimStart(options));
    ASSERT_TRUE(sim && Open());
    // A NoAnswer fault with a count of 0 lasts until it is switched off, so every send of this
    // batch goes unanswered.
    SimSetFault(*sim, SimFault{SimFaultKind::NoAnswer, 0, 0});
    std::int32_t value = 123;
    QueueRead(0x0330, 4, &value, result);
    // ShortWaits counts every send. The difference of 11 is the first send plus ten retries.
    const int sendsBefore = waits.sends;
    EXPECT_FALSE(ExecuteBatch(result));
    EXPECT_EQ(result, 11);
    EXPECT_EQ(waits.sends - sendsBefore, 11);
    // A failed batch leaves its destination untouched.
    EXPECT_EQ(value, 123);
    ASSERT_TRUE(SimWaitRequests(*sim, 1 + 11, kBound));  // the open's exchange and these
    std::set<std::string> numbers;
    // Each match captures one request number. Collecting them in a set means a count of 11 shows
    // that every send used a different number.
    const std::regex unanswered("request (\\d+) from client \\d+ left unanswered");
    {
        std::lock_guard<std::mutex> hold(linesLock);
        for (const std::string& line : lines) {
            std::smatch match;
            if (std::regex_search(line, match, unanswered)) numbers.insert(match[1]);
        }
    }
    EXPECT_EQ(numbers.size(), 11u);

    // The server behaves again: the link was never closed and goes on working.
    SimSetFault(*sim, SimFault{});
    SimPokeValue<std::int32_t>(*sim, 0x0330, 16212);
    QueueRead(0x0330, 4, &value, result);
    EXPECT_TRUE(ExecuteBatch(result));
    EXPECT_EQ(value, 16212);
}

TEST_F(LinkOverSockets, RetriesCarryABatchPastMissedAndLateAnswers) {
    SimServerPtr sim(SimStart(QuietSim()));
    ASSERT_TRUE(sim && Open());
    struct Case {
        const char* what;
        SimFault fault;
    } cases[] = {
        {"three unanswered sends", {SimFaultKind::NoAnswer, 0, 3}},
        {"an answer after the time-out", {SimFaultKind::Delay, 400, 1}},
    };
    // Each case reads a different value, so an answer left over from the previous case would show
    // up as a mismatch.
    std::int32_t round = 0;
    for (const Case& c : cases) {
        ++round;
        SimPokeValue<std::int32_t>(*sim, 0x0340, round);
        SimSetFault(*sim, c.fault);
        std::int32_t value = 0;
        QueueRead(0x0340, 4, &value, result);
        EXPECT_TRUE(ExecuteBatch(result)) << c.what << ": " << kResultTexts[result];
        EXPECT_EQ(value, round) << c.what;
    }
    // The late answer waits at the link and is passed over during the next send.
    ASSERT_TRUE(SimWaitAnswersSent(*sim, kBound));
    SimPokeValue<std::int32_t>(*sim, 0x0340, 99);
    std::int32_t value = 0;
    QueueRead(0x0340, 4, &value, result);
    EXPECT_TRUE(ExecuteBatch(result));
    EXPECT_EQ(value, 99);
}

// All three ways of losing the server give code 12 on two batches in a row, each with a system
// error recorded. The destination keeps its value and ViewBase stays set.
TEST_F(LinkOverSockets, ServerGoneMidRunFailsEveryBatch) {
    struct Case {
        const char* what;
        SimFault fault;  // None: the server is stopped between batches
    } cases[] = {
        {"gone during the batch", {SimFaultKind::Away, 0, 0}},
        {"connection dropped", {SimFaultKind::Drop, 0, 0}},
        {"stopped", {SimFaultKind::None, 0, 0}},
    };
    for (const Case& c : cases) {
        SimServerPtr sim(SimStart(QuietSim()));
        ResetLink();
        ASSERT_TRUE(sim && Open()) << c.what;
        if (c.fault.kind == SimFaultKind::None) {
            // Destroying the SimServerPtr stops the server, so the next batch finds nobody at the
            // other end.
            sim.reset();
        } else {
            SimSetFault(*sim, c.fault);
        }
        std::int32_t value = 5;
        // A second batch shows the failure persists and that nothing reopens the link in between.
        for (int batch = 0; batch < 2; ++batch) {
            QueueRead(0x0330, 4, &value, result);
            EXPECT_FALSE(ExecuteBatch(result)) << c.what;
            EXPECT_EQ(result, 12) << c.what;
            EXPECT_NE(Link().SystemError, 0u) << c.what;
        }
        EXPECT_EQ(value, 5);
        EXPECT_NE(Link().ViewBase, nullptr);  // the link stays open; nothing reopens it
        CloseLink();
    }
}

TEST_F(LinkOverSockets, BadAnswersFailTheBatchAndLeaveDestinationsAlone) {
    SimServerPtr sim(SimStart(QuietSim()));
    ASSERT_TRUE(sim && Open());
    SimPokeValue<std::int32_t>(*sim, 0x0330, 777);
    // Each fault affects one request. Reply 0 and Reply 2 change the answer value, whose normal
    // value is 1. BadKind and BadSize corrupt a record header in the reply. All four must fail
    // with 13, leaving both destinations untouched.
    const SimFault faults[] = {
        {SimFaultKind::Reply, 0, 1},
        {SimFaultKind::Reply, 2, 1},
        {SimFaultKind::BadKind, 0, 1},
        {SimFaultKind::BadSize, 0, 1},
    };
    for (const SimFault& fault : faults) {
        SimSetFault(*sim, fault);
        std::int32_t first = -1;
        std::int32_t second = -2;
        QueueRead(0x0330, 4, &first, result);
        QueueRead(0x0330, 4, &second, result);
        EXPECT_FALSE(ExecuteBatch(result)) << static_cast<int>(fault.kind);
        EXPECT_EQ(result, 13);
        EXPECT_EQ(first, -1);
        EXPECT_EQ(second, -2);
        // The batch was dropped: the next one starts afresh and works.
        QueueRead(0x0330, 4, &first, result);
        EXPECT_TRUE(ExecuteBatch(result));
        EXPECT_EQ(first, 777);
    }
}

TEST_F(LinkOverSockets, CloseLeavesNothingOpen) {
    SimServerPtr sim(SimStart(QuietSim()));
    ASSERT_TRUE(sim);
    const int baseline = OpenDescriptorCount();
    // Two rounds show that the link can be opened again after a close and that it still leaves
    // nothing behind.
    for (int round = 0; round < 2; ++round) {
        ResetLink();
        ASSERT_TRUE(Open());
        EXPECT_TRUE(SharedObjectExists(MappingObjectName()));
        EXPECT_FALSE(Open());  // a second open changes nothing
        EXPECT_EQ(result, 1);
        EXPECT_EQ(SimClientCount(*sim), 1);
        CloseLink();
        EXPECT_FALSE(SharedObjectExists(MappingObjectName()));
        EXPECT_TRUE(SimWaitClients(*sim, 0, kBound));
        EXPECT_EQ(OpenDescriptorCount(), baseline);  // the server's end is in here too
    }
}

// Reads one line from a child within the safety bound.
std::string ReadLine(int fd) {
    std::string line;
    char c = 0;
    while (line.size() < 200) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 20000) != 1 || ::read(fd, &c, 1) != 1 || c == '\n') break;
        line += c;
    }
    return line;
}

// A second process, LINK_PROBE_CLIENT, opens its own link and works at 0x4000 while this process
// writes and reads 0x4100. It reports "open" and later "done" on its standard output. The test
// writes "go" once the server counts two clients. Both runs of 200 batches must keep their values
// apart.
TEST_F(LinkOverSockets, TwoProgramsShareTheServer) {
    SimServerPtr sim(SimStart(QuietSim()));
    ASSERT_TRUE(sim && Open());
    int toChild[2];
    int fromChild[2];
    // With O_CLOEXEC the original pipe ends close at exec, and the child keeps only the copies
    // dup2 places on 0 and 1, because dup2 clears the flag on the copies.
    ASSERT_EQ(::pipe2(toChild, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(fromChild, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
    constexpr int kBatches = 200;
    // posix_spawn takes argv as non-const char*, so the arguments live in writable arrays.
    char program[] = LINK_PROBE_CLIENT;
    char offset[] = "0x4000";
    std::string batches = std::to_string(kBatches);
    char* argv[] = {program, offset, batches.data(), nullptr};
    pid_t child = 0;
    ASSERT_EQ(posix_spawn(&child, program, &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(toChild[0]);
    ::close(fromChild[1]);

    EXPECT_EQ(ReadLine(fromChild[0]), "open");
    EXPECT_TRUE(SimWaitClients(*sim, 2, kBound));
    ASSERT_EQ(::write(toChild[1], "go\n", 3), 3);
    bool allGood = true;
    for (std::int32_t i = 1; i <= kBatches; ++i) {
        std::int32_t back = 0;
        QueueWrite(0x4100, 4, &i, result);
        QueueRead(0x4100, 4, &back, result);
        // Folds all 200 results into one flag, so a failure is reported once rather than on every
        // iteration.
        allGood = allGood && ExecuteBatch(result) && back == i;
    }
    EXPECT_TRUE(allGood);
    EXPECT_EQ(ReadLine(fromChild[0]), "done");
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ::close(toChild[1]);
    ::close(fromChild[0]);
    // Both offsets end at 200, the last value each program wrote.
    EXPECT_EQ(SimPeekValue<std::int32_t>(*sim, 0x4000), kBatches);
    EXPECT_EQ(SimPeekValue<std::int32_t>(*sim, 0x4100), kBatches);
    EXPECT_TRUE(SimWaitClients(*sim, 1, kBound));  // the other program's link is closed
}

}  // namespace
}  // namespace tolmar
