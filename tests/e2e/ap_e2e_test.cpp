// The autopilot panel end to end: the real tolmar, tolmar-sim and the virtual AP panel of
// tolmar-panels on a pseudo-terminal, under a private X server. "Connect" is clicked as the
// operator does (xdotool); the wire is read from the two tools' traces and the lamp from the
// window's pixels.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/e2e_session.h"

// Last: Xlib defines macros (None, Bool, Status) that clash with names in the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace tolmar {
namespace {

// A program whose standard input the test writes, through a pipe.
struct Console {
    int program = -1;
    int input = -1;

    ~Console() {
        if (input >= 0) close(input);
    }
    bool Send(const std::string& line) {
        const std::string text = line + "\n";
        return write(input, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    }
};

bool StartWithConsole(E2eSession& session, const std::string& path,
                      const std::vector<std::string>& arguments, Console& console) {
    int pipeEnds[2];
    if (pipe2(pipeEnds, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return false;
    }
    // Only the read end goes to the child; the shell makes it the program's input.
    fcntl(pipeEnds[0], F_SETFD, 0);
    const std::string fd = std::to_string(pipeEnds[0]);
    std::vector<std::string> words = {"-c", "exec \"$0\" \"$@\" <&" + fd + " " + fd + "<&-", path};
    words.insert(words.end(), arguments.begin(), arguments.end());
    console.program = session.Start("/bin/sh", words);
    close(pipeEnds[0]);
    console.input = pipeEnds[1];
    return console.program >= 0;
}

// Runs a command through the shell (so PATH finds it) and waits for it to end.
bool RunToEnd(E2eSession& session, const std::string& command) {
    const int program = session.Start("/bin/sh", {"-c", command});
    int status = -1;
    return program >= 0 && session.WaitForExit(program, status) && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

// The number of the last batch in tolmar-sim's trace ("batch 12 from client 1: ...").
int LastBatch(const std::string& trace) {
    int last = 0;
    std::istringstream lines(trace);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("batch ", 0) == 0) last = std::atoi(line.c_str() + 6);
    }
    return last;
}

// The frames the program sent to the panel, as the panel's trace shows them (hex).
std::vector<std::string> FramesToPanel(const std::string& trace) {
    std::vector<std::string> frames;
    std::istringstream lines(trace);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("ap rx ", 0) == 0) frames.push_back(line.substr(6));
    }
    return frames;
}

int Count(const std::vector<std::string>& frames, const std::string& frame) {
    int n = 0;
    for (const std::string& f : frames) n += f == frame;
    return n;
}

// The lamp pbAP: 600, 780 twips from the client area's corner, 195 twips wide; 15 twips a
// pixel. Its middle pixel as 0xRRGGBB.
unsigned long LampPixel(Display* x, unsigned long window) {
    XImage* image = XGetImage(x, window, 46, 58, 1, 1, AllPlanes, ZPixmap);
    if (image == nullptr) return ~0ul;
    const unsigned long pixel = XGetPixel(image, 0, 0) & 0xFFFFFF;
    XDestroyImage(image);
    return pixel;
}

constexpr unsigned long kRed = 0xFF0000;
constexpr unsigned long kGreen = 0x00FF00;
constexpr unsigned long kYellow = 0xFFFF00;

// The simulator's autopilot at the start: heading 90, 10000 ft, 250 kt, -500 ft/min, courses 45
// and 300, heading lock and altitude lock on.
const char* const kSimSetup[] = {
    "set 0x07CC 2 16384", "set 0x07D4 4 199763709", "set 0x07E2 2 250", "set 0x07F2 2 -500",
    "set 0x0C4E 2 45",    "set 0x0C5E 2 300",       "set 0x07C8 4 1",   "set 0x07D0 4 1",
};
// The frames that carry it (hex, byte 1 first), by byte 15.
const std::string kSimFrame255 = "2d002c015a00fa0010270cfe0808ff00";
const std::string kSimFrame0 = "2d002c015a00fa0010270cfe08080000";
// After the heading is turned to 270 on the panel.
const std::string kTurnedFrame100 = "2d002c010e01fa0010270cfe08086400";
const std::string kTurnedFrame0 = "2d002c010e01fa0010270cfe08080000";
// After the autopilot master is switched on in the simulator: byte 14 gains 0x02.
const std::string kMasterFrame255 = "2d002c010e01fa0010270cfe080aff00";

TEST(ApEndToEnd, ValuesMoveBothWaysWithTheHandshakeAndTheLamp) {
    E2eSession session;
    ASSERT_TRUE(session.StartXServer()) << session.Error();
    // The program finds its COM ports in ${XDG_CONFIG_HOME}/tolmar/ports.
    const std::string config = (session.Folder() / "config").string();
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);

    Console sim;
    ASSERT_TRUE(StartWithConsole(session, TOLMAR_SIM_EXE, {}, sim)) << session.Error();
    ASSERT_TRUE(session.WaitForOutput(sim.program, "serving as")) << session.Error();
    for (const char* command : kSimSetup) ASSERT_TRUE(sim.Send(command));
    ASSERT_TRUE(session.WaitForOutput(sim.program, "0x07D0 4 = 0x00000001"));

    Console panels;
    ASSERT_TRUE(StartWithConsole(
        session, TOLMAR_PANELS_EXE,
        {"--ap", "3", "--radio", "0", "--trace", "--ports-dir", config + "/tolmar/ports"}, panels));
    ASSERT_TRUE(session.WaitForOutput(panels.program, "ready ")) << session.Output(panels.program);

    const int tolmar = session.Start(TOLMAR_EXE, {});
    ASSERT_GE(tolmar, 0) << session.Error();
    E2eWindow window;
    ASSERT_TRUE(session.WaitForWindowTitle("TOLMAR v1.5.0 - On FlightSim", &window))
        << session.Error();
    Display* x = E2eOpenDisplay(session.Display());
    ASSERT_NE(x, nullptr);

    // "Connect": 60, 60 twips, 855 x 315 twips; its middle.
    ASSERT_TRUE(RunToEnd(session, "exec xdotool mousemove --sync --window " +
                                      std::to_string(window.id) + " 32 14 click 1"))
        << "xdotool";
    ASSERT_TRUE(session.WaitForOutput(panels.program, "ap identified"))
        << session.Output(panels.program);
    ASSERT_TRUE(session.WaitForWindowTitle("TOLMAR v1.5.0 - Connected")) << session.Error();

    // Handshake: the simulator's values differ from the (empty) agreed ones, so frames carry 255
    // until the panel has answered; then 0.
    ASSERT_TRUE(session.WaitForOutput(panels.program, "ap rx " + kSimFrame0))
        << session.Output(panels.program);
    {
        const std::vector<std::string> frames = FramesToPanel(session.Output(panels.program));
        ASSERT_FALSE(frames.empty());
        EXPECT_EQ(frames.front(), kSimFrame255);
        std::size_t i = 0;
        while (i < frames.size() && frames[i] == kSimFrame255) ++i;
        ASSERT_LT(i, frames.size());
        EXPECT_EQ(frames[i], kSimFrame0);
    }
    EXPECT_EQ(LampPixel(x, window.id), kGreen);

    // Past the start countdown (5 ticks), a heading turned on the panel reaches 0x07CC.
    const int connected = LastBatch(session.Output(sim.program));
    ASSERT_TRUE(session.WaitForOutput(sim.program, "batch " + std::to_string(connected + 6) + " "));
    ASSERT_TRUE(panels.Send("ap heading 270"));
    ASSERT_TRUE(session.WaitForOutput(sim.program, "write 0x07CC 2 = 0xC000"))
        << session.Output(sim.program);
    // The change is answered by one frame with 100, then 0 again.
    ASSERT_TRUE(session.WaitForOutput(panels.program, "ap rx " + kTurnedFrame0))
        << session.Output(panels.program);
    const int answered = LastBatch(session.Output(sim.program));
    ASSERT_TRUE(session.WaitForOutput(sim.program, "batch " + std::to_string(answered + 3) + " "));
    {
        const std::vector<std::string> frames = FramesToPanel(session.Output(panels.program));
        EXPECT_EQ(Count(frames, kTurnedFrame100), 1);
        std::size_t i = 0;
        while (i < frames.size() && frames[i] != kTurnedFrame100) ++i;
        ASSERT_LT(i + 1, frames.size());
        EXPECT_EQ(frames[i + 1], kTurnedFrame0);
    }

    // The autopilot master switched on in the simulator reaches frame byte 14, with 255.
    ASSERT_TRUE(sim.Send("set 0x07BC 4 1"));
    ASSERT_TRUE(session.WaitForOutput(panels.program, "ap rx " + kMasterFrame255))
        << session.Output(panels.program);

    // Yellow while a panel change is being written: every batch is answered late, so the lamp
    // set before the write-back stays up while the write and the next read are held.
    ASSERT_TRUE(sim.Send("fault delay 1500"));
    ASSERT_TRUE(session.WaitForOutput(sim.program, "fault in force: delay 1500"));
    ASSERT_TRUE(panels.Send("ap heading 100"));
    ASSERT_TRUE(session.WaitForOutput(sim.program, "write 0x07CC 2 = 0x471C"))
        << session.Output(sim.program);
    EXPECT_EQ(LampPixel(x, window.id), kYellow);
    ASSERT_TRUE(sim.Send("fault off"));

    // Red once the panel is gone: the first tick after the plug is pulled fails on the port and
    // stops the cycle, so no later batch marks the moment; the lamp is looked at until it turns
    // (the bound only stops a hung test).
    ASSERT_TRUE(panels.Send("ap unplug"));
    ASSERT_TRUE(session.WaitForOutput(panels.program, "ap unplugged"));
    const int unplugged = LastBatch(session.Output(sim.program));
    ASSERT_TRUE(session.WaitForOutput(sim.program, "batch " + std::to_string(unplugged + 1) + " "));
    unsigned long lamp = LampPixel(x, window.id);
    for (int look = 0; look < 200 && lamp != kRed; ++look) {
        usleep(50 * 1000);
        lamp = LampPixel(x, window.id);
    }
    EXPECT_EQ(lamp, kRed);

    XCloseDisplay(x);
    ASSERT_TRUE(session.CloseWindow("TOLMAR v1.5.0 - Connected")) << session.Error();
    int status = -1;
    ASSERT_TRUE(session.WaitForExit(tolmar, status)) << session.Error();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << session.Output(tolmar);
}

}  // namespace
}  // namespace tolmar
