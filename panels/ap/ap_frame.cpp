/*
 * Converts between ApValues and the 16-byte panel frame at fixed indexes: two bytes per numeric
 * field, low byte first, and one byte per mode byte. It also moves frames over the AP link through
 * AppState's ApRxBuffer and ReadAttempts. The cycle builds a frame with BuildApFrame, sends it
 * with SendApFrame, gathers the reply with ReadApFrame, checks it with ApFrameDecodable and only
 * then decodes it with ParseApFrame. FormatApValues and BitString render values for the diagnostic
 * text boxes.
 */
#include "panels/ap/ap_frame.h"

#include "app/app_state.h"

namespace tolmar {

namespace {

// A field's two bytes, low first, at frame index `at`.
void PutField(ApFrame& frame, int at, std::uint32_t value) {
    // Only the low 16 bits survive, so an altitude of 70000 (0x11170) would be written as 0x1170;
    // Timer1_Timer calls ApSimFitsFrame first, so such readings never reach here.
    frame[at] = static_cast<std::uint8_t>(value & 0xFF);
    frame[at + 1] = static_cast<std::uint8_t>((value >> 8) & 0xFF);
}

std::uint16_t GetField(const ApFrame& frame, int at) {
    // The bytes are promoted to int before the shift, so 0x0C followed by 0xFE reads back as
    // 0xFE0C, which is 65036.
    return static_cast<std::uint16_t>(frame[at] | (frame[at + 1] << 8));
}

// Frame indexes of the fields (byte n is index n - 1).
constexpr int kNav1Obs = 0;
constexpr int kNav2Obs = 2;
constexpr int kHeading = 4;
constexpr int kAirspeed = 6;
constexpr int kAltitude = 8;
constexpr int kVerticalSpeed = 10;
constexpr int kModeBitsA = 12;
constexpr int kModeBitsB = 13;

}  // namespace

ApFrame BuildApFrame(const ApValues& values, std::int16_t status) {
    ApFrame frame{};
    PutField(frame, kNav1Obs, static_cast<std::uint16_t>(values.Nav1Obs));
    PutField(frame, kNav2Obs, static_cast<std::uint16_t>(values.Nav2Obs));
    PutField(frame, kHeading, static_cast<std::uint16_t>(values.Heading));
    PutField(frame, kAirspeed, static_cast<std::uint16_t>(values.Airspeed));
    PutField(frame, kAltitude, static_cast<std::uint32_t>(values.Altitude));
    // Two's complement: -500 goes out as 0x0C 0xFE.
    PutField(frame, kVerticalSpeed, static_cast<std::uint16_t>(values.VerticalSpeed));
    frame[kModeBitsA] = values.ModeBitsA;
    frame[kModeBitsB] = values.ModeBitsB;
    frame[kApStatusByte] = static_cast<std::uint8_t>(status);
    frame[15] = 0;
    return frame;
}

bool ApFrameDecodable(const ApFrame& frame) {
    for (int at : {kNav1Obs, kNav2Obs, kHeading, kAirspeed}) {
        // A high byte of 128 or more would make the field negative when ParseApFrame casts it to
        // int16; altitude, vertical speed and the mode bytes are taken as they come.
        if (frame[at + 1] >= 128) return false;
    }
    return true;
}

ApValues ParseApFrame(const ApFrame& frame) {
    ApValues v;
    v.Nav1Obs = static_cast<std::int16_t>(GetField(frame, kNav1Obs));
    v.Nav2Obs = static_cast<std::int16_t>(GetField(frame, kNav2Obs));
    v.Heading = static_cast<std::int16_t>(GetField(frame, kHeading));
    v.Airspeed = static_cast<std::int16_t>(GetField(frame, kAirspeed));
    v.Altitude = GetField(frame, kAltitude);
    const std::int32_t u = GetField(frame, kVerticalSpeed);
    // The sign is restored by hand: 65036 gives 65036 - 65536 = -500, while 32767 and below stay
    // positive.
    v.VerticalSpeed = static_cast<std::int16_t>(u > 32767 ? u - 65536 : u);
    v.ModeBitsA = frame[kModeBitsA];
    v.ModeBitsB = frame[kModeBitsB];
    return v;
}

std::string ApFrameText(const ApFrame& frame) {
    std::string text;
    text.reserve(kApFrameLength);
    // Zero bytes are kept as characters, so the text is always 16 characters long.
    for (std::uint8_t byte : frame) text.push_back(static_cast<char>(byte));
    return text;
}

bool TakeLastApFrame(const std::string& text, ApFrame& frame) {
    return TakeLastBytes(text, frame.data(), frame.size());
}

bool SendApFrame(SerialPort& port, const ApFrame& frame) {
    AppState& app = App();
    app.ApRxBuffer = ApFrameText(frame);
    return port.Output(app.ApRxBuffer);
}

FrameRead ReadApFrame(Window& window, SerialPort& port, ApFrame& frame) {
    AppState& app = App();
    return GatherFrame(window, port, app.ReadAttempts, app.ApRxBuffer, frame.data(), frame.size());
}

std::string BitString(std::uint8_t value) {
    std::string bits;
    int remaining = value;
    // Subtracts each weight that fits, from 128 down, so 5 gives 00000101.
    for (int weight = 128; weight >= 1; weight /= 2) {
        if (remaining >= weight) {
            bits += '1';
            remaining -= weight;
        } else {
            bits += '0';
        }
    }
    return bits;
}

std::string FormatApValues(const ApValues& values) {
    const std::string gap = "  ";
    return std::to_string(values.Nav1Obs) + gap + std::to_string(values.Heading) + gap +
           std::to_string(values.Altitude) + "\r\n" + std::to_string(values.Nav2Obs) + gap +
           std::to_string(values.Airspeed) + gap + std::to_string(values.VerticalSpeed) + "\r\n" +
           BitString(values.ModeBitsB) + gap + BitString(values.ModeBitsA);
}

}  // namespace tolmar
