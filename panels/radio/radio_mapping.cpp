/*
 * Converts the radio panel's five values between the simulator's encodings and the panel's
 * numbers. Frequencies are split into hexadecimal digits by floor division and rebuilt as decimal
 * numbers, or the reverse, and the altimeter setting is scaled by 16. Each direction threads one
 * FitCheck through all five conversions into a local record. It copies that record out only when
 * every step fitted, so one bad value spoils the whole set.
 */
#include "panels/radio/radio_mapping.h"

namespace tolmar {

namespace {

// Every step of a conversion is checked against the type its result is held in: digits and
// unsigned-byte fields in 0..255, everything else in the signed 16-bit range. Any step out of
// range spoils the whole conversion.
struct FitCheck {
    bool fits = true;

    std::int32_t Byte(std::int32_t v) {
        if (v < 0 || v > 255) fits = false;
        return v;
    }
    std::int32_t Word(std::int32_t v) {
        if (v < -32768 || v > 32767) fits = false;
        return v;
    }
};

// Division rounded down, also for negative dividends.
std::int32_t FloorDiv(std::int32_t a, std::int32_t b) {
    std::int32_t q = a / b;
    // Truncation toward zero is pulled down one step when there is a remainder and the signs
    // differ: -5 / 4 truncates to -1 and becomes -2.
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// Reads the four hex digits of v as decimal digits: 0x1345 (4933) gives 1, 3, 4, 5, so mhz is 100
// + 10 + 3 = 113 and hundredths is 45. A negative v makes the first digit negative, which fails.
void NavToPanel(FitCheck& c, std::int32_t v, std::uint8_t& mhz, std::uint8_t& hundredths) {
    const std::int32_t d1 = c.Byte(FloorDiv(v, 4096));
    const std::int32_t rest1 = c.Word(v - c.Word(4096 * d1));
    const std::int32_t d2 = c.Byte(FloorDiv(rest1, 256));
    const std::int32_t rest2 = c.Word(rest1 - c.Word(256 * d2));
    const std::int32_t d3 = c.Byte(FloorDiv(rest2, 16));
    const std::int32_t d4 = c.Byte(rest2 - c.Word(16 * d3));
    mhz = static_cast<std::uint8_t>(c.Byte(c.Word(c.Word(10 * d1) + 100) + d2));
    hundredths = static_cast<std::uint8_t>(c.Byte(c.Word(10 * d3) + d4));
}

// The same digit split for three digits: 0x0234 (564) gives 2, 3, 4, rebuilt as 234.
std::int16_t AdfToPanel(FitCheck& c, std::int32_t v) {
    const std::int32_t h = c.Byte(FloorDiv(v, 256));
    const std::int32_t rest = c.Word(v - c.Word(256 * h));
    const std::int32_t t = c.Byte(FloorDiv(rest, 16));
    const std::int32_t u = c.Byte(rest - c.Word(16 * t));
    return static_cast<std::int16_t>(c.Word(c.Word(c.Word(100 * h) + c.Word(10 * t)) + u));
}

// v / 16 to the nearest whole number, a half going to the even neighbour.
// A negative setting (top bit set) has no place in the panel's bytes.
std::int16_t AltimeterToPanel(FitCheck& c, std::int32_t v) {
    if (v < 0) c.fits = false;
    std::int32_t q = FloorDiv(v, 16);
    const std::int32_t remainder = v - 16 * q;  // 0..15
    // A remainder above 8 rounds up, and exactly 8 rounds up only from an odd quotient: 16216
    // gives 1013 and then 1014, while 16200 stays at 1012.
    if (remainder > 8 || (remainder == 8 && q % 2 != 0)) ++q;
    return static_cast<std::int16_t>(c.Word(q));
}

// Inverse of NavToPanel: 113 and 45 give digits 1, 3, 4, 5, packed as 4933 (0x1345). From 180 MHz
// the tens digit 8 times 4096 leaves the 16-bit range, and below 100 the tens digit goes negative;
// either fails.
std::int16_t NavToSim(FitCheck& c, std::int32_t m, std::int32_t f) {
    const std::int32_t above = c.Word(m - 100);
    const std::int32_t t = c.Byte(FloorDiv(above, 10));
    const std::int32_t u = c.Byte(c.Word(above - c.Word(10 * t)));
    const std::int32_t p = c.Byte(FloorDiv(f, 10));
    const std::int32_t q = c.Byte(c.Word(f - c.Word(10 * p)));
    const std::int32_t bcd = c.Word(c.Word(c.Word(256 * u) + c.Word(4096 * t)) + c.Word(16 * p));
    return static_cast<std::int16_t>(c.Word(bcd + q));
}

// 234 kHz gives digits 2, 3, 4, packed as 564 (0x0234).
std::int16_t AdfToSim(FitCheck& c, std::int32_t a) {
    if (a < 0) c.fits = false;  // a 16-bit field of the frame is never negative
    const std::int32_t h = c.Byte(FloorDiv(a, 100));
    const std::int32_t rest = c.Word(a - c.Word(100 * h));
    const std::int32_t t = c.Byte(FloorDiv(rest, 10));
    const std::int32_t u = c.Byte(c.Word(rest - c.Word(10 * t)));
    return static_cast<std::int16_t>(c.Word(c.Word(c.Word(16 * t) + c.Word(256 * h)) + u));
}

std::int16_t AltimeterToSim(FitCheck& c, std::int32_t qnh) {
    if (qnh < 0) c.fits = false;
    return static_cast<std::int16_t>(c.Word(16 * qnh));
}

}  // namespace

// Indexes 0 to 3 follow the order of kRadioOffsets, and every other index lands on the altimeter;
// the read and write loops reach that field only as index 4.
std::int16_t& RadioSimField(RadioSimValues& values, std::size_t index) {
    switch (index) {
        case 0:
            return values.Nav1Bcd;
        case 1:
            return values.Nav2Bcd;
        case 2:
            return values.Adf1Bcd;
        case 3:
            return values.Adf2Bcd;
        default:
            return values.AltimeterX16;
    }
}

bool RadioSimToPanel(const RadioSimValues& sim, RadioPanelValues& panel) {
    FitCheck c;
    RadioPanelValues out;
    NavToPanel(c, sim.Nav1Bcd, out.Nav1Mhz, out.Nav1Hundredths);
    NavToPanel(c, sim.Nav2Bcd, out.Nav2Mhz, out.Nav2Hundredths);
    out.Adf1Khz = AdfToPanel(c, sim.Adf1Bcd);
    out.Adf2Khz = AdfToPanel(c, sim.Adf2Bcd);
    out.QnhHpa = AltimeterToPanel(c, sim.AltimeterX16);
    if (!c.fits) return false;
    panel = out;
    return true;
}

bool RadioPanelToSim(const RadioPanelValues& panel, RadioSimValues& sim) {
    FitCheck c;
    RadioSimValues out;
    out.Nav1Bcd = NavToSim(c, panel.Nav1Mhz, panel.Nav1Hundredths);
    out.Nav2Bcd = NavToSim(c, panel.Nav2Mhz, panel.Nav2Hundredths);
    out.Adf1Bcd = AdfToSim(c, panel.Adf1Khz);
    out.Adf2Bcd = AdfToSim(c, panel.Adf2Khz);
    out.AltimeterX16 = AltimeterToSim(c, panel.QnhHpa);
    if (!c.fits) return false;
    sim = out;
    return true;
}

bool RadioValuesDiffer(const RadioSimValues& a, const RadioSimValues& b) {
    // Compares raw encodings, not panel numbers: 16199 and 16200 both show as QNH 1012, yet they
    // count as different.
    return a.Nav1Bcd != b.Nav1Bcd || a.Nav2Bcd != b.Nav2Bcd || a.Adf1Bcd != b.Adf1Bcd ||
           a.Adf2Bcd != b.Adf2Bcd || a.AltimeterX16 != b.AltimeterX16;
}

std::string FormatRadioValues(const RadioPanelValues& v) {
    auto n = [](int value) { return std::to_string(value); };
    // Numbers are printed without padding, so 113 MHz and 5 hundredths read as 113.5.
    return n(v.Nav1Mhz) + "." + n(v.Nav1Hundredths) + "  " + n(v.Adf1Khz) + "  " + n(v.Adf2Khz) +
           "\r\n" + n(v.Nav2Mhz) + "." + n(v.Nav2Hundredths) + "  " + n(v.QnhHpa);
}

}  // namespace tolmar
