/*
 * Runs a session's programs as child processes and watches their output and windows. StartXServer
 * launches Xvfb, reads the display number it announces on descriptor 3, and opens the session's
 * own X connection. Start spawns each program with a trimmed environment and its output on a pipe,
 * and returns the program's index in programs_. ReadSome is the only place that appends output and
 * reaps a child whose pipe has closed; WaitForOutput, WaitForExit and Stop loop on it against a
 * deadline. Window lookups walk the root's children, and waits sleep on the X connection's
 * descriptor.
 */
#include "tests/e2e/e2e_session.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <random>

// The parent's environment, passed unchanged to Xvfb and filtered by Start for the other programs.
extern char** environ;

namespace tolmar {

namespace {

using Clock = std::chrono::steady_clock;

// Clamps to 0 because poll blocks forever on a negative timeout. A deadline that passed 3 ms ago
// gives -3, which becomes 0, so poll only checks and returns.
int RemainingMs(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Windows come and go while they are looked at; an error about one that has gone is no fault.
int IgnoreXError(Display*, XErrorEvent*) {
    return 0;
}

// Prefers _NET_WM_NAME as UTF8_STRING, up to 1024 32-bit units. Falls back to WM_NAME through
// XFetchName, and gives an empty string if neither is set.
std::string WindowTitle(Display* x, Window window) {
    const Atom netName = XInternAtom(x, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(x, "UTF8_STRING", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string title;
    if (XGetWindowProperty(x, window, netName, 0, 1024, False, utf8, &type, &format, &count, &after,
                           &data) == Success &&
        data != nullptr && type == utf8) {
        title.assign(reinterpret_cast<char*>(data), count);
    } else {
        char* name = nullptr;
        if (XFetchName(x, window, &name) && name != nullptr) {
            title = name;
            XFree(name);
        }
    }
    // Freed on both branches: a _NET_WM_NAME of another type still returns data, which the
    // fallback leaves behind.
    if (data != nullptr) XFree(data);
    return title;
}

// Stops at the first viewable match and fills `found` only when it is non-null. Returns false when
// the root's children cannot be listed.
bool FindShown(Display* x, const std::string& title, E2eWindow* found) {
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(x, DefaultRootWindow(x), &root, &parent, &children, &count)) return false;
    bool matched = false;
    for (unsigned int i = 0; i < count && !matched; ++i) {
        // Title changes of any top-level window wake the waiting loop.
        XSelectInput(x, children[i], PropertyChangeMask | StructureNotifyMask);
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(x, children[i], &attributes)) continue;
        // A window that is created but not yet mapped does not count, even if its title already
        // matches.
        if (attributes.map_state != IsViewable) continue;
        const std::string shown = WindowTitle(x, children[i]);
        if (shown != title) continue;
        matched = true;
        if (found != nullptr) {
            *found =
                E2eWindow{children[i],      shown, attributes.x, attributes.y, attributes.width,
                          attributes.height};
        }
    }
    if (children != nullptr) XFree(children);
    return matched;
}

}  // namespace

// The process id plus a random number keeps concurrent sessions in separate folders.
E2eSession::E2eSession() {
    folder_ =
        std::filesystem::temp_directory_path() /
        ("tolmar-e2e-" + std::to_string(getpid()) + "-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(folder_ / "runtime");
    // Owner-only, as XDG_RUNTIME_DIR is expected to be.
    std::filesystem::permissions(folder_ / "runtime", std::filesystem::perms::owner_all);
}

E2eSession::~E2eSession() {
    // Later programs are stopped first. The X connection is closed before its server is stopped.
    for (auto it = programs_.rbegin(); it != programs_.rend(); ++it) Stop(*it);
    if (x_ != nullptr) XCloseDisplay(x_);
    Stop(xServer_);
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

bool E2eSession::StartXServer() {
    int ready[2];
    int output[2];
    if (pipe2(ready, O_CLOEXEC) != 0 || pipe2(output, O_CLOEXEC) != 0) {
        error_ = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    // Child layout: stdin from /dev/null, stdout and stderr on the output pipe, and fd 3 on the
    // ready pipe. dup2 clears close-on-exec on the target, so fd 3 survives the exec while the
    // original pipe ends close.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    posix_spawn_file_actions_adddup2(&actions, output[1], 2);
    posix_spawn_file_actions_adddup2(&actions, ready[1], 3);
    // -displayfd: the server picks a free display and writes its number once it accepts clients.
    const char* argv[] = {"Xvfb",        "-displayfd", "3",   "-screen", "0",
                          "1024x768x24", "-nolisten",  "tcp", nullptr};
    const int failed =
        posix_spawnp(&xServer_.pid, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    // Without this close, the read below would never see end of file if Xvfb quits without
    // writing, and the wait would run to the deadline.
    close(ready[1]);
    close(output[1]);
    // Kept open so Stop can drain the server's output while it waits for it to end.
    xServer_.output = output[0];
    if (failed != 0) {
        error_ = std::string("Xvfb: ") + std::strerror(failed);
        close(ready[0]);
        // Marks the server as never started, so Stop skips it.
        xServer_.pid = -1;
        return false;
    }

    std::string number;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kWaitMs);
    // The number may arrive in pieces, so it is gathered until the newline. For example, "1" then
    // "\n" gives display ":1".
    while (number.find('\n') == std::string::npos) {
        pollfd readable = {ready[0], POLLIN, 0};
        char chunk[16];
        ssize_t got = 0;
        // A timeout, a poll error, a read error or end of file all count as a failed start.
        if (poll(&readable, 1, RemainingMs(deadline)) <= 0 ||
            (got = read(ready[0], chunk, sizeof chunk)) <= 0) {
            close(ready[0]);
            error_ = "Xvfb did not start";
            return false;
        }
        number.append(chunk, static_cast<std::size_t>(got));
    }
    close(ready[0]);
    display_ = ":" + number.substr(0, number.find('\n'));

    x_ = E2eOpenDisplay(display_);
    if (x_ == nullptr) {
        error_ = "cannot connect to " + display_;
        return false;
    }
    return true;
}

int E2eSession::Start(const std::string& path, const std::vector<std::string>& arguments) {
    // Drops the host's display and runtime settings and any Wayland socket. Forcing Qt onto xcb
    // makes every program draw on the session's Xvfb.
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const std::string name = text.substr(0, text.find('='));
        if (name != "DISPLAY" && name != "XDG_RUNTIME_DIR" && name != "QT_QPA_PLATFORM" &&
            name != "WAYLAND_DISPLAY") {
            environment.push_back(text);
        }
    }
    environment.push_back("DISPLAY=" + display_);
    environment.push_back("XDG_RUNTIME_DIR=" + (folder_ / "runtime").string());
    environment.push_back("QT_QPA_PLATFORM=xcb");
    std::vector<char*> envp;
    // envp and argv point into `environment` and `words`, which must stay unchanged until
    // posix_spawn below has run.
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<std::string> words = {path};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    int output[2];
    if (pipe2(output, O_CLOEXEC) != 0) {
        error_ = std::string("pipe: ") + std::strerror(errno);
        return -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    posix_spawn_file_actions_adddup2(&actions, output[1], 2);
    // A glibc extension; the program starts in the scratch folder.
    posix_spawn_file_actions_addchdir_np(&actions, folder_.c_str());
    Program program;
    // posix_spawn takes `path` as given, with no PATH search (unlike posix_spawnp for Xvfb), so
    // `path` must name the file itself.
    const int failed =
        posix_spawn(&program.pid, path.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(output[1]);
    if (failed != 0) {
        close(output[0]);
        error_ = path + ": " + std::strerror(failed);
        return -1;
    }
    program.output = output[0];
    programs_.push_back(program);
    // The index stays valid because programs_ is only ever appended to.
    return static_cast<int>(programs_.size()) - 1;
}

// Returns false only when nothing arrived before the timeout (or poll failed), or when the pipe
// was already closed. Data, EINTR and end of file all return true; callers tell end of file apart
// by output < 0 or ended.
bool E2eSession::ReadSome(Program& program, int timeoutMs) {
    if (program.output < 0) return false;
    pollfd readable = {program.output, POLLIN, 0};
    if (poll(&readable, 1, timeoutMs) <= 0) return false;
    char chunk[4096];
    const ssize_t got = read(program.output, chunk, sizeof chunk);
    if (got > 0) {
        program.text.append(chunk, static_cast<std::size_t>(got));
        return true;
    }
    if (got < 0 && errno == EINTR) return true;
    // End of its output: the program has ended (nothing it starts keeps the pipe).
    close(program.output);
    program.output = -1;
    // Blocks until the child is reaped. ended is set only when waitpid reports this child.
    if (waitpid(program.pid, &program.status, 0) == program.pid) program.ended = true;
    return true;
}

// Searches everything written since the program started, not just output after the call, so text
// printed earlier matches at once.
bool E2eSession::WaitForOutput(int number, const std::string& text, int timeoutMs) {
    if (number < 0 || number >= static_cast<int>(programs_.size())) return false;
    Program& program = programs_[static_cast<std::size_t>(number)];
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (program.text.find(text) == std::string::npos) {
        if (!ReadSome(program, RemainingMs(deadline)) || program.output < 0) {
            if (program.text.find(text) != std::string::npos) break;
            error_ = "no \"" + text + "\" in the output: " + program.text;
            return false;
        }
    }
    return true;
}

std::string E2eSession::Output(int number) const {
    if (number < 0 || number >= static_cast<int>(programs_.size())) return {};
    return programs_[static_cast<std::size_t>(number)].text;
}

// Reading to end of file also drains the pipe, so a child that writes a lot is never stuck on a
// full pipe while it exits.
bool E2eSession::WaitForExit(int number, int& status, int timeoutMs) {
    if (number < 0 || number >= static_cast<int>(programs_.size())) return false;
    Program& program = programs_[static_cast<std::size_t>(number)];
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!program.ended) {
        if (!ReadSome(program, RemainingMs(deadline))) {
            error_ = "still running: " + program.text;
            return false;
        }
    }
    status = program.status;
    return true;
}

// The error handler is process-wide and is set before connecting. Selecting SubstructureNotify on
// the root means any top-level window created, mapped or destroyed sends an event that wakes a
// waiting loop.
Display* E2eOpenDisplay(const std::string& name) {
    XSetErrorHandler(IgnoreXError);
    Display* x = XOpenDisplay(name.c_str());
    if (x == nullptr) return nullptr;
    XSelectInput(x, DefaultRootWindow(x), SubstructureNotifyMask);
    // Makes sure the root selection is in force before the caller starts waiting.
    XSync(x, False);
    return x;
}

// Checks, sleeps until the connection has input or the deadline passes, then discards all queued
// events; the events serve only to wake the loop. After a timeout, the error lists the titles
// shown at that moment.
bool E2eWaitForWindowTitle(Display* x, const std::string& title, E2eWindow* window, int timeoutMs,
                           std::string* error) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (FindShown(x, title, window)) return true;
        // Sleep on the connection: a window shown, changed or gone wakes the loop.
        if (XPending(x) == 0) {
            pollfd readable = {ConnectionNumber(x), POLLIN, 0};
            if (poll(&readable, 1, RemainingMs(deadline)) <= 0) break;
        }
        XEvent event;
        while (XPending(x) > 0) XNextEvent(x, &event);
    }
    if (error != nullptr) {
        *error = "no window \"" + title + "\"; shown:";
        for (const std::string& shown : E2eShownTitles(x)) *error += " \"" + shown + "\"";
    }
    return false;
}

std::vector<std::string> E2eShownTitles(Display* x) {
    std::vector<std::string> titles;
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(x, DefaultRootWindow(x), &root, &parent, &children, &count)) return titles;
    for (unsigned int i = 0; i < count; ++i) {
        XWindowAttributes attributes;
        if (XGetWindowAttributes(x, children[i], &attributes) &&
            attributes.map_state == IsViewable) {
            titles.push_back(WindowTitle(x, children[i]));
        }
    }
    if (children != nullptr) XFree(children);
    return titles;
}

bool E2eSession::WaitForWindowTitle(const std::string& title, E2eWindow* window, int timeoutMs) {
    if (x_ == nullptr) return false;
    return E2eWaitForWindowTitle(x_, title, window, timeoutMs, &error_);
}

std::vector<std::string> E2eSession::ShownTitles() {
    return x_ == nullptr ? std::vector<std::string>{} : E2eShownTitles(x_);
}

// Sends WM_DELETE_WINDOW straight to the window, since Xvfb runs no window manager. Returns once
// the message is sent, not once the window is gone; the caller waits for the program's exit.
bool E2eSession::CloseWindow(const std::string& title) {
    E2eWindow window;
    if (!FindShown(x_, title, &window)) {
        error_ = "no window \"" + title + "\" to close";
        return false;
    }
    XEvent close = {};
    close.xclient.type = ClientMessage;
    close.xclient.window = window.id;
    close.xclient.message_type = XInternAtom(x_, "WM_PROTOCOLS", False);
    close.xclient.format = 32;
    close.xclient.data.l[0] = static_cast<long>(XInternAtom(x_, "WM_DELETE_WINDOW", False));
    close.xclient.data.l[1] = CurrentTime;
    XSendEvent(x_, window.id, False, NoEventMask, &close);
    XFlush(x_);
    return true;
}

// SIGTERM first, then drains output until the child is reaped or 5 s pass, then SIGKILL. A pid of
// 0 or below means it never started.
void E2eSession::Stop(Program& program) {
    if (program.pid <= 0) return;
    if (!program.ended) {
        kill(program.pid, SIGTERM);
        const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(5000);
        // The loop ends when the child is reaped at end of file, or when ReadSome returns false at
        // the deadline.
        while (!program.ended && ReadSome(program, RemainingMs(deadline))) {
        }
        if (!program.ended) {
            kill(program.pid, SIGKILL);
            waitpid(program.pid, &program.status, 0);
            program.ended = true;
        }
    }
    if (program.output >= 0) close(program.output);
    program.output = -1;
}

}  // namespace tolmar
