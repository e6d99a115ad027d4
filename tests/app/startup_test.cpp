// The start-up: the link opened before the window exists, the window loaded and placed before
// its caption is set and it is shown, and the caption for each outcome of the open.
#include <cstdint>
#include <string>

#include "app/module1.h"
#include "tests/app/app_fixture.h"

namespace tolmar {
namespace {

using StartupTest = AppTest;

// Values above 0x50000000, up to the largest signed 32-bit value, give the XPlane caption.
// 0x50000000 itself and the lower 0x19980005 give FlightSim, so the boundary lies between
// 0x50000000 and 0x50000001.
TEST_F(StartupTest, CaptionNamesTheSimulatorFamilyAtTheThreshold) {
    struct Case {
        std::int32_t serverVersion;
        const char* caption;
    };
    const Case cases[] = {
        {0x50000001, "TOLMAR v1.5.0 - On XPlane"},
        {0x7FFFFFFF, "TOLMAR v1.5.0 - On XPlane"},
        {0x50000000, "TOLMAR v1.5.0 - On FlightSim"},
        {0x19980005, "TOLMAR v1.5.0 - On FlightSim"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.caption);
        // Each case starts from reset program state and its own fake server, so a link or caption
        // left by the previous case cannot decide this one.
        ResetProgramState();
        FakeLinkSystem server;
        server.PokeI32(0x3304, c.serverVersion);
        SetLinkSystem(&server);
        NullWindow shown;
        // The main form is rebuilt over this case's NullWindow, so the caption checked below is
        // the one General_Main set on it.
        frmMain() = MainForm{&shown, &apLink, &radioLink, false};

        General_Main();

        EXPECT_EQ(shown.Caption(), c.caption);
        EXPECT_TRUE(shown.shown);
        EXPECT_NE(Link().ViewBase, nullptr);  // the link stays open for the cycles
        // The link is closed before the iteration ends, because the case's FakeLinkSystem goes out
        // of scope with it while the link would still point at it.
        CloseLink();
    }
    // A negative version cannot pass the link's own check; the family rule is signed all the same.
    EXPECT_STREQ(SimFamilyName(static_cast<std::int32_t>(0xD0000000)), "FlightSim");
}

// Each arrange breaks one step of the open. The caption is the window's own "TOLMAR" caption, then
// " - ", then the open's message; the version title is not used, although AppTitle is still set.
TEST_F(StartupTest, FailedOpenAppendsTheMessageToTheDesignCaption) {
    struct Case {
        const char* what;
        void (*arrange)(FakeLinkSystem&);
        const char* caption;
    };
    const Case cases[] = {
        {"no server", [](FakeLinkSystem& s) { s.uipcMainPresent = false; },
         "TOLMAR - Cannot link to FSUIPC or WideClient"},
        {"no message", [](FakeLinkSystem& s) { s.messageId = 0; },
         "TOLMAR - Failed to Register common message with Windows"},
        {"old server", [](FakeLinkSystem& s) { s.PokeI32(0x3304, 0x19980004); },
         "TOLMAR - Incorrect version of FSUIPC, or not FSUIPC"},
        {"old server behind WideClient",
         [](FakeLinkSystem& s) {
             // When the main server window is missing but the other window is present and the
             // version is too old, the message names WideClient instead of the plain version
             // message. 0x19980004 is one below the lowest version the first test accepts.
             s.uipcMainPresent = false;
             s.fs98MainPresent = true;
             s.PokeI32(0x3304, 0x19980004);
         },
         "TOLMAR - Maybe running on WideClient, but FS not running on Server, or wrong FSUIPC"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ResetProgramState();
        FakeLinkSystem server;
        c.arrange(server);
        SetLinkSystem(&server);
        NullWindow shown;
        frmMain() = MainForm{&shown, &apLink, &radioLink, false};

        General_Main();

        EXPECT_EQ(shown.Caption(), c.caption);
        EXPECT_TRUE(shown.shown);  // the program runs on without the link
        EXPECT_EQ(Link().ViewBase, nullptr);
        // AppTitle is filled in even though the failure caption does not use it.
        EXPECT_EQ(App().AppTitle, "TOLMAR v1.5.0");
    }
}

TEST_F(StartupTest, OpensTheLinkThenLoadsPlacesTitlesAndShowsTheWindow) {
    // The settings file holds two quoted numbers on CR LF lines. The first becomes Top (1500) and
    // the second Left (3000), as the checks below show.
    WriteFile(folder / "tolmar.ini", "\" 1500\"\r\n\" 3000\"\r\n");
    // The batch hook writes into the same log as the window's calls, so the open's batch can be
    // placed before top, left, caption and show.
    sim.onBatch = [this](const std::vector<FakeLinkRecord>&) { log.push_back("batch"); };

    General_Main();

    const std::vector<std::string> expected = {"batch", "top", "left",
                                               "caption TOLMAR v1.5.0 - On FlightSim", "show"};
    EXPECT_EQ(log, expected);
    EXPECT_EQ(window.Top(), 1500);
    EXPECT_EQ(window.Left(), 3000);
    AppState& app = App();
    // General_Main also fills the read count and the text tables. Index 0 and index 15 of
    // ResultText, and index 8 of SimNames, are checked as samples.
    EXPECT_EQ(app.ReadAttempts, 10);
    EXPECT_EQ(app.AppTitle, "TOLMAR v1.5.0");
    EXPECT_EQ(app.SimName, "FlightSim");
    EXPECT_EQ(app.ResultText[0], "Okay");
    EXPECT_EQ(app.ResultText[15],
              "Read or Write request cannot be added, memory for Process is full");
    EXPECT_EQ(app.SimNames[8], "FSX");
}

// When the open fails, the window's design caption is read only after top and left are set, and
// the message is then appended to it. SimName stays empty because no version was read.
TEST_F(StartupTest, FailedOpenReadsTheCaptionOnlyAfterTheWindowHasLoaded) {
    sim.uipcMainPresent = false;

    General_Main();

    const std::vector<std::string> expected = {
        "top", "left", "read caption", "caption TOLMAR - Cannot link to FSUIPC or WideClient",
        "show"};
    EXPECT_EQ(log, expected);
    EXPECT_EQ(App().SimName, "");
}

// For a start that succeeds and one that fails, the click starts "ZirEdu.bat" by that bare name,
// and the window log stays empty in both cases.
TEST_F(StartupTest, HardwareStartsTheBatchFileByBareName) {
    General_Main();
    for (bool starts : {true, false}) {
        window.started.clear();
        window.startSucceeds = starts;
        log.clear();
        EXPECT_TRUE(DispatchUiEvent(UiEvent::HardwareClick));
        EXPECT_EQ(window.started, std::vector<std::string>{"ZirEdu.bat"});
        EXPECT_TRUE(log.empty());  // nothing else changes, whether it started or not
    }
}

// The three numbers are printed in decimal with no padding; with no arguments the title is the one
// General_Main stores.
TEST(VersionTitle, PrintsTheNumbersPlainly) {
    EXPECT_EQ(VersionTitle(), "TOLMAR v1.5.0");
    EXPECT_EQ(VersionTitle(1, 12, 0), "TOLMAR v1.12.0");
    EXPECT_EQ(VersionTitle(10, 0, 7), "TOLMAR v10.0.7");
}

}  // namespace
}  // namespace tolmar
