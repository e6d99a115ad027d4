/*
 * Implements the panel model declared in the header: byte-level frame encoding and decoding, the
 * receive loop that spots identify and release codes and cuts the program's bytes into frames, and
 * the operator commands and text views. PanelReceive takes bytes from the program. It keeps a
 * sliding window of recent bytes in the panel to spot codes however the input is split, collects
 * frame bytes, and hands each whole frame to TakeProgramFrame, which decides whose values are
 * shown and builds the answer. PanelCommand is the other writer of a panel's state: it changes the
 * displayed values and raises the two change flags that TakeProgramFrame later clears.
 */
#include "tools/panels/virtual_panel.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace tolmar {
namespace vpanel {

namespace {

// Identify and release codes are compared against this many bytes: the window in
// VirtualPanel::recent is trimmed to it, and a frame in progress of exactly this size is checked
// against both panels' codes.
constexpr std::size_t kCodeFrameLength = 9;  // 8 digits and CR

// Stores a 16-bit value low byte first at at and at+1 in a frame the caller has already sized, so
// 270 (0x010E) becomes 0x0E then 0x01.
void PutWord(std::string& frame, std::size_t at, std::uint16_t value) {
    frame[at] = static_cast<char>(value & 0xFF);
    frame[at + 1] = static_cast<char>(value >> 8);
}

// Reads back what PutWord wrote; each byte passes through uint8_t first so a char above 127 is not
// sign-extended into the high bits.
std::uint16_t GetWord(const std::string& frame, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<std::uint8_t>(frame[at]) |
                                      static_cast<std::uint8_t>(frame[at + 1]) << 8);
}

std::uint8_t GetByte(const std::string& frame, std::size_t at) {
    return static_cast<std::uint8_t>(frame[at]);
}

// Whole decimal number (leading zeros allowed: "090"), or hex after "0x", within [low, high].
bool ParseNumber(const std::string& text, long low, long high, long& value) {
    // strtol would read an empty text as 0, so it is refused here.
    if (text.empty()) return false;
    // Only a 0x or 0X prefix with at least one more character selects base 16, and strtol skips
    // that prefix itself; base 10 otherwise keeps "090" as ninety instead of reading it as octal.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    errno = 0;
    char* end = nullptr;
    const long parsed = std::strtol(text.c_str(), &end, hex ? 16 : 10);
    // The whole text must be consumed, so "12a" fails, and errno catches values beyond long before
    // the range check.
    if (errno != 0 || *end != '\0' || parsed < low || parsed > high) return false;
    value = parsed;
    return true;
}

// "113.45" -> 113 and 45; "113.5" -> 113 and 50; "113" -> 113 and 0.
bool ParseFrequency(const std::string& text, std::uint8_t& mhz, std::uint8_t& hundredths) {
    const std::size_t dot = text.find('.');
    long whole = 0;
    // With no dot, substr(0, npos) takes the whole text; the MHz part must fit in a byte.
    if (!ParseNumber(text.substr(0, dot), 0, 255, whole)) return false;
    long fraction = 0;
    if (dot != std::string::npos) {
        const std::string digits = text.substr(dot + 1);
        // One or two fraction digits only: "113." and "113.456" are refused.
        if (digits.empty() || digits.size() > 2) return false;
        for (char c : digits) {
            if (c < '0' || c > '9') return false;
        }
        // A single digit means tenths, so "113.5" gives 5 * 10 = 50 hundredths; two digits are
        // taken as written.
        fraction = std::atol(digits.c_str()) * (digits.size() == 1 ? 10 : 1);
    }
    // Nothing is written until every check has passed, so a failed parse leaves the caller's
    // fields as they were.
    mhz = static_cast<std::uint8_t>(whole);
    hundredths = static_cast<std::uint8_t>(fraction);
    return true;
}

// A code frame meant for either panel: 8 digits and CR. The program's frames never begin with
// one (a radio frame would need a NAV below 100 MHz, an AP frame a course above 13000 degrees).
bool IsCodeFrame(const std::string& bytes) {
    // Checks all four codes of both kinds, each with its CR.
    for (PanelKind kind : {PanelKind::Ap, PanelKind::Radio}) {
        if (bytes == std::string(IdentifyCode(kind)) + '\r' ||
            bytes == std::string(ReleaseCode(kind)) + '\r') {
            return true;
        }
    }
    return false;
}

// At least two digits, so 5 hundredths prints as "05" and the frequency reads 113.05 rather than
// 113.5.
std::string Hundredths(std::uint8_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "%02u", static_cast<unsigned>(value));
    return text;
}

// Handles one whole program frame and appends the panel's answer to reply. Worked case: a command
// sets both flags; a program frame with status 0 leaves the operator's values, is answered with
// status 255 and clears changedSinceReport; the next program frame with status 100 then counts as
// acknowledgement, clears changePending, and its values are decoded, shown and answered with
// status 0. A second command between those frames sets changedSinceReport again, so that status
// 100 is not taken.
void TakeProgramFrame(VirtualPanel& panel, const std::string& frame,
                      std::vector<PanelEvent>& events, std::string& reply) {
    events.push_back({PanelEvent::Kind::FrameIn, frame});
    const std::uint8_t status = FrameStatus(panel.kind, frame);
    const bool acknowledged =
        panel.changePending && status == kStatusAcknowledged && !panel.changedSinceReport;
    // Snapshots taken before any change, so Shown is emitted only when the display or the pending
    // flag really differs.
    const ApDisplay apBefore = panel.ap;
    const RadioDisplay radioBefore = panel.radio;
    const bool pendingBefore = panel.changePending;
    if (acknowledged) panel.changePending = false;
    // While a change is pending the program's values are ignored and the operator's stay on show.
    if (!panel.changePending) {
        if (panel.kind == PanelKind::Ap) panel.ap = DecodeApFrame(frame);
        if (panel.kind == PanelKind::Radio) panel.radio = DecodeRadioFrame(frame);
    }
    if (!(panel.ap == apBefore) || !(panel.radio == radioBefore) ||
        panel.changePending != pendingBefore) {
        events.push_back({PanelEvent::Kind::Shown, std::string()});
    }

    // The answer carries the panel's current display, with status 255 while the change is pending
    // and 0 otherwise.
    const std::uint8_t answerStatus = panel.changePending ? kStatusChanged : kStatusNothingNew;
    const std::string answer = panel.kind == PanelKind::Ap
                                   ? EncodeApFrame(panel.ap, answerStatus)
                                   : EncodeRadioFrame(panel.radio, answerStatus);
    // Clearing this marks the change as reported by this answer; a status 100 arriving after it
    // will acknowledge it.
    if (panel.changePending) panel.changedSinceReport = false;
    events.push_back({PanelEvent::Kind::FrameOut, answer});
    reply += answer;
}

// Sets one unsigned AP field by its name or short alias, or the signed vertical speed; false for
// an unknown name or an out-of-range value, with ap left untouched.
bool SetApField(ApDisplay& ap, const std::string& field, const std::string& value) {
    long v = 0;
    struct Field {
        const char* name;
        std::uint16_t* target;
    };
    const Field fields[] = {
        {"heading", &ap.heading}, {"hdg", &ap.heading},       {"altitude", &ap.altitude},
        {"alt", &ap.altitude},    {"airspeed", &ap.airspeed}, {"spd", &ap.airspeed},
        {"crs1", &ap.nav1Obs},    {"nav1obs", &ap.nav1Obs},   {"crs2", &ap.nav2Obs},
        {"nav2obs", &ap.nav2Obs},
    };
    for (const Field& f : fields) {
        if (field != f.name) continue;
        if (!ParseNumber(value, 0, 65535, v)) return false;
        *f.target = static_cast<std::uint16_t>(v);
        return true;
    }
    // Vertical speed is the only signed field and takes -32768 to 32767, e.g. "vs -500"; "toggle
    // vs" is handled earlier as a lamp.
    if (field == "vs" || field == "vspeed") {
        if (!ParseNumber(value, -32768, 32767, v)) return false;
        ap.verticalSpeed = static_cast<std::int16_t>(v);
        return true;
    }
    return false;
}

bool ApCommand(ApDisplay& ap, const std::vector<std::string>& words, std::string& error) {
    const std::string& verb = words[0];
    // Toggling flips the lamp's bit in whichever mode byte kApLamps places it, so "toggle master"
    // twice restores the byte.
    if (verb == "toggle" && words.size() == 2) {
        for (const ApLamp& lamp : kApLamps) {
            if (words[1] != lamp.name) continue;
            (lamp.inModesB ? ap.modesB : ap.modesA) ^= lamp.bit;
            return true;
        }
        error = "no such lamp: " + words[1];
        return false;
    }
    if (verb == "modes" && words.size() == 3) {
        long a = 0;
        long b = 0;
        if (!ParseNumber(words[1], 0, 255, a) || !ParseNumber(words[2], 0, 255, b)) {
            error = "modes takes two bytes, 0 to 255";
            return false;
        }
        ap.modesA = static_cast<std::uint8_t>(a);
        ap.modesB = static_cast<std::uint8_t>(b);
        return true;
    }
    // Any other two-word command is a field setting, tried on a copy that is assigned only on
    // success.
    if (words.size() == 2) {
        ApDisplay changed = ap;
        if (SetApField(changed, verb, words[1])) {
            ap = changed;
            return true;
        }
    }
    error = "not an AP panel setting: " + verb;
    return false;
}

// A radio setting is a name and one value: NAV frequencies go through ParseFrequency, ADF and QNH
// are plain 16-bit numbers.
bool RadioCommand(RadioDisplay& radio, const std::vector<std::string>& words, std::string& error) {
    if (words.size() != 2) {
        error = "a radio setting takes one value";
        return false;
    }
    const std::string& field = words[0];
    const std::string& value = words[1];
    long v = 0;
    bool ok = false;
    if (field == "nav1") {
        ok = ParseFrequency(value, radio.nav1Mhz, radio.nav1Hundredths);
    } else if (field == "nav2") {
        ok = ParseFrequency(value, radio.nav2Mhz, radio.nav2Hundredths);
    } else if (field == "adf1" || field == "adf2" || field == "qnh") {
        ok = ParseNumber(value, 0, 65535, v);
        // Reached only for adf1, adf2 or qnh, so the last alternative means qnh.
        std::uint16_t& target = field == "adf1"   ? radio.adf1Khz
                                : field == "adf2" ? radio.adf2Khz
                                                  : radio.qnhHpa;
        // Written only after a successful parse, so a bad value changes nothing.
        if (ok) target = static_cast<std::uint16_t>(v);
    } else {
        error = "not a radio panel setting: " + field;
        return false;
    }
    if (!ok) error = "bad value for " + field + ": " + value;
    return ok;
}

}  // namespace

// Field-by-field comparison that TakeProgramFrame uses to decide whether to report Shown.
bool operator==(const ApDisplay& a, const ApDisplay& b) {
    return a.nav1Obs == b.nav1Obs && a.nav2Obs == b.nav2Obs && a.heading == b.heading &&
           a.airspeed == b.airspeed && a.altitude == b.altitude &&
           a.verticalSpeed == b.verticalSpeed && a.modesA == b.modesA && a.modesB == b.modesB;
}

bool operator==(const RadioDisplay& a, const RadioDisplay& b) {
    return a.nav1Mhz == b.nav1Mhz && a.nav1Hundredths == b.nav1Hundredths &&
           a.nav2Mhz == b.nav2Mhz && a.nav2Hundredths == b.nav2Hundredths &&
           a.adf1Khz == b.adf1Khz && a.adf2Khz == b.adf2Khz && a.qnhHpa == b.qnhHpa;
}

// Lays out the 16-byte AP frame: six 16-bit fields low byte first at offsets 0 to 11, the mode
// bytes at 12 and 13, status at 14, and byte 15 left zero by the constructor.
std::string EncodeApFrame(const ApDisplay& d, std::uint8_t status) {
    std::string frame(kApFrameLength, '\0');
    PutWord(frame, 0, d.nav1Obs);
    PutWord(frame, 2, d.nav2Obs);
    PutWord(frame, 4, d.heading);
    PutWord(frame, 6, d.airspeed);
    PutWord(frame, 8, d.altitude);
    // The signed vertical speed passes through uint16_t, so -1 goes out as 0xFF 0xFF and
    // DecodeApFrame turns it back into -1.
    PutWord(frame, 10, static_cast<std::uint16_t>(d.verticalSpeed));
    frame[12] = static_cast<char>(d.modesA);
    frame[13] = static_cast<char>(d.modesB);
    frame[14] = static_cast<char>(status);
    return frame;
}

ApDisplay DecodeApFrame(const std::string& frame) {
    ApDisplay d;
    // A short frame decodes as all zeros instead of reading past its end; the status byte is not
    // part of the display and is read by FrameStatus.
    if (frame.size() < kApFrameLength) return d;
    d.nav1Obs = GetWord(frame, 0);
    d.nav2Obs = GetWord(frame, 2);
    d.heading = GetWord(frame, 4);
    d.airspeed = GetWord(frame, 6);
    d.altitude = GetWord(frame, 8);
    d.verticalSpeed = static_cast<std::int16_t>(GetWord(frame, 10));
    d.modesA = GetByte(frame, 12);
    d.modesB = GetByte(frame, 13);
    return d;
}

// Radio frame: each NAV frequency as hundredths then MHz, three 16-bit fields at 4 to 9, bytes 10
// and 11 left zero, status at 12 and CR at 13.
std::string EncodeRadioFrame(const RadioDisplay& d, std::uint8_t status) {
    std::string frame(kRadioFrameLength, '\0');
    frame[0] = static_cast<char>(d.nav1Hundredths);
    frame[1] = static_cast<char>(d.nav1Mhz);
    frame[2] = static_cast<char>(d.nav2Hundredths);
    frame[3] = static_cast<char>(d.nav2Mhz);
    PutWord(frame, 4, d.adf1Khz);
    PutWord(frame, 6, d.adf2Khz);
    PutWord(frame, 8, d.qnhHpa);
    frame[12] = static_cast<char>(status);
    frame[13] = '\r';
    return frame;
}

RadioDisplay DecodeRadioFrame(const std::string& frame) {
    RadioDisplay d;
    if (frame.size() < kRadioFrameLength) return d;
    d.nav1Hundredths = GetByte(frame, 0);
    d.nav1Mhz = GetByte(frame, 1);
    d.nav2Hundredths = GetByte(frame, 2);
    d.nav2Mhz = GetByte(frame, 3);
    d.adf1Khz = GetWord(frame, 4);
    d.adf2Khz = GetWord(frame, 6);
    d.qnhHpa = GetWord(frame, 8);
    return d;
}

std::size_t FrameLength(PanelKind kind) {
    return kind == PanelKind::Ap ? kApFrameLength : kRadioFrameLength;
}

std::uint8_t FrameStatus(PanelKind kind, const std::string& frame) {
    // Status offset per kind, 14 for AP and 12 for radio; a frame too short to hold it reads as 0,
    // the nothing-new status.
    const std::size_t at = kind == PanelKind::Ap ? 14 : 12;
    return frame.size() > at ? GetByte(frame, at) : 0;
}

const char* IdentifyCode(PanelKind kind) {
    return kind == PanelKind::Ap ? "58883578" : "98918684";
}
const char* ReleaseCode(PanelKind kind) {
    return kind == PanelKind::Ap ? "43714669" : "39203170";
}
const char* PanelName(PanelKind kind) {
    return kind == PanelKind::Ap ? "ap" : "radio";
}

// Replaces every field with its default: unidentified, zero displays, no pending change, and no
// partial code or frame.
void ResetPanel(VirtualPanel& panel, PanelKind kind) {
    panel = VirtualPanel{};
    panel.kind = kind;
}

std::string PanelReceive(VirtualPanel& panel, const std::string& bytes,
                         std::vector<PanelEvent>& events) {
    // Built with their CR so they compare directly against the nine-byte window.
    const std::string identify = std::string(IdentifyCode(panel.kind)) + '\r';
    const std::string release = std::string(ReleaseCode(panel.kind)) + '\r';
    std::string reply;
    std::string quiet;
    // Bytes received while quiet are gathered and reported as one QuietBytes event per run instead
    // of one per byte.
    auto flushQuiet = [&] {
        if (!quiet.empty()) events.push_back({PanelEvent::Kind::QuietBytes, quiet});
        quiet.clear();
    };
    for (char byte : bytes) {
        panel.recent += byte;
        // Keeping only the last nine bytes lets a code be spotted however the input is split
        // across calls.
        if (panel.recent.size() > kCodeFrameLength) panel.recent.erase(0, 1);
        // This runs before the identify check, so the code's own bytes are part of the quiet run
        // flushed just below.
        if (!panel.identified) quiet += byte;

        // Checked even while identified: a repeated identify code drops the partial frame and
        // restarts the count.
        if (panel.recent == identify) {
            flushQuiet();
            panel.identified = true;
            panel.frame.clear();
            events.push_back({PanelEvent::Kind::Identified, std::string()});
            reply += kIdReplyText;
            continue;
        }
        // A release code counts only while identified; its earlier bytes may already sit in
        // panel.frame, which is dropped here.
        if (panel.identified && panel.recent == release) {
            panel.identified = false;
            panel.frame.clear();
            events.push_back({PanelEvent::Kind::Released, std::string()});
            continue;
        }
        if (!panel.identified) continue;
        panel.frame += byte;
        // The other panel's code between two frames (a program probing this port with it) is
        // not the start of a frame: taking it as one would shift every later frame.
        if (panel.frame.size() == kCodeFrameLength && IsCodeFrame(panel.frame)) {
            // This panel's own codes have already been caught above, so a match here is the other
            // panel's code; it is reported and discarded.
            events.push_back({PanelEvent::Kind::QuietBytes, panel.frame});
            panel.frame.clear();
            continue;
        }
        // A frame is cut by count alone, 16 bytes for AP and 14 for radio, with no delimiter
        // check.
        if (panel.frame.size() == FrameLength(panel.kind)) {
            // Copied and cleared before handling so the next byte starts a fresh frame.
            const std::string frame = panel.frame;
            panel.frame.clear();
            TakeProgramFrame(panel, frame, events, reply);
        }
    }
    // Flushes quiet bytes left at the end of this chunk; the next chunk starts a new run.
    flushQuiet();
    return reply;
}

// Splits the command on whitespace and hands the words to the kind's parser; only on success are
// both change flags raised, so the next answers carry status 255.
bool PanelCommand(VirtualPanel& panel, const std::string& words, std::string& error) {
    std::istringstream in(words);
    std::vector<std::string> parts;
    for (std::string word; in >> word;) parts.push_back(word);
    if (parts.empty()) {
        error = "nothing to do";
        return false;
    }
    const bool ok = panel.kind == PanelKind::Ap ? ApCommand(panel.ap, parts, error)
                                                : RadioCommand(panel.radio, parts, error);
    if (!ok) return false;
    panel.changePending = true;
    panel.changedSinceReport = true;
    return true;
}

std::string FormatPanelState(const VirtualPanel& panel) {
    std::ostringstream out;
    // Booleans print as 0 or 1; below, the unary plus prints the uint8_t fields as numbers rather
    // than characters.
    out << "identified=" << panel.identified << " pending=" << panel.changePending;
    if (panel.kind == PanelKind::Ap) {
        const ApDisplay& d = panel.ap;
        out << " crs1=" << d.nav1Obs << " heading=" << d.heading << " altitude=" << d.altitude
            << " airspeed=" << d.airspeed << " vs=" << d.verticalSpeed << " crs2=" << d.nav2Obs
            << " modesA=" << +d.modesA << " modesB=" << +d.modesB << " lamps=";
        bool first = true;
        for (const ApLamp& lamp : kApLamps) {
            if (!((lamp.inModesB ? d.modesB : d.modesA) & lamp.bit)) continue;
            out << (first ? "" : ",") << lamp.name;
            first = false;
        }
        // A dash stands for no lamp lit, so the lamps key always has a value.
        if (first) out << "-";
    } else {
        const RadioDisplay& d = panel.radio;
        out << " nav1=" << +d.nav1Mhz << "." << Hundredths(d.nav1Hundredths)
            << " nav2=" << +d.nav2Mhz << "." << Hundredths(d.nav2Hundredths)
            << " adf1=" << d.adf1Khz << " adf2=" << d.adf2Khz << " qnh=" << d.qnhHpa;
    }
    return out.str();
}

std::string FormatPanelView(const VirtualPanel& panel, int comNumber, bool terminalColours) {
    std::ostringstream out;
    // A header line, then for the AP panel a value line and a lamp line, or for the radio a single
    // value line.
    out << (panel.kind == PanelKind::Ap ? "AP panel" : "Radio panel") << " on COM " << comNumber
        << (panel.identified ? "   connected" : "   not connected")
        << (panel.changePending ? "   (operator's change not yet taken)" : "") << "\n";
    if (panel.kind == PanelKind::Ap) {
        const ApDisplay& d = panel.ap;
        out << "  CRS1 " << d.nav1Obs << "   HDG " << d.heading << "   ALT " << d.altitude
            << "   SPD " << d.airspeed << "   V/S " << d.verticalSpeed << "   CRS2 " << d.nav2Obs
            << "\n  lamps:";
        for (const ApLamp& lamp : kApLamps) {
            const bool lit = (lamp.inModesB ? d.modesB : d.modesA) & lamp.bit;
            std::string name = lamp.name;
            if (!lit) {
                out << "  " << name << " ";
            } else if (terminalColours) {
                // Upper-cases ASCII letters by subtracting 32, so a lit lamp reads HDG beside an
                // unlit hdg.
                for (char& c : name) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
                // ANSI black text on a green background, then a reset.
                out << " \x1b[30;42m " << name << " \x1b[0m";
            } else {
                for (char& c : name) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
                out << " [" << name << "]";
            }
        }
    } else {
        const RadioDisplay& d = panel.radio;
        out << "  NAV1 " << +d.nav1Mhz << "." << Hundredths(d.nav1Hundredths) << "   NAV2 "
            << +d.nav2Mhz << "." << Hundredths(d.nav2Hundredths) << "   ADF1 " << d.adf1Khz
            << "   ADF2 " << d.adf2Khz << "   QNH " << d.qnhHpa;
    }
    return out.str();
}

// Two lowercase digits per byte, high nibble first, with no separators: 0x0A 0xFF gives "0aff".
std::string ToHex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (char c : bytes) {
        const auto b = static_cast<std::uint8_t>(c);
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

bool FromHex(const std::string& text, std::string& bytes) {
    std::string out;
    int high = -1;
    for (char c : text) {
        // A space is skipped only between bytes; one between the two digits of a byte falls
        // through and fails as a non-digit.
        if (c == ' ' && high < 0) continue;
        int v = -1;
        if (c >= '0' && c <= '9') v = c - '0';
        if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
        if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
        if (v < 0) return false;
        if (high < 0) {
            high = v;
        } else {
            out += static_cast<char>(high << 4 | v);
            high = -1;
        }
    }
    // An odd digit count fails; bytes is assigned only on success, so "0a ff" gives two bytes.
    if (high >= 0) return false;
    bytes = out;
    return true;
}

}  // namespace vpanel
}  // namespace tolmar
