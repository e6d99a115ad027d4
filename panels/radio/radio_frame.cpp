/*
 * Packs panel values into the 14-byte radio frame and unpacks them, with 16-bit fields stored low
 * byte first. Both directions check every field before writing anything, so a failure leaves the
 * output untouched. Reading and cutting frames from serial input is handed to the shared gather
 * helpers, sized by the frame's length.
 */
#include "panels/radio/radio_frame.h"

namespace tolmar {

namespace {

// Callers pass only non-negative values, because BuildRadioFrame rejects negatives first; for
// those, % and / give the low and high byte: 1013 gives 245 and 3.
void PutWord(RadioFrame& frame, std::size_t lowIndex, std::int16_t value) {
    frame[lowIndex] = static_cast<std::uint8_t>(value % 256);
    frame[lowIndex + 1] = static_cast<std::uint8_t>(value / 256);
}

// With the high byte below 128, as ParseRadioFrame requires, the result is at most 127 * 256 + 255
// = 32767.
std::int16_t GetWord(const RadioFrame& frame, std::size_t lowIndex) {
    return static_cast<std::int16_t>(256 * frame[lowIndex + 1] + frame[lowIndex]);
}

}  // namespace

bool BuildRadioFrame(const RadioPanelValues& values, std::int16_t status, RadioFrame& frame) {
    if (values.Adf1Khz < 0 || values.Adf2Khz < 0 || values.QnhHpa < 0) return false;
    if (status < 0 || status > 255) return false;
    frame[0] = values.Nav1Hundredths;
    frame[1] = values.Nav1Mhz;
    frame[2] = values.Nav2Hundredths;
    frame[3] = values.Nav2Mhz;
    PutWord(frame, 4, values.Adf1Khz);
    PutWord(frame, 6, values.Adf2Khz);
    PutWord(frame, 8, values.QnhHpa);
    frame[10] = 0;
    frame[11] = 0;
    frame[kRadioStatusIndex] = static_cast<std::uint8_t>(status);
    frame[13] = 13;
    return true;
}

bool ParseRadioFrame(const RadioFrame& frame, RadioPanelValues& values) {
    if (frame[5] >= 128 || frame[7] >= 128 || frame[9] >= 128) return false;
    values.Nav1Hundredths = frame[0];
    values.Nav1Mhz = frame[1];
    values.Nav2Hundredths = frame[2];
    values.Nav2Mhz = frame[3];
    values.Adf1Khz = GetWord(frame, 4);
    values.Adf2Khz = GetWord(frame, 6);
    values.QnhHpa = GetWord(frame, 8);
    return true;
}

std::string RadioFrameText(const RadioFrame& frame) {
    return std::string(frame.begin(), frame.end());
}

bool TakeRadioFrame(const std::string& buffer, RadioFrame& frame) {
    return TakeLastBytes(buffer, frame.data(), frame.size());
}

FrameRead ReadRadioFrame(Window& window, SerialPort& port, int passes, std::string& buffer,
                         RadioFrame& frame) {
    return GatherFrame(window, port, passes, buffer, frame.data(), frame.size());
}

}  // namespace tolmar
