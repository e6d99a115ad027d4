// The two cockpit panels as seen from their serial line: the frame codecs and each panel's
// behaviour, with no terminal or device code, so that tests can run a panel in-process.
//
// A panel stays quiet until it receives its identify code (8 digits and CR), answers that with
// "ID FOUND   " CR LF and from then on takes the program's frames by counting bytes (16 for the
// AP panel, 14 for the radio panel). Every frame it takes is answered with one frame of its own.
// Its release code makes it quiet again. Receiving its identify code again restarts the byte
// count, which puts a panel that lost step back in line with the program. The other panel's
// codes arriving between two frames are ignored, so they do not shift the frames after them.
//
// Which values the panel shows: the program's values, from every frame it sends, except while
// the operator's change is unacknowledged. An operator change (a knob, a switch) makes the panel
// send 255 in its status byte and keep its own values until a program frame with status 100
// arrives that answers the frame which reported the change; that frame is shown and the status
// goes back to 0. If the operator changes something again after the last report, a status 100
// only acknowledges the older change: the panel keeps its values and reports again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tolmar {
namespace vpanel {

enum class PanelKind { Ap, Radio };

constexpr std::size_t kApFrameLength = 16;
constexpr std::size_t kRadioFrameLength = 14;
constexpr std::uint8_t kStatusNothingNew = 0;
constexpr std::uint8_t kStatusAcknowledged = 100;
constexpr std::uint8_t kStatusChanged = 255;
constexpr char kIdReplyText[] = "ID FOUND   \r\n";

// AP mode lamps: bits of frame byte 13 (modesA) and byte 14 (modesB).
struct ApLamp {
    const char* name;
    bool inModesB;
    std::uint8_t bit;
};
constexpr ApLamp kApLamps[] = {
    {"master", true, 0x02}, {"fd", true, 0x01},   {"hdg", false, 0x08}, {"nav", false, 0x04},
    {"alt", true, 0x08},    {"vs", true, 0x04},   {"spd", false, 0x40}, {"gs", false, 0x20},
    {"a10", false, 0x10},   {"a80", false, 0x80},
};

// What the AP panel displays, as its frame carries it.
struct ApDisplay {
    std::uint16_t nav1Obs = 0;
    std::uint16_t nav2Obs = 0;
    std::uint16_t heading = 0;
    std::uint16_t airspeed = 0;
    std::uint16_t altitude = 0;
    std::int16_t verticalSpeed = 0;
    std::uint8_t modesA = 0;
    std::uint8_t modesB = 0;
};

// What the radio panel displays, as its frame carries it.
struct RadioDisplay {
    std::uint8_t nav1Mhz = 0;
    std::uint8_t nav1Hundredths = 0;
    std::uint8_t nav2Mhz = 0;
    std::uint8_t nav2Hundredths = 0;
    std::uint16_t adf1Khz = 0;
    std::uint16_t adf2Khz = 0;
    std::uint16_t qnhHpa = 0;
};

bool operator==(const ApDisplay& a, const ApDisplay& b);
bool operator==(const RadioDisplay& a, const RadioDisplay& b);

// Frames: 16-bit fields low byte first. AP: byte 15 status, byte 16 zero. Radio: bytes 11 and
// 12 zero, byte 13 status, byte 14 CR.
std::string EncodeApFrame(const ApDisplay& display, std::uint8_t status);
ApDisplay DecodeApFrame(const std::string& frame);  // 16 bytes
std::string EncodeRadioFrame(const RadioDisplay& display, std::uint8_t status);
RadioDisplay DecodeRadioFrame(const std::string& frame);  // 14 bytes
std::size_t FrameLength(PanelKind kind);
std::uint8_t FrameStatus(PanelKind kind, const std::string& frame);

const char* IdentifyCode(PanelKind kind);  // "58883578" AP, "98918684" radio
const char* ReleaseCode(PanelKind kind);   // "43714669" AP, "39203170" radio
const char* PanelName(PanelKind kind);     // "ap", "radio"

struct VirtualPanel {
    PanelKind kind = PanelKind::Ap;
    bool identified = false;  // between its identify code and its release code
    ApDisplay ap;
    RadioDisplay radio;
    bool changePending = false;       // an operator change not yet acknowledged
    bool changedSinceReport = false;  // changed again after the last frame that reported it
    std::string recent;               // the last bytes received, to spot the codes
    std::string frame;                // the program's frame being received
};

struct PanelEvent {
    enum class Kind {
        Identified,  // its identify code came; the ID reply went out
        Released,    // its release code came; quiet from now on
        FrameIn,     // a whole frame from the program (bytes)
        FrameOut,    // the panel's answer (bytes)
        QuietBytes,  // bytes received while quiet, or a code ignored between frames (bytes)
        Shown,       // what the panel shows (or its change flag) changed
    };
    Kind kind;
    std::string bytes;
};

void ResetPanel(VirtualPanel& panel, PanelKind kind);

// Takes bytes as they arrive from the program (any split) and returns what the panel sends
// back; appends what happened to `events`.
std::string PanelReceive(VirtualPanel& panel, const std::string& bytes,
                         std::vector<PanelEvent>& events);

// An operator action, as words: "heading 270", "toggle master", "nav1 113.45"... (see
// docs/tolmar-panels.md). False with a message in `error` when the words are not understood;
// nothing changes then.
bool PanelCommand(VirtualPanel& panel, const std::string& words, std::string& error);

// One line of key=value pairs for scripts: "identified=1 pending=0 heading=270 ...".
std::string FormatPanelState(const VirtualPanel& panel);
// The displays and lamps as a person reads them, a few lines without a trailing line break. With
// `terminalColours`, lit lamps are drawn green with ANSI escape sequences.
std::string FormatPanelView(const VirtualPanel& panel, int comNumber, bool terminalColours = false);

std::string ToHex(const std::string& bytes);                // "0a00ff" ...
bool FromHex(const std::string& text, std::string& bytes);  // spaces allowed between bytes

}  // namespace vpanel
}  // namespace tolmar
