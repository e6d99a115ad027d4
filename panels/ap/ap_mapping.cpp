/*
 * Converts between the simulator's autopilot offsets and the panel's ApValues. ReadApSimulator
 * fetches sixteen offsets in one batch. ApValuesFromSim turns altitude (in 1/65536 metre) and
 * heading (in 1/65536 of a turn) into feet and degrees and packs the switches into two mode bytes.
 * ApSimFitsFrame decides whether a tick sends at all, and ApValuesChanged whether it flags a
 * change. Going the other way, ApWriteGroups picks the groups the panel changed against the last
 * agreed values, and WriteApValues sends each group as its own batch.
 */
#include "panels/ap/ap_mapping.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "simlink/simlink.h"

namespace tolmar {

namespace {

constexpr double kFeetPerMetre = 3.28084;

// A switch offset holds 1 for on and 0 for off.
std::int32_t SwitchValue(std::uint8_t bits, std::uint8_t bit) {
    // Any overlap counts: bits 0x24 tested with bit 0x20 give 1.
    return (bits & bit) ? 1 : 0;
}

ApWrite SwitchWrite(std::int32_t offset, std::uint8_t bits, std::uint8_t bit) {
    return ApWrite{offset, 4, SwitchValue(bits, bit)};
}

}  // namespace

bool operator==(const ApValues& a, const ApValues& b) {
    return a.Nav1Obs == b.Nav1Obs && a.Nav2Obs == b.Nav2Obs && a.Heading == b.Heading &&
           a.Airspeed == b.Airspeed && a.Altitude == b.Altitude &&
           a.VerticalSpeed == b.VerticalSpeed && a.ModeBitsA == b.ModeBitsA &&
           a.ModeBitsB == b.ModeBitsB;
}

bool ReadApSimulator(ApSimRaw& raw) {
    raw = ApSimRaw{};
    std::int32_t result = 0;
    // The order is the panel protocol's; every read goes into the one batch.
    QueueRead(kOffAltitudeLock, 4, &raw.AltitudeLock, result);
    QueueRead(kOffApAltitude, 4, &raw.Altitude, result);
    QueueRead(kOffSwitch20, 4, &raw.Switch20, result);
    QueueRead(kOffSwitch10, 4, &raw.Switch10, result);
    QueueRead(kOffHeadingLock, 4, &raw.HeadingLock, result);
    QueueRead(kOffApHeading, 2, &raw.Heading, result);
    QueueRead(kOffAirspeedHold, 4, &raw.AirspeedHold, result);
    QueueRead(kOffApAirspeed, 2, &raw.Airspeed, result);
    QueueRead(kOffFlightDirector, 4, &raw.FlightDirector, result);
    QueueRead(kOffApMaster, 4, &raw.ApMaster, result);
    QueueRead(kOffNav1Lock, 4, &raw.Nav1Lock, result);
    QueueRead(kOffSwitch80, 4, &raw.Switch80, result);
    QueueRead(kOffVerticalSpeedHold, 4, &raw.VerticalSpeedHold, result);
    QueueRead(kOffApVerticalSpeed, 2, &raw.VerticalSpeed, result);
    QueueRead(kOffNav1Obs, 2, &raw.Nav1Obs, result);
    QueueRead(kOffNav2Obs, 2, &raw.Nav2Obs, result);
    // The same result variable goes to each queued read and to the batch; on false, Timer1_Timer
    // only sets the caption back to AppTitle.
    return ExecuteBatch(result);
}

std::int32_t AltitudeFeetFromRaw(std::int32_t raw) {
    // Multiply first, then divide: the division by 65536 is exact, so only the product rounds,
    // and 199763709 gives 10000.49998..., that is 10000.
    const double feet = static_cast<double>(raw) * kFeetPerMetre / 65536.0;
    // This is floor, not truncation: a raw value of -1 gives -0.00005 feet and so -1, which
    // ApSimFitsFrame then rejects.
    return static_cast<std::int32_t>(std::floor(feet));
}

std::int16_t HeadingFromRaw(std::uint16_t raw) {
    // 90 raw units, just under half a degree, so that 65446 and up show as 360.
    return static_cast<std::int16_t>((static_cast<std::int32_t>(raw) + 90) * 360 / 65536);
}

std::int32_t AltitudeRawFromFeet(std::int32_t feet) {
    // The half foot added makes AltitudeFeetFromRaw give back the same feet. nearbyint rounds to
    // the nearest with ties to even (the default rounding mode).
    const double raw =
        static_cast<double>(feet) * 65536.0 / kFeetPerMetre + (65536.0 / kFeetPerMetre) / 2.0;
    // Adding half of one foot's raw span puts the result in the middle of the raw range that
    // floors back to the same foot, so rounding on either side cannot move it by a foot.
    return static_cast<std::int32_t>(static_cast<std::int64_t>(std::nearbyint(raw)));
}

std::uint16_t HeadingRawFromDegrees(std::int16_t degrees) {
    const double raw = static_cast<double>(degrees) * 65536.0 / 360.0;
    // Only the low 16 bits are written: 360 degrees is written as 0.
    return static_cast<std::uint16_t>(static_cast<std::int64_t>(std::nearbyint(raw)) & 0xFFFF);
}

ApValues ApValuesFromSim(const ApSimRaw& raw) {
    ApValues v;
    v.Altitude = AltitudeFeetFromRaw(raw.Altitude);
    v.Heading = HeadingFromRaw(raw.Heading);
    // Airspeed is narrowed to 16 bits, and a reading above 32767 does not survive the cast;
    // ApSimFitsFrame stops such a tick before anything is sent.
    v.Airspeed = static_cast<std::int16_t>(raw.Airspeed);
    v.VerticalSpeed = raw.VerticalSpeed;
    v.Nav1Obs = raw.Nav1Obs;
    v.Nav2Obs = raw.Nav2Obs;
    std::uint8_t a = 0;
    if (raw.HeadingLock != 0) a |= kBitHeadingLock;
    if (raw.Nav1Lock != 0) a |= kBitNav1Lock;
    if (raw.Switch20 != 0) a |= kBitA20;
    if (raw.Switch10 != 0) a |= kBitA10;
    if (raw.AirspeedHold != 0) a |= kBitAirspeedHold;
    // Switch80 sets its bit only for exactly 1; every other switch counts any nonzero value.
    if (raw.Switch80 == 1) a |= kBitA80;
    v.ModeBitsA = a;
    std::uint8_t b = 0;
    if (raw.AltitudeLock != 0) b |= kBitAltitudeLock;
    if (raw.VerticalSpeedHold != 0) b |= kBitVerticalSpeedHold;
    if (raw.ApMaster != 0) b |= kBitApMaster;
    if (raw.FlightDirector != 0) b |= kBitFlightDirector;
    v.ModeBitsB = b;
    return v;
}

bool ApSimFitsFrame(const ApSimRaw& raw) {
    const std::int32_t feet = AltitudeFeetFromRaw(raw.Altitude);
    // Checks the raw readings: altitude must be 0 to 65535 feet because its frame field has 16
    // bits, and neither course may be negative.
    return raw.Airspeed <= 32767 && raw.Nav1Obs >= 0 && raw.Nav2Obs >= 0 && feet >= 0 &&
           feet <= 65535;
}

bool ApValuesChanged(const ApValues& sim, const ApValues& last) {
    // Heading may drift by 1 degree and altitude by 4 feet without counting as a change: against a
    // last altitude of 10000, 10004 is steady and 10005 sets status 255. The altitude difference
    // is taken in 64 bits.
    const bool steady = std::abs(sim.Heading - last.Heading) <= 1 &&
                        std::abs(static_cast<std::int64_t>(sim.Altitude) - last.Altitude) <= 4 &&
                        sim.Nav1Obs == last.Nav1Obs && sim.Nav2Obs == last.Nav2Obs &&
                        sim.Airspeed == last.Airspeed && sim.VerticalSpeed == last.VerticalSpeed &&
                        sim.ModeBitsA == last.ModeBitsA && sim.ModeBitsB == last.ModeBitsB;
    return !steady;
}

std::array<ApWriteGroup, 4> ApWriteGroups(const ApValues& panel, const ApValues& last) {
    std::array<ApWriteGroup, 4> groups{};
    const std::uint8_t a = panel.ModeBitsA;
    const std::uint8_t b = panel.ModeBitsB;
    // Groups 0 and 1 are filled only when the A mode byte differs, group 2 only for the B byte,
    // and group 3 for any numeric value; an empty group keeps count 0, and WriteApValues skips it.
    if (a != last.ModeBitsA) {
        // Bit 0x20 sets glideslope hold too; bit 0x40 sets airspeed and Mach hold alike.
        groups[0].writes = {
            SwitchWrite(kOffHeadingLock, a, kBitHeadingLock),
            SwitchWrite(kOffNav1Lock, a, kBitNav1Lock), SwitchWrite(kOffSwitch20, a, kBitA20),
            SwitchWrite(kOffGlideslopeHold, a, kBitA20), SwitchWrite(kOffSwitch10, a, kBitA10)};
        groups[0].count = 5;
        groups[1].writes = {SwitchWrite(kOffAirspeedHold, a, kBitAirspeedHold),
                            SwitchWrite(kOffMachHold, a, kBitAirspeedHold)};
        groups[1].count = 2;
    }
    if (b != last.ModeBitsB) {
        groups[2].writes = {SwitchWrite(kOffAltitudeLock, b, kBitAltitudeLock),
                            SwitchWrite(kOffVerticalSpeedHold, b, kBitVerticalSpeedHold),
                            SwitchWrite(kOffFlightDirector, b, kBitFlightDirector),
                            SwitchWrite(kOffApMaster, b, kBitApMaster)};
        groups[2].count = 4;
    }
    if (panel.Altitude != last.Altitude || panel.Heading != last.Heading ||
        panel.Airspeed != last.Airspeed || panel.VerticalSpeed != last.VerticalSpeed ||
        panel.Nav1Obs != last.Nav1Obs || panel.Nav2Obs != last.Nav2Obs) {
        // All six values go out together even if only one changed: a heading change from 90 to 91
        // writes 91 as raw 16566 alongside the unchanged altitude and courses.
        groups[3].writes = {ApWrite{kOffApAltitude, 4, AltitudeRawFromFeet(panel.Altitude)},
                            ApWrite{kOffApHeading, 2, HeadingRawFromDegrees(panel.Heading)},
                            ApWrite{kOffApAirspeed, 2, panel.Airspeed},
                            ApWrite{kOffApVerticalSpeed, 2, panel.VerticalSpeed},
                            ApWrite{kOffNav1Obs, 2, panel.Nav1Obs},
                            ApWrite{kOffNav2Obs, 2, panel.Nav2Obs}};
        groups[3].count = 6;
    }
    return groups;
}

bool WriteApValues(const ApValues& panel, const ApValues& last, void (*onGroupWritten)()) {
    const std::array<ApWriteGroup, 4> groups = ApWriteGroups(panel, last);
    for (const ApWriteGroup& group : groups) {
        if (group.count == 0) continue;
        std::int32_t result = 0;
        for (int i = 0; i < group.count; ++i) {
            const ApWrite& w = group.writes[i];
            // Little-endian on the wire whatever the host: the low `size` bytes of the value.
            const std::uint32_t u = static_cast<std::uint32_t>(w.value);
            const unsigned char bytes[4] = {
                static_cast<unsigned char>(u), static_cast<unsigned char>(u >> 8),
                static_cast<unsigned char>(u >> 16), static_cast<unsigned char>(u >> 24)};
            // For -500 with size 2, bytes holds 0C FE FF FF and the write covers 0C FE.
            QueueWrite(w.offset, w.size, bytes, result);
        }
        // Each group is its own batch: a failure stops here with the earlier groups already
        // written, and Timer1_Timer then does not record panel as ApLastValues.
        if (!ExecuteBatch(result)) return false;
        if (onGroupWritten) onGroupWritten();
    }
    return true;
}

}  // namespace tolmar
