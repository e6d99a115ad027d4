// The Linux serial ports over real pseudo-terminals, with the virtual panels on the other side:
// the COM numbering, the raw line, the lock between the two links, "Connect" and "DisConnect",
// and a panel unplugged while connected. The panels run in-process and answer inside the
// window's yields, so every exchange is complete before the probe looks for it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "app/events.h"
#include "panels/discovery/discovery.h"
#include "panels/serial_gather.h"
#include "platform/linux/posix_serial.h"
#include "platform/null/null_window.h"
#include "tests/serial_integration/link_input.h"
#include "tools/panels/pty_port.h"

namespace tolmar {
namespace {

namespace fs = std::filesystem;
using vpanel::PanelEvent;
using vpanel::PanelKind;
using vpanel::PtyPort;

// Safety bound for anything that waits on another party; never an expectation of speed.
constexpr int kPatienceMs = 10000;

// XDG_CONFIG_HOME pointed at a fresh folder for one test, with or without the ports folder.
struct TempConfig {
    fs::path root;
    fs::path ports;
    std::string savedXdg;
    bool hadXdg = false;

    explicit TempConfig(bool withPortsFolder = true) {
        char pattern[] = "/tmp/tolmar-serial-XXXXXX";
        root = mkdtemp(pattern);
        ports = root / "tolmar" / "ports";
        if (withPortsFolder) fs::create_directories(ports);
        if (const char* old = getenv("XDG_CONFIG_HOME")) {
            hadXdg = true;
            savedXdg = old;
        }
        setenv("XDG_CONFIG_HOME", root.c_str(), 1);
    }
    ~TempConfig() {
        if (hadXdg) {
            setenv("XDG_CONFIG_HOME", savedXdg.c_str(), 1);
        } else {
            unsetenv("XDG_CONFIG_HOME");
        }
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
};

// Reads from a descriptor until `count` bytes came, within the safety bound.
std::string ReadExactly(int fd, std::size_t count) {
    std::string bytes;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPatienceMs);
    while (bytes.size() < count && std::chrono::steady_clock::now() < deadline) {
        pollfd ready{fd, POLLIN, 0};
        if (poll(&ready, 1, 100) <= 0) continue;
        char buffer[512];
        const ssize_t n = read(fd, buffer, std::min(sizeof buffer, count - bytes.size()));
        if (n <= 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    return bytes;
}

std::string InputExactly(SerialPort& link, std::size_t count) {
    return InputExactly(link, count, kPatienceMs);
}

std::string AllByteValues() {
    std::string bytes;
    for (int v = 0; v < 256; ++v) bytes += static_cast<char>(v);
    return bytes;
}

TEST(ComPorts, NumbersMapToDevices) {
    {
        TempConfig config(false);  // no ports folder: the machine's serial ports
        EXPECT_EQ(ComDevicePath(1), "/dev/ttyS0");
        EXPECT_EQ(ComDevicePath(3), "/dev/ttyS2");
        EXPECT_EQ(ComDevicePath(0), "");
    }
    {
        TempConfig config;
        EXPECT_EQ(ComPortsFolder(), (config.root / "tolmar" / "ports").string());
        EXPECT_EQ(ComDevicePath(3), (config.ports / "com3").string());
        EXPECT_EQ(ComDevicePath(50), (config.ports / "com50").string());
        // XDG_CONFIG_HOME unset, or not an absolute path: the folder under HOME.
        const std::string savedHome = getenv("HOME") ? getenv("HOME") : "";
        setenv("HOME", (config.root / "home").c_str(), 1);
        const std::string underHome = (config.root / "home/.config/tolmar/ports").string();
        setenv("XDG_CONFIG_HOME", "relative/path", 1);
        EXPECT_EQ(ComPortsFolder(), underHome);
        unsetenv("XDG_CONFIG_HOME");
        EXPECT_EQ(ComPortsFolder(), underHome);
        setenv("HOME", savedHome.c_str(), 1);
    }
}

// With a ports folder, only its entries exist, and only those that lead to a character device.
TEST(ComPorts, ExistenceFollowsTheLinks) {
    TempConfig config;
    PtyPort pty;
    std::string error;
    ASSERT_TRUE(vpanel::OpenPtyPort(pty, config.ports.string(), 3, false, PanelKind::Ap, error))
        << error;
    fs::create_symlink(config.root / "nothing-here", config.ports / "com4");
    std::ofstream(config.root / "plain-file") << "x";
    fs::create_symlink(config.root / "plain-file", config.ports / "com5");
    fs::create_symlink("/dev/null", config.ports / "com7");

    struct Case {
        const char* name;
        std::int32_t exists;
        int error;
    };
    const Case cases[] = {
        {"COM3", 1, 0},      {"com3", 1, 0},       {"COM4", 0, ENOENT}, {"COM5", 0, ENODEV},
        {"COM6", 0, ENOENT}, {"COM7", 1, 0},       {"COM", 0, ENOENT},  {"COM3x", 0, ENOENT},
        {"LPT3", 0, ENOENT}, {"COM-3", 0, ENOENT},
    };
    PosixSerialPort link;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        unsigned char record[52] = {};
        std::uint32_t size = sizeof record;
        EXPECT_EQ(link.GetDefaultCommConfigA(c.name, record, &size), c.exists);
        if (!c.exists) {
            EXPECT_EQ(link.LastError(), c.error);
        }
    }
    unsigned char small[8] = {};
    std::uint32_t size = sizeof small;
    EXPECT_EQ(link.GetDefaultCommConfigA("COM3", small, &size), 0);
    EXPECT_EQ(size, 52u);

    // A character device that is not a terminal exists but does not open as a port.
    ASSERT_TRUE(link.SetCommPort(7));
    EXPECT_FALSE(link.SetPortOpen(true));
    EXPECT_EQ(link.LastError(), ENOTTY);
    ASSERT_TRUE(link.SetCommPort(6));
    EXPECT_FALSE(link.SetPortOpen(true));
    EXPECT_EQ(link.LastError(), ENOENT);
    vpanel::ClosePtyPort(pty);
}

TEST(PosixSerial, RawLineCarriesEveryByteValueBothWays) {
    TempConfig config;
    PtyPort pty;
    std::string error;
    ASSERT_TRUE(vpanel::OpenPtyPort(pty, config.ports.string(), 3, false, PanelKind::Ap, error));
    PosixSerialPort link;
    ASSERT_TRUE(link.SetCommPort(3));
    ASSERT_TRUE(link.SetSettings("9600,N,8,1"));
    ASSERT_TRUE(link.SetInputLen(0));
    ASSERT_TRUE(link.SetPortOpen(true)) << link.LastError();

    // The line as the link left it (seen through the tool's own descriptor of the same device).
    termios tio{};
    ASSERT_EQ(tcgetattr(pty.deviceHold, &tio), 0);
    EXPECT_EQ(cfgetospeed(&tio), B9600);
    EXPECT_EQ(cfgetispeed(&tio), B9600);
    EXPECT_EQ(tio.c_cflag & (CSIZE | PARENB | CSTOPB | CRTSCTS | CLOCAL | CREAD),
              tcflag_t(CS8 | CLOCAL | CREAD));
    EXPECT_EQ(tio.c_iflag & (IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT), 0u);
    EXPECT_EQ(tio.c_oflag & OPOST, 0u);
    EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);

    const std::string all = AllByteValues();
    ASSERT_TRUE(link.Output(all + all));
    EXPECT_EQ(ReadExactly(pty.master, 512), all + all);

    std::string nothing = "stale";
    EXPECT_TRUE(link.Input(nothing));  // nothing waiting: empty, at once
    EXPECT_EQ(nothing, "");
    ASSERT_TRUE(vpanel::SendToProgram(pty, all));
    EXPECT_EQ(InputExactly(link, 256), all);

    // InputLen > 0 takes at most that many bytes per read.
    ASSERT_TRUE(link.SetInputLen(4));
    ASSERT_TRUE(vpanel::SendToProgram(pty, "abcdef"));
    ASSERT_TRUE(link.WaitForInput(kPatienceMs));
    std::string some;
    ASSERT_TRUE(link.Input(some));
    EXPECT_EQ(some, "abcd");
    vpanel::ClosePtyPort(pty);
}

TEST(PosixSerial, SettingsAndPortNumberAreCheckedLikeTheControl) {
    TempConfig config;
    PtyPort pty;
    std::string error;
    ASSERT_TRUE(vpanel::OpenPtyPort(pty, config.ports.string(), 3, false, PanelKind::Ap, error));
    PosixSerialPort link;
    for (const char* bad :
         {"9600,X,8,1", "9601,N,8,1", "9600,N,9,1", "9600,N,8,3", "9600,N,8", "9600,N,8,1,", ""}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(link.SetSettings(bad));
        EXPECT_EQ(link.LastError(), EINVAL);
    }
    // A pseudo-terminal has no parity: the driver's refusal is the open's failure.
    EXPECT_TRUE(link.SetSettings("9600,e,7,1"));
    ASSERT_TRUE(link.SetCommPort(3));
    EXPECT_FALSE(link.SetPortOpen(true));
    EXPECT_EQ(link.LastError(), EINVAL);
    EXPECT_FALSE(link.PortOpen());

    EXPECT_TRUE(link.SetSettings("19200,N,8,2"));
    ASSERT_TRUE(link.SetPortOpen(true)) << link.LastError();
    termios tio{};
    ASSERT_EQ(tcgetattr(pty.deviceHold, &tio), 0);
    EXPECT_EQ(cfgetospeed(&tio), B19200);
    EXPECT_EQ(tio.c_cflag & (CSIZE | PARENB | CSTOPB), tcflag_t(CS8 | CSTOPB));
    ASSERT_TRUE(link.SetSettings("9600,N,8,1"));  // applied to the open port at once
    ASSERT_EQ(tcgetattr(pty.deviceHold, &tio), 0);
    EXPECT_EQ(cfgetospeed(&tio), B9600);
    EXPECT_EQ(tio.c_cflag & (CSIZE | PARENB | CSTOPB), tcflag_t(CS8));
    EXPECT_FALSE(link.SetSettings("9600,O,8,1"));  // refused: the port keeps its settings
    ASSERT_EQ(tcgetattr(pty.deviceHold, &tio), 0);
    EXPECT_EQ(tio.c_cflag & (CSIZE | PARENB | CSTOPB), tcflag_t(CS8));

    EXPECT_FALSE(link.SetCommPort(4));  // not while open
    EXPECT_EQ(link.LastError(), EBUSY);
    EXPECT_EQ(link.CommPort(), 3);
    link.SetPortOpen(false);
    std::string received;
    EXPECT_FALSE(link.Input(received));
    EXPECT_EQ(link.LastError(), EBADF);
    EXPECT_FALSE(link.Output("x"));
    EXPECT_FALSE(link.WaitForInput(0));
    vpanel::ClosePtyPort(pty);
}

// The lock holds for root too (TIOCEXCL would not): run as root, this is the case that matters.
TEST(PosixSerial, PortHeldByOneLinkIsRefusedToTheOther) {
    TempConfig config;
    PtyPort pty;
    std::string error;
    ASSERT_TRUE(vpanel::OpenPtyPort(pty, config.ports.string(), 3, false, PanelKind::Ap, error));
    RecordProperty("running_as_root", geteuid() == 0 ? "yes" : "no");
    PosixSerialPort first;
    PosixSerialPort second;
    ASSERT_TRUE(first.SetCommPort(3));
    ASSERT_TRUE(second.SetCommPort(3));
    ASSERT_TRUE(first.SetPortOpen(true));
    EXPECT_FALSE(second.SetPortOpen(true));
    EXPECT_EQ(second.LastError(), EWOULDBLOCK);
    EXPECT_FALSE(second.PortOpen());
    EXPECT_TRUE(first.Output("still mine"));  // the refused open did not disturb the holder
    EXPECT_EQ(ReadExactly(pty.master, 10), "still mine");

    first.SetPortOpen(false);
    EXPECT_TRUE(second.SetPortOpen(true)) << second.LastError();
    vpanel::ClosePtyPort(pty);
}

// The main form with the real Linux links, and the panels of tolmar-panels on pseudo-terminals:
// the AP panel on COM 3, the radio panel on COM 5, silent ports on COM 2 and COM 4.
struct PanelBench {
    TempConfig config;
    std::vector<PtyPort> ports{4};
    PosixSerialPort apLink;
    PosixSerialPort radioLink;
    NullWindow window;
    std::vector<PanelEvent> apEvents;
    std::vector<PanelEvent> radioEvents;
    std::string silentReceived;

    PanelBench() {
        struct Wanted {
            int number;
            bool hasPanel;
            PanelKind kind;
        };
        const Wanted wanted[] = {{3, true, PanelKind::Ap},
                                 {5, true, PanelKind::Radio},
                                 {2, false, PanelKind::Ap},
                                 {4, false, PanelKind::Ap}};
        for (std::size_t i = 0; i < ports.size(); ++i) {
            std::string error;
            EXPECT_TRUE(vpanel::OpenPtyPort(ports[i], config.ports.string(), wanted[i].number,
                                            wanted[i].hasPanel, wanted[i].kind, error))
                << error;
        }
        ResetProgramState();
        frmMain() = MainForm{&window, &apLink, &radioLink, true};
        App().ReadAttempts = 10;
        window.onYield = [this](int) { PumpPanels(); };
    }
    ~PanelBench() {
        ResetProgramState();
        for (PtyPort& port : ports) vpanel::ClosePtyPort(port);
    }

    PtyPort& Ap() { return ports[0]; }
    PtyPort& Radio() { return ports[1]; }

    void PumpPanels() {
        vpanel::PumpPtyPort(Ap(), apEvents);
        vpanel::PumpPtyPort(Radio(), radioEvents);
        for (std::size_t i = 2; i < ports.size(); ++i) {
            // A silent port takes what comes; keep it to see what the probes sent.
            char buffer[256];
            ssize_t n;
            while (ports[i].master >= 0 && (n = read(ports[i].master, buffer, sizeof buffer)) > 0) {
                silentReceived.append(buffer, static_cast<std::size_t>(n));
            }
        }
    }
};

int Count(const std::vector<PanelEvent>& events, PanelEvent::Kind kind) {
    int n = 0;
    for (const PanelEvent& e : events) n += e.kind == kind;
    return n;
}

TEST(DiscoveryOverPtys, ConnectFindsBothPanelsAndDisconnectReleasesThem) {
    PanelBench bench;

    DispatchUiEvent(UiEvent::ConnectClick);

    EXPECT_EQ(bench.window.Text(Control::txtStatus), "COM 3");
    EXPECT_EQ(bench.window.Text(Control::txtStatus1), "COM 5");
    EXPECT_TRUE(bench.apLink.PortOpen());
    EXPECT_TRUE(bench.radioLink.PortOpen());
    EXPECT_TRUE(bench.window.TimerEnabled(Timer::Timer1));
    EXPECT_TRUE(bench.window.TimerEnabled(Timer::Timer2));
    EXPECT_TRUE(bench.Ap().panel.identified);
    EXPECT_TRUE(bench.Radio().panel.identified);
    // COM 2 heard both identify frames (AP first); COM 4 only the radio's.
    EXPECT_EQ(bench.silentReceived, "58883578\r98918684\r98918684\r");

    DispatchUiEvent(UiEvent::DisconnectClick);
    bench.PumpPanels();

    EXPECT_FALSE(bench.Ap().panel.identified);
    EXPECT_FALSE(bench.Radio().panel.identified);
    EXPECT_EQ(Count(bench.apEvents, PanelEvent::Kind::Released), 1);
    EXPECT_EQ(Count(bench.radioEvents, PanelEvent::Kind::Released), 1);
    EXPECT_FALSE(bench.apLink.PortOpen());
    EXPECT_FALSE(bench.radioLink.PortOpen());
    EXPECT_EQ(bench.window.Text(Control::txtStatus), " ");
    EXPECT_EQ(bench.window.Text(Control::txtStatus1), " ");

    // Found again by the next "Connect".
    DispatchUiEvent(UiEvent::ConnectClick);
    EXPECT_EQ(bench.window.Text(Control::txtStatus), "COM 3");
    EXPECT_EQ(bench.window.Text(Control::txtStatus1), "COM 5");
    EXPECT_EQ(Count(bench.apEvents, PanelEvent::Kind::Identified), 2);
    EXPECT_EQ(Count(bench.radioEvents, PanelEvent::Kind::Identified), 2);
}

TEST(DiscoveryOverPtys, FramesPassAfterIdentification) {
    PanelBench bench;
    DispatchUiEvent(UiEvent::ConnectClick);
    ASSERT_EQ(bench.window.Text(Control::txtStatus), "COM 3");

    vpanel::ApDisplay sim;
    sim.heading = 270;
    sim.altitude = 35000;
    ASSERT_TRUE(bench.apLink.Output(vpanel::EncodeApFrame(sim, 255)));
    std::string reply;
    EXPECT_EQ(GatherInput(bench.window, bench.apLink, 10, reply), GatherResult::Done);
    EXPECT_EQ(reply, vpanel::EncodeApFrame(sim, 0));
    EXPECT_EQ(bench.Ap().panel.ap.heading, 270);
}

TEST(DiscoveryOverPtys, PanelUnpluggedWhileConnectedFailsItsLink) {
    PanelBench bench;
    DispatchUiEvent(UiEvent::ConnectClick);
    ASSERT_EQ(bench.window.Text(Control::txtStatus), "COM 3");

    vpanel::UnplugPtyPort(bench.Ap());

    EXPECT_TRUE(bench.apLink.WaitForInput(kPatienceMs));  // the hang-up wakes a waiting reader
    std::string received;
    EXPECT_FALSE(bench.apLink.Input(received));
    EXPECT_EQ(bench.apLink.LastError(), EIO);
    EXPECT_EQ(received, "");
    EXPECT_FALSE(bench.apLink.Output(std::string(16, '\0')));
    EXPECT_EQ(bench.apLink.LastError(), EIO);
    std::string gathered;
    EXPECT_EQ(GatherInput(bench.window, bench.apLink, 10, gathered), GatherResult::Failed);
    EXPECT_EQ(EnumSerPorts(3), 0);  // its link went with it

    // "DisConnect" still releases the radio panel and closes both links.
    DispatchUiEvent(UiEvent::DisconnectClick);
    bench.PumpPanels();
    EXPECT_FALSE(bench.apLink.PortOpen());
    EXPECT_FALSE(bench.radioLink.PortOpen());
    EXPECT_FALSE(bench.Radio().panel.identified);
    EXPECT_EQ(bench.window.Text(Control::txtStatus1), " ");
}

}  // namespace
}  // namespace tolmar
