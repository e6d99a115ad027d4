/*
 * Tests the conversions between the simulator's raw readings and the panel's ApValues. These cover
 * heading and altitude scaling both ways and how ApSimRaw switch words become the two mode bytes.
 * They also cover which raw readings ApSimFitsFrame accepts, the tolerances ApValuesChanged uses
 * to call a reading new, and which write groups ApWriteGroups yields for each kind of difference.
 * Each conversion is pinned at its boundaries, so a change to rounding, limits or bit assignment
 * fails a specific case.
 */
#include "panels/ap/ap_mapping.h"

#include <gtest/gtest.h>

namespace tolmar {
namespace {

TEST(ApMapping, HeadingFromRawAddsJustUnderHalfADegreeAndRoundsDown) {
    const struct {
        std::uint16_t raw;
        std::int16_t degrees;
    } cases[] = {{0, 0},       {92, 0},      {182, 1},     {16384, 90},
                 {32768, 180}, {65445, 359}, {65446, 360}, {65535, 360}};
    for (const auto& c : cases) {
        EXPECT_EQ(HeadingFromRaw(c.raw), c.degrees) << "raw " << c.raw;
    }
}

TEST(ApMapping, HeadingToRawRoundsToNearestAndKeepsLow16Bits) {
    const struct {
        std::int16_t degrees;
        std::uint16_t raw;
    } cases[] = {{0, 0}, {1, 182}, {90, 16384}, {91, 16566}, {180, 32768}, {359, 65354}, {360, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(HeadingRawFromDegrees(c.degrees), c.raw) << c.degrees << " degrees";
    }
}

TEST(ApMapping, AltitudeBothWays) {
    EXPECT_EQ(AltitudeFeetFromRaw(199763709), 10000);
    EXPECT_EQ(AltitudeRawFromFeet(10000), 199763709);
    EXPECT_EQ(AltitudeRawFromFeet(0), 9988);
    EXPECT_EQ(AltitudeFeetFromRaw(0), 0);
    EXPECT_EQ(AltitudeFeetFromRaw(-1), -1);  // rounded down, not toward zero
    // Every altitude the frame can carry comes back unchanged through the simulator.
    for (std::int32_t feet = 0; feet <= 65535; ++feet) {
        // ASSERT stops at the first failing altitude, so a wrong scale reports one case instead of
        // tens of thousands.
        ASSERT_EQ(AltitudeFeetFromRaw(AltitudeRawFromFeet(feet)), feet) << feet << " feet";
    }
}

TEST(ApMapping, SimulatorRawBecomesPanelValues) {
    ApSimRaw raw;
    raw.Altitude = 199763709;
    raw.Heading = 32768;
    raw.Airspeed = 250;
    raw.VerticalSpeed = -500;
    raw.Nav1Obs = 123;
    raw.Nav2Obs = 359;
    raw.HeadingLock = 1;
    raw.Nav1Lock = 7;  // any non-zero value is on
    raw.Switch20 = 1;
    raw.Switch10 = 1;
    raw.AirspeedHold = 1;
    raw.Switch80 = 1;
    raw.AltitudeLock = 1;
    raw.VerticalSpeedHold = 1;
    raw.ApMaster = 1;
    raw.FlightDirector = 1;
    const ApValues v = ApValuesFromSim(raw);
    EXPECT_EQ(v.Altitude, 10000);
    EXPECT_EQ(v.Heading, 180);
    EXPECT_EQ(v.Airspeed, 250);
    EXPECT_EQ(v.VerticalSpeed, -500);
    EXPECT_EQ(v.Nav1Obs, 123);
    EXPECT_EQ(v.Nav2Obs, 359);
    // 0xFC is the six A switches 0x80, 0x40, 0x20, 0x10, 0x08 and 0x04 together; 0x0F is the four
    // B switches 0x08, 0x04, 0x02 and 0x01.
    EXPECT_EQ(v.ModeBitsA, 0xFC);
    EXPECT_EQ(v.ModeBitsB, 0x0F);
}

TEST(ApMapping, EachSwitchSetsItsOwnBit) {
    const struct {
        // A pointer to member lets one table set each switch word in turn on an otherwise default
        // ApSimRaw. This shows each switch touches only its own bit and no other bit in either
        // byte.
        std::uint32_t ApSimRaw::*field;
        std::uint8_t bitsA;
        std::uint8_t bitsB;
    } cases[] = {
        {&ApSimRaw::HeadingLock, 0x08, 0},  {&ApSimRaw::Nav1Lock, 0x04, 0},
        {&ApSimRaw::Switch20, 0x20, 0},     {&ApSimRaw::Switch10, 0x10, 0},
        {&ApSimRaw::AirspeedHold, 0x40, 0}, {&ApSimRaw::Switch80, 0x80, 0},
        {&ApSimRaw::AltitudeLock, 0, 0x08}, {&ApSimRaw::VerticalSpeedHold, 0, 0x04},
        {&ApSimRaw::ApMaster, 0, 0x02},     {&ApSimRaw::FlightDirector, 0, 0x01},
    };
    for (const auto& c : cases) {
        ApSimRaw raw;
        raw.*c.field = 1;
        const ApValues v = ApValuesFromSim(raw);
        EXPECT_EQ(v.ModeBitsA, c.bitsA);
        EXPECT_EQ(v.ModeBitsB, c.bitsB);
    }
}

TEST(ApMapping, Switch80CountsOnlyWhenExactlyOne) {
    const struct {
        std::uint32_t raw;
        std::uint8_t bitsA;
    } cases[] = {{0, 0}, {1, 0x80}, {2, 0}, {0xFFFFFFFF, 0}};
    for (const auto& c : cases) {
        ApSimRaw raw;
        raw.Switch80 = c.raw;
        EXPECT_EQ(ApValuesFromSim(raw).ModeBitsA, c.bitsA) << "0x080C holding " << c.raw;
    }
}

// The limits follow the frame slots. Altitude must be 0 to 65535 ft, airspeed at most 32767, and
// neither course may be negative. Vertical speed may go down to -32768, and heading accepts any
// raw 16-bit value.
TEST(ApMapping, SimulatorValuesTheFrameCannotCarry) {
    const struct {
        const char* what;
        void (*set)(ApSimRaw&);
        bool fits;
    } cases[] = {
        {"all zero", [](ApSimRaw&) {}, true},
        {"altitude 65535 ft", [](ApSimRaw& r) { r.Altitude = AltitudeRawFromFeet(65535); }, true},
        {"altitude 65536 ft", [](ApSimRaw& r) { r.Altitude = AltitudeRawFromFeet(65536); }, false},
        {"altitude -1 ft", [](ApSimRaw& r) { r.Altitude = -1; }, false},
        {"airspeed 32767", [](ApSimRaw& r) { r.Airspeed = 32767; }, true},
        {"airspeed 32768", [](ApSimRaw& r) { r.Airspeed = 32768; }, false},
        {"nav1 course -1", [](ApSimRaw& r) { r.Nav1Obs = -1; }, false},
        {"nav2 course -1", [](ApSimRaw& r) { r.Nav2Obs = -1; }, false},
        {"vertical speed -32768", [](ApSimRaw& r) { r.VerticalSpeed = -32768; }, true},
        {"heading 65535", [](ApSimRaw& r) { r.Heading = 65535; }, true},
    };
    for (const auto& c : cases) {
        ApSimRaw raw;
        c.set(raw);
        EXPECT_EQ(ApSimFitsFrame(raw), c.fits) << c.what;
    }
}

// Heading may differ by 1 and altitude by 4 without counting as a change, but a difference of 2 or
// 5 does. Any difference in airspeed, vertical speed, either course or either mode byte counts at
// once.
TEST(ApMapping, ChangeTestTolerances) {
    ApValues last;
    last.Heading = 180;
    last.Altitude = 10000;
    last.Airspeed = 250;
    last.VerticalSpeed = -500;
    last.Nav1Obs = 90;
    last.Nav2Obs = 270;
    last.ModeBitsA = 0x48;
    last.ModeBitsB = 0x0A;
    const struct {
        const char* what;
        void (*change)(ApValues&);
        bool changed;
    } cases[] = {
        {"same", [](ApValues&) {}, false},
        {"heading +1", [](ApValues& v) { v.Heading += 1; }, false},
        {"heading -1", [](ApValues& v) { v.Heading -= 1; }, false},
        {"heading +2", [](ApValues& v) { v.Heading += 2; }, true},
        {"heading -2", [](ApValues& v) { v.Heading -= 2; }, true},
        {"altitude +4", [](ApValues& v) { v.Altitude += 4; }, false},
        {"altitude -4", [](ApValues& v) { v.Altitude -= 4; }, false},
        {"altitude +5", [](ApValues& v) { v.Altitude += 5; }, true},
        {"altitude -5", [](ApValues& v) { v.Altitude -= 5; }, true},
        {"airspeed +1", [](ApValues& v) { v.Airspeed += 1; }, true},
        {"vertical speed +1", [](ApValues& v) { v.VerticalSpeed += 1; }, true},
        {"nav1 +1", [](ApValues& v) { v.Nav1Obs += 1; }, true},
        {"nav2 -1", [](ApValues& v) { v.Nav2Obs -= 1; }, true},
        {"bits A", [](ApValues& v) { v.ModeBitsA ^= 0x80; }, true},
        {"bits B", [](ApValues& v) { v.ModeBitsB ^= 0x01; }, true},
    };
    for (const auto& c : cases) {
        ApValues sim = last;
        c.change(sim);
        EXPECT_EQ(ApValuesChanged(sim, last), c.changed) << c.what;
    }
}

// The groups as (offset, size, value) lists, for comparison.
std::vector<std::vector<std::array<std::int32_t, 3>>> Groups(const ApValues& panel,
                                                             const ApValues& last) {
    // One inner list per group, in the order ApWriteGroups returns them; only the first count
    // entries of each group's writes are copied.
    std::vector<std::vector<std::array<std::int32_t, 3>>> out;
    for (const ApWriteGroup& g : ApWriteGroups(panel, last)) {
        std::vector<std::array<std::int32_t, 3>> writes;
        for (int i = 0; i < g.count; ++i) {
            writes.push_back({g.writes[i].offset, g.writes[i].size, g.writes[i].value});
        }
        out.push_back(writes);
    }
    return out;
}

TEST(ApMapping, WriteGroupsFollowWhatDiffers) {
    ApValues last;
    last.Heading = 90;
    last.Altitude = 10000;
    last.Airspeed = 250;
    last.VerticalSpeed = -500;
    last.Nav1Obs = 45;
    last.Nav2Obs = 300;
    last.ModeBitsA = 0x48 | 0x20;
    last.ModeBitsB = 0x0A;

    using W = std::vector<std::array<std::int32_t, 3>>;
    const W none;
    // Heading 91 appears as raw 16566 and altitude 10000 ft as 199763709, the same values the
    // conversion tests above pin.
    const W group4 = {{0x07D4, 4, 199763709}, {0x07CC, 2, 16566}, {0x07E2, 2, 250},
                      {0x07F2, 2, -500},      {0x0C4E, 2, 45},    {0x0C5E, 2, 300}};

    {  // only the heading: group 4 alone, all six values
        ApValues panel = last;
        panel.Heading = 91;
        // A heading change writes the whole of group 4, all six values and not just the heading,
        // and leaves groups 1 to 3 empty.
        EXPECT_EQ(Groups(panel, last), (std::vector<W>{none, none, none, group4}));
    }
    {  // bit 0x40 cleared: group 1 with the unchanged bits, then 0 to both holds
        ApValues panel = last;
        panel.ModeBitsA = 0x28;
        const W group1 = {
            {0x07C8, 4, 1}, {0x07C4, 4, 0}, {0x0800, 4, 1}, {0x07FC, 4, 1}, {0x0804, 4, 0}};
        const W group2 = {{0x07DC, 4, 0}, {0x07E4, 4, 0}};
        // ModeBitsA goes from 0x68 to 0x28, so only 0x40 differs. Group 1 still writes all five of
        // its values, and group 2 follows with zeros.
        EXPECT_EQ(Groups(panel, last), (std::vector<W>{group1, group2, none, none}));
    }
    {  // ModeBitsB: master off, flight director on
        ApValues panel = last;
        panel.ModeBitsB = 0x09;
        const W group3 = {{0x07D0, 4, 1}, {0x07EC, 4, 0}, {0x2EE0, 4, 1}, {0x07BC, 4, 0}};
        // 0x0A to 0x09 clears 0x02 and sets 0x01, which produces group 3 alone.
        EXPECT_EQ(Groups(panel, last), (std::vector<W>{none, none, group3, none}));
    }
    {  // nothing differs: nothing is written
        // Equal values still give four groups, each of them empty.
        EXPECT_EQ(Groups(last, last), (std::vector<W>{none, none, none, none}));
    }
}

}  // namespace
}  // namespace tolmar
