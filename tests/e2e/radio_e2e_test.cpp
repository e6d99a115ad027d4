// The radio panel end to end: the real tolmar, tolmar-sim and the virtual panels of
// tolmar-panels on pseudo-terminals, under a private X server. "Connect" is clicked as the
// operator does; what crosses the link and the serial line is read from the two tools' traces.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/e2e_session.h"

namespace tolmar {
namespace {

const char* const kRadioOffsets[] = {"0x0350", "0x0352", "0x034C", "0x02D4", "0x0330"};

// A console of a tool: a FIFO in the scratch folder that the tool reads as its standard input.
// The test holds it open both ways, so the tool's open for reading does not wait for a writer
// and its input does not end while the test runs.
struct Console {
    int input = -1;

    ~Console() {
        if (input >= 0) close(input);
    }
    bool Open(const std::filesystem::path& path) {
        if (mkfifo(path.c_str(), 0600) != 0 ||
            (input = open(path.c_str(), O_RDWR | O_CLOEXEC)) < 0) {
            ADD_FAILURE() << path << ": " << std::strerror(errno);
            return false;
        }
        return true;
    }
    bool Send(const std::string& line) {
        const std::string text = line + "\n";
        return write(input, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    }
};

// The batches of tolmar-sim's trace, each as its record lines ("write 0x0350 2 = 0x1450 (5200)").
std::vector<std::vector<std::string>> TracedBatches(const std::string& trace) {
    std::vector<std::vector<std::string>> batches;
    std::istringstream lines(trace);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("batch ", 0) == 0) {
            batches.emplace_back();
        } else if (!batches.empty() &&
                   (line.rfind("  read ", 0) == 0 || line.rfind("  write ", 0) == 0)) {
            batches.back().push_back(line.substr(2));
        }
    }
    return batches;
}

std::string RecordOffset(const std::string& record) {
    std::istringstream words(record);
    std::string kind, offset;
    words >> kind >> offset;
    return offset;
}

bool IsRadioOffset(const std::string& offset) {
    for (const char* radio : kRadioOffsets) {
        if (offset == radio) return true;
    }
    return false;
}

// Every batch that touches a radio offset holds the five radio offsets in order and nothing else:
// no batch of one cycle mixes with the other's.
void ExpectRadioBatchesApart(const std::string& trace) {
    int radioBatches = 0;
    for (const std::vector<std::string>& batch : TracedBatches(trace)) {
        int radio = 0;
        for (const std::string& record : batch) radio += IsRadioOffset(RecordOffset(record));
        if (radio == 0) continue;
        ++radioBatches;
        ASSERT_EQ(batch.size(), 5u);
        for (std::size_t i = 0; i < batch.size(); ++i) {
            EXPECT_EQ(RecordOffset(batch[i]), kRadioOffsets[i]) << batch[i];
            EXPECT_EQ(batch[i].substr(0, 5), batch[0].substr(0, 5)) << "reads and writes mixed";
        }
    }
    EXPECT_GT(radioBatches, 0);
}

// tolmar-sim, tolmar-panels and tolmar running, the panels found by a click on "Connect".
// The two tools run under one shell and share one output, so that waiting for either drains
// both: the simulator's trace never fills its pipe while the test waits for the panels.
struct Cockpit {
    E2eSession session;
    Console sim;
    Console panels;
    int tools = -1;
    int tolmar = -1;

    void Start(const std::vector<std::string>& panelOptions) {
        ASSERT_TRUE(session.StartXServer());
        // Both tolmar and tolmar-panels take the ports folder from here.
        setenv("XDG_CONFIG_HOME", (session.Folder() / "config").c_str(), 1);
        ASSERT_TRUE(sim.Open(session.Folder() / "sim.in"));
        ASSERT_TRUE(panels.Open(session.Folder() / "panels.in"));

        std::string script = "\"$0\" < sim.in & sim=$!; \"$1\" --trace";
        for (const std::string& option : panelOptions) script += " " + option;
        script += " < panels.in & panels=$!; trap 'kill $sim $panels; wait' TERM; wait";
        tools = session.Start("/bin/sh", {"-c", script, TOLMAR_SIM_EXE, TOLMAR_PANELS_EXE});
        ASSERT_GE(tools, 0);
        ASSERT_TRUE(Says("serving as"));
        ASSERT_TRUE(Says("ready ports="));
        // NAV1 113.45, NAV2 110.05, ADF1 234, ADF2 345, altimeter 1013 hPa.
        for (const char* line :
             {"set 0x0350 2 0x1345", "set 0x0352 2 0x1005", "set 0x034C 2 0x0234",
              "set 0x02D4 2 0x0345", "set 0x0330 2 16208"}) {
            ASSERT_TRUE(sim.Send(line));
        }
        ASSERT_TRUE(Says("0x0330 2 = 0x3F50"));

        tolmar = session.Start(TOLMAR_EXE, {});
        ASSERT_GE(tolmar, 0);
        E2eWindow window;
        ASSERT_TRUE(session.WaitForWindowTitle("TOLMAR v1.5.0 - On FlightSim", &window))
            << session.Error();
        ClickConnect(window);
    }

    // "Connect" lies at 60, 60 twips, 855 x 315: pixels 4, 4, 57 x 21.
    void ClickConnect(const E2eWindow& window) {
        const int click = session.Start("/usr/bin/env",
                                        {"xdotool", "mousemove", std::to_string(window.x + 4 + 28),
                                         std::to_string(window.y + 4 + 10), "click", "1"});
        ASSERT_GE(click, 0);
        int status = -1;
        ASSERT_TRUE(session.WaitForExit(click, status));
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "xdotool (scripts/install-deps.sh installs it): " << session.Output(click);
    }

    // Waits until the tools' output holds `text`; on failure the output so far is reported.
    testing::AssertionResult Says(const std::string& text) {
        if (session.WaitForOutput(tools, text)) return testing::AssertionSuccess();
        return testing::AssertionFailure();
    }
    std::string Output() const { return session.Output(tools); }
};

// Frames in the panel's trace, as hex: NAV1 hundredths and MHz, NAV2 hundredths and MHz, ADF1,
// ADF2 and QNH low byte first, two zeros, the status and a carriage return.
TEST(RadioEndToEnd, PanelAndSimulatorMeetThroughTheProgram) {
    Cockpit cockpit;
    ASSERT_NO_FATAL_FAILURE(cockpit.Start({"--ap", "0", "--radio", "5"}));
    E2eSession& session = cockpit.session;

    // Found by "Connect"; the cycle's first frames carry the simulator's values with 255 (new
    // since the cycle's last values), and once the panel's frame is taken they carry 0.
    ASSERT_TRUE(cockpit.Says("radio identified"));
    ASSERT_TRUE(session.WaitForWindowTitle("TOLMAR v1.5.0 - Connected"));
    ASSERT_TRUE(cockpit.Says("radio rx 2d71056eea005901f5030000ff0d"));
    ASSERT_TRUE(cockpit.Says("radio rx 2d71056eea005901f5030000000d"));
    ASSERT_TRUE(cockpit.Says("nav1=113.45 nav2=110.05 adf1=234 adf2=345 qnh=1013"));
    // Panel changes are written once the start countdown of five ticks has run. Batch 1 opened
    // the link; every later one is a tick's read batch.
    ASSERT_TRUE(cockpit.Says("batch 8 from client"));

    // NAV1 tuned on the panel: the panel reports 255, all five values reach the simulator in
    // one batch, the next frame acknowledges with 100 and the panel goes back to 0.
    ASSERT_TRUE(cockpit.panels.Send("radio nav1 114.50"));
    ASSERT_TRUE(cockpit.Says("radio tx 3272056eea005901f5030000ff0d"));
    ASSERT_TRUE(cockpit.Says("write 0x0350 2 = 0x1450"));
    ASSERT_TRUE(cockpit.Says("radio rx 3272056eea005901f5030000640d"));
    ASSERT_TRUE(cockpit.Says("radio tx 3272056eea005901f5030000000d"));
    const std::vector<std::string> written = {
        "write 0x0350 2 = 0x1450 (5200)",  "write 0x0352 2 = 0x1005 (4101)",
        "write 0x034C 2 = 0x0234 (564)",   "write 0x02D4 2 = 0x0345 (837)",
        "write 0x0330 2 = 0x3F50 (16208)",
    };
    int writeBatches = 0;
    for (const auto& batch : TracedBatches(cockpit.Output())) {
        if (batch.empty() || batch[0].rfind("write", 0) != 0) continue;
        ++writeBatches;
        EXPECT_EQ(batch, written);
    }
    EXPECT_EQ(writeBatches, 1);

    // The altimeter set in the simulator (1014 hPa) reaches the panel's frame with 255.
    ASSERT_TRUE(cockpit.sim.Send("set 0x0330 2 16224"));
    ASSERT_TRUE(cockpit.Says("radio rx 3272056eea005901f6030000ff0d"));
    ASSERT_TRUE(cockpit.Says("qnh=1014"));

    ExpectRadioBatchesApart(cockpit.Output());
}

// Both panels at once: each cycle lets the window's events run while it gathers its panel's
// input, so the other's ticks run inside it. Both keep exchanging frames, and changes made on
// both panels at the same moment each reach the simulator in a batch of their own.
TEST(RadioEndToEnd, BothPanelsAtOnce) {
    Cockpit cockpit;
    ASSERT_NO_FATAL_FAILURE(cockpit.Start({"--ap", "3", "--radio", "5"}));
    ASSERT_TRUE(cockpit.Says("ap identified"));
    ASSERT_TRUE(cockpit.Says("radio identified"));

    // Simulator changes reach both panels, round after round.
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE(round);
        const int hpa = 1013 + round;
        const int degrees = 45 * round;  // a whole number of heading units
        ASSERT_TRUE(cockpit.sim.Send("set 0x0330 2 " + std::to_string(16 * hpa)));
        ASSERT_TRUE(cockpit.sim.Send("set 0x07CC 2 " + std::to_string(degrees * 65536 / 360)));
        ASSERT_TRUE(cockpit.Says("qnh=" + std::to_string(hpa)));
        ASSERT_TRUE(cockpit.Says(" heading=" + std::to_string(degrees) + " "));
    }
    // Well past both start countdowns (the two cycles' read batches alternate).
    ASSERT_TRUE(cockpit.Says("batch 24 from client"));

    ASSERT_TRUE(cockpit.panels.Send("radio adf1 400"));
    ASSERT_TRUE(cockpit.panels.Send("ap heading 270"));
    ASSERT_TRUE(cockpit.Says("write 0x034C 2 = 0x0400"));
    ASSERT_TRUE(cockpit.Says("write 0x07CC 2 = 0xC000"));
    ASSERT_TRUE(cockpit.Says("adf1=400"));

    ExpectRadioBatchesApart(cockpit.Output());
}

}  // namespace
}  // namespace tolmar
