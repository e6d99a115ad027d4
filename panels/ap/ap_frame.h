// The autopilot panel's frame: 16 raw bytes each way, 16-bit fields low byte first, no start
// byte, no terminator, no checksum. Also the diagnostic text the cycle shows for a set of values.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "panels/ap/ap_mapping.h"
#include "panels/serial_gather.h"

namespace tolmar {

constexpr int kApFrameLength = 16;
using ApFrame = std::array<std::uint8_t, kApFrameLength>;  // byte n of the frame is [n - 1]

// Frame byte 15, the handshake.
constexpr std::int16_t kApStatusNone = 0;
constexpr std::int16_t kApStatusTaken = 100;    // the panel's change has been taken over
constexpr std::int16_t kApStatusChanged = 255;  // the simulator's values changed
constexpr std::uint8_t kApPanelChanged = 255;   // sent by the panel: its operator changed something
constexpr int kApStatusByte = 14;               // index of frame byte 15

// Bytes 1 to 14 from `values`, byte 15 = status, byte 16 = 0. The values must fit the frame
// (ApSimFitsFrame); a field outside its range is not encoded faithfully.
ApFrame BuildApFrame(const ApValues& values, std::int16_t status);

// Whether a panel's frame can be decoded: the high bytes of the courses, the heading and the
// airspeed are 0 to 127.
bool ApFrameDecodable(const ApFrame& frame);
ApValues ParseApFrame(const ApFrame& frame);

// The frame as the text the port carries, one character per byte; and back.
std::string ApFrameText(const ApFrame& frame);

// Takes the last 16 characters of `text` as a frame; false when fewer than 16 arrived.
bool TakeLastApFrame(const std::string& text, ApFrame& frame);

// The serial exchange on the AP panel's link. Sending puts the frame's 16 characters in
// ApRxBuffer and writes them in one write; false when the write failed.
bool SendApFrame(SerialPort& port, const ApFrame& frame);

// Gathers the panel's input in ReadAttempts passes into ApRxBuffer (each pass yields to the
// window's event loop once) and takes its last 16 characters as `frame`.
FrameRead ReadApFrame(Window& window, SerialPort& port, ApFrame& frame);

// "Nav1Obs  Heading  Altitude\r\nNav2Obs  Airspeed  VerticalSpeed\r\nBitsB  BitsA".
std::string FormatApValues(const ApValues& values);

// One byte as eight "0"/"1" characters, most significant bit first.
std::string BitString(std::uint8_t value);

}  // namespace tolmar
