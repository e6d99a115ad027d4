// The Timer1 tick against an in-process simulator (FakeLinkSystem) and a fake AP panel on COM3,
// always through DispatchUiEvent as the window delivers it.
#include "panels/ap/ap_cycle.h"

#include <gtest/gtest.h>

#include "app/app_state.h"
#include "app/events.h"
#include "platform/null/fake_link_system.h"
#include "platform/null/fake_serial_port.h"
#include "platform/null/null_window.h"
#include "simlink/simlink.h"

namespace tolmar {
namespace {

constexpr int kApPort = 3;
// The tests expect the caption to switch between kTitle and kConnected as read batches fail or
// succeed.
const std::string kTitle = "TOLMAR v1.5.0";
const std::string kConnected = "TOLMAR v1.5.0 - Connected";

// These are the steady values every test starts from. SetUp pokes them into the simulator, so a
// panel reply built from Cruise() matches the simulator exactly.
ApValues Cruise() {
    ApValues v;
    v.Nav1Obs = 45;
    v.Nav2Obs = 300;
    v.Heading = 90;
    v.Airspeed = 250;
    v.Altitude = 10000;
    v.VerticalSpeed = -500;
    v.ModeBitsA = 0x48;  // airspeed hold, heading lock
    v.ModeBitsB = 0x0A;  // altitude lock, master
    return v;
}

// Builds the reference frame for v with the given status byte, using the same functions the
// program uses, so tests compare whole frames.
std::string FrameText(const ApValues& v, int status) {
    return ApFrameText(BuildApFrame(v, static_cast<std::int16_t>(status)));
}

class ApCycleTest : public testing::Test {
public:
    // Program state is reset and the fake link system bound before ResetLink and OpenLink. The
    // link must open before any tick can read the simulator; rc is printed if it does not.
    void SetUp() override {
        ResetProgramState();
        SetLinkSystem(&sim);
        ResetLink();
        std::int32_t rc = 0;
        ASSERT_TRUE(OpenLink(0, rc)) << rc;
        frmMain() = MainForm{&window, &apPort, &radioPort, true};
        AppState& app = App();
        app.AppTitle = kTitle;
        app.ReadAttempts = 10;
        panel();  // the port exists
        ASSERT_TRUE(apPort.SetCommPort(kApPort));
        ASSERT_TRUE(apPort.SetPortOpen(true));
        // The simulator is filled before ClearRecords, so these pokes never appear in a test's
        // batches or Writes().
        SetSim(Cruise());
        sim.ClearRecords();
    }
    void TearDown() override {
        CloseLink();
        ResetProgramState();
    }

    FakeComDevice& panel() { return bus[kApPort]; }

    // The simulator's autopilot, in its raw encodings.
    void SetSim(const ApValues& v) {
        // Altitude and heading go through conversion functions, and the other fields are poked as
        // they are. Each mode bit becomes its own 32-bit flag of 1 or 0. For example, ModeBitsA
        // 0x48 sets 0x07DC (bit 0x40) and 0x07C8 (bit 0x08) to 1 and the other four ModeBitsA
        // flags to 0.
        sim.PokeI32(0x07D4, AltitudeRawFromFeet(v.Altitude));
        sim.PokeU16(0x07CC, HeadingRawFromDegrees(v.Heading));
        sim.PokeU16(0x07E2, static_cast<std::uint16_t>(v.Airspeed));
        sim.PokeI16(0x07F2, v.VerticalSpeed);
        sim.PokeI16(0x0C4E, v.Nav1Obs);
        sim.PokeI16(0x0C5E, v.Nav2Obs);
        sim.PokeU32(0x07C8, (v.ModeBitsA & 0x08) ? 1 : 0);
        sim.PokeU32(0x07C4, (v.ModeBitsA & 0x04) ? 1 : 0);
        sim.PokeU32(0x0800, (v.ModeBitsA & 0x20) ? 1 : 0);
        sim.PokeU32(0x0804, (v.ModeBitsA & 0x10) ? 1 : 0);
        sim.PokeU32(0x07DC, (v.ModeBitsA & 0x40) ? 1 : 0);
        sim.PokeU32(0x080C, (v.ModeBitsA & 0x80) ? 1 : 0);
        sim.PokeU32(0x07D0, (v.ModeBitsB & 0x08) ? 1 : 0);
        sim.PokeU32(0x07EC, (v.ModeBitsB & 0x04) ? 1 : 0);
        sim.PokeU32(0x07BC, (v.ModeBitsB & 0x02) ? 1 : 0);
        sim.PokeU32(0x2EE0, (v.ModeBitsB & 0x01) ? 1 : 0);
    }

    // The panel answers every frame it receives with `reply` (empty: it stays silent).
    void PanelAnswers(const std::string& reply) {
        // The reply is appended to the program's input each time the program writes a frame. An
        // empty reply therefore adds nothing.
        panel().onWrite = [reply](FakeComDevice& d, const std::string&) { d.toProgram += reply; };
    }

    // Runs one tick and returns the frame it sent ("" when none).
    std::string Tick() {
        // Returns only the bytes written during this one dispatch, because fromProgram keeps
        // everything sent to the device so far.
        const std::size_t before = panel().fromProgram.size();
        DispatchUiEvent(UiEvent::Timer1Tick);
        return panel().fromProgram.substr(before);
    }

    std::uint32_t Lamp() const { return window.BackColor(Control::pbAP); }

    // bus is declared before the two ports because members are built in declaration order and each
    // port takes the bus in its initializer.
    FakeLinkSystem sim;
    NullWindow window;
    FakeComBus bus;
    FakeSerialPort apPort{bus};
    FakeSerialPort radioPort{bus};
};

// Kind 1 marks a read; writes are kind 2 further down. All sixteen reads travel in one batch in
// this order, as 4-byte flags and altitude and 2-byte heading, airspeed, vertical speed and
// courses.
TEST_F(ApCycleTest, ReadsTheSixteenOffsetsInOrderInOneBatch) {
    PanelAnswers(FrameText(Cruise(), 0));
    Tick();
    ASSERT_EQ(sim.batches.size(), 1u);
    const std::int32_t expected[16][2] = {{0x07D0, 4}, {0x07D4, 4}, {0x0800, 4}, {0x0804, 4},
                                          {0x07C8, 4}, {0x07CC, 2}, {0x07DC, 4}, {0x07E2, 2},
                                          {0x2EE0, 4}, {0x07BC, 4}, {0x07C4, 4}, {0x080C, 4},
                                          {0x07EC, 4}, {0x07F2, 2}, {0x0C4E, 2}, {0x0C5E, 2}};
    const std::vector<FakeLinkRecord>& batch = sim.batches[0];
    ASSERT_EQ(batch.size(), 16u);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(batch[i].kind, 1) << i;
        EXPECT_EQ(batch[i].offset, expected[i][0]) << i;
        EXPECT_EQ(batch[i].size, expected[i][1]) << i;
    }
    EXPECT_EQ(window.Caption(), kConnected);
    // The text lists Nav1Obs, Heading and Altitude, then Nav2Obs, Airspeed and VerticalSpeed, then
    // ModeBitsB and ModeBitsA in binary: 0x0A is 00001010 and 0x48 is 01001000.
    EXPECT_EQ(window.Text(Control::txtDebug),
              "45  90  10000\r\n300  250  -500\r\n00001010  01001000");
}

TEST_F(ApCycleTest, SimulatorValuesReachThePanelByteExact) {
    sim.PokeU16(0x07CC, 65446);  // 360 degrees
    sim.PokeI32(0x07D4, AltitudeRawFromFeet(35000));
    sim.PokeU32(0x080C, 2);  // not exactly 1: bit 0x80 stays clear
    App().ApStartDelay = 1;
    const std::string sent = Tick();
    // The frame starts with six little-endian 16-bit fields: Nav1Obs 45 (2D 00), Nav2Obs 300 (2C
    // 01), heading 360 (68 01), airspeed 250 (FA 00), altitude 35000 (0x88B8) and vertical speed
    // -500 (0xFE0C). It ends with ModeBitsA 0x48, ModeBitsB 0x0A, status 0xFF and a closing 0.
    const std::string expected("\x2D\x00\x2C\x01\x68\x01\xFA\x00\xB8\x88\x0C\xFE\x48\x0A\xFF\x00",
                               16);
    EXPECT_EQ(sent, expected);
}

TEST_F(ApCycleTest, AFailedReadBatchSendsNothingAndKeepsTheState) {
    App().ApStartDelay = 3;
    window.SetBackColor(Control::pbAP, kLampGreen);
    window.SetCaption(kConnected);
    sim.failNextSends = 11;  // the first send and all its retries
    EXPECT_EQ(Tick(), "");
    // A failed read batch takes " - Connected" off the caption and sends no frame. It leaves the
    // countdown, the lamp and ApTxStatus untouched.
    EXPECT_EQ(window.Caption(), kTitle);
    EXPECT_EQ(App().ApStartDelay, 3);
    EXPECT_EQ(Lamp(), kLampGreen);
    EXPECT_EQ(ApCycle().ApTxStatus, 0);
    // The next good batch brings " - Connected" back.
    PanelAnswers(FrameText(Cruise(), 0));
    EXPECT_EQ(Tick().size(), 16u);
    EXPECT_EQ(window.Caption(), kConnected);
}

TEST_F(ApCycleTest, StartCountdownRebuildsFramesThenResendsWithStatusZero) {
    App().ApStartDelay = 5;
    ApCycle().ApLastValues = Cruise();  // nothing to report
    PanelAnswers(FrameText(Cruise(), 0));
    ApValues sim1 = Cruise();
    // Each countdown tick rebuilds from the simulator, even for a 1 degree move.
    for (int tick = 1; tick <= 5; ++tick) {
        // The heading alternates 91, 90, 91, 90, 91. Each countdown tick still rebuilds from that
        // 1 degree change, sends it with status 0 and lowers ApStartDelay by one.
        sim1.Heading = static_cast<std::int16_t>(90 + tick % 2);
        SetSim(sim1);
        EXPECT_EQ(Tick(), FrameText(sim1, 0)) << "tick " << tick;
        EXPECT_EQ(App().ApStartDelay, 5 - tick);
    }
    // Countdown over, last sent heading 91: a 1 degree move resends the old frame.
    const std::string last = FrameText(sim1, 0);
    sim1.Heading = 90;
    SetSim(sim1);
    EXPECT_EQ(Tick(), last);
    EXPECT_EQ(Lamp(), kLampGreen);
    EXPECT_EQ(ApCycle().ApTxStatus, 0);
    // 2 degrees away from the agreed 91 rebuilds with 255.
    sim1.Heading = 93;
    SetSim(sim1);
    // 93 is 2 degrees from 91, which counts as a change, so the frame is rebuilt with status 255.
    // ApStartDelay stays at 0 and does not go below it.
    EXPECT_EQ(Tick(), FrameText(sim1, 255));
    EXPECT_EQ(App().ApStartDelay, 0);
}

// Each row is one tick: the panel's reply, the status byte sent at index 14 (index 15 is always
// 0), the lamp, and ApTxStatus afterwards. The frame goes out before the reply arrives, so a reply
// shows up in the next row. For example, the panel's 255 in row 5 gives status 100, which row 6
// sends.
TEST_F(ApCycleTest, HandshakeOverSeveralTicks) {
    ApValues onPanel = Cruise();
    onPanel.Heading = 120;
    const struct {
        const char* what;
        std::string reply;  // the panel's answer to this tick's frame
        int statusSent;     // byte 15 of the frame this tick sends
        std::uint32_t lamp;
        int statusAfter;
    } ticks[] = {
        {"simulator changed, panel silent", "", 255, kLampRed, 255},
        {"still silent: 255 again", "", 255, kLampRed, 255},
        {"panel answers steady", FrameText(Cruise(), 0), 255, kLampGreen, 0},
        {"steady", FrameText(Cruise(), 0), 0, kLampGreen, 0},
        {"operator turns the heading", FrameText(onPanel, 255), 0, kLampYellow, 100},
        {"change taken over: 100 once", FrameText(onPanel, 0), 100, kLampGreen, 0},
        {"back to 0", FrameText(onPanel, 0), 0, kLampGreen, 0},
    };
    for (const auto& t : ticks) {
        PanelAnswers(t.reply);
        const std::string sent = Tick();
        ASSERT_EQ(sent.size(), 16u) << t.what;
        EXPECT_EQ(static_cast<std::uint8_t>(sent[14]), t.statusSent) << t.what;
        EXPECT_EQ(sent[15], '\0') << t.what;
        EXPECT_EQ(Lamp(), t.lamp) << t.what;
        EXPECT_EQ(ApCycle().ApTxStatus, t.statusAfter) << t.what;
    }
    // The turned heading reached the simulator, and the frame with 100 carried it back.
    EXPECT_EQ(sim.PeekU16(0x07CC), HeadingRawFromDegrees(120));
    EXPECT_EQ(ApCycle().ApLastValues, onPanel);
}

// A 15-byte reply leaves ApRxBytes empty and turns the lamp red. For 20 bytes (junk plus frame)
// and 32 bytes (older frame plus current), ApRxBytes equals the current frame, so the last 16
// bytes received are the ones kept.
TEST_F(ApCycleTest, RepliesOfDifferentLengths) {
    ApCycle().ApLastValues = Cruise();
    ApValues older = Cruise();
    older.Heading = 10;
    const std::string frame = FrameText(Cruise(), 0);
    const struct {
        std::string reply;
        std::uint32_t lamp;
    } cases[] = {
        {frame.substr(0, 15), kLampRed},
        {frame, kLampGreen},
        {std::string("\x01\x02\x03\x04", 4) + frame, kLampGreen},
        {FrameText(older, 0) + frame, kLampGreen},
    };
    for (const auto& c : cases) {
        // Resetting both values for each case keeps one case's result from carrying into the next.
        ApCycle().ApRxBytes = ApFrame{};
        window.SetBackColor(Control::pbAP, 0);
        PanelAnswers(c.reply);
        Tick();
        EXPECT_EQ(Lamp(), c.lamp) << c.reply.size() << " characters";
        const ApFrame expected = c.lamp == kLampRed ? ApFrame{} : BuildApFrame(Cruise(), 0);
        EXPECT_EQ(ApCycle().ApRxBytes, expected) << c.reply.size() << " characters";
    }
}

TEST_F(ApCycleTest, PanelChangeDuringCountdownIsShownButNotWritten) {
    App().ApStartDelay = 5;
    ApCycle().ApLastValues = Cruise();
    ApValues onPanel = Cruise();
    onPanel.Altitude = 12000;
    PanelAnswers(FrameText(onPanel, 255));
    Tick();
    EXPECT_EQ(Lamp(), kLampYellow);
    EXPECT_EQ(window.Text(Control::txtDebug2),
              "45  90  12000\r\n300  250  -500\r\n00001010  01001000");
    // No write batch reaches the simulator while ApStartDelay is still counting, even though the
    // panel's 12000 ft is shown.
    EXPECT_TRUE(sim.Writes().empty());
    EXPECT_EQ(ApCycle().ApTxStatus, 100);
    // The next tick answers with 100 and the simulator's values.
    PanelAnswers(FrameText(Cruise(), 0));
    EXPECT_EQ(Tick(), FrameText(Cruise(), 100));
    EXPECT_EQ(ApCycle().ApTxStatus, 0);
}

// Only the heading differs from ApLastValues, so group 4 goes out alone as six writes in the
// simulator's raw encodings.
TEST_F(ApCycleTest, HeadingTurnedOnThePanelWritesGroupFour) {
    ApCycle().ApLastValues = Cruise();
    ApValues onPanel = Cruise();
    onPanel.Heading = 91;
    PanelAnswers(FrameText(onPanel, 255));
    // Setting the caption to "x" first lets the expected kConnected prove that this tick wrote it.
    window.SetCaption("x");
    Tick();
    const std::vector<FakeLinkRecord> writes = sim.Writes();
    ASSERT_EQ(sim.batches.size(), 2u);  // the reads, then group 4 on its own
    ASSERT_EQ(writes.size(), 6u);
    // Group 4 writes altitude, heading, airspeed, vertical speed and both courses in this order.
    // The 2-byte values are little-endian, so FA 00 is 250 and 0C FE is -500.
    const std::pair<std::int32_t, std::vector<std::uint8_t>> expected[] = {
        {0x07D4, {0xFD, 0x26, 0xE8, 0x0B}},  // 199763709
        {0x07CC, {0xB6, 0x40}},              // 16566
        {0x07E2, {0xFA, 0x00}},
        {0x07F2, {0x0C, 0xFE}},
        {0x0C4E, {0x2D, 0x00}},
        {0x0C5E, {0x2C, 0x01}}};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(writes[i].offset, expected[i].first) << i;
        EXPECT_EQ(writes[i].bytes, expected[i].second) << i;
    }
    EXPECT_EQ(window.Caption(), kConnected);
    EXPECT_EQ(ApCycle().ApLastValues, onPanel);
}

// Clearing 0x40 changes one ModeBitsA flag. Groups 1 and 2 each go out as their own batch after
// the reads, and group 4 stays unsent because no value field changed.
TEST_F(ApCycleTest, ClearedAirspeedHoldWritesGroupsOneAndTwoOnly) {
    ApCycle().ApLastValues = Cruise();
    ApValues onPanel = Cruise();
    onPanel.ModeBitsA = 0x08;  // 0x40 cleared
    PanelAnswers(FrameText(onPanel, 255));
    Tick();
    ASSERT_EQ(sim.batches.size(), 3u);
    // Every write in these groups is a 4-byte flag, reassembled little-endian, so 01 00 00 00
    // reads as 1.
    auto records = [](const std::vector<FakeLinkRecord>& batch) {
        std::vector<std::pair<std::int32_t, std::uint32_t>> out;
        for (const FakeLinkRecord& r : batch) {
            EXPECT_EQ(r.kind, 2);
            EXPECT_EQ(r.size, 4);
            out.push_back({r.offset, r.bytes[0] | r.bytes[1] << 8 | r.bytes[2] << 16 |
                                         static_cast<std::uint32_t>(r.bytes[3]) << 24});
        }
        return out;
    };
    using R = std::vector<std::pair<std::int32_t, std::uint32_t>>;
    // Group 1 writes every flag it holds, changed or not: 0x07C8 is written as 1 from bit 0x08.
    // Group 1 also writes 0x07FC and group 2 writes 0x07E4, and the read batch covers neither
    // offset.
    EXPECT_EQ(records(sim.batches[1]),
              (R{{0x07C8, 1}, {0x07C4, 0}, {0x0800, 0}, {0x07FC, 0}, {0x0804, 0}}));
    EXPECT_EQ(records(sim.batches[2]), (R{{0x07DC, 0}, {0x07E4, 0}}));
}

TEST_F(ApCycleTest, AFailedWriteGroupStopsTheWriteBack) {
    ApCycle().ApLastValues = Cruise();
    ApValues onPanel = Cruise();
    onPanel.ModeBitsA = 0x0C;  // NAV1 lock on, airspeed hold off
    onPanel.ModeBitsB = 0x08;
    onPanel.Heading = 200;
    PanelAnswers(FrameText(onPanel, 255));
    // The reads and group 1 go through; group 2's batch finds the simulator gone.
    sim.onBatch = [this](const std::vector<FakeLinkRecord>& batch) {
        if (batch.front().kind == 2) sim.failNextSends = 11;
    };
    window.SetCaption("x");
    Tick();
    ASSERT_EQ(sim.batches.size(), 2u);
    EXPECT_EQ(sim.batches[1].front().offset, 0x07C8);
    EXPECT_EQ(window.Caption(), kConnected);  // after group 1
    // The panel's ModeBitsB 0x08 has 0x02 clear, so a written group 3 would have set 0x07BC to 0.
    // It stays at Cruise's 1.
    EXPECT_EQ(sim.PeekU32(0x07BC), 1u);       // group 3 not written
    // ApLastValues keeps Cruise even though group 1 already reached the simulator.
    EXPECT_EQ(ApCycle().ApLastValues, Cruise());
    EXPECT_EQ(ApCycle().ApTxStatus, 100);

    // Group 1 reached the simulator, so the next tick finds a difference and sends 255.
    sim.onBatch = nullptr;
    PanelAnswers(FrameText(onPanel, 0));
    const std::string sent = Tick();
    ASSERT_EQ(sent.size(), 16u);
    // Group 1 set 0x07C4 from the panel's bit 0x04, so the simulator no longer matches
    // ApLastValues and the frame carries 255.
    EXPECT_EQ(static_cast<std::uint8_t>(sent[14]), 255);
}

// Each case puts one field outside what the frame can carry. The read batch succeeds, but no frame
// goes out, the lamp turns red, and ApStartDelay and ApLastValues stay as they were.
TEST_F(ApCycleTest, SimulatorValuesTheFrameCannotCarryAreNotSent) {
    const struct {
        const char* what;
        std::int32_t offset;
        int size;
        std::int32_t raw;
    } cases[] = {
        {"altitude above 65535 ft", 0x07D4, 4, AltitudeRawFromFeet(70000)},
        {"altitude below 0", 0x07D4, 4, -100000},
        {"airspeed above 32767", 0x07E2, 2, 40000},
        {"negative NAV1 course", 0x0C4E, 2, -1},
        {"negative NAV2 course", 0x0C5E, 2, -90},
    };
    for (const auto& c : cases) {
        SetSim(Cruise());
        // 2-byte fields keep only the low 16 bits, so -1 is stored as 0xFFFF and -90 as 0xFFA6.
        if (c.size == 4)
            sim.PokeI32(c.offset, c.raw);
        else
            sim.PokeU16(c.offset, static_cast<std::uint16_t>(c.raw));
        // Every case starts from the same countdown, status, last values and lamp, so its result
        // does not depend on the case before it.
        App().ApStartDelay = 2;
        ApCycle().ApTxStatus = 0;
        ApCycle().ApLastValues = Cruise();
        window.SetBackColor(Control::pbAP, kLampGreen);
        PanelAnswers(FrameText(Cruise(), 0));
        EXPECT_EQ(Tick(), "") << c.what;
        EXPECT_EQ(Lamp(), kLampRed) << c.what;
        EXPECT_EQ(window.Caption(), kConnected) << c.what;
        EXPECT_EQ(App().ApStartDelay, 2) << c.what;
        EXPECT_EQ(ApCycle().ApLastValues, Cruise()) << c.what;
    }
    // Back in range, the panel is served again.
    SetSim(Cruise());
    PanelAnswers(FrameText(Cruise(), 0));
    EXPECT_EQ(Tick(), FrameText(Cruise(), 0));
    EXPECT_EQ(Lamp(), kLampGreen);
}

// Bytes 1, 3, 5 and 7 are the high bytes of Nav1Obs, Nav2Obs, heading and airspeed. A 0x80 there
// makes the frame one the tick must not take: the lamp turns red, ApTxStatus stays 0, ApRxBytes
// stays empty and nothing is written.
TEST_F(ApCycleTest, APanelFrameWithAnUndecodableFieldIsNotTaken) {
    ApCycle().ApLastValues = Cruise();
    for (int highByte : {1, 3, 5, 7}) {
        std::string reply = FrameText(Cruise(), 255);
        reply[highByte] = static_cast<char>(0x80);
        PanelAnswers(reply);
        ApCycle().ApTxStatus = 0;
        Tick();
        EXPECT_EQ(Lamp(), kLampRed) << "byte " << highByte + 1;
        EXPECT_EQ(ApCycle().ApTxStatus, 0) << "byte " << highByte + 1;
        EXPECT_EQ(ApCycle().ApRxBytes, ApFrame{}) << "byte " << highByte + 1;
        EXPECT_TRUE(sim.Writes().empty()) << "byte " << highByte + 1;
    }
}

// DisConnect in pass 3 ends the tick after three passes with the lamp left green. Unplugging lets
// all ten passes run and turns the lamp red. Failing reads end the tick after five passes. In none
// of these cases is the panel's frame taken.
TEST_F(ApCycleTest, PortClosedOrFailingDuringTheTick) {
    ApCycle().ApLastValues = Cruise();
    ApValues onPanel = Cruise();
    onPanel.Heading = 200;
    const std::string reply = FrameText(onPanel, 255);
    // The panel's change comes in two halves: one at once, one in the fifth pass. The fault
    // happens in the third.
    const struct {
        const char* what;
        std::function<void(ApCycleTest&)> fault;
        int yields;  // passes made before the tick ended
        std::uint32_t lamp;
    } cases[] = {
        {"DisConnect taken inside a yield",
         [](ApCycleTest&) { DispatchUiEvent(UiEvent::DisconnectClick); }, 3, kLampGreen},
        {"adapter unplugged", [](ApCycleTest& t) { t.apPort.Unplug(); }, 10, kLampRed},
        {"reads fail", [](ApCycleTest& t) { t.panel().failInput = true; }, 5, kLampRed},
    };
    for (const auto& c : cases) {
        // The previous case may have unplugged the device, so the bus is emptied and panel()
        // builds a fresh device before the port is reopened.
        bus.devices.clear();
        panel();
        apPort.SetPortOpen(false);
        ASSERT_TRUE(apPort.SetPortOpen(true));
        PanelAnswers(reply.substr(0, 8));
        window.SetBackColor(Control::pbAP, kLampGreen);
        // n counts the passes. The find keeps the second half from being delivered to a device the
        // fault removed.
        window.onYield = [this, &c, &reply](int n) {
            if (n == 3) c.fault(*this);
            auto device = bus.devices.find(kApPort);
            if (n == 5 && device != bus.devices.end()) device->second.toProgram += reply.substr(8);
        };
        window.yields = 0;
        sim.ClearRecords();
        Tick();
        window.onYield = nullptr;
        EXPECT_EQ(window.yields, c.yields) << c.what;
        EXPECT_EQ(Lamp(), c.lamp) << c.what;
        EXPECT_TRUE(sim.Writes().empty()) << c.what;
        EXPECT_EQ(ApCycle().ApRxBytes, ApFrame{}) << c.what;
        EXPECT_EQ(ApCycle().ApTxStatus, 0) << c.what;
    }
    // Failing reads drop the link: closed, and the panel no longer reads as connected.
    EXPECT_FALSE(apPort.PortOpen());
    EXPECT_EQ(window.Text(Control::txtStatus), " ");
}

// A frame that cannot be written ends the tick before any gathering. There are no yields, the lamp
// turns red, and the countdown and status are kept. The port is closed, Timer1 stopped and
// txtStatus blanked.
TEST_F(ApCycleTest, AFrameThatCannotBeSentDropsTheLinkAndKeepsTheState) {
    ApCycle().ApLastValues = Cruise();
    App().ApStartDelay = 2;
    ApCycle().ApTxStatus = 100;
    window.SetText(Control::txtStatus, "COM 3");
    window.SetTimerEnabled(Timer::Timer1, true);
    panel().failOutput = true;
    PanelAnswers(FrameText(Cruise(), 0));
    EXPECT_EQ(Tick(), "");
    EXPECT_EQ(Lamp(), kLampRed);
    EXPECT_EQ(App().ApStartDelay, 2);
    EXPECT_EQ(ApCycle().ApTxStatus, 100);
    EXPECT_EQ(window.yields, 0);  // no gathering either
    // The link reads as not connected, so that "Connect" looks for the panel again.
    EXPECT_FALSE(apPort.PortOpen());
    EXPECT_FALSE(window.TimerEnabled(Timer::Timer1));
    EXPECT_EQ(window.Text(Control::txtStatus), " ");

    // A port found closed when the frame is due: nothing is sent and nothing read.
    panel().failOutput = false;
    apPort.SetPortOpen(false);
    window.SetBackColor(Control::pbAP, kLampGreen);
    // With the port closed before the tick, nothing is sent or read and the lamp keeps its colour.
    // The pending 100 waits for the next frame that goes out.
    EXPECT_EQ(Tick(), "");
    EXPECT_EQ(Lamp(), kLampGreen);
    EXPECT_EQ(ApCycle().ApTxStatus, 100);

    // Once it goes out, the 100 is sent.
    ASSERT_TRUE(apPort.SetPortOpen(true));
    EXPECT_EQ(Tick(), FrameText(Cruise(), 100));
}

// A Timer1 tick delivered inside a running tick's yields is dropped, not queued. There are ten
// nested deliveries, yet only one frame and one read batch, and afterwards the next tick adds
// exactly one batch.
TEST_F(ApCycleTest, ATickNeverStartsInsideAnEarlierTicksYields) {
    PanelAnswers(FrameText(Cruise(), 0));
    int nestedDelivered = 0;
    window.onYield = [&](int) {
        ++nestedDelivered;
        DispatchUiEvent(UiEvent::Timer1Tick);  // as a toolkit may deliver the timer again
    };
    const std::string sent = Tick();
    EXPECT_EQ(nestedDelivered, 10);
    EXPECT_EQ(sent.size(), 16u);  // one frame: no nested tick ran
    EXPECT_EQ(sim.batches.size(), 1u);
    // Once the tick has ended, the next one runs.
    window.onYield = nullptr;
    EXPECT_EQ(Tick().size(), 16u);
    EXPECT_EQ(sim.batches.size(), 2u);
}

}  // namespace
}  // namespace tolmar
