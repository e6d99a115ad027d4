// End-to-end sessions: real programs run under a private X server (Xvfb) in a scratch folder,
// and windows seen from the X server as any other client sees them. Every wait blocks on a
// descriptor (the X connection, a program's output) with a bound; nothing polls on a clock.
//
//   E2eSession session;
//   ASSERT_TRUE(session.StartXServer()) << session.Error();
//   const int sim = session.Start(TOLMAR_SIM_EXE, {"--quiet"});
//   ASSERT_TRUE(session.WaitForOutput(sim, "serving as"));
//   session.Start(TOLMAR_EXE, {});
//   ASSERT_TRUE(session.WaitForWindowTitle("TOLMAR v1.5.0 - On FlightSim"));
//   session.CloseWindow("TOLMAR v1.5.0 - On FlightSim");
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

struct _XDisplay;

namespace tolmar {

// What the X server shows of a top-level window.
struct E2eWindow {
    unsigned long id = 0;
    std::string title;
    int x = 0, y = 0, width = 0, height = 0;
};

// The X side on its own, for tools that wait on a display they did not start. Errors about
// windows that go away while they are looked at are ignored once a display is opened here.
_XDisplay* E2eOpenDisplay(const std::string& name);
bool E2eWaitForWindowTitle(_XDisplay* x, const std::string& title, E2eWindow* window, int timeoutMs,
                           std::string* error);
std::vector<std::string> E2eShownTitles(_XDisplay* x);

class E2eSession {
public:
    // Generous bound of every wait: it only stops a hung test.
    static constexpr int kWaitMs = 30000;

    // Makes the scratch folder, which is the programs' current directory, with a private
    // XDG_RUNTIME_DIR inside it.
    E2eSession();
    // Stops every program it started (SIGTERM, then SIGKILL after the bound) and the X server,
    // and removes the scratch folder.
    ~E2eSession();
    E2eSession(const E2eSession&) = delete;
    E2eSession& operator=(const E2eSession&) = delete;

    // Starts Xvfb on a free display and connects to it.
    bool StartXServer();
    // Starts a program in the scratch folder with DISPLAY and XDG_RUNTIME_DIR of the session;
    // its standard output and error are captured, its input is empty. Returns its number in
    // this session, or -1.
    int Start(const std::string& path, const std::vector<std::string>& arguments);
    // Waits until the program's output contains `text`.
    bool WaitForOutput(int program, const std::string& text, int timeoutMs = kWaitMs);
    // Everything the program has written so far.
    std::string Output(int program) const;
    // Waits until the program has ended; its wait status in `status`.
    bool WaitForExit(int program, int& status, int timeoutMs = kWaitMs);

    // Waits until a top-level window with this exact title is shown; fills `window`.
    bool WaitForWindowTitle(const std::string& title, E2eWindow* window = nullptr,
                            int timeoutMs = kWaitMs);
    // The titles of all shown top-level windows, for messages.
    std::vector<std::string> ShownTitles();
    // Asks the window with this title to close, as a window manager's close button does.
    bool CloseWindow(const std::string& title);

    const std::filesystem::path& Folder() const { return folder_; }
    const std::string& Display() const { return display_; }
    // Why the last step failed.
    const std::string& Error() const { return error_; }

private:
    struct Program {
        pid_t pid = -1;
        int output = -1;  // read end of its stdout/stderr pipe; -1 once it reached its end
        std::string text;
        bool ended = false;
        int status = 0;
    };
    bool ReadSome(Program& program, int timeoutMs);
    void Stop(Program& program);

    std::filesystem::path folder_;
    std::string display_;
    std::string error_;
    Program xServer_;
    _XDisplay* x_ = nullptr;
    std::vector<Program> programs_;
};

}  // namespace tolmar
