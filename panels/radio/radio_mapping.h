// The radio panel's five simulator values and the numbers the panel works with: the offsets,
// the conversions both ways, the change test and the diagnostic text.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace tolmar {

// In the simulator's own encodings, in offset order.
struct RadioSimValues {
    std::int16_t Nav1Bcd = 0;       // 0x0350: four BCD digits without the leading 1 (0x1345)
    std::int16_t Nav2Bcd = 0;       // 0x0352
    std::int16_t Adf1Bcd = 0;       // 0x034C: the main three digits in BCD (0x0234)
    std::int16_t Adf2Bcd = 0;       // 0x02D4
    std::int16_t AltimeterX16 = 0;  // 0x0330: hectopascals times 16
};

// The seven numbers the panel's frames carry.
struct RadioPanelValues {
    std::uint8_t Nav1Mhz = 0;         // 100 to 179
    std::uint8_t Nav1Hundredths = 0;  // 0 to 99
    std::uint8_t Nav2Mhz = 0;
    std::uint8_t Nav2Hundredths = 0;
    std::int16_t Adf1Khz = 0;  // 0 to 999
    std::int16_t Adf2Khz = 0;
    std::int16_t QnhHpa = 0;  // 0 to 2047
};

// The offsets of the five values, always read and written together in this order.
constexpr std::array<std::int32_t, 5> kRadioOffsets = {0x0350, 0x0352, 0x034C, 0x02D4, 0x0330};

// The field of `values` that travels with kRadioOffsets[index].
std::int16_t& RadioSimField(RadioSimValues& values, std::size_t index);

// Simulator encodings to panel numbers. Fails, leaving `panel` unchanged, when a digit does not
// fit an unsigned byte or another intermediate a signed 16-bit value, and for a negative
// altimeter setting: so every value with the top bit set (no BCD frequency has it) fails.
bool RadioSimToPanel(const RadioSimValues& sim, RadioPanelValues& panel);

// Panel numbers to simulator encodings. Fails, leaving `sim` unchanged, when any step does not
// fit (a megahertz value below 100 or from 180, a frequency of 12800 kHz or more, a QNH of 2048
// or more) or a 16-bit field is negative.
bool RadioPanelToSim(const RadioPanelValues& panel, RadioSimValues& sim);

// True when any of the five fields differ.
bool RadioValuesDiffer(const RadioSimValues& a, const RadioSimValues& b);

// Two lines for the diagnostic boxes: "NAV1  ADF1  ADF2" and "NAV2  QNH", joined by CR LF.
std::string FormatRadioValues(const RadioPanelValues& values);

}  // namespace tolmar
