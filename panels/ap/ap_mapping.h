// The autopilot panel's simulator side: which offsets it reads and writes, how their raw values
// become the panel's values and back, when the simulator counts as changed, and the groups in
// which the panel's changes are written back.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace tolmar {

// One record for both sides: the simulator's values of a tick, a panel frame's values, and the
// values the two last agreed on.
struct ApValues {
    std::int16_t Nav1Obs = 0;        // degrees
    std::int16_t Nav2Obs = 0;        // degrees
    std::int16_t Heading = 0;        // whole degrees, 0 to 360
    std::int16_t Airspeed = 0;       // knots
    std::int32_t Altitude = 0;       // feet
    std::int16_t VerticalSpeed = 0;  // feet per minute, negative for descent
    std::uint8_t ModeBitsA = 0;      // frame byte 13
    std::uint8_t ModeBitsB = 0;      // frame byte 14
};

bool operator==(const ApValues& a, const ApValues& b);
inline bool operator!=(const ApValues& a, const ApValues& b) {
    return !(a == b);
}

// Simulator offsets of the autopilot.
constexpr std::int32_t kOffApMaster = 0x07BC;
constexpr std::int32_t kOffNav1Lock = 0x07C4;
constexpr std::int32_t kOffHeadingLock = 0x07C8;
constexpr std::int32_t kOffApHeading = 0x07CC;
constexpr std::int32_t kOffAltitudeLock = 0x07D0;
constexpr std::int32_t kOffApAltitude = 0x07D4;
constexpr std::int32_t kOffAirspeedHold = 0x07DC;
constexpr std::int32_t kOffApAirspeed = 0x07E2;
constexpr std::int32_t kOffMachHold = 0x07E4;
constexpr std::int32_t kOffVerticalSpeedHold = 0x07EC;
constexpr std::int32_t kOffApVerticalSpeed = 0x07F2;
constexpr std::int32_t kOffGlideslopeHold = 0x07FC;
constexpr std::int32_t kOffSwitch20 = 0x0800;
constexpr std::int32_t kOffSwitch10 = 0x0804;
constexpr std::int32_t kOffSwitch80 = 0x080C;
constexpr std::int32_t kOffNav1Obs = 0x0C4E;
constexpr std::int32_t kOffNav2Obs = 0x0C5E;
constexpr std::int32_t kOffFlightDirector = 0x2EE0;

// Bits of ModeBitsA (frame byte 13) and ModeBitsB (frame byte 14).
constexpr std::uint8_t kBitA80 = 0x80;  // 0x080C equal to 1; never written back
constexpr std::uint8_t kBitAirspeedHold = 0x40;
constexpr std::uint8_t kBitA20 = 0x20;
constexpr std::uint8_t kBitA10 = 0x10;
constexpr std::uint8_t kBitHeadingLock = 0x08;
constexpr std::uint8_t kBitNav1Lock = 0x04;
constexpr std::uint8_t kBitAltitudeLock = 0x08;
constexpr std::uint8_t kBitVerticalSpeedHold = 0x04;
constexpr std::uint8_t kBitApMaster = 0x02;
constexpr std::uint8_t kBitFlightDirector = 0x01;

// The holders of the tick's read batch, zeroed before queueing. The two unsigned 2-byte values
// get 2-byte unsigned holders: the same 0 to 65535 on any byte order.
struct ApSimRaw {
    std::uint32_t AltitudeLock = 0;       // 0x07D0
    std::int32_t Altitude = 0;            // 0x07D4, metres x 65536
    std::uint32_t Switch20 = 0;           // 0x0800
    std::uint32_t Switch10 = 0;           // 0x0804
    std::uint32_t HeadingLock = 0;        // 0x07C8
    std::uint16_t Heading = 0;            // 0x07CC, degrees x 65536 / 360
    std::uint32_t AirspeedHold = 0;       // 0x07DC
    std::uint16_t Airspeed = 0;           // 0x07E2, knots
    std::uint32_t FlightDirector = 0;     // 0x2EE0
    std::uint32_t ApMaster = 0;           // 0x07BC
    std::uint32_t Nav1Lock = 0;           // 0x07C4
    std::uint32_t Switch80 = 0;           // 0x080C
    std::uint32_t VerticalSpeedHold = 0;  // 0x07EC
    std::int16_t VerticalSpeed = 0;       // 0x07F2, feet per minute
    std::int16_t Nav1Obs = 0;             // 0x0C4E
    std::int16_t Nav2Obs = 0;             // 0x0C5E
};

// Queues the 16 reads into `raw` (zeroed first) and executes them as one batch.
bool ReadApSimulator(ApSimRaw& raw);

// The simulator's values as the panel's values (Airspeed taken as a 16-bit value).
ApValues ApValuesFromSim(const ApSimRaw& raw);

// Whether a frame can carry what the simulator holds: courses and airspeed 0 to 32767, altitude
// 0 to 65535 feet (the heading always fits).
bool ApSimFitsFrame(const ApSimRaw& raw);

// Raw conversions.
std::int32_t AltitudeFeetFromRaw(std::int32_t raw);
std::int16_t HeadingFromRaw(std::uint16_t raw);
std::int32_t AltitudeRawFromFeet(std::int32_t feet);
std::uint16_t HeadingRawFromDegrees(std::int16_t degrees);

// True when `sim` differs from `last` beyond 1 degree of heading, 4 feet of altitude, or in any
// other field.
bool ApValuesChanged(const ApValues& sim, const ApValues& last);

// One write of the write-back.
struct ApWrite {
    std::int32_t offset = 0;
    std::int32_t size = 0;  // 2 or 4
    std::int32_t value = 0;
};

// A write group: the writes one batch carries, in queue order; `count` 0 when its condition does
// not hold.
struct ApWriteGroup {
    std::array<ApWrite, 6> writes{};
    int count = 0;
};

// The four groups for `panel` against `last`, in their order.
std::array<ApWriteGroup, 4> ApWriteGroups(const ApValues& panel, const ApValues& last);

// Writes the groups that hold, each as its own batch, stopping at the first batch that fails.
// `onGroupWritten` runs after each batch that succeeded. True when every group that held was
// written.
bool WriteApValues(const ApValues& panel, const ApValues& last, void (*onGroupWritten)());

}  // namespace tolmar
