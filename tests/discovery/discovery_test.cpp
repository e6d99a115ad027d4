// "Connect" and "DisConnect" over fake COM ports: which ports are opened in which order, what is
// written to each, and what the status boxes, timers and start delays show afterwards.
#include "panels/discovery/discovery.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/app_state.h"
#include "app/events.h"
#include "platform/null/fake_serial_port.h"
#include "platform/null/null_window.h"

namespace tolmar {
namespace {

// Each identify and release frame is nine bytes, counting the trailing CR, which is why the bus
// logs every write as "write N 9".
const std::string kApIdentify = "58883578\r";
const std::string kRadioIdentify = "98918684\r";
const std::string kApRelease = "43714669\r";
const std::string kRadioRelease = "39203170\r";
// The only reply taken: "ID FOUND", three spaces, then CR LF. The reply test shows that case,
// spacing and the CR LF order all have to match.
const std::string kReply = "ID FOUND   \r\n";

using Log = std::vector<std::string>;

// The main form on a fake bus: MSComm1 and MSComm2 on the same ports, a window without a screen.
struct Rig {
    // Both links share this bus, so a port held open by one link is refused to the other; the logs
    // show this as "refused N".
    FakeComBus bus;
    FakeSerialPort apLink{bus};
    FakeSerialPort radioLink{bus};
    NullWindow window;

    Rig() {
        ResetProgramState();
        frmMain() = MainForm{&window, &apLink, &radioLink, true};
        App().ReadAttempts = 10;
    }
    // State is reset again on the way out, so timers, boxes and delays set in one test do not
    // reach the next.
    ~Rig() { ResetProgramState(); }

    void AddPorts(std::vector<int> ports) {
        // Indexing the bus creates the device, so these ports pass the existence test but answer
        // nothing until a panel is added.
        for (int n : ports) bus[n];
    }
    // A panel that answers `reply` to the identify frame `identify` (and to nothing else).
    void AddPanel(int port, const std::string& identify, const std::string& reply = kReply) {
        // The panel answers only a write that is byte-for-byte equal to its identify frame. The
        // other panel's frame gets no answer, so that probe moves on.
        bus[port].onWrite = [identify, reply](FakeComDevice& device, const std::string& bytes) {
            if (bytes == identify) device.toProgram += reply;
        };
    }
    std::string ApBox() const { return window.Text(Control::txtStatus); }
    std::string RadioBox() const { return window.Text(Control::txtStatus1); }
};

Log Repeat(const std::string& line, int times) {
    return Log(times, line);
}

Log Join(std::initializer_list<Log> parts) {
    Log all;
    for (const Log& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// AP probe: 2 gets no answer and is closed, 3 answers and stays open. Radio probe: it starts again
// at 2, 3 is refused because the AP link holds it, 4 gets no answer, and 5 answers. Five ports are
// written to, so there are 50 yields.
TEST(Connect, FindsApOn3AndRadioOn5WithPorts2To5) {
    Rig rig;
    rig.AddPorts({2, 3, 4, 5});
    rig.AddPanel(3, kApIdentify);
    rig.AddPanel(5, kRadioIdentify);

    btConn_Click();

    EXPECT_EQ(rig.bus.log, (Log{"open 2", "write 2 9", "close 2", "open 3", "write 3 9",  // AP
                                "open 2", "write 2 9", "close 2", "refused 3", "open 4",  // radio
                                "write 4 9", "close 4", "open 5", "write 5 9"}));
    EXPECT_EQ(rig.ApBox(), "COM 3");
    EXPECT_EQ(rig.RadioBox(), "COM 5");
    EXPECT_TRUE(rig.apLink.PortOpen());
    EXPECT_EQ(rig.apLink.CommPort(), 3);
    EXPECT_TRUE(rig.radioLink.PortOpen());
    EXPECT_EQ(rig.radioLink.CommPort(), 5);
    EXPECT_TRUE(rig.window.TimerEnabled(Timer::Timer1));
    EXPECT_TRUE(rig.window.TimerEnabled(Timer::Timer2));
    EXPECT_EQ(App().ApStartDelay, 5);
    EXPECT_EQ(App().RadioStartDelay, 5);
    EXPECT_EQ(rig.window.refreshes, 2);
    EXPECT_EQ(rig.window.yields, 5 * 10);  // ten passes per candidate that was written to

    // Port 2 received both identify frames because each panel's probe starts there.
    EXPECT_EQ(rig.bus[2].fromProgram, kApIdentify + kRadioIdentify);
    EXPECT_EQ(rig.bus[3].fromProgram, kApIdentify);
    EXPECT_EQ(rig.bus[4].fromProgram, kRadioIdentify);
    EXPECT_EQ(rig.bus[5].fromProgram, kRadioIdentify);
    for (FakeSerialPort* link : {&rig.apLink, &rig.radioLink}) {
        EXPECT_EQ(link->settings, "9600,N,8,1");
        EXPECT_EQ(link->inputLen, 0);
    }

    // The existence test asks by name, with a zeroed 52-byte configuration record.
    EXPECT_EQ(rig.apLink.existenceQueries, (Log{"COM2", "COM3", "COM2", "COM3", "COM4", "COM5"}));
    EXPECT_TRUE(rig.apLink.existenceBuffersZeroed);
    EXPECT_EQ(rig.apLink.existenceSizes, std::vector<std::uint32_t>(6, 52));
}

// Port 2 gives each candidate reply and port 3 holds a correct panel as the fallback. A taken
// reply leaves the link open on 2, so port 3 is never reached. The radio box reads "COM 9", so the
// radio panel is not probed.
TEST(Connect, TakesOnlyTheExactReplyAnywhereInTheText) {
    struct Case {
        const char* name;
        std::string reply;
        bool taken;
    };
    const Case cases[] = {
        {"exact", kReply, true},
        {"echo of the identify frame first", kApIdentify + kReply, true},
        {"text around it", "\x01xx" + kReply + "yy\0", true},
        {"no CR LF", "ID FOUND   ", false},
        {"CR only", "ID FOUND   \r", false},
        {"LF CR", "ID FOUND   \n\r", false},
        {"two spaces", "ID FOUND  \r\n", false},
        {"no spaces", "ID FOUND\r\n", false},
        {"lower case", "id found   \r\n", false},
        {"mixed case", "ID Found   \r\n", false},
        {"split by a NUL", std::string("ID FOUND \0  \r\n", 14), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.AddPorts({2, 3});
        rig.AddPanel(2, kApIdentify, c.reply);
        rig.AddPanel(3, kApIdentify);
        // Presetting the radio box with a "COM" text keeps the radio probe out of the log checked
        // below.
        rig.window.SetText(Control::txtStatus1, "COM 9");  // radio panel taken as connected

        btConn_Click();

        EXPECT_EQ(rig.ApBox(), c.taken ? "COM 2" : "COM 3");
        EXPECT_EQ(rig.apLink.CommPort(), c.taken ? 2 : 3);
        EXPECT_TRUE(rig.apLink.PortOpen());
        const Log closed2{"open 2", "write 2 9", "close 2", "open 3", "write 3 9"};
        EXPECT_EQ(rig.bus.log, c.taken ? (Log{"open 2", "write 2 9"}) : closed2);
    }
}

// The reply may come in pieces over the passes; only the ten passes of the candidate count.
TEST(Connect, ReplyIsGatheredOverTheTenPasses) {
    // Bytes are added to port 2 at the given pass numbers. Pass 11 falls outside the candidate's
    // ten passes, so a reply ending there is never complete.
    struct Case {
        const char* name;
        std::vector<std::pair<int, std::string>> arrivals;  // (pass, bytes)
        bool taken;
    };
    const Case cases[] = {
        {"on the first pass", {{1, kReply}}, true},
        {"on the tenth pass", {{10, kReply}}, true},
        {"in two pieces", {{3, "ID FO"}, {7, "UND   \r\n"}}, true},
        {"last piece too late", {{9, "ID FOUND   \r"}, {11, "\n"}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.AddPorts({2});
        rig.window.SetText(Control::txtStatus1, "COM 9");
        rig.window.onYield = [&](int pass) {
            for (const auto& arrival : c.arrivals) {
                if (arrival.first == pass) rig.bus[2].toProgram += arrival.second;
            }
        };

        btConn_Click();

        // Only port 2 exists and the radio panel is skipped, so exactly one candidate's ten passes
        // run.
        EXPECT_EQ(rig.window.yields, 10);
        EXPECT_EQ(rig.ApBox(), c.taken ? "COM 2" : "");
        EXPECT_EQ(rig.apLink.PortOpen(), c.taken);
        EXPECT_EQ(rig.window.TimerEnabled(Timer::Timer1), c.taken);
    }
}

// Ports 0, 1, 51 and 52 answer every write but are never queried or opened. No port from 2 to 50
// exists, so nothing reaches the bus.
TEST(Connect, NeverTriesPorts1And51) {
    Rig rig;
    for (int port : {0, 1, 51, 52}) {
        rig.bus[port].onWrite = [](FakeComDevice& device, const std::string&) {
            device.toProgram += kReply;
        };
    }

    btConn_Click();

    Log names;
    for (int n = 2; n <= 50; ++n) names.push_back("COM" + std::to_string(n));
    // COM2 through COM50 are each asked for once per panel probe.
    EXPECT_EQ(rig.apLink.existenceQueries, Join({names, names}));
    EXPECT_TRUE(rig.bus.log.empty());
    EXPECT_EQ(rig.ApBox(), "");
    EXPECT_EQ(rig.RadioBox(), "");
    EXPECT_FALSE(rig.window.TimerEnabled(Timer::Timer1));
    EXPECT_FALSE(rig.window.TimerEnabled(Timer::Timer2));
    EXPECT_EQ(App().ApStartDelay, 0);
    EXPECT_EQ(rig.window.refreshes, 0);
}

// Ports 2 through 49 exist but stay silent, so 49 candidates run ten passes each before the panel
// on 50 is found.
TEST(Connect, PanelOn50IsFoundAfterEveryOtherPort) {
    Rig rig;
    for (int n = 2; n <= 50; ++n) rig.bus[n];
    rig.AddPanel(50, kApIdentify);
    rig.window.SetText(Control::txtStatus1, "COM 9");

    btConn_Click();

    EXPECT_EQ(rig.ApBox(), "COM 50");
    EXPECT_EQ(rig.window.yields, 49 * 10);
}

// A status box whose first three characters are "COM" marks its panel as connected.
TEST(Connect, SkipsAPanelWhoseBoxStartsWithCom) {
    // The "COM" prefix test is case-sensitive and anchored at the first character: "COM" alone and
    // "COM3" count, while "com 3", "Com 5" and " COM 3" do not.
    struct Case {
        const char* apBox;
        const char* radioBox;
        bool apProbed;
        bool radioProbed;
    };
    const Case cases[] = {
        {"COM 3", "COM 5", false, false}, {" ", "COM 5", true, false}, {"COMx", "", false, true},
        {"COM", " ", false, true},        {"com 3", "", true, true},   {"CO", "Com 5", true, true},
        {" COM 3", "COM3", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.apBox) + "|" + c.radioBox);
        Rig rig;
        rig.AddPorts({2});
        rig.window.SetText(Control::txtStatus, c.apBox);
        rig.window.SetText(Control::txtStatus1, c.radioBox);

        btConn_Click();

        const std::string written = rig.bus[2].fromProgram;
        EXPECT_EQ(written.find(kApIdentify) != std::string::npos, c.apProbed);
        EXPECT_EQ(written.find(kRadioIdentify) != std::string::npos, c.radioProbed);
        // Port 2 has no panel, so no probe succeeds, and a box is only written when a panel is
        // found.
        EXPECT_EQ(rig.ApBox(), c.apBox);  // nothing found: the boxes keep their text
        EXPECT_EQ(rig.RadioBox(), c.radioBox);
    }
}

TEST(Connect, AgainProbesOnlyThePanelsNotConnected) {
    Rig rig;
    rig.AddPorts({2, 3, 4, 5});
    rig.AddPanel(3, kApIdentify);
    rig.AddPanel(5, kRadioIdentify);
    btConn_Click();
    const Log afterFirst = rig.bus.log;
    const std::size_t queries = rig.apLink.existenceQueries.size();

    // With both boxes reading "COM", no existence query is made and no port is touched.
    btConn_Click();  // both connected: nothing is probed
    EXPECT_EQ(rig.bus.log, afterFirst);
    EXPECT_EQ(rig.apLink.existenceQueries.size(), queries);

    // The AP box typed over while its link is still open on 3: the AP panel is probed again.
    // Its open link cannot take another port number, so the first candidate closes it.
    // Its cycle is stopped while its link is probed.
    rig.window.SetText(Control::txtStatus, " ");
    rig.bus.log.clear();
    bool apTimerDuringProbe = true;
    // Records whether Timer1 is on at each yield, so the value left after the last pass shows it
    // was off during the probe.
    rig.window.onYield = [&](int) { apTimerDuringProbe = rig.window.TimerEnabled(Timer::Timer1); };
    btConn_Click();
    EXPECT_FALSE(apTimerDuringProbe);
    EXPECT_TRUE(rig.window.TimerEnabled(Timer::Timer1));
    EXPECT_TRUE(rig.window.TimerEnabled(Timer::Timer2));
    // Port 2, the first candidate, only closes the AP link that is still open on 3 and is never
    // opened itself. Candidate 3 then opens and answers. Timer2 stays on, so only the probed
    // panel's cycle stops.
    EXPECT_EQ(rig.bus.log, (Log{"close 3", "open 3", "write 3 9"}));
    EXPECT_EQ(rig.ApBox(), "COM 3");
    EXPECT_EQ(rig.RadioBox(), "COM 5");
}

// Any failed step of a candidate closes its link and moves on to the next port.
TEST(Connect, FailedCandidateIsClosedAndTheNextPortTried) {
    // Each case breaks port 2 at one step. A failed write leaves no "write" entry in the log, only
    // the open and the close.
    struct Case {
        const char* name;
        void (*breakPort2)(Rig&);
        Log port2;
    };
    const Case cases[] = {
        {"open refused", [](Rig& r) { r.bus[2].refuseOpen = true; }, {"refused 2"}},
        {"write fails", [](Rig& r) { r.bus[2].failOutput = true; }, {"open 2", "close 2"}},
        {"read fails",
         [](Rig& r) {
             r.AddPanel(2, kApIdentify);
             r.bus[2].failInput = true;
         },
         {"open 2", "write 2 9", "close 2"}},
        {"unplugged during the passes",
         [](Rig& r) {
             // The yield hook takes the rig by reference and unplugs the AP link on the second of
             // port 2's ten passes.
             r.window.onYield = [&r](int pass) {
                 if (pass == 2) r.apLink.Unplug();
             };
         },
         {"open 2", "write 2 9", "close 2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.AddPorts({2, 3});
        rig.AddPanel(3, kApIdentify);
        rig.window.SetText(Control::txtStatus1, "COM 9");
        c.breakPort2(rig);

        btConn_Click();

        // Port 2's own entries come first, then port 3 opens and answers, whichever step failed on
        // 2.
        EXPECT_EQ(rig.bus.log, Join({c.port2, {"open 3", "write 3 9"}}));
        EXPECT_EQ(rig.ApBox(), "COM 3");
        EXPECT_TRUE(rig.window.TimerEnabled(Timer::Timer1));
    }
}

TEST(Connect, EveryCandidateFailingLeavesThePanelUnconnected) {
    Rig rig;
    for (int n = 2; n <= 50; ++n) rig.bus[n].refuseOpen = true;
    rig.window.SetText(Control::txtStatus, "searching");

    btConn_Click();

    // 49 ports (2 to 50) are each logged once as "refused N", once for each panel's probe.
    EXPECT_EQ(rig.bus.log.size(), 2u * 49u);  // every port refused, for each panel
    // Nothing is found, so the AP box keeps the text typed into it.
    EXPECT_EQ(rig.ApBox(), "searching");
    EXPECT_FALSE(rig.apLink.PortOpen());
    EXPECT_FALSE(rig.radioLink.PortOpen());
    EXPECT_FALSE(rig.window.TimerEnabled(Timer::Timer1));
    EXPECT_FALSE(rig.window.TimerEnabled(Timer::Timer2));
}

// No port has been given to either link yet, so nothing is written. Both boxes are still set to a
// single space, with one refresh each.
TEST(Disconnect, BeforeAnyConnectWritesNothing) {
    Rig rig;
    rig.AddPorts({1, 2, 3});
    rig.window.SetText(Control::txtStatus, "x");
    rig.window.SetText(Control::txtStatus1, "y");

    btDisc_Click();

    EXPECT_TRUE(rig.bus.log.empty());
    EXPECT_EQ(rig.ApBox(), " ");
    EXPECT_EQ(rig.RadioBox(), " ");
    EXPECT_EQ(rig.window.refreshes, 2);
    EXPECT_FALSE(rig.apLink.PortOpen());
    EXPECT_FALSE(rig.radioLink.PortOpen());
}

// Each panel gets five release frames and is then closed, the radio panel first. Because both
// boxes then hold " ", the next Connect probes both panels again and sets both start delays back
// to 5.
TEST(Disconnect, ReleasesRadioThenApAndConnectFindsThemAgain) {
    Rig rig;
    rig.AddPorts({2, 3, 4, 5});
    rig.AddPanel(3, kApIdentify);
    rig.AddPanel(5, kRadioIdentify);
    btConn_Click();
    rig.bus.log.clear();
    rig.window.SetBackColor(Control::pbAP, kLampYellow);
    rig.window.SetBackColor(Control::pbRA, kLampGreen);
    App().ApStartDelay = 2;
    App().RadioStartDelay = 0;
    App().ApRxBuffer = "kept";

    btDisc_Click();

    EXPECT_EQ(rig.bus.log,
              Join({Repeat("write 5 9", 5), {"close 5"}, Repeat("write 3 9", 5), {"close 3"}}));
    // Each port got its identify frame from the connect, then its five release frames.
    EXPECT_EQ(rig.bus[5].fromProgram, kRadioIdentify + kRadioRelease + kRadioRelease +
                                          kRadioRelease + kRadioRelease + kRadioRelease);
    EXPECT_EQ(rig.bus[3].fromProgram,
              kApIdentify + kApRelease + kApRelease + kApRelease + kApRelease + kApRelease);
    EXPECT_EQ(rig.ApBox(), " ");
    EXPECT_EQ(rig.RadioBox(), " ");
    EXPECT_FALSE(rig.window.TimerEnabled(Timer::Timer1));
    EXPECT_FALSE(rig.window.TimerEnabled(Timer::Timer2));
    EXPECT_FALSE(rig.apLink.PortOpen());
    EXPECT_FALSE(rig.radioLink.PortOpen());
    // Lamps, start delays and the AP buffer are not DisConnect's.
    EXPECT_EQ(rig.window.BackColor(Control::pbAP), kLampYellow);
    EXPECT_EQ(rig.window.BackColor(Control::pbRA), kLampGreen);
    EXPECT_EQ(App().ApStartDelay, 2);
    EXPECT_EQ(App().RadioStartDelay, 0);
    EXPECT_EQ(App().ApRxBuffer, "kept");

    rig.bus.log.clear();
    btConn_Click();
    EXPECT_EQ(rig.ApBox(), "COM 3");
    EXPECT_EQ(rig.RadioBox(), "COM 5");
    EXPECT_EQ(App().ApStartDelay, 5);
    EXPECT_EQ(App().RadioStartDelay, 5);
}

// A link that is closed still releases the port it was last given; a failure ends its half only.
TEST(Disconnect, ReleasesTheLastPortGivenAndFailuresEndOnlyTheirHalf) {
    struct Case {
        const char* name;
        std::vector<int> ports;
        void (*beforeDisconnect)(Rig&);
        Log expected;
        const char* radioDeviceGot;  // what the radio half wrote to port 4
    };
    const Case cases[] = {
        // The radio probe's last candidate was 4: the release goes there.
        {"radio not found, last port 4",
         {2, 3, 4},
         [](Rig&) {},
         Join({{"open 4"},
               Repeat("write 4 9", 5),
               {"close 4"},
               Repeat("write 3 9", 5),
               {"close 3"}}),
         "39203170\r39203170\r39203170\r39203170\r39203170\r"},
        // Its last candidate was 3, held by the AP link: the radio half ends at the open.
        {"radio not found, last port held",
         {2, 3},
         [](Rig&) {},
         Join({{"refused 3"}, Repeat("write 3 9", 5), {"close 3"}}),
         ""},
        {"radio port fails at the second release frame",
         {2, 3, 4},
         [](Rig& r) {
             // failOutput is switched on from inside the write hook, so the first release frame
             // gets through and the second fails. The radio half then closes, and the AP half
             // still runs.
             r.bus[4].onWrite = [](FakeComDevice& device, const std::string&) {
                 device.failOutput = true;
             };
         },
         Join({{"open 4", "write 4 9", "close 4"}, Repeat("write 3 9", 5), {"close 3"}}),
         "39203170\r"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.AddPorts(c.ports);
        rig.AddPanel(3, kApIdentify);
        btConn_Click();
        // Precondition for every case: AP found on 3 and no radio panel found, so the radio link
        // only holds its last candidate's number.
        ASSERT_EQ(rig.ApBox(), "COM 3");
        ASSERT_EQ(rig.RadioBox(), "");
        rig.bus.log.clear();
        // Checking with count first avoids creating port 4 through the bus index in the case that
        // has no such port.
        if (rig.bus.devices.count(4)) rig.bus[4].fromProgram.clear();
        c.beforeDisconnect(rig);

        btDisc_Click();

        EXPECT_EQ(rig.bus.log, c.expected);
        if (rig.bus.devices.count(4)) {
            EXPECT_EQ(rig.bus[4].fromProgram, c.radioDeviceGot);
        }
        EXPECT_FALSE(rig.apLink.PortOpen());
        EXPECT_FALSE(rig.radioLink.PortOpen());
        EXPECT_EQ(rig.ApBox(), " ");
        EXPECT_EQ(rig.RadioBox(), " ");
    }
}

// The AP half fails on its first release frame: "close 3" follows with no write entry. The radio
// half, which runs first, is unaffected and its box is cleared.
TEST(Disconnect, ApHalfFailingStillClearsTheRadioBox) {
    Rig rig;
    rig.AddPorts({3, 5});
    rig.AddPanel(3, kApIdentify);
    rig.AddPanel(5, kRadioIdentify);
    btConn_Click();
    rig.bus[3].failOutput = true;
    rig.bus.log.clear();

    btDisc_Click();

    EXPECT_EQ(rig.bus.log, Join({Repeat("write 5 9", 5), {"close 5", "close 3"}}));
    EXPECT_FALSE(rig.apLink.PortOpen());
    EXPECT_EQ(rig.RadioBox(), " ");
    EXPECT_FALSE(rig.window.TimerEnabled(Timer::Timer1));
}

// Clicks that arrive during the passes of a running "Connect" go through the dispatcher: a
// second "Connect" is ignored, a "DisConnect" runs once the probe has ended.
TEST(ClicksDuringConnect, SecondConnectIgnoredDisconnectTakenAfterTheProbe) {
    struct Case {
        const char* name;
        UiEvent click;
        // Pass numbers: AP on port 2 is passes 1 to 10 and port 3 is 11 to 20. Radio on port 2 is
        // 21 to 30, 3 is refused with no passes, and port 4 is 31 to 40, so pass 35 is the radio's
        // fifth pass on 4.
        int atYield;  // 5: AP probe on port 2; 35: radio probe on port 4
        bool released;
    };
    const Case cases[] = {
        {"Connect during the AP probe", UiEvent::ConnectClick, 5, false},
        {"Connect during the radio probe", UiEvent::ConnectClick, 35, false},
        {"DisConnect during the AP probe", UiEvent::DisconnectClick, 5, true},
        {"DisConnect during the radio probe", UiEvent::DisconnectClick, 35, true},
    };
    const Log probe{"open 2",    "write 2 9", "close 2", "open 3",    "write 3 9",
                    "open 2",    "write 2 9", "close 2", "refused 3", "open 4",
                    "write 4 9", "close 4",   "open 5",  "write 5 9"};
    const Log release =
        Join({Repeat("write 5 9", 5), {"close 5"}, Repeat("write 3 9", 5), {"close 3"}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.AddPorts({2, 3, 4, 5});
        rig.AddPanel(3, kApIdentify);
        rig.AddPanel(5, kRadioIdentify);
        Log logAtClick;
        rig.window.onYield = [&](int pass) {
            if (pass != c.atYield) return;
            logAtClick = rig.bus.log;
            // The click is dispatched from inside a yield. The log check right after shows it has
            // not run at that point; a DisConnect runs later, a second Connect never does.
            DispatchUiEvent(c.click);
            EXPECT_EQ(rig.bus.log, logAtClick);  // nothing ran inside the probe
        };

        DispatchUiEvent(UiEvent::ConnectClick);

        // A DisConnect taken during the probe runs only after the whole probe, so its release
        // follows the full probe log.
        EXPECT_EQ(rig.bus.log, c.released ? Join({probe, release}) : probe);
        EXPECT_EQ(rig.ApBox(), c.released ? " " : "COM 3");
        EXPECT_EQ(rig.RadioBox(), c.released ? " " : "COM 5");
        EXPECT_EQ(rig.window.TimerEnabled(Timer::Timer1), !c.released);
        EXPECT_EQ(rig.window.TimerEnabled(Timer::Timer2), !c.released);

        // The dispatcher is free again: the next clicks run at once.
        rig.window.onYield = nullptr;
        // After the probe the dispatcher is free, so the opposite click runs at once and decides
        // the AP box.
        DispatchUiEvent(c.released ? UiEvent::ConnectClick : UiEvent::DisconnectClick);
        EXPECT_EQ(rig.ApBox(), c.released ? "COM 3" : " ");
    }
}

}  // namespace
}  // namespace tolmar
