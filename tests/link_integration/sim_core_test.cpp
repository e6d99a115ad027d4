// tolmar-sim's portable part: how it handles a batch in an area, and its console.
#include "tools/sim/sim_core.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace tolmar {
namespace {

// Builds a batch the way a client lays it out.
struct Area {
    // Tests the simulator's transport-free core on request areas that Area builds in a client's
    // layout. Every value is a little-endian 32-bit word. A read record is kind 1, offset, size
    // and a token, followed by size bytes of room for the answer, so it takes 16 + size bytes. A
    // write record is kind 2, offset and size, followed by the data, so it takes 12 + size bytes.
    // A 0 word marks the end and takes 4 bytes. SimHandleBatch works on the area in place and
    // returns the answer value, and SimPeek and SimPoke inspect the offset space around it.
    // Further tests cover fault countdowns, trace text, console commands and the command line.
    std::vector<std::uint8_t> bytes;
    // Appends each value low byte first. Words also writes raw or deliberately malformed headers.
    Area& Words(std::initializer_list<std::uint32_t> values) {
        for (std::uint32_t value : values) {
            for (int i = 0; i < 4; ++i)
                bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
        }
        return *this;
    }
    // 0xABCD stands for the client's destination token, which the server never looks at.
    Area& Read(std::int32_t offset, std::int32_t size) {
        Words({1, static_cast<std::uint32_t>(offset), static_cast<std::uint32_t>(size), 0xABCD});
        // The server overwrites these size bytes with the answer, so the read's data starts 16
        // bytes into the record.
        bytes.insert(bytes.end(), static_cast<std::size_t>(size), 0xEE);
        return *this;
    }
    Area& Write(std::int32_t offset, std::vector<std::uint8_t> data) {
        Words({2, static_cast<std::uint32_t>(offset), static_cast<std::uint32_t>(data.size())});
        bytes.insert(bytes.end(), data.begin(), data.end());
        return *this;
    }
    Area& End() { return Words({0}); }
};

// Assembles a little-endian 32-bit value from four bytes.
std::uint32_t LE32(const std::uint8_t* at) {
    return std::uint32_t{at[0]} | std::uint32_t{at[1]} << 8 | std::uint32_t{at[2]} << 16 |
           std::uint32_t{at[3]} << 24;
}

class SimBatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        SimOptions options;
        options.trace = false;
        SimInit(sim, options);
    }
    // Hands the area to the core in place as a batch from client 1, which is the number the trace
    // shows. The default plan handles the batch normally.
    std::int32_t Handle(Area& area, SimPlan plan = {}) {
        return SimHandleBatch(sim, plan, 1, area.bytes.data(), area.bytes.size());
    }
    std::uint32_t Peek32(std::int32_t offset) {
        std::uint8_t bytes[4];
        SimPeek(sim, offset, bytes, 4);
        return LE32(bytes);
    }
    SimCore sim;
};

// Layout: the reads of 0x3304 and 0x3308 take 20 bytes each, so their answers sit at 16 and 36.
// The writes take 14 bytes each, so the read of 0x0C4E starts at 68 and its answer at 84. The last
// read starts at 68 + 18 = 86, with its answer at 102.
TEST_F(SimBatchTest, ReadsAndWritesInOrderAndAnswersTheVersions) {
    Area area;
    area.Read(0x3304, 4).Read(0x3308, 4).Write(0x330A, {0, 0}).Write(0x0C4E, {0x0E, 0x01});
    area.Read(0x0C4E, 2).Read(0x3308, 4).End();
    EXPECT_EQ(Handle(area), 1);
    const std::uint8_t* at = area.bytes.data();
    // 0x49600000 is the default server version. 0xFADE0008 holds the default simulator code 8 in
    // its low half, and 0xFADE0007 appears below for code 7.
    EXPECT_EQ(LE32(at + 16), 0x49600000u);
    EXPECT_EQ(LE32(at + 36), 0xFADE0008u);
    EXPECT_EQ(LE32(at + 12), 0xABCDu);  // headers stay as written
    const std::size_t readBack = 20 + 20 + 14 + 14;
    EXPECT_EQ(at[readBack + 16], 0x0E);  // a read sees a write queued before it
    EXPECT_EQ(at[readBack + 17], 0x01);
    // The client's version written at 0x330A never spoils the answer at 0x3308.
    EXPECT_EQ(LE32(at + readBack + 18 + 16), 0xFADE0008u);
    // The offset space itself also keeps the server's value at 0x3308.
    EXPECT_EQ(Peek32(0x3308), 0xFADE0008u);
}

TEST_F(SimBatchTest, OptionsChangeTheAnswers) {
    SimOptions options;
    options.trace = false;
    options.serverVersion = kSimXPlaneVersion;
    options.simCode = 7;
    SimInit(sim, options);
    EXPECT_EQ(Peek32(0x3304), static_cast<std::uint32_t>(kSimXPlaneVersion));
    EXPECT_EQ(Peek32(0x3308), 0xFADE0007u);
}

// Each case has a valid write to 0x100 ahead of the fault. A reply of 0, an unchanged buffer and
// 0x100 still 0 show that the whole area is checked before any record is applied. A size of
// 0xFFFFFFFF counts as -1. 0x00010001 is refused although its low half is 1. All six refusals are
// still recorded as batches.
TEST_F(SimBatchTest, MalformedBatchIsRefusedWholeAndChangesNothing) {
    struct Case {
        const char* what;
        Area area;
    } cases[] = {
        {"no end mark", Area().Write(0x100, {1}).Read(0x100, 1)},
        {"unknown kind", Area().Write(0x100, {1}).Words({5, 0x100, 1, 0})},
        {"negative byte count", Area().Write(0x100, {1}).Words({1, 0x100, 0xFFFFFFFF, 0, 0})},
        {"data past the end", Area().Write(0x100, {1}).Words({1, 0x100, 0x7FFF, 0, 0})},
        {"header past the end", Area().Write(0x100, {1}).Words({2, 0x100})},
        {"kind in the upper half", Area().Words({0x00010001, 0x100, 1, 0, 0})},
    };
    for (Case& c : cases) {
        const std::vector<std::uint8_t> before = c.area.bytes;
        EXPECT_EQ(Handle(c.area), 0) << c.what;
        EXPECT_EQ(c.area.bytes, before) << c.what;
        EXPECT_EQ(Peek32(0x100), 0u) << c.what;  // the write before the fault was not made
    }
    const std::vector<SimBatch> batches = SimTakeBatches(sim);
    ASSERT_EQ(batches.size(), 6u);
    EXPECT_FALSE(batches[0].refusal.empty());
}

// SimBatchLength counts bytes up to and including the end mark, or returns 0 when no end mark is
// found or a kind is unknown. For example, a 3-byte read (19), a 2-byte write (14) and the end
// mark (4) give 37. Words after the end mark are not counted.
TEST_F(SimBatchTest, BatchLengthEndsAtTheEndMark) {
    struct Case {
        const char* what;
        Area area;
        std::size_t length;
    } cases[] = {
        {"empty", Area().End(), 4},
        {"a read and a write", Area().Read(0x100, 3).Write(0x200, {1, 2}).End(), 19 + 14 + 4},
        {"space behind the end mark", Area().Read(0x100, 1).End().Words({7, 7, 7}), 17 + 4},
        {"no end mark yet", Area().Read(0x100, 1), 0},
        {"unknown kind", Area().Words({9, 0, 0, 0}), 0},
    };
    for (Case& c : cases) {
        EXPECT_EQ(SimBatchLength(c.area.bytes.data(), c.area.bytes.size()), c.length) << c.what;
    }
}

// The space ends at 0xFFFF. The 2-byte write at 0xFFFF stores only its first 9. The read at 0xFFFE
// gets 1 (poked), 9, then zeros past the end. The read at -2 gets zeros for the two negative
// offsets, then the 1, 1 poked at 0x0000. The first answer sits after the 14-byte write record and
// a 16-byte header.
TEST_F(SimBatchTest, OffsetsOutsideTheSpaceReadZeroAndAreNotWritten) {
    const std::uint8_t ones[4] = {1, 1, 1, 1};
    SimPoke(sim, 0xFFFC, ones, 4);
    SimPoke(sim, 0x0000, ones + 2, 2);
    Area area;
    area.Write(0xFFFF, {9, 9}).Read(0xFFFE, 4).Read(-2, 4).End();
    EXPECT_EQ(Handle(area), 1);
    const std::uint8_t* firstRead = area.bytes.data() + 14 + 16;
    EXPECT_EQ(std::vector<std::uint8_t>(firstRead, firstRead + 4),
              (std::vector<std::uint8_t>{1, 9, 0, 0}));
    const std::uint8_t* secondRead = firstRead + 4 + 16;
    EXPECT_EQ(std::vector<std::uint8_t>(secondRead, secondRead + 4),
              (std::vector<std::uint8_t>{0, 0, 1, 1}));  // a negative offset
}

// A plan can replace the returned answer value. BadKind rewrites the read's kind to 3, and BadSize
// rewrites its size to 0x10000, while the read is still answered.
TEST_F(SimBatchTest, PlansChangeTheAnswerOrTheHeaders) {
    struct Case {
        SimPlan plan;
        std::int32_t reply;
        std::uint32_t kind;
        std::uint32_t size;
    } cases[] = {
        {SimPlan{SimAction::Handle, 1, SimFaultKind::None, 0}, 1, 1, 4},
        {SimPlan{SimAction::Handle, 7, SimFaultKind::None, 0}, 7, 1, 4},
        {SimPlan{SimAction::Handle, 1, SimFaultKind::BadKind, 0}, 1, 3, 4},
        {SimPlan{SimAction::Handle, 1, SimFaultKind::BadSize, 0}, 1, 1, 0x10000},
    };
    for (const Case& c : cases) {
        Area area;
        area.Read(0x3304, 4).End();
        EXPECT_EQ(Handle(area, c.plan), c.reply);
        EXPECT_EQ(LE32(area.bytes.data()), c.kind);
        EXPECT_EQ(LE32(area.bytes.data() + 8), c.size);
        EXPECT_EQ(LE32(area.bytes.data() + 16), 0x49600000u);  // handled all the same
    }
}

// A count of 2 gives two planned replies of 0, then the normal 1. A count of 0 never runs out. An
// Away fault yields GoAway for one request and is then no longer in force.
TEST_F(SimBatchTest, FaultsLastForTheirCount) {
    SimSetFault(sim, SimFault{SimFaultKind::Reply, 0, 2});
    EXPECT_EQ(SimPlanRequest(sim).reply, 0);
    EXPECT_EQ(SimPlanRequest(sim).reply, 0);
    EXPECT_EQ(SimPlanRequest(sim).reply, 1);
    SimSetFault(sim, SimFault{SimFaultKind::NoAnswer, 0, 0});  // until switched off
    for (int i = 0; i < 5; ++i) EXPECT_EQ(SimPlanRequest(sim).action, SimAction::NoAnswer);
    SimSetFault(sim, SimFault{SimFaultKind::Away, 0, 0});
    EXPECT_EQ(SimPlanRequest(sim).action, SimAction::GoAway);
    EXPECT_EQ(SimCurrentFault(sim).kind, SimFaultKind::None);
}

// The trace starts with a header line giving the record count and answer, then one line per
// record. A 1- or 2-byte value is shown in hex with its signed decimal, a 12-byte read as a list
// of bytes, and a 0-byte read with no value at all.
TEST_F(SimBatchTest, TraceShowsEveryRecord) {
    std::string trace;
    SimOptions options;
    options.output = [&trace](const std::string& text) { trace += text; };
    SimInit(sim, options);
    const std::uint8_t vs[2] = {0x38, 0xFF};  // -200
    SimPoke(sim, 0x07F2, vs, 2);
    Area area;
    area.Read(0x07F2, 2).Write(0x07BC, {1}).Read(0x2000, 12).Read(0x0330, 0).End();
    EXPECT_EQ(Handle(area), 1);
    EXPECT_EQ(trace,
              "batch 1 from client 1: 4 record(s), answer 1\n"
              "  read  0x07F2 2 = 0xFF38 (-200)\n"
              "  write 0x07BC 1 = 0x01 (1)\n"
              "  read  0x2000 12 = 00 00 00 00 00 00 00 00 00 00 00 00\n"
              "  read  0x0330 0\n");
}

// Every command returns true and fills reply, and only quit and exit return false. Offsets are
// accepted in hex or decimal (1996 is 0x07CC), and SHOW is accepted in capitals. Values are
// checked against the size as signed or unsigned, so 255 in one byte shows as -1. show defaults to
// 4 bytes and prints a 3-byte size as a list of bytes. set takes only sizes 1, 2, 4 or 8. Blank
// lines and comment lines reply with nothing.
TEST(SimConsole, CommandsInTurn) {
    SimCore sim;
    SimOptions options;
    options.trace = false;
    SimInit(sim, options);
    struct Case {
        const char* line;
        const char* reply;  // exact, or the start of it when it ends in '*'
    } cases[] = {
        {"set 0x07CC 2 16384", "0x07CC 2 = 0x4000 (16384)\n"},
        {"show 0x07CC 2", "0x07CC 2 = 0x4000 (16384)\n"},
        {"SHOW 1996 2", "0x07CC 2 = 0x4000 (16384)\n"},
        {"set 1996 4 -1", "0x07CC 4 = 0xFFFFFFFF (-1)\n"},
        {"set 0x07CC 8 18446744073709551615", "0x07CC 8 = 0xFFFFFFFFFFFFFFFF (-1)\n"},
        {"set 0x0000 1 -128", "0x0000 1 = 0x80 (-128)\n"},
        {"set 0x0000 1 255", "0x0000 1 = 0xFF (-1)\n"},
        {"show 0x3304", "0x3304 4 = 0x49600000 (1231028224)\n"},
        {"show 0x3308 4", "0x3308 4 = 0xFADE0008 (-86114296)\n"},
        {"show 0x0000 3", "0x0000 3 = FF 00 00\n"},
        {"set 0x0000 1 256", "error: 256 does not fit in 1 byte(s)\n"},
        {"set 0x0000 1 -129", "error: -129 does not fit in 1 byte(s)\n"},
        {"set 0x0000 3 1", "error: SIZE must be 1, 2, 4 or 8\n"},
        {"set 0xFFFF 2 1", "error: 2 bytes at 0xFFFF run past the end of the offset space\n"},
        {"set 0x10000 1 1", "error: usage: set*"},
        {"set 0x07CC 2 0x1G", "error: usage: set*"},
        {"set 0x07CC 2", "error: usage: set*"},
        {"show 0x07CC 0", "error: SIZE must be*"},
        {"show", "error: usage: show*"},
        {"", ""},
        {"   # a comment", ""},
        {"frobnicate", "error: unknown command 'frobnicate' (try help)\n"},
        {"fault reply 0 2", "fault in force: reply 0, 2 more request(s)\n"},
        {"fault delay 300", "fault in force: delay 300\n"},
        {"fault delay", "error: fault delay: MS missing or bad\n"},
        {"fault away 3", "error: fault away: bad COUNT\n"},
        {"fault noanswer 1 2", "error: fault noanswer: bad COUNT\n"},
        {"fault bogus", "error: fault: unknown kind 'bogus' (see faults)\n"},
        {"fault off", "fault in force: none\n"},
        {"faults", "fault in force: none\nFault kinds:*"},
        {"trace on", "trace on\n"},
        {"trace maybe", "error: usage: trace on|off\n"},
        {"help", "Commands*"},
    };
    for (const Case& c : cases) {
        std::string reply;
        EXPECT_TRUE(SimConsoleCommand(sim, c.line, reply)) << c.line;
        std::string expected = c.reply;
        // An expected reply ending in '*' is compared only up to the '*' as a prefix.
        if (!expected.empty() && expected.back() == '*') {
            expected.pop_back();
            EXPECT_EQ(reply.substr(0, expected.size()), expected) << c.line;
        } else {
            EXPECT_EQ(reply, expected) << c.line;
        }
    }
    std::string reply;
    EXPECT_FALSE(SimConsoleCommand(sim, "quit", reply));
    EXPECT_FALSE(SimConsoleCommand(sim, "exit", reply));
}

// Later options override earlier ones, so --fs98 after --class MYSIM gives FS98MAIN, and --class
// after --fs98 keeps MYSIM. --xplane sets 0x5A000000. --help together with any other option is
// misuse. --sim-code must lie within 0 to 65535. --server-version takes 0 to 0xFFFFFFFF or
// negatives down to -2147483648.
TEST(SimCommandLine, OptionsAndTheirValues) {
    // The outcome: "help", "misuse", or what is served: "<class> <version> <code>[ quiet]".
    const auto Outcome = [](std::vector<const char*> args) {
        args.insert(args.begin(), "tolmar-sim");
        SimOptions options;
        switch (SimParseCommandLine(static_cast<int>(args.size()), args.data(), options)) {
            case SimCommand::Help:
                return std::string("help");
            case SimCommand::Misuse:
                return std::string("misuse");
            case SimCommand::Serve:
                break;
        }
        // 16 characters hold "0x", eight hex digits and the terminating NUL.
        char version[16];
        std::snprintf(version, sizeof version, "0x%08X",
                      static_cast<unsigned>(options.serverVersion));
        return options.className + " " + version + " " + std::to_string(options.simCode) +
               (options.trace ? "" : " quiet");
    };
    const struct {
        std::vector<const char*> args;  // after the program's name
        const char* outcome;
    } cases[] = {
        {{}, "UIPCMAIN 0x49600000 8"},
        {{"--fs98", "--xplane", "--sim-code", "7", "--quiet"}, "FS98MAIN 0x5A000000 7 quiet"},
        {{"--class", "MYSIM", "--fs98"}, "FS98MAIN 0x49600000 8"},
        {{"--fs98", "--class", "MYSIM"}, "MYSIM 0x49600000 8"},
        {{"--server-version", "0xFFFFFFFF"}, "UIPCMAIN 0xFFFFFFFF 8"},
        {{"--server-version", "-2147483648"}, "UIPCMAIN 0x80000000 8"},
        {{"--sim-code", "0xFFFF"}, "UIPCMAIN 0x49600000 65535"},
        {{"--sim-code", "010"}, "UIPCMAIN 0x49600000 8"},  // octal, as strtoull reads it
        {{"--help"}, "help"},
        {{"--help", "--quiet"}, "misuse"},
        {{"--frobnicate"}, "misuse"},
        {{"--class"}, "misuse"},
        {{"--sim-code"}, "misuse"},
        {{"--sim-code", "65536"}, "misuse"},
        {{"--sim-code", "-1"}, "misuse"},
        {{"--sim-code", "7x"}, "misuse"},
        {{"--sim-code", ""}, "misuse"},
        {{"--server-version", "0x100000000"}, "misuse"},
        {{"--server-version", "-2147483649"}, "misuse"},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const char* arg : c.args) shown += std::string(arg) + " ";
        EXPECT_EQ(Outcome(c.args), c.outcome) << shown;
    }
}

// The text passed in is placed right after the class name, where the program shows where it
// serves.
TEST(SimCommandLine, ServingLineShowsTheAnswers) {
    SimOptions options;
    options.className = "FS98MAIN";
    options.serverVersion = kSimXPlaneVersion;
    options.simCode = 12;
    EXPECT_EQ(SimServingLine(options, " (a hidden window)"),
              "tolmar-sim: serving as FS98MAIN (a hidden window), version 0x5A000000, simulator "
              "code 12. Type help for commands.\n");
}

}  // namespace
}  // namespace tolmar
