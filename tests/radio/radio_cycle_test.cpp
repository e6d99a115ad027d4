#include "panels/radio/radio_cycle.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "app/app_state.h"
#include "app/events.h"
#include "platform/null/fake_link_system.h"
#include "platform/null/fake_serial_port.h"
#include "platform/null/null_window.h"
#include "simlink/simlink.h"

namespace tolmar {
namespace {

constexpr int kRadioPort = 5;
const char* const kTitle = "TOLMAR v1.5.0";
const std::string kConnected = std::string(kTitle) + " - Connected";

// NAV1 113.45, NAV2 110.05, ADF1 234, ADF2 345, QNH 1013: the simulator's and the panel's view.
const RadioSimValues kSim{0x1345, 0x1005, 0x0234, 0x0345, 16208};
const RadioPanelValues kPanel{113, 45, 110, 5, 234, 345, 1013};

RadioFrame Frame(const RadioPanelValues& values, std::int16_t status) {
    RadioFrame frame{};
    EXPECT_TRUE(BuildRadioFrame(values, status, frame));
    return frame;
}

std::string Text(const RadioFrame& frame) {
    return RadioFrameText(frame);
}

// The program after "Connect" found the radio panel on COM5: the link open to the fake
// simulator, the port open, Timer2 enabled and the start delay set.
struct RadioRig {
    RadioRig() {
        ResetProgramState();
        bus[kRadioPort];
        frmMain() = MainForm{&window, &apPort, &radioPort, true};
        AppState& app = App();
        app.AppTitle = kTitle;
        app.ReadAttempts = 10;
        SetLinkSystem(&sim);
        ResetLink();
        std::int32_t result = 0;
        EXPECT_TRUE(OpenLink(0, result));
        sim.ClearRecords();

        SimHolds(kSim);
        radioPort.SetCommPort(kRadioPort);
        radioPort.SetPortOpen(true);
        window.SetTimerEnabled(Timer::Timer2, true);
        app.RadioStartDelay = 5;
    }

    ~RadioRig() {
        CloseLink();
        SetLinkSystem(nullptr);
    }

    // A cycle that has run its countdown and agrees with the simulator: frames go out as last
    // built with status 0.
    void Settle() {
        for (int i = 0; i < 6; ++i) {
            PanelSends(Text(Frame(kPanel, 0)));
            Tick();
        }
        EXPECT_EQ(App().RadioStartDelay, 0);
        EXPECT_EQ(RadioCycle().RadioTxStatus, 0);
        Forget();
    }

    void Tick() { DispatchUiEvent(UiEvent::Timer2Tick); }
    void PanelSends(const std::string& bytes) { bus[kRadioPort].toProgram += bytes; }
    // Starts a fresh record: batches, bytes written and the count of read passes (so a hook's
    // pass number counts from the next tick).
    void Forget() {
        window.yields = 0;
        sim.ClearRecords();
        bus[kRadioPort].fromProgram.clear();
    }

    void SimHolds(const RadioSimValues& values) {
        RadioSimValues v = values;
        for (std::size_t i = 0; i < kRadioOffsets.size(); ++i) {
            sim.PokeI16(static_cast<std::uint32_t>(kRadioOffsets[i]), RadioSimField(v, i));
        }
    }
    RadioSimValues SimNow() const {
        RadioSimValues v;
        for (std::size_t i = 0; i < kRadioOffsets.size(); ++i) {
            RadioSimField(v, i) = sim.PeekI16(static_cast<std::uint32_t>(kRadioOffsets[i]));
        }
        return v;
    }

    // The frames the program wrote to the panel since the last Forget.
    std::vector<RadioFrame> Sent() const {
        const std::string& out = bus.devices.at(kRadioPort).fromProgram;
        EXPECT_EQ(out.size() % kRadioFrameLength, 0u);
        std::vector<RadioFrame> frames;
        for (std::size_t at = 0; at + kRadioFrameLength <= out.size(); at += kRadioFrameLength) {
            RadioFrame f{};
            EXPECT_TRUE(TakeRadioFrame(out.substr(at, kRadioFrameLength), f));
            frames.push_back(f);
        }
        return frames;
    }

    // The five writes of the radio, one batch, in offset order; empty when nothing was written.
    std::vector<RadioSimValues> WriteBatches() const {
        std::vector<RadioSimValues> result;
        for (const std::vector<FakeLinkRecord>& batch : sim.batches) {
            if (batch.empty() || batch.front().kind != 2) continue;
            EXPECT_EQ(batch.size(), kRadioOffsets.size());
            RadioSimValues v;
            for (std::size_t i = 0; i < batch.size() && i < kRadioOffsets.size(); ++i) {
                EXPECT_EQ(batch[i].kind, 2);
                EXPECT_EQ(batch[i].offset, kRadioOffsets[i]);
                EXPECT_EQ(batch[i].size, 2);
                RadioSimField(v, i) =
                    static_cast<std::int16_t>(batch[i].bytes.at(0) | (batch[i].bytes.at(1) << 8));
            }
            result.push_back(v);
        }
        return result;
    }

    std::uint32_t Lamp() const { return window.BackColor(Control::pbRA); }

    FakeLinkSystem sim;
    NullWindow window;
    FakeComBus bus;
    FakeSerialPort apPort{bus};
    FakeSerialPort radioPort{bus};
};

TEST(RadioCycle, ReadsTheFiveValuesInOneBatch) {
    RadioRig t;
    t.Tick();
    ASSERT_EQ(t.sim.batches.size(), 1u);
    const std::vector<FakeLinkRecord>& batch = t.sim.batches[0];
    ASSERT_EQ(batch.size(), kRadioOffsets.size());
    for (std::size_t i = 0; i < batch.size(); ++i) {
        EXPECT_EQ(batch[i].kind, 1);
        EXPECT_EQ(batch[i].offset, kRadioOffsets[i]);
        EXPECT_EQ(batch[i].size, 2);
    }
    EXPECT_EQ(t.window.Caption(), kConnected);
}

// From identification to the steady state: the countdown rebuilds five frames, the first with
// 255 because the cycle starts from zero values; a frame from the panel ends the 255.
TEST(RadioCycle, CountdownThenSteadyState) {
    RadioRig t;
    struct Step {
        bool panelAnswers;
        std::uint8_t statusSent;
        std::uint32_t lamp;
        int delayAfter;
    };
    const Step steps[] = {
        {false, 255, kLampRed, 4}, {true, 255, kLampGreen, 3}, {true, 0, kLampGreen, 2},
        {false, 0, kLampRed, 1},   {true, 0, kLampGreen, 0},   {true, 0, kLampGreen, 0},
        {false, 0, kLampRed, 0},
    };
    int tick = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(++tick);
        t.Forget();
        const int refreshesBefore = t.window.refreshes;
        t.window.SetText(Control::txtDebug3, "");
        if (s.panelAnswers) t.PanelSends(Text(Frame(kPanel, 0)));
        t.Tick();
        ASSERT_EQ(t.Sent().size(), 1u);
        EXPECT_EQ(t.Sent()[0], Frame(kPanel, s.statusSent));
        EXPECT_EQ(t.Lamp(), s.lamp);
        EXPECT_EQ(App().RadioStartDelay, s.delayAfter);
        EXPECT_FALSE(RadioValuesDiffer(RadioCycle().RadioLastValues, kSim));
        EXPECT_TRUE(t.WriteBatches().empty());
        // A rebuild shows what went out; the steady state converts and shows nothing.
        const bool rebuilt = tick <= 5;
        EXPECT_EQ(t.window.Text(Control::txtDebug3),
                  rebuilt ? "113.45  234  345\r\n110.5  1013" : "");
        EXPECT_EQ(t.window.refreshes - refreshesBefore, rebuilt ? 1 : 0);
    }
}

TEST(RadioCycle, SimulatorChangeRepeats255UntilThePanelAnswers) {
    RadioRig t;
    t.Settle();
    RadioSimValues changed = kSim;
    changed.Nav2Bcd = 0x0850;  // 108.50
    t.SimHolds(changed);
    RadioPanelValues shown = kPanel;
    shown.Nav2Mhz = 108;
    shown.Nav2Hundredths = 50;

    t.Tick();                            // silent panel
    t.PanelSends(std::string(13, 'x'));  // a short burst is no frame
    t.Tick();
    EXPECT_EQ(t.Lamp(), kLampRed);
    EXPECT_EQ(RadioCycle().RadioTxStatus, 255);
    t.PanelSends(Text(Frame(kPanel, 0)));
    t.Tick();  // still 255 going out, then the panel's frame ends it
    t.Tick();
    const std::vector<RadioFrame> sent = t.Sent();
    ASSERT_EQ(sent.size(), 4u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(sent[i], Frame(shown, 255)) << i;
    EXPECT_EQ(sent[3], Frame(shown, 0));
    EXPECT_TRUE(t.WriteBatches().empty());
}

// The newest frame of a tick's input is the one taken: two frames and a stray byte before them.
TEST(RadioCycle, TakesTheLastFrameOfTheInput) {
    RadioRig t;
    t.Settle();
    RadioPanelValues tuned = kPanel;
    tuned.Nav1Mhz = 117;
    tuned.Nav1Hundredths = 95;
    t.PanelSends("\x7F" + Text(Frame(kPanel, 0)) + "\x01" + Text(Frame(tuned, 255)));
    t.Tick();
    EXPECT_EQ(t.Lamp(), kLampYellow);
    EXPECT_EQ(RadioCycle().RadioRxBytes, Frame(tuned, 255));
    ASSERT_EQ(t.WriteBatches().size(), 1u);
    EXPECT_EQ(t.WriteBatches()[0].Nav1Bcd, 0x1795);
}

// A change on the panel: all five values go out in one batch, then one frame with 100 carries
// the simulator's values after the write-back, then 0 again.
TEST(RadioCycle, PanelChangeIsWrittenAndAcknowledged) {
    RadioRig t;
    t.Settle();
    RadioPanelValues tuned = kPanel;
    tuned.Nav1Mhz = 114;
    tuned.Nav1Hundredths = 50;
    t.window.SetCaption(kTitle);  // the write-back sets the caption again
    t.window.onYield = [&](int pass) {
        if (pass == 10) t.window.SetCaption("elsewhere");
    };
    t.PanelSends(Text(Frame(tuned, 255)));
    t.Tick();
    t.window.onYield = nullptr;
    EXPECT_EQ(t.Lamp(), kLampYellow);
    EXPECT_EQ(t.window.Text(Control::txtDebug4), "114.50  234  345\r\n110.5  1013");
    EXPECT_EQ(t.window.Caption(), kConnected);
    RadioSimValues expected = kSim;
    expected.Nav1Bcd = 0x1450;
    ASSERT_EQ(t.WriteBatches().size(), 1u);
    EXPECT_FALSE(RadioValuesDiffer(t.WriteBatches()[0], expected));
    EXPECT_FALSE(RadioValuesDiffer(t.SimNow(), expected));
    EXPECT_FALSE(RadioValuesDiffer(RadioCycle().RadioLastValues, expected));

    t.PanelSends(Text(Frame(tuned, 0)));
    t.Tick();
    t.PanelSends(Text(Frame(tuned, 0)));
    t.Tick();
    const std::vector<RadioFrame> sent = t.Sent();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[1], Frame(tuned, 100));
    EXPECT_EQ(sent[2], Frame(tuned, 0));
    EXPECT_EQ(t.WriteBatches().size(), 1u);
}

// A change whose altimeter the panel can only show rounded: writing it back puts the rounded
// value into the simulator, together with the four values the panel did not touch.
TEST(RadioCycle, RoundedAltimeterIsWrittenWithTheOtherFour) {
    RadioRig t;
    RadioSimValues quarter = kSim;
    quarter.AltimeterX16 = 16212;  // 1013.25 hPa, shown as 1013
    t.SimHolds(quarter);
    for (int i = 0; i < 6; ++i) {
        t.PanelSends(Text(Frame(kPanel, 0)));
        t.Tick();
    }
    EXPECT_EQ(t.Sent().back(), Frame(kPanel, 0));
    EXPECT_TRUE(t.WriteBatches().empty());

    t.PanelSends(Text(Frame(kPanel, 255)));
    t.Tick();
    ASSERT_EQ(t.WriteBatches().size(), 1u);
    EXPECT_FALSE(RadioValuesDiffer(t.WriteBatches()[0], kSim));
    EXPECT_EQ(t.sim.PeekI16(0x0330), 16208);
}

// Panel changes that are taken (yellow, 100 next) but write nothing. In every case the next
// frame carries 100 and the simulator's values, which puts the panel back.
TEST(RadioCycle, PanelChangesThatWriteNothing) {
    struct Case {
        const char* what;
        std::function<void(RadioRig&, std::string&)> arrange;
        const char* debug4;  // what txtDebug4 shows; null: left as it was
    };
    const Case cases[] = {
        {"every value equal", [](RadioRig&, std::string&) {}, "113.45  234  345\r\n110.5  1013"},
        {"during the countdown",
         [](RadioRig&, std::string& frame) {
             App().RadioStartDelay = 3;
             frame[1] = 118;
         },
         "118.45  234  345\r\n110.5  1013"},
        {"NAV1 99 MHz", [](RadioRig&, std::string& frame) { frame[1] = 99; },
         "99.45  234  345\r\n110.5  1013"},
        {"NAV2 180 MHz", [](RadioRig&, std::string& frame) { frame[3] = char(180); },
         "113.45  234  345\r\n180.5  1013"},
        {"QNH 2048", [](RadioRig&, std::string& frame) { frame[8] = 0, frame[9] = 8; },
         "113.45  234  345\r\n110.5  2048"},
        {"ADF2 high byte 128",
         [](RadioRig&, std::string& frame) { frame[7] = static_cast<char>(128); }, nullptr},
        {"write batch fails",
         [](RadioRig& t, std::string& frame) {
             frame[1] = 118;
             // The link stops answering after the reads (one send and its ten retries).
             t.window.onYield = [&t](int pass) {
                 if (pass == 10) t.sim.failNextSends = 11;
             };
         },
         "118.45  234  345\r\n110.5  1013"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RadioRig t;
        t.Settle();
        t.window.SetText(Control::txtDebug4, "before");
        std::string frame = Text(Frame(kPanel, 255));
        c.arrange(t, frame);
        const int delay = App().RadioStartDelay;
        t.PanelSends(frame);
        t.Tick();
        t.window.onYield = nullptr;
        EXPECT_EQ(t.Lamp(), kLampYellow);
        EXPECT_EQ(RadioCycle().RadioTxStatus, 100);
        EXPECT_EQ(t.window.Text(Control::txtDebug4), c.debug4 ? c.debug4 : "before");
        EXPECT_TRUE(t.WriteBatches().empty());
        EXPECT_FALSE(RadioValuesDiffer(t.SimNow(), kSim));
        EXPECT_FALSE(RadioValuesDiffer(RadioCycle().RadioLastValues, kSim));

        t.Tick();  // the panel is silent now
        ASSERT_EQ(t.Sent().size(), 2u);
        EXPECT_EQ(t.Sent()[1], Frame(kPanel, 100));
        EXPECT_EQ(App().RadioStartDelay, delay > 1 ? delay - 2 : 0);
    }
}

TEST(RadioCycle, FailedReadBatchEndsTheTick) {
    RadioRig t;
    t.Settle();
    t.window.SetBackColor(Control::pbRA, kLampGreen);
    App().RadioStartDelay = 2;
    t.PanelSends(Text(Frame(kPanel, 255)));
    t.sim.failNextSends = 11;
    t.Tick();
    EXPECT_EQ(t.window.Caption(), kTitle);
    EXPECT_EQ(t.Lamp(), kLampGreen);
    EXPECT_EQ(App().RadioStartDelay, 2);
    EXPECT_TRUE(t.Sent().empty());
    EXPECT_EQ(t.window.yields, 0);
    EXPECT_TRUE(t.sim.batches.empty());

    t.Tick();  // the link answers again
    EXPECT_EQ(t.window.Caption(), kConnected);
    EXPECT_EQ(t.Sent().size(), 1u);
}

// A simulator value with the top bit set has no digits and no bytes for the panel: no frame
// goes out while it lasts, the last values shown stay, and a change made on the panel still
// reaches the simulator.
TEST(RadioCycle, SimulatorValueWithTopBitSetIsNeverSent) {
    RadioRig t;
    t.Settle();
    t.window.SetText(Control::txtDebug3, "shown");
    for (std::size_t field = 0; field < kRadioOffsets.size(); ++field) {
        SCOPED_TRACE(field);
        RadioSimValues bad = kSim;
        RadioSimField(bad, field) = static_cast<std::int16_t>(0x8000 | 0x0123);
        t.SimHolds(bad);
        t.PanelSends(Text(Frame(kPanel, 0)));
        t.Tick();
        t.Tick();
        EXPECT_TRUE(t.Sent().empty());
        EXPECT_EQ(t.window.Text(Control::txtDebug3), "shown");
        EXPECT_EQ(t.window.Caption(), kConnected);
        EXPECT_EQ(t.Lamp(), kLampRed);  // the second tick took no frame
        EXPECT_FALSE(RadioValuesDiffer(RadioCycle().RadioLastValues, kSim));
    }

    // The operator sets the radios on the panel: the panel's values replace the bad one.
    t.PanelSends(Text(Frame(kPanel, 255)));
    t.Tick();
    ASSERT_EQ(t.WriteBatches().size(), 1u);
    EXPECT_FALSE(RadioValuesDiffer(t.SimNow(), kSim));
    t.Tick();
    ASSERT_EQ(t.Sent().size(), 1u);
    EXPECT_EQ(t.Sent()[0], Frame(kPanel, 100));
}

// The port going away during a tick ends it without further use of the port or the link.
TEST(RadioCycle, PortClosedOrFailingEndsTheTick) {
    struct Case {
        const char* what;
        std::function<void(RadioRig&)> arrange;
        bool timerAfter;
        bool portOpenAfter;
        std::uint32_t lamp;
        std::size_t framesSent;
        bool portOpenBefore = true;
    };
    const Case cases[] = {
        {"DisConnect during the reads",
         [](RadioRig& t) {
             t.window.onYield = [](int pass) {
                 if (pass == 4) DispatchUiEvent(UiEvent::DisconnectClick);
             };
         },
         false, false, kLampGreen, 1},
        {"output fails", [](RadioRig& t) { t.bus[kRadioPort].failOutput = true; }, false, false,
         kLampRed, 0},
        {"input fails", [](RadioRig& t) { t.bus[kRadioPort].failInput = true; }, false, false,
         kLampRed, 1},
        // Released, not failed: the tick leaves everything as it is.
        {"port closed before the tick", [](RadioRig& t) { t.radioPort.SetPortOpen(false); }, true,
         false, kLampGreen, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RadioRig t;
        t.Settle();
        t.window.SetBackColor(Control::pbRA, kLampGreen);
        RadioPanelValues tuned = kPanel;
        tuned.Adf1Khz = 400;
        t.PanelSends(Text(Frame(tuned, 255)));  // a change that must not be written
        c.arrange(t);
        const std::size_t logBefore = t.bus.log.size();
        t.Tick();
        t.window.onYield = nullptr;
        EXPECT_EQ(t.window.TimerEnabled(Timer::Timer2), c.timerAfter);
        EXPECT_EQ(t.radioPort.PortOpen(), c.portOpenAfter);
        EXPECT_EQ(t.Lamp(), c.lamp);
        // Released or failed, the panel reads as not connected, so that "Connect" looks for it
        // again; a tick that finds the port closed leaves the box alone.
        EXPECT_EQ(t.window.Text(Control::txtStatus1) == " ", c.portOpenBefore);
        EXPECT_TRUE(t.WriteBatches().empty());
        EXPECT_EQ(t.sim.batches.size(), 1u);  // the reads only
        // The tick's frame, if any, went out while the port was open; nothing was written to
        // the port once it was closed.
        std::size_t frames = 0;
        bool closed = !c.portOpenBefore;
        for (std::size_t i = logBefore; i < t.bus.log.size(); ++i) {
            const std::string& entry = t.bus.log[i];
            if (entry == "close 5") closed = true;
            if (entry.rfind("write 5", 0) == 0) {
                EXPECT_FALSE(closed) << entry;
            }
            if (entry == "write 5 14") ++frames;
        }
        EXPECT_EQ(frames, c.framesSent);
    }
}

// A tick never starts while an earlier one is still inside its reads: a Timer2 event delivered
// in every read pass is dropped, and the tick goes on as if nothing came.
TEST(RadioCycle, NoTickStartsInsideATick) {
    RadioRig t;
    t.Settle();
    RadioPanelValues tuned = kPanel;
    tuned.QnhHpa = 1020;
    t.PanelSends(Text(Frame(tuned, 255)));
    t.window.onYield = [&](int) { DispatchUiEvent(UiEvent::Timer2Tick); };
    t.Tick();
    t.window.onYield = nullptr;
    EXPECT_EQ(t.window.yields, 10);
    EXPECT_EQ(t.Sent().size(), 1u);
    ASSERT_EQ(t.sim.batches.size(), 2u);  // one read batch, one write batch
    ASSERT_EQ(t.WriteBatches().size(), 1u);
    EXPECT_EQ(t.WriteBatches()[0].AltimeterX16, 16320);
}

// The two panel cycles run inside each other's read passes. Each batch holds one cycle's
// requests only, and both panels get their frame.
TEST(RadioCycle, NestsWithTheAutopilotTick) {
    const UiEvent orders[][2] = {{UiEvent::Timer2Tick, UiEvent::Timer1Tick},
                                 {UiEvent::Timer1Tick, UiEvent::Timer2Tick}};
    for (const auto& order : orders) {
        const bool radioOutside = order[0] == UiEvent::Timer2Tick;
        SCOPED_TRACE(radioOutside ? "radio tick outside" : "autopilot tick outside");
        RadioRig t;
        t.Settle();
        t.bus[4];
        t.apPort.SetCommPort(4);
        t.apPort.SetPortOpen(true);
        t.window.SetTimerEnabled(Timer::Timer1, true);
        RadioPanelValues tuned = kPanel;
        tuned.Adf2Khz = 399;
        t.PanelSends(Text(Frame(tuned, 255)));
        bool nested = false;
        t.window.onYield = [&](int pass) {
            if (pass != 3 || nested) return;
            nested = true;
            DispatchUiEvent(order[1]);
        };
        DispatchUiEvent(order[0]);
        t.window.onYield = nullptr;
        ASSERT_TRUE(nested);

        EXPECT_EQ(t.sim.batches.size(), 3u);  // radio reads, autopilot reads, radio writes
        EXPECT_EQ(t.bus[4].fromProgram.size(), 16u);
        EXPECT_EQ(t.Sent().size(), 1u);
        ASSERT_EQ(t.WriteBatches().size(), 1u);
        EXPECT_EQ(t.WriteBatches()[0].Adf2Bcd, 0x0399);
        // The radio's reads form a batch of their own: five records, all at radio offsets.
        int radioReadBatches = 0;
        for (const std::vector<FakeLinkRecord>& batch : t.sim.batches) {
            bool anyRadio = false, allRadio = true;
            for (const FakeLinkRecord& r : batch) {
                bool radio = false;
                for (std::int32_t offset : kRadioOffsets) radio = radio || r.offset == offset;
                anyRadio = anyRadio || radio;
                allRadio = allRadio && radio;
            }
            EXPECT_EQ(anyRadio, allRadio);
            if (allRadio && batch.front().kind == 1) {
                ++radioReadBatches;
                EXPECT_EQ(batch.size(), kRadioOffsets.size());
            }
        }
        EXPECT_EQ(radioReadBatches, 1);
    }
}

}  // namespace
}  // namespace tolmar
