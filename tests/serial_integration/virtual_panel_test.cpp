// The virtual panels' own logic: their frames, when they answer, and which values they show.
#include "tools/panels/virtual_panel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolmar {
namespace vpanel {
namespace {

// Builds a byte string from integers, one char per value, so frames can be written as numbers in
// 0..255; a value of 255 becomes the byte 0xFF.
std::string Bytes(std::initializer_list<int> values) {
    std::string bytes;
    for (int v : values) bytes += static_cast<char>(v);
    return bytes;
}

// Each panel answers only its own code, and only once the trailing carriage return has arrived.
const std::string kApIdentify = "58883578\r";
const std::string kRadioIdentify = "98918684\r";

TEST(VirtualPanelFrames, EncodeAsTheLineCarriesThem) {
    ApDisplay ap;
    ap.nav1Obs = 90;
    ap.nav2Obs = 180;
    ap.heading = 360;
    ap.airspeed = 250;
    ap.altitude = 35000;
    ap.verticalSpeed = -500;
    ap.modesA = 0x48;
    ap.modesB = 0x0A;
    // The AP frame is 16 bytes of little-endian 16-bit fields. Heading 360 is 0x0168, sent as 0x68
    // 0x01; altitude 35000 is 0x88B8; vertical speed -500 goes as two's complement 0xFE0C. Bytes
    // 12 and 13 are the two mode bytes, byte 14 is the status and byte 15 stays zero.
    const std::string apFrame =
        Bytes({90, 0, 180, 0, 0x68, 0x01, 250, 0, 0xB8, 0x88, 0x0C, 0xFE, 0x48, 0x0A, 255, 0});
    EXPECT_EQ(EncodeApFrame(ap, 255), apFrame);
    EXPECT_TRUE(DecodeApFrame(apFrame) == ap);
    // 0x7FFF decodes as 32767, the largest positive value, which shows the vertical speed field is
    // read as signed 16-bit.
    EXPECT_EQ(
        DecodeApFrame(Bytes({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0x7F, 0, 0, 0, 0})).verticalSpeed,
        32767);

    RadioDisplay radio{113, 45, 110, 5, 234, 345, 1013};
    // On the line, the radio frame puts the second value of each pair first: 45 then 113, 5 then
    // 110. 345 is 1*256+89 and 1013 is 3*256+245. Byte 12 is the status and byte 13 is 13.
    const std::string radioFrame = Bytes({45, 113, 5, 110, 234, 0, 89, 1, 245, 3, 0, 0, 255, 13});
    EXPECT_EQ(EncodeRadioFrame(radio, 255), radioFrame);
    EXPECT_TRUE(DecodeRadioFrame(radioFrame) == radio);
    // The status sits at byte 14 of an AP frame but at byte 12 of a radio frame, so FrameStatus
    // needs the kind to find it.
    EXPECT_EQ(FrameStatus(PanelKind::Ap, apFrame), 255);
    EXPECT_EQ(FrameStatus(PanelKind::Radio, EncodeRadioFrame(radio, 100)), 100);
}

// Feeds the chunks one after another; returns everything the panel answered.
std::string Feed(VirtualPanel& panel, std::vector<std::string> chunks,
                 std::vector<PanelEvent>* eventsOut = nullptr) {
    // All chunks share one events vector. eventsOut therefore receives only this call's events,
    // replacing anything it held before.
    std::vector<PanelEvent> events;
    std::string answer;
    for (const std::string& chunk : chunks) answer += PanelReceive(panel, chunk, events);
    if (eventsOut) *eventsOut = events;
    return answer;
}

TEST(VirtualPanelCodes, AnswersOnlyItsOwnIdentifyCode) {
    struct Case {
        const char* name;
        PanelKind kind;
        std::vector<std::string> chunks;
        bool answers;
    };
    const Case cases[] = {
        {"AP, own code", PanelKind::Ap, {kApIdentify}, true},
        {"AP, code in pieces", PanelKind::Ap, {"5888", "357", "8\r"}, true},
        {"AP, noise first",
         PanelKind::Ap,
         {"\x00\xff"
          "12" +
          kApIdentify},
         true},
        {"AP, radio's code", PanelKind::Ap, {kRadioIdentify}, false},
        {"AP, no CR", PanelKind::Ap, {"58883578"}, false},
        {"AP, LF instead of CR", PanelKind::Ap, {"58883578\n"}, false},
        {"AP, own release code", PanelKind::Ap, {"43714669\r"}, false},
        {"radio, own code", PanelKind::Radio, {kRadioIdentify}, true},
        {"radio, AP's code", PanelKind::Radio, {kApIdentify}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VirtualPanel panel;
        ResetPanel(panel, c.kind);
        // The code may arrive split over several calls or after noise. Without its CR, with LF
        // instead, or when it is the panel's own release code, nothing is answered. The answer has
        // three spaces before CR LF.
        EXPECT_EQ(Feed(panel, c.chunks), c.answers ? "ID FOUND   \r\n" : "");
        EXPECT_EQ(panel.identified, c.answers);
    }
}

TEST(VirtualPanelCodes, TakesFramesOnlyWhileIdentified) {
    VirtualPanel panel;
    ResetPanel(panel, PanelKind::Radio);
    const std::string frame = EncodeRadioFrame({113, 45, 110, 5, 234, 345, 1013}, 255);

    // Before identification a whole radio frame is dropped and the display stays at zero.
    EXPECT_EQ(Feed(panel, {frame}), "");  // before its identify code: quiet
    EXPECT_EQ(panel.radio.nav1Mhz, 0);

    EXPECT_EQ(Feed(panel, {kRadioIdentify}), "ID FOUND   \r\n");
    // Any split: one answer per whole frame, none for a part.
    EXPECT_EQ(Feed(panel, {frame.substr(0, 3), frame.substr(3) + frame, frame.substr(0, 13)}),
              EncodeRadioFrame({113, 45, 110, 5, 234, 345, 1013}, 0) +
                  EncodeRadioFrame({113, 45, 110, 5, 234, 345, 1013}, 0));
    // Traced: the chunks are 3 bytes, then 11+14, then 13 bytes of a 14-byte frame. The first
    // boundary falls inside the second chunk, giving two answers there. The 13 leftover bytes get
    // no answer until this single byte completes the third frame. Every answer carries status 0.
    EXPECT_EQ(Feed(panel, {frame.substr(13)}),
              EncodeRadioFrame({113, 45, 110, 5, 234, 345, 1013}, 0));

    // The release code makes the panel quiet again, however often it is repeated.
    std::vector<PanelEvent> events;
    const std::string release = "39203170\r";
    // The frame after the release codes is not echoed, because the panel takes frames only while
    // identified.
    EXPECT_EQ(Feed(panel, {release + release + release + release + release, frame}, &events), "");
    EXPECT_FALSE(panel.identified);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events[0].kind, PanelEvent::Kind::Released);
}

// A panel that lost step with the program's frames finds it again at its identify code.
TEST(VirtualPanelCodes, IdentifyCodeRestartsTheFrameCount) {
    VirtualPanel panel;
    ResetPanel(panel, PanelKind::Ap);
    Feed(panel, {kApIdentify});
    ApDisplay shown;
    shown.heading = 270;
    const std::string frame = EncodeApFrame(shown, 0);

    // Without the restart, these 5 bytes plus the 9 code bytes would count as 14 frame bytes. The
    // next frame's first 2 bytes would then complete a misaligned 16-byte frame.
    EXPECT_EQ(Feed(panel, {frame.substr(0, 5)}), "");  // a frame cut short
    EXPECT_EQ(Feed(panel, {kApIdentify}), "ID FOUND   \r\n");
    EXPECT_EQ(Feed(panel, {frame}), EncodeApFrame(shown, 0));
    EXPECT_EQ(panel.ap.heading, 270);
}

// Another program probing a port it could not lock writes the other panel's codes between the
// frames of an identified panel: they are ignored and the frames that follow stay in step.
TEST(VirtualPanelCodes, OtherPanelsCodesBetweenFramesAreIgnored) {
    ApDisplay ap;
    ap.heading = 270;
    const RadioDisplay radio{113, 45, 110, 5, 234, 345, 1013};
    struct Case {
        const char* name;
        PanelKind kind;
        std::string code;
    };
    const Case cases[] = {
        {"AP panel, radio identify code", PanelKind::Ap, kRadioIdentify},
        {"AP panel, radio release code", PanelKind::Ap, "39203170\r"},
        {"radio panel, AP identify code", PanelKind::Radio, kApIdentify},
        {"radio panel, AP release code", PanelKind::Radio, "43714669\r"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VirtualPanel panel;
        ResetPanel(panel, c.kind);
        Feed(panel, {c.kind == PanelKind::Ap ? kApIdentify : kRadioIdentify});
        const std::string frame =
            c.kind == PanelKind::Ap ? EncodeApFrame(ap, 0) : EncodeRadioFrame(radio, 0);

        std::vector<PanelEvent> events;
        // The foreign codes are neither counted as frame bytes nor treated as a release, so each
        // frame is echoed whole. The display of the other kind keeps its defaults.
        EXPECT_EQ(Feed(panel, {c.code, frame, c.code + c.code, frame}, &events), frame + frame);
        EXPECT_TRUE(panel.identified);
        EXPECT_TRUE(panel.ap == (c.kind == PanelKind::Ap ? ap : ApDisplay{}));
        EXPECT_TRUE(panel.radio == (c.kind == PanelKind::Radio ? radio : RadioDisplay{}));
        ASSERT_FALSE(events.empty());
        // Only the first event is checked; its bytes are exactly the first foreign code, not
        // merged with the later repeats.
        EXPECT_EQ(events[0].kind, PanelEvent::Kind::QuietBytes);
        EXPECT_EQ(events[0].bytes, c.code);
    }
}

// The panel shows the program's values unless its operator's change waits for the program's
// acknowledgement (status 100 after the change was reported).
TEST(VirtualPanelChanges, OperatorChangeIsReportedUntilAcknowledged) {
    VirtualPanel panel;
    ResetPanel(panel, PanelKind::Ap);
    Feed(panel, {kApIdentify});
    ApDisplay sim;
    sim.heading = 90;
    sim.altitude = 5000;
    // Each call is one exchange: sim is encoded with the given status, and the panel's reply frame
    // is returned.
    auto programSends = [&](std::uint8_t status) {
        return Feed(panel, {EncodeApFrame(sim, status)});
    };

    EXPECT_EQ(programSends(0), EncodeApFrame(sim, 0));  // shown, even with status 0
    std::string error;
    ASSERT_TRUE(PanelCommand(panel, "heading 270", error)) << error;
    ApDisplay mine = sim;
    mine.heading = 270;

    // Reported with 255; the program's values (any status but an acknowledgement) do not
    // overwrite the change.
    EXPECT_EQ(programSends(0), EncodeApFrame(mine, 255));
    sim.altitude = 6000;
    EXPECT_EQ(programSends(255), EncodeApFrame(mine, 255));

    // Changed again after the last report: a 100 acknowledges only the older change.
    ASSERT_TRUE(PanelCommand(panel, "toggle hdg", error)) << error;
    mine.modesA = 0x08;
    // This 100 arrives before the panel has reported the mode toggle. The change therefore stays
    // pending, and the reply reports heading and toggle together with 255.
    EXPECT_EQ(programSends(100), EncodeApFrame(mine, 255));
    EXPECT_TRUE(panel.changePending);

    // The program has taken it over: its values are shown again and the status is 0.
    sim = mine;
    sim.altitude = 6000;
    // Nothing has changed since the last report, so this 100 clears changePending. The panel then
    // echoes the program's values, including altitude 6000.
    EXPECT_EQ(programSends(100), EncodeApFrame(sim, 0));
    EXPECT_FALSE(panel.changePending);
    EXPECT_TRUE(panel.ap == sim);

    // A change the program turned down (acknowledged with its own values): the panel follows.
    ASSERT_TRUE(PanelCommand(panel, "heading 10", error));
    EXPECT_EQ(programSends(0), EncodeApFrame(
                                   [&] {
                                       ApDisplay d = sim;
                                       d.heading = 10;
                                       return d;
                                   }(),
                                   255));
    // The acknowledgement wins even when its values differ from the reported change, so the
    // heading returns to the program's.
    EXPECT_EQ(programSends(100), EncodeApFrame(sim, 0));
    EXPECT_EQ(panel.ap.heading, sim.heading);
}

TEST(VirtualPanelChanges, CommandsSetTheDisplayOrChangeNothing) {
    struct Case {
        PanelKind kind;
        const char* words;
        bool ok;
        std::string frameAfter;  // the panel's next frame (status 255 when ok)
    };
    const std::string zeroAp(16, '\0');
    const std::string zeroRadio = Bytes({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 13});
    auto ap = [](std::initializer_list<std::pair<int, int>> bytes) {
        std::string f(16, '\0');
        for (auto b : bytes) f[b.first] = static_cast<char>(b.second);
        // Byte 14 is the status. A successful command leaves a change pending, so the next frame
        // reports it with 255.
        f[14] = static_cast<char>(255);
        return f;
    };
    auto radio = [&](std::initializer_list<std::pair<int, int>> bytes) {
        std::string f = zeroRadio;
        for (auto b : bytes) f[b.first] = static_cast<char>(b.second);
        // The same applies to the radio frame at byte 12. Byte 13 stays 13 even when the display
        // is all zero.
        f[12] = static_cast<char>(255);
        return f;
    };
    // Numbers are read as decimal, with leading zeros allowed ("090" is 90), or as hex with 0x.
    // Heading 270 lands as 0x0E 0x01. -1 and 65536 fall outside the unsigned 16-bit field, 40000
    // fails for vertical speed, and a command for the other panel kind fails.
    const Case cases[] = {
        {PanelKind::Ap, "heading 270", true, ap({{4, 0x0E}, {5, 0x01}})},
        {PanelKind::Ap, "hdg 090", true, ap({{4, 90}})},
        {PanelKind::Ap, "altitude 35000", true, ap({{8, 0xB8}, {9, 0x88}})},
        {PanelKind::Ap, "vs -500", true, ap({{10, 0x0C}, {11, 0xFE}})},
        {PanelKind::Ap, "crs2 0x10", true, ap({{2, 16}})},
        {PanelKind::Ap, "toggle master", true, ap({{13, 0x02}})},
        {PanelKind::Ap, "toggle spd", true, ap({{12, 0x40}})},
        {PanelKind::Ap, "modes 72 10", true, ap({{12, 72}, {13, 10}})},
        {PanelKind::Ap, "heading -1", false, zeroAp},
        {PanelKind::Ap, "heading 65536", false, zeroAp},
        {PanelKind::Ap, "heading", false, zeroAp},
        {PanelKind::Ap, "vs 40000", false, zeroAp},
        {PanelKind::Ap, "toggle nothing", false, zeroAp},
        {PanelKind::Ap, "nav1 113.45", false, zeroAp},
        {PanelKind::Radio, "nav1 113.45", true, radio({{0, 45}, {1, 113}})},
        {PanelKind::Radio, "nav2 110.5", true, radio({{2, 50}, {3, 110}})},
        {PanelKind::Radio, "nav2 117", true, radio({{3, 117}})},
        {PanelKind::Radio, "adf2 345", true, radio({{6, 89}, {7, 1}})},
        {PanelKind::Radio, "qnh 1013", true, radio({{8, 245}, {9, 3}})},
        {PanelKind::Radio, "nav1 113.456", false, zeroRadio},
        {PanelKind::Radio, "nav1 11x.45", false, zeroRadio},
        {PanelKind::Radio, "nav1 113.", false, zeroRadio},
        {PanelKind::Radio, "qnh 70000", false, zeroRadio},
        {PanelKind::Radio, "heading 270", false, zeroRadio},
    };
    // For radio frequencies, "110.5" gives the fraction byte 50, so one decimal digit counts as
    // tenths of the two-digit byte. No fraction gives 0. Three decimals, a non-digit or a bare dot
    // all fail.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words);
        VirtualPanel panel;
        ResetPanel(panel, c.kind);
        std::string error;
        EXPECT_EQ(PanelCommand(panel, c.words, error), c.ok);
        // A failed command must fill error and leave changePending false, so its frame is the
        // all-zero display with status 0.
        EXPECT_EQ(error.empty(), c.ok);
        EXPECT_EQ(panel.changePending, c.ok);
        const std::string frame =
            c.kind == PanelKind::Ap ? EncodeApFrame(panel.ap, panel.changePending ? 255 : 0)
                                    : EncodeRadioFrame(panel.radio, panel.changePending ? 255 : 0);
        // The frames hold unprintable bytes, so comparing their hex text keeps a mismatch readable
        // in the failure message.
        EXPECT_EQ(ToHex(frame), ToHex(c.frameAfter));
    }
}

TEST(VirtualPanelText, HexBothWays) {
    std::string bytes;
    // Pairs may be separated by spaces and use either case. ToHex writes lowercase with no spaces.
    ASSERT_TRUE(FromHex("00 ff 0D0a", bytes));
    EXPECT_EQ(bytes, Bytes({0, 255, 13, 10}));
    EXPECT_EQ(ToHex(bytes), "00ff0d0a");
    // An odd digit count, a non-hex digit, or a space splitting a pair each make FromHex return
    // false.
    EXPECT_FALSE(FromHex("0", bytes));
    EXPECT_FALSE(FromHex("0g", bytes));
    EXPECT_FALSE(FromHex("0 0", bytes));
}

}  // namespace
}  // namespace vpanel
}  // namespace tolmar
