// The real tolmar under a private X server: its caption with and without a simulator, where the
// settings file places it, and the file its close writes.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <fstream>
#include <iterator>

#include "tests/e2e/e2e_session.h"

namespace tolmar {
namespace {

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Closes the window as the operator does and checks that the program ends cleanly.
void CloseAndExpectExit(E2eSession& session, int tolmar, const std::string& title) {
    ASSERT_TRUE(session.CloseWindow(title)) << session.Error();
    int status = -1;
    ASSERT_TRUE(session.WaitForExit(tolmar, status)) << session.Error();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << session.Output(tolmar);
}

TEST(StartupEndToEnd, WithoutASimulatorTheCaptionTellsWhy) {
    E2eSession session;
    ASSERT_TRUE(session.StartXServer()) << session.Error();
    const int tolmar = session.Start(TOLMAR_EXE, {});
    ASSERT_GE(tolmar, 0) << session.Error();

    const std::string title = "TOLMAR - Cannot link to FSUIPC or WideClient";
    E2eWindow window;
    ASSERT_TRUE(session.WaitForWindowTitle(title, &window)) << session.Error();
    // No settings file: top and left 100 twips, the nearest pixel 7; 4515 x 1830 twips.
    EXPECT_EQ(window.x, 7);
    EXPECT_EQ(window.y, 7);
    EXPECT_EQ(window.width, 301);
    EXPECT_EQ(window.height, 122);

    CloseAndExpectExit(session, tolmar, title);
    EXPECT_EQ(ReadFile(session.Folder() / "tolmar.ini"), "\" 100\"\r\n\" 100\"\r\n");
}

TEST(StartupEndToEnd, WithTheSimulatorTheCaptionNamesItsFamily) {
    struct Case {
        std::vector<std::string> simOptions;
        const char* title;
    };
    const Case cases[] = {
        {{"--quiet"}, "TOLMAR v1.5.0 - On FlightSim"},
        {{"--quiet", "--xplane"}, "TOLMAR v1.5.0 - On XPlane"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        E2eSession session;
        ASSERT_TRUE(session.StartXServer()) << session.Error();
        std::ofstream(session.Folder() / "tolmar.ini", std::ios::binary)
            << "\" 1500\"\r\n\" 3000\"\r\n";
        const int sim = session.Start(TOLMAR_SIM_EXE, c.simOptions);
        ASSERT_TRUE(session.WaitForOutput(sim, "serving as")) << session.Error();
        const int tolmar = session.Start(TOLMAR_EXE, {});
        ASSERT_GE(tolmar, 0) << session.Error();

        E2eWindow window;
        ASSERT_TRUE(session.WaitForWindowTitle(c.title, &window)) << session.Error();
        EXPECT_EQ(window.x, 200);  // 3000 twips
        EXPECT_EQ(window.y, 100);  // 1500 twips

        CloseAndExpectExit(session, tolmar, c.title);
        EXPECT_EQ(ReadFile(session.Folder() / "tolmar.ini"), "\" 1500\"\r\n\" 3000\"\r\n");
    }
}

}  // namespace
}  // namespace tolmar
