// Closing the window: both serial links closed without release codes, the simulator link closed,
// the settings saved; and a close that arrives while a handler is inside a yield waits for it.
#include <string>

#include "tests/app/app_fixture.h"

namespace tolmar {
namespace {

using CloseTest = AppTest;

TEST_F(CloseTest, ClosesWhatIsOpenSendsNoReleaseCodesAndSaves) {
    struct Case {
        bool apOpen, radioOpen;
        std::vector<std::string> closes;
    };
    const Case cases[] = {
        {false, false, {}},
        {true, false, {"close 3"}},
        {false, true, {"close 5"}},
        {true, true, {"close 3", "close 5"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.apOpen) + std::to_string(c.radioOpen));
        ResetProgramState();
        bus = FakeComBus{};
        bus[3];
        bus[5];
        FakeSerialPort ap{bus}, radio{bus};
        FakeLinkSystem server;
        SetLinkSystem(&server);
        LoggingWindow closing;
        frmMain() = MainForm{&closing, &ap, &radio, false};
        General_Main();
        ASSERT_NE(Link().ViewBase, nullptr);
        ap.SetCommPort(3);
        radio.SetCommPort(5);
        if (c.apOpen) ap.SetPortOpen(true);
        if (c.radioOpen) radio.SetPortOpen(true);
        bus.log.clear();
        closing.SetTop(1500);

        EXPECT_TRUE(DispatchUiEvent(UiEvent::Close));

        EXPECT_EQ(bus.log, c.closes);
        EXPECT_FALSE(ap.PortOpen());
        EXPECT_FALSE(radio.PortOpen());
        EXPECT_EQ(Link().ViewBase, nullptr);
        EXPECT_EQ(server.LiveAtoms(), 0u);
        EXPECT_EQ(server.LiveViews(), 0u);
        EXPECT_EQ(ReadFile(folder / "tolmar.ini"), "\" 1500\"\r\n\" 100\"\r\n");
        EXPECT_EQ(closing.destroyCount, 1);
        // The lamps and status boxes are left as they were.
        EXPECT_EQ(closing.BackColor(Control::pbAP), kLampRed);
        EXPECT_EQ(closing.Text(Control::txtStatus), "");
    }
    SetLinkSystem(&sim);
}

// "Connect" yields in its read passes; the operator closes the window during the first one.
TEST_F(CloseTest, CloseDuringAHandlerWaitsUntilTheHandlerHasReturned) {
    bus[2].onWrite = [](FakeComDevice& device, const std::string& bytes) {
        if (bytes == "58883578\r") device.toProgram += "ID FOUND   \r\n";
    };
    General_Main();
    bool closedInside = true;
    window.onYield = [&](int yield) {
        if (yield == 1) {
            closedInside = DispatchUiEvent(UiEvent::Close);
            EXPECT_EQ(window.destroyCount, 0);
        }
        // Nothing new starts once the close is pending.
        if (yield == 2) DispatchUiEvent(UiEvent::DisconnectClick);
        if (yield == 3) DispatchUiEvent(UiEvent::Timer1Tick);
    };
    log.clear();
    bus.log.clear();

    EXPECT_TRUE(DispatchUiEvent(UiEvent::ConnectClick));

    EXPECT_FALSE(closedInside);  // deferred
    // "Connect" ran to its end against the live window: the AP panel found on port 2, its timer
    // started; then the window unloaded, once: port 2 closed without a release code.
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log[0], "text txtStatus COM 2");
    EXPECT_EQ(log[1], "Timer1 on");
    EXPECT_EQ(log.back(), "destroy");
    EXPECT_EQ(window.destroyCount, 1);
    EXPECT_EQ(bus.log.front(), "open 2");
    EXPECT_EQ(bus.log.back(), "close 2");
    EXPECT_EQ(bus[2].fromProgram, "58883578\r");
    EXPECT_EQ(Link().ViewBase, nullptr);
    EXPECT_TRUE(std::filesystem::exists(folder / "tolmar.ini"));

    // Nothing runs after the close.
    const std::size_t entries = log.size();
    EXPECT_TRUE(DispatchUiEvent(UiEvent::ConnectClick));
    EXPECT_TRUE(DispatchUiEvent(UiEvent::Close));
    EXPECT_EQ(log.size(), entries);
}

}  // namespace
}  // namespace tolmar
