// tolmar-panels as a program: its ports folder, its trace, its commands, and its panels seen
// through the real Linux serial links. Waits are bounded only as a safety net.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/linux/posix_serial.h"
#include "tests/serial_integration/link_input.h"
#include "tools/panels/virtual_panel.h"

namespace tolmar {
namespace {

namespace fs = std::filesystem;
constexpr int kPatienceMs = 10000;

// tolmar-panels running with --trace, its standard input and output on pipes.
struct PanelsProcess {
    pid_t pid = -1;
    int commands = -1;  // its standard input
    int trace = -1;     // its standard output
    std::string pending;

    bool Start(const std::vector<std::string>& args) {
        int in[2];
        int out[2];
        if (pipe(in) != 0 || pipe(out) != 0) return false;
        pid = fork();
        if (pid == 0) {
            dup2(in[0], STDIN_FILENO);
            dup2(out[1], STDOUT_FILENO);
            close(in[1]);
            close(out[0]);
            std::vector<char*> argv;
            argv.push_back(const_cast<char*>(TOLMAR_PANELS_EXE));
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(TOLMAR_PANELS_EXE, argv.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        commands = in[1];
        trace = out[0];
        return pid > 0;
    }

    void Send(const std::string& line) {
        const std::string text = line + "\n";
        ASSERT_EQ(write(commands, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }

    // The next trace line that starts with `prefix` and holds `part` (other lines are skipped);
    // "" on time-out or end of output.
    std::string WaitForLine(const std::string& prefix, const std::string& part = "") {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(kPatienceMs);
        for (;;) {
            for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
                const std::string line = pending.substr(0, end);
                pending.erase(0, end + 1);
                if (line.compare(0, prefix.size(), prefix) == 0 &&
                    line.find(part) != std::string::npos) {
                    return line;
                }
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return "";
            pollfd ready{trace, POLLIN, 0};
            if (poll(&ready, 1, static_cast<int>(left.count())) <= 0) return "";
            char buffer[1024];
            const ssize_t n = read(trace, buffer, sizeof buffer);
            if (n <= 0) return "";
            pending.append(buffer, static_cast<std::size_t>(n));
        }
    }

    int Wait() {
        int status = 0;
        waitpid(pid, &status, 0);
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    ~PanelsProcess() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (commands >= 0) close(commands);
        if (trace >= 0) close(trace);
    }
};

std::string InputExactly(SerialPort& link, std::size_t count) {
    return InputExactly(link, count, kPatienceMs);
}

TEST(PanelsTool, ServesBothPanelsOnTheirComPorts) {
    char pattern[] = "/tmp/tolmar-panels-XXXXXX";
    const fs::path root = mkdtemp(pattern);
    const fs::path folder = root / "tolmar" / "ports";
    setenv("XDG_CONFIG_HOME", root.c_str(), 1);

    PanelsProcess panels;
    ASSERT_TRUE(panels.Start({"--trace", "--ap", "3", "--radio", "5", "--silent", "2,4"}));
    const std::string ready = panels.WaitForLine("ready ");
    ASSERT_NE(ready, "");
    EXPECT_NE(ready.find("ports=" + folder.string()), std::string::npos) << ready;
    EXPECT_NE(ready.find(" silent=com2,com4"), std::string::npos) << ready;
    for (const char* com : {"com2", "com3", "com4", "com5"}) {
        EXPECT_TRUE(fs::is_symlink(folder / com)) << com;
    }

    PosixSerialPort ap;
    unsigned char record[52] = {};
    std::uint32_t size = sizeof record;
    EXPECT_EQ(ap.GetDefaultCommConfigA("COM2", record, &size), 1);
    EXPECT_EQ(ap.GetDefaultCommConfigA("COM6", record, &size), 0);
    ASSERT_TRUE(ap.SetCommPort(3));
    ASSERT_TRUE(ap.SetPortOpen(true)) << ap.LastError();

    // The radio's code gets no answer from the AP panel; its own does.
    ASSERT_TRUE(ap.Output("98918684\r"));
    EXPECT_NE(panels.WaitForLine("ap quiet-rx "), "");
    ASSERT_TRUE(ap.Output("58883578\r"));
    EXPECT_NE(panels.WaitForLine("ap identified"), "");
    EXPECT_EQ(InputExactly(ap, 13), "ID FOUND   \r\n");

    // The program's values are shown and answered with the panel's own frame.
    vpanel::ApDisplay sim;
    sim.heading = 270;
    sim.altitude = 35000;
    sim.verticalSpeed = -500;
    ASSERT_TRUE(ap.Output(vpanel::EncodeApFrame(sim, 255)));
    EXPECT_EQ(InputExactly(ap, 16), vpanel::EncodeApFrame(sim, 0));
    EXPECT_NE(panels.WaitForLine("ap state ", "heading=270 altitude=35000"), "");

    // The operator turns the heading knob: reported with 255 until the program answers 100.
    panels.Send("ap heading 300");
    EXPECT_NE(panels.WaitForLine("ap state ", "pending=1 crs1=0 heading=300"), "");
    vpanel::ApDisplay turned = sim;
    turned.heading = 300;
    ASSERT_TRUE(ap.Output(vpanel::EncodeApFrame(sim, 0)));
    EXPECT_EQ(InputExactly(ap, 16), vpanel::EncodeApFrame(turned, 255));
    ASSERT_TRUE(ap.Output(vpanel::EncodeApFrame(turned, 100)));
    EXPECT_EQ(InputExactly(ap, 16), vpanel::EncodeApFrame(turned, 0));

    // Raw bytes from the panel's side reach the program unchanged.
    panels.Send("ap send 00 0d ff 0a");
    EXPECT_EQ(InputExactly(ap, 4), std::string("\x00\x0d\xff\x0a", 4));

    // Released: quiet again.
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(ap.Output("43714669\r"));
    EXPECT_NE(panels.WaitForLine("ap released"), "");
    ap.SetPortOpen(false);

    // The radio panel on COM 5.
    PosixSerialPort radio;
    ASSERT_TRUE(radio.SetCommPort(5));
    ASSERT_TRUE(radio.SetPortOpen(true));
    ASSERT_TRUE(radio.Output("98918684\r"));
    EXPECT_EQ(InputExactly(radio, 13), "ID FOUND   \r\n");
    panels.Send("radio nav1 113.45");
    EXPECT_NE(panels.WaitForLine("radio state ", "pending=1 nav1=113.45"), "");
    ASSERT_TRUE(radio.Output(vpanel::EncodeRadioFrame({110, 50, 110, 5, 234, 345, 1013}, 0)));
    EXPECT_EQ(InputExactly(radio, 14), vpanel::EncodeRadioFrame({113, 45, 0, 0, 0, 0, 0}, 255));

    // Pulling the radio panel's plug fails the open link.
    panels.Send("radio unplug");
    EXPECT_NE(panels.WaitForLine("radio unplugged"), "");
    EXPECT_TRUE(radio.WaitForInput(kPatienceMs));
    std::string received;
    EXPECT_FALSE(radio.Input(received));
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "com5")));

    panels.Send("bogus");
    EXPECT_NE(panels.WaitForLine("error "), "");
    panels.Send("quit");
    EXPECT_EQ(panels.Wait(), 0);
    // It made the ports folder, so it takes it away again with its links.
    EXPECT_FALSE(fs::exists(folder));

    unsetenv("XDG_CONFIG_HOME");
    fs::remove_all(root);
}

TEST(PanelsTool, RefusesBadOptionsAndForeignFiles) {
    char pattern[] = "/tmp/tolmar-panels-XXXXXX";
    const fs::path root = mkdtemp(pattern);
    const std::string folder = (root / "ports").string();
    struct Case {
        std::vector<std::string> args;
        int exitCode;
    };
    fs::create_directories(folder);
    { std::ofstream(folder + "/com7") << "not a link"; }
    const Case cases[] = {
        {{"--ap", "3", "--radio", "3", "--ports-dir", folder}, 2},
        {{"--ap", "x", "--ports-dir", folder}, 2},
        {{"--silent", "2,,4", "--ports-dir", folder}, 2},
        {{"--frobnicate"}, 2},
        {{"--ap", "7", "--ports-dir", folder}, 1},
    };
    for (const Case& c : cases) {
        PanelsProcess panels;
        ASSERT_TRUE(panels.Start(c.args));
        close(panels.commands);
        panels.commands = -1;
        EXPECT_EQ(panels.Wait(), c.exitCode) << c.args[0] << " " << c.args[1];
    }
    EXPECT_TRUE(fs::is_regular_file(folder + "/com7"));              // left alone
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder + "/com5")));  // nothing left behind
    fs::remove_all(root);
}

}  // namespace
}  // namespace tolmar
