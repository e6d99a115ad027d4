// The radio panel's 14-byte frame, the same layout both ways (positions counted from 1):
//   1 NAV1 hundredths   2 NAV1 MHz   3 NAV2 hundredths   4 NAV2 MHz
//   5, 6 ADF1 kHz       7, 8 ADF2 kHz   9, 10 QNH hPa  (16-bit, low byte first)
//   11, 12 zero         13 status       14 carriage return
// Outgoing status: 0 nothing new, 255 the simulator changed, 100 the panel's change was taken.
// Incoming status 255: a value was changed on the panel. Bytes 11, 12 and 14 of an incoming
// frame are not looked at; a frame is recognised by its length alone.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "panels/radio/radio_mapping.h"
#include "panels/serial_gather.h"
#include "platform/serial_port.h"
#include "platform/window.h"

namespace tolmar {

constexpr std::size_t kRadioFrameLength = 14;
constexpr std::size_t kRadioStatusIndex = 12;  // position 13
constexpr std::uint8_t kRadioStatusNone = 0;
constexpr std::uint8_t kRadioStatusTaken = 100;
constexpr std::uint8_t kRadioStatusChanged = 255;

using RadioFrame = std::array<std::uint8_t, kRadioFrameLength>;

// Fills `frame` from the values and the status. Fails, leaving `frame` unchanged, when a value
// does not fit its bytes: a negative 16-bit field or a status outside 0..255.
bool BuildRadioFrame(const RadioPanelValues& values, std::int16_t status, RadioFrame& frame);

// Reads the values out of a received frame. Fails, leaving `values` unchanged, when a high byte
// (position 6, 8 or 10) is 128 or more: the field would not fit a signed 16-bit value.
bool ParseRadioFrame(const RadioFrame& frame, RadioPanelValues& values);

// The frame as the text handed to the port's Output: one character per byte.
std::string RadioFrameText(const RadioFrame& frame);

// The last 14 characters of `buffer` as a frame; false when it holds fewer.
bool TakeRadioFrame(const std::string& buffer, RadioFrame& frame);

// Gathers the panel's input of this tick into `buffer` (emptied first) in `passes` read passes,
// each letting the window's pending events run once, and takes the last 14 bytes as the frame.
FrameRead ReadRadioFrame(Window& window, SerialPort& port, int passes, std::string& buffer,
                         RadioFrame& frame);

}  // namespace tolmar
