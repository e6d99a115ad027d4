// tolmar-panels: the AP panel and the radio panel on pseudo-terminals, linked into the ports
// folder as COM ports, with silent ports beside them. Commands come on standard input (one per
// line); with --trace every event is written as one line for scripts, otherwise the panels'
// displays and lamps are drawn for a person. See docs/tolmar-panels.md.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "platform/linux/posix_serial.h"
#include "tools/panels/pty_port.h"
#include "tools/panels/virtual_panel.h"

namespace tolmar {
namespace vpanel {
namespace {

// A port number of 0 for the AP or radio panel leaves that panel out. folder stays empty here and
// is filled in by SetUp.
struct Options {
    int apPort = 3;
    int radioPort = 5;
    std::vector<int> silentPorts;
    std::string folder;
    bool trace = false;
};

struct ToolState {
    Options options;
    std::vector<PtyPort> ports;  // the AP panel, the radio panel, then the silent ports
    // TearDown removes the ports folder only when this run created it.
    bool createdFolder = false;
    bool quit = false;
    // Cleared once standard input ends or fails. Run then gives poll -1 for it, which poll skips.
    bool stdinOpen = true;
    // Bytes read from standard input that do not yet end in a newline.
    std::string stdinPending;
    // The signal handler writes to [1], and Run polls [0], so a signal ends the loop without any
    // work done inside the handler.
    int signalPipe[2] = {-1, -1};
    bool screen = false;             // a person at a terminal: the whole view is redrawn
    std::vector<std::string> notes;  // the latest events and errors shown under the panels
    bool showHelp = false;
};

ToolState gTool;
ToolState& Tool() {
    return gTool;
}

const char kUsage[] =
    "usage: tolmar-panels [--ap N] [--radio N] [--silent N,N...] [--ports-dir DIR] [--trace]\n"
    "  --ap N         COM number of the AP panel (default 3; 0 leaves it out)\n"
    "  --radio N      COM number of the radio panel (default 5; 0 leaves it out)\n"
    "  --silent LIST  COM numbers of ports that exist but never answer\n"
    "  --ports-dir D  the ports folder (default ${XDG_CONFIG_HOME:-$HOME/.config}/tolmar/ports)\n"
    "  --trace        one line per event for scripts, instead of the drawn displays\n";

const char kCommandHelp[] =
    "commands:\n"
    "  ap heading|altitude|airspeed|vs|crs1|crs2 N    turn a knob\n"
    "  ap toggle master|fd|hdg|nav|alt|vs|spd|gs|a10|a80   press a switch\n"
    "  ap modes A B                 set both lamp bytes\n"
    "  radio nav1|nav2 MHZ.HH       tune a NAV receiver (113.45)\n"
    "  radio adf1|adf2|qnh N        tune an ADF (kHz), set the altimeter (hPa)\n"
    "  ap|radio send HEX...         send raw bytes to the program\n"
    "  ap|radio unplug              pull the panel's plug\n"
    "  show   help   quit\n";

// Flushes at once so a script reading through a pipe sees each line as it happens.
void Say(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

// Accepts only a whole decimal number from 0 to 255 with nothing after it: "3" passes, while "",
// "3x", "-1" and "256" fail. number is left untouched on failure. errno is cleared first so that
// an overflow reported by strtol is caught.
bool ParsePortNumber(const char* text, int& number) {
    char* end = nullptr;
    errno = 0;
    const long n = std::strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || end == text || n < 0 || n > 255) return false;
    number = static_cast<int>(n);
    return true;
}

// A flag that takes a value consumes the next argument. A flag with no value after it falls to the
// else branch and fails. A repeated --ap or --radio overwrites the earlier value, while a repeated
// --silent adds to the list.
bool ParseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--trace") {
            options.trace = true;
        } else if (arg == "--ap" && hasValue) {
            if (!ParsePortNumber(argv[++i], options.apPort)) return false;
        } else if (arg == "--radio" && hasValue) {
            if (!ParsePortNumber(argv[++i], options.radioPort)) return false;
        } else if (arg == "--ports-dir" && hasValue) {
            options.folder = argv[++i];
        } else if (arg == "--silent" && hasValue) {
            std::stringstream list(argv[++i]);
            for (std::string item; std::getline(list, item, ',');) {
                int n = 0;
                // An empty item, as in "3,,4", fails, and so does 0, since a silent port needs a
                // real number.
                if (!ParsePortNumber(item.c_str(), n) || n == 0) return false;
                options.silentPorts.push_back(n);
            }
        } else {
            return false;
        }
    }
    // Zero AP or radio numbers are not counted, so "--ap 0 --radio 0" is allowed, but "--ap 3
    // --silent 3" fails.
    std::vector<int> all = options.silentPorts;
    if (options.apPort) all.push_back(options.apPort);
    if (options.radioPort) all.push_back(options.radioPort);
    for (std::size_t i = 0; i < all.size(); ++i) {
        for (std::size_t j = i + 1; j < all.size(); ++j) {
            if (all[i] == all[j]) return false;  // one device per COM number
        }
    }
    return true;
}

// An unplugged panel has master -1 and is not found, so later commands to it report that there is
// no such panel.
PtyPort* FindPanel(PanelKind kind) {
    ToolState& tool = Tool();
    for (PtyPort& port : tool.ports) {
        if (port.hasPanel && port.panel.kind == kind && port.master >= 0) return &port;
    }
    return nullptr;
}

// The whole screen: the ports, both panels, the latest events and the commands.
void Redraw() {
    ToolState& tool = Tool();
    // ANSI escapes that move the cursor home and clear the screen, so each redraw replaces the
    // whole view.
    std::string text = "\x1b[H\x1b[2J";
    text += "tolmar-panels   ports folder " + tool.options.folder + "\n";
    for (const PtyPort& port : tool.ports) {
        // An unplugged port is shown as such whatever its kind, and only a plugged port shows its
        // device path.
        text += "  COM " + std::to_string(port.number) + "  " +
                (port.master < 0                    ? std::string("(unplugged)")
                 : !port.hasPanel                   ? std::string("silent port")
                 : port.panel.kind == PanelKind::Ap ? std::string("AP panel")
                                                    : std::string("radio panel")) +
                (port.master >= 0 ? "  " + port.devicePath : std::string()) + "\n";
    }
    for (const PtyPort& port : tool.ports) {
        if (port.hasPanel && port.master >= 0) {
            text += "\n" + FormatPanelView(port.panel, port.number, true) + "\n";
        }
    }
    text += "\n";
    for (const std::string& note : tool.notes) text += "  " + note + "\n";
    text += tool.showHelp ? std::string("\n") + kCommandHelp
                          : std::string("\n  (help for the commands)\n");
    // The prompt has no newline, so typing continues after it. That is why the explicit flush is
    // needed.
    text += "> ";
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
}

// An event or error for a person.
void Note(const std::string& text) {
    ToolState& tool = Tool();
    if (!tool.screen) {
        Say(text);
        return;
    }
    tool.notes.push_back(text);
    if (tool.notes.size() > 5) tool.notes.erase(tool.notes.begin());
    Redraw();
}

const char* PanelTitle(PanelKind kind) {
    return kind == PanelKind::Ap ? "AP panel" : "radio panel";
}

// In trace mode the panel is one state line. On a screen the whole view is redrawn. Otherwise the
// panel's drawn view is printed.
void ShowPanel(const PtyPort& port) {
    ToolState& tool = Tool();
    if (tool.options.trace) {
        Say(std::string(PanelName(port.panel.kind)) + " state " + FormatPanelState(port.panel));
    } else if (tool.screen) {
        Redraw();
    } else {
        Say(FormatPanelView(port.panel, port.number));
    }
}

void ShowAll() {
    ToolState& tool = Tool();
    // One redraw covers every panel, rather than one redraw per panel.
    if (tool.screen) {
        Redraw();
        return;
    }
    for (const PtyPort& port : tool.ports) {
        if (port.hasPanel && port.master >= 0) ShowPanel(port);
    }
}

// Frames are printed as hex only in trace mode. Identified, Released and Shown set shown, so the
// panel is shown once after all the events rather than once per event.
void Report(const PtyPort& port, const std::vector<PanelEvent>& events) {
    ToolState& tool = Tool();
    const std::string name = PanelName(port.panel.kind);
    const std::string title = PanelTitle(port.panel.kind);
    const bool trace = tool.options.trace;
    bool shown = false;
    for (const PanelEvent& event : events) {
        switch (event.kind) {
            case PanelEvent::Kind::Identified:
                if (trace) Say(name + " identified");
                if (!trace) Note(title + ": identified by the program");
                shown = true;
                break;
            case PanelEvent::Kind::Released:
                if (trace) Say(name + " released");
                if (!trace) Note(title + ": released by the program");
                shown = true;
                break;
            case PanelEvent::Kind::FrameIn:
                if (trace) Say(name + " rx " + ToHex(event.bytes));
                break;
            case PanelEvent::Kind::FrameOut:
                if (trace) Say(name + " tx " + ToHex(event.bytes));
                break;
            case PanelEvent::Kind::QuietBytes:
                if (trace) Say(name + " quiet-rx " + ToHex(event.bytes));
                break;
            case PanelEvent::Kind::Shown:
                shown = true;
                break;
        }
    }
    if (shown) ShowPanel(port);
}

void ReportError(const std::string& message) {
    ToolState& tool = Tool();
    if (tool.options.trace) {
        Say("error " + message);
    } else {
        Note("error: " + message);
    }
}

// The port stays in tool.ports with master -1. Run and FindPanel then skip it, and Redraw lists it
// as unplugged. port.panel is kept, so its kind can still be named.
void Unplug(PtyPort& port) {
    ToolState& tool = Tool();
    UnplugPtyPort(port);
    if (tool.options.trace) {
        Say(std::string(PanelName(port.panel.kind)) + " unplugged");
    } else {
        Note(std::string(PanelTitle(port.panel.kind)) + " unplugged");
    }
}

// The first word picks the command. For ap and radio the rest of the line, verb included, goes to
// PanelCommand, so "ap heading 270" passes " heading 270".
void RunCommand(const std::string& line) {
    ToolState& tool = Tool();
    std::istringstream in(line);
    std::string first;
    if (!(in >> first)) return;
    std::string rest;
    std::getline(in, rest);
    if (first == "quit" || first == "exit") {
        tool.quit = true;
        return;
    }
    if (first == "show") {
        ShowAll();
        return;
    }
    if (first == "help") {
        if (tool.screen) {
            tool.showHelp = !tool.showHelp;
            Redraw();
        } else {
            // In trace mode help goes to stderr, so stdout keeps to one line per event.
            std::fputs(kCommandHelp, tool.options.trace ? stderr : stdout);
            std::fflush(stdout);
        }
        return;
    }
    if (first != "ap" && first != "radio") {
        ReportError("unknown command: " + first + " (try help)");
        return;
    }
    PtyPort* port = FindPanel(first == "ap" ? PanelKind::Ap : PanelKind::Radio);
    if (!port) {
        ReportError("no " + first + " panel");
        return;
    }
    std::istringstream words(rest);
    std::string verb;
    words >> verb;
    if (verb == "unplug") {
        Unplug(*port);
        return;
    }
    if (verb == "send") {
        std::string hex;
        // Everything after "send" is the hex text. An empty result is rejected as well as bad hex.
        std::getline(words, hex);
        std::string bytes;
        if (!FromHex(hex, bytes) || bytes.empty()) {
            ReportError("send takes bytes in hex");
        } else if (!SendToProgram(*port, bytes)) {
            ReportError(std::string("send failed: ") + std::strerror(port->lastError));
        } else if (tool.options.trace) {
            Say(first + " sent " + ToHex(bytes));
        } else {
            Note(first + ": sent " + ToHex(bytes));
        }
        return;
    }
    std::string error;
    if (!PanelCommand(port->panel, rest, error)) {
        ReportError(error);
        return;
    }
    ShowPanel(*port);
}

// Takes at most 1024 bytes per call and runs each complete line. A partial line waits in
// stdinPending for the next call.
void TakeStdin() {
    ToolState& tool = Tool();
    char buffer[1024];
    const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
    // Interrupted or no data yet: nothing to do until poll wakes again.
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (n <= 0) {
        // No more commands (a script's pipe closed, or started in the background): the panels
        // go on until quit by a signal.
        tool.stdinOpen = false;
        // A last line with no newline still runs when input ends.
        if (!tool.stdinPending.empty()) RunCommand(tool.stdinPending);
        tool.stdinPending.clear();
        return;
    }
    tool.stdinPending.append(buffer, static_cast<std::size_t>(n));
    for (std::size_t end;
         !tool.quit && (end = tool.stdinPending.find('\n')) != std::string::npos;) {
        const std::string line = tool.stdinPending.substr(0, end);
        tool.stdinPending.erase(0, end + 1);
        RunCommand(line);
    }
}

// Only write() is called here, which is async-signal-safe. Its byte wakes the poll in Run, and a
// failed write cannot be handled inside a handler anyway.
void OnSignal(int) {
    const char byte = 1;
    const ssize_t ignored = write(Tool().signalPipe[1], &byte, 1);
    (void)ignored;
}

// Ports are opened in the order AP, radio, then silent, which is the order Run relies on when it
// maps poll slots back to ports.
bool SetUp() {
    ToolState& tool = Tool();
    Options& options = tool.options;
    if (options.folder.empty()) options.folder = ComPortsFolder();  // where TOLMAR looks
    std::string error;
    if (!MakePortsFolder(options.folder, tool.createdFolder, error)) {
        std::fprintf(stderr, "tolmar-panels: %s\n", error.c_str());
        return false;
    }
    struct Wanted {
        int number;
        bool hasPanel;
        PanelKind kind;
    };
    std::vector<Wanted> wanted;
    if (options.apPort) wanted.push_back({options.apPort, true, PanelKind::Ap});
    if (options.radioPort) wanted.push_back({options.radioPort, true, PanelKind::Radio});
    for (int n : options.silentPorts) wanted.push_back({n, false, PanelKind::Ap});
    // On a failure part way through, the ports opened so far stay in tool.ports, and main's
    // TearDown closes them.
    tool.ports.resize(wanted.size());
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        if (!OpenPtyPort(tool.ports[i], options.folder, wanted[i].number, wanted[i].hasPanel,
                         wanted[i].kind, error)) {
            std::fprintf(stderr, "tolmar-panels: %s\n", error.c_str());
            return false;
        }
    }
    return true;
}

void TearDown() {
    ToolState& tool = Tool();
    for (PtyPort& port : tool.ports) ClosePtyPort(port);
    // rmdir fails on a folder that is not empty, and ClosePtyPort has already removed this tool's
    // links.
    if (tool.createdFolder) rmdir(tool.options.folder.c_str());  // only if left empty
}

// In trace mode one "ready" line gives the folder, name=comN:device for each panel and the silent
// ports as a comma list.
void Greet() {
    ToolState& tool = Tool();
    std::string line = "ready ports=" + tool.options.folder;
    std::string silent;
    for (const PtyPort& port : tool.ports) {
        const std::string com = "com" + std::to_string(port.number);
        if (port.hasPanel) {
            line +=
                std::string(" ") + PanelName(port.panel.kind) + "=" + com + ":" + port.devicePath;
        } else {
            silent += (silent.empty() ? "" : ",") + com;
        }
    }
    if (!silent.empty()) line += " silent=" + silent;
    if (tool.options.trace) {
        Say(line);
        return;
    }
    if (tool.screen) {
        Redraw();
        return;
    }
    Say("tolmar-panels: virtual panels in " + tool.options.folder);
    for (const PtyPort& port : tool.ports) {
        Say("  COM " + std::to_string(port.number) + " -> " + port.devicePath + "  " +
            (port.hasPanel ? PanelTitle(port.panel.kind) : "(silent)"));
    }
    Say("Type help for the commands.\n");
    ShowAll();
}

// Slot 0 of fds is the signal pipe, slot 1 is standard input, and slot i+2 is port i. Closed
// descriptors are -1 and are skipped by poll. The list is rebuilt every pass because an unplug
// changes master.
int Run() {
    ToolState& tool = Tool();
    while (!tool.quit) {
        std::vector<pollfd> fds;
        fds.push_back({tool.signalPipe[0], POLLIN, 0});
        fds.push_back({tool.stdinOpen ? STDIN_FILENO : -1, POLLIN, 0});
        for (const PtyPort& port : tool.ports) fds.push_back({port.master, POLLIN, 0});
        if (poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            std::perror("tolmar-panels: poll");
            return 1;
        }
        // Checked before standard input so that a signal wins over pending commands.
        if (fds[0].revents) break;  // a signal to stop
        if (fds[1].revents) TakeStdin();
        for (std::size_t i = 0; i < tool.ports.size() && !tool.quit; ++i) {
            PtyPort& port = tool.ports[i];
            if (!fds[i + 2].revents || port.master < 0) continue;
            std::vector<PanelEvent> events;
            const bool ok = PumpPtyPort(port, events);
            // Events are reported even when the pump failed, so what arrived before the error is
            // still shown.
            Report(port, events);
            if (!ok) {
                ReportError("COM " + std::to_string(port.number) + ": " +
                            std::strerror(port.lastError));
                Unplug(port);
            }
        }
    }
    return 0;
}

}  // namespace
}  // namespace vpanel
}  // namespace tolmar

int main(int argc, char** argv) {
    using namespace tolmar::vpanel;
    ToolState& tool = Tool();
    if (!ParseOptions(argc, argv, tool.options)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    // The pipe exists before the handlers are installed, so a handler never writes to an unset
    // descriptor.
    if (pipe(tool.signalPipe) != 0) {
        std::perror("tolmar-panels: pipe");
        return 1;
    }
    struct sigaction stop {};
    stop.sa_handler = OnSignal;
    sigaction(SIGINT, &stop, nullptr);
    sigaction(SIGTERM, &stop, nullptr);
    sigaction(SIGHUP, &stop, nullptr);
    // With SIGPIPE ignored, a write to a closed peer returns an error instead of ending the tool.
    // With SIGTTIN ignored, reading from the background fails, and TakeStdin takes that as the end
    // of input.
    signal(SIGPIPE, SIG_IGN);
    signal(SIGTTIN, SIG_IGN);

    // The full-screen view is used only when both standard input and standard output are terminals
    // and trace is off.
    tool.screen = !tool.options.trace && isatty(STDIN_FILENO) && isatty(STDOUT_FILENO);
    // Stays 1 if SetUp fails. TearDown runs in either case to remove links and close ports.
    int status = 1;
    if (SetUp()) {
        Greet();
        status = Run();
    }
    TearDown();
    return status;
}
