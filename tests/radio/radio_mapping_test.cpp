/*
 * Checks the conversion between radio panel values and simulator words. NAV frequencies are four
 * BCD digits with 100 MHz taken off, ADF is three BCD digits, and the altimeter is sixteenths of a
 * hectopascal. RadioSimToPanel and RadioPanelToSim return false when a value does not fit, and the
 * tests check that the target keeps its old values. RadioSimField indexes the five simulator words
 * in kRadioOffsets order, RadioValuesDiffer compares them field by field, and FormatRadioValues
 * prints panel values as two lines.
 */
#include "panels/radio/radio_mapping.h"

#include <gtest/gtest.h>

namespace tolmar {
namespace {

// One BCD word with the MHz and hundredths it gives in either NAV field.
struct NavCase {
    std::int16_t bcd;
    int mhz;
    int hundredths;
};

// Both directions of the NAV encoding, NAV1 and NAV2 alike.
TEST(RadioMapping, NavBcdBothWays) {
    // The top two BCD digits plus 100 give the MHz and the bottom two the hundredths: 0x1345 is
    // 113.45, 0x0800 is 108.00 and 0x7999 is 179.99.
    const NavCase cases[] = {
        {0x1345, 113, 45}, {0x1795, 117, 95}, {0x1005, 110, 5},
        {0x0000, 100, 0},  {0x0800, 108, 0},  {0x7999, 179, 99},
    };
    for (const NavCase& c : cases) {
        SCOPED_TRACE(c.bcd);
        RadioSimValues sim;
        sim.Nav1Bcd = c.bcd;
        sim.Nav2Bcd = c.bcd;
        RadioPanelValues panel;
        ASSERT_TRUE(RadioSimToPanel(sim, panel));
        EXPECT_EQ(panel.Nav1Mhz, c.mhz);
        EXPECT_EQ(panel.Nav1Hundredths, c.hundredths);
        EXPECT_EQ(panel.Nav2Mhz, c.mhz);
        EXPECT_EQ(panel.Nav2Hundredths, c.hundredths);

        // Converting back must give the same word, so each case round-trips.
        RadioSimValues back;
        ASSERT_TRUE(RadioPanelToSim(panel, back));
        EXPECT_EQ(back.Nav1Bcd, c.bcd);
        EXPECT_EQ(back.Nav2Bcd, c.bcd);
    }
}

TEST(RadioMapping, AdfBcdBothWays) {
    struct AdfCase {
        std::int16_t bcd;
        int khz;
    };
    // The three low BCD digits are the kHz: 0x0234 is 234 and 0x0999 is 999.
    const AdfCase cases[] = {{0x0234, 234}, {0x0000, 0}, {0x0999, 999}, {0x0190, 190}};
    for (const AdfCase& c : cases) {
        SCOPED_TRACE(c.khz);
        RadioSimValues sim;
        sim.Adf1Bcd = c.bcd;
        sim.Adf2Bcd = c.bcd;
        RadioPanelValues panel;
        ASSERT_TRUE(RadioSimToPanel(sim, panel));
        EXPECT_EQ(panel.Adf1Khz, c.khz);
        EXPECT_EQ(panel.Adf2Khz, c.khz);
        RadioSimValues back;
        ASSERT_TRUE(RadioPanelToSim(panel, back));
        EXPECT_EQ(back.Adf1Bcd, c.bcd);
        EXPECT_EQ(back.Adf2Bcd, c.bcd);
    }
}

TEST(RadioMapping, AltimeterRoundsHalfToEven) {
    // Sixteenths and the expected hPa: 16216/16 is 1013.5 and goes up to the even 1014, 16200/16
    // is 1012.5 and goes down to 1012, 8 gives 0, 24 gives 2, and 32767 is 2047.9375 and gives
    // 2048.
    const std::pair<std::int16_t, int> cases[] = {
        {16208, 1013}, {16216, 1014}, {16200, 1012}, {16215, 1013}, {16212, 1013},
        {16217, 1014}, {8, 0},        {24, 2},       {0, 0},        {32767, 2048},
    };
    for (const auto& [x16, hpa] : cases) {
        SCOPED_TRACE(x16);
        RadioSimValues sim;
        sim.AltimeterX16 = x16;
        RadioPanelValues panel;
        ASSERT_TRUE(RadioSimToPanel(sim, panel));
        EXPECT_EQ(panel.QnhHpa, hpa);
    }
}

// Panel values that the simulator's encodings can hold, including the odd ones that are not
// refused: hundredths above 99 and ADF frequencies from 1000 carry into the next digit.
TEST(RadioMapping, PanelToSimValuesThatFit) {
    struct Case {
        const char* what;
        RadioPanelValues panel;
        RadioSimValues sim;
    };
    // Digits carry: ADF 1234 gives 12*256 + 0x34 = 0x0C34, ADF 12799 gives 127*256 + 0x99 =
    // 0x7F99, hundredths 123 give 12*16 + 3 = 0xC3 with MHz 100 as 00, and QNH 2047 gives 2047*16
    // = 32752.
    const Case cases[] = {
        {"example", {113, 45, 110, 5, 234, 345, 1013}, {0x1345, 0x1005, 0x0234, 0x0345, 16208}},
        {"ADF 1234", {100, 0, 100, 0, 1234, 0, 0}, {0x0000, 0x0000, 0x0C34, 0x0000, 0}},
        {"ADF 12799", {100, 0, 100, 0, 12799, 0, 0}, {0, 0, 0x7F99, 0, 0}},
        {"QNH 2047", {100, 0, 100, 0, 0, 0, 2047}, {0, 0, 0, 0, 32752}},
        {"hundredths 123", {100, 123, 100, 0, 0, 0, 0}, {0x00C3, 0, 0, 0, 0}},
        {"MHz 179", {179, 99, 100, 0, 0, 0, 0}, {0x7999, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RadioSimValues sim;
        ASSERT_TRUE(RadioPanelToSim(c.panel, sim));
        // RadioValuesDiffer returning false serves as equality of all five words.
        EXPECT_FALSE(RadioValuesDiffer(sim, c.sim));
    }
}

// Any step out of its type spoils the whole conversion and leaves the target untouched.
TEST(RadioMapping, PanelToSimValuesThatDoNotFit) {
    const RadioPanelValues good{113, 45, 110, 5, 234, 345, 1013};
    struct Case {
        const char* what;
        void (*spoil)(RadioPanelValues&);
    };
    // Each spoil breaks one field. 180 MHz would put 0x80 in the top byte, ADF 12800 gives 128*256
    // = 0x8000, and QNH 2048 gives 2048*16 = 32768, all past a signed 16-bit word.
    const Case cases[] = {
        {"NAV1 99 MHz", [](RadioPanelValues& v) { v.Nav1Mhz = 99; }},
        {"NAV1 180 MHz", [](RadioPanelValues& v) { v.Nav1Mhz = 180; }},
        {"NAV2 0 MHz", [](RadioPanelValues& v) { v.Nav2Mhz = 0; }},
        {"NAV2 255 MHz", [](RadioPanelValues& v) { v.Nav2Mhz = 255; }},
        {"ADF1 12800", [](RadioPanelValues& v) { v.Adf1Khz = 12800; }},
        {"ADF2 32767", [](RadioPanelValues& v) { v.Adf2Khz = 32767; }},
        {"ADF1 negative", [](RadioPanelValues& v) { v.Adf1Khz = -1; }},
        {"QNH 2048", [](RadioPanelValues& v) { v.QnhHpa = 2048; }},
        {"QNH negative", [](RadioPanelValues& v) { v.QnhHpa = -1; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RadioPanelValues panel = good;
        c.spoil(panel);
        // Nonzero target values show that a refused conversion writes none of them.
        const RadioSimValues before{1, 2, 3, 4, 5};
        RadioSimValues sim = before;
        EXPECT_FALSE(RadioPanelToSim(panel, sim));
        EXPECT_FALSE(RadioValuesDiffer(sim, before));
    }
}

// Simulator values with the top bit set have no digits the panel can show.
TEST(RadioMapping, SimValuesWithTopBitSetDoNotConvert) {
    // 0x8000 sets only the top bit; -1 sets every bit.
    const std::int16_t topBit = static_cast<std::int16_t>(0x8000);
    const std::int16_t allOnes = -1;
    // Each of the five fields is spoiled alone while the rest keep their defaults.
    for (std::size_t field = 0; field < kRadioOffsets.size(); ++field) {
        for (std::int16_t value : {topBit, allOnes}) {
            SCOPED_TRACE(testing::Message() << "field " << field << " value " << value);
            RadioSimValues sim;
            RadioSimField(sim, field) = value;
            RadioPanelValues panel{1, 2, 3, 4, 5, 6, 7};
            EXPECT_FALSE(RadioSimToPanel(sim, panel));
            // Only the first and last panel fields are checked for being untouched.
            EXPECT_EQ(panel.Nav1Mhz, 1);
            EXPECT_EQ(panel.QnhHpa, 7);
        }
    }
}

TEST(RadioMapping, ValuesDifferFieldByField) {
    // The example as words: 113.45, 110.05, 234, 345, and 1013 hPa as 16208 sixteenths.
    const RadioSimValues base{0x1345, 0x1005, 0x0234, 0x0345, 16208};
    EXPECT_FALSE(RadioValuesDiffer(base, base));
    for (std::size_t field = 0; field < kRadioOffsets.size(); ++field) {
        RadioSimValues other = base;
        // Raising one word by one must be caught in either argument order.
        ++RadioSimField(other, field);
        EXPECT_TRUE(RadioValuesDiffer(base, other)) << field;
        EXPECT_TRUE(RadioValuesDiffer(other, base)) << field;
    }
}

TEST(RadioMapping, OffsetsAndFieldsInOrder) {
    // The offsets are listed in the same order that RadioSimField follows, which the address
    // checks below confirm.
    EXPECT_EQ(kRadioOffsets, (std::array<std::int32_t, 5>{0x0350, 0x0352, 0x034C, 0x02D4, 0x0330}));
    RadioSimValues v;
    EXPECT_EQ(&RadioSimField(v, 0), &v.Nav1Bcd);
    EXPECT_EQ(&RadioSimField(v, 1), &v.Nav2Bcd);
    EXPECT_EQ(&RadioSimField(v, 2), &v.Adf1Bcd);
    EXPECT_EQ(&RadioSimField(v, 3), &v.Adf2Bcd);
    EXPECT_EQ(&RadioSimField(v, 4), &v.AltimeterX16);
}

TEST(RadioMapping, FormatTwoLinesWithPlainNumbers) {
    // Line one holds NAV1, ADF1 and ADF2, and line two holds NAV2 and QNH, with two spaces between
    // fields and CR LF between the lines. Hundredths print as a plain number, so 5 shows as 110.5
    // and 0 as 100.0.
    EXPECT_EQ(FormatRadioValues({113, 45, 110, 5, 234, 345, 1013}),
              "113.45  234  345\r\n110.5  1013");
    EXPECT_EQ(FormatRadioValues({100, 0, 100, 0, 0, 0, 0}), "100.0  0  0\r\n100.0  0");
}

}  // namespace
}  // namespace tolmar
