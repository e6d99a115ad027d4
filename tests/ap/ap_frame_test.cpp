/*
 * Tests the 16-byte autopilot frame in both directions. BuildApFrame packs ApValues and a status
 * into fixed byte slots, and ParseApFrame reads them back. ApFrameDecodable rejects frames whose
 * signed 16-bit slots hold a high byte of 0x80 or more. TakeLastApFrame and ApFrameText move
 * frames to and from character strings. The expected frames are written byte by byte, so they pin
 * this layout: nav1, nav2, heading, airspeed, altitude and vertical speed at two bytes each, low
 * byte first, then the two mode bytes and the status.
 */
#include "panels/ap/ap_frame.h"

#include <gtest/gtest.h>

namespace tolmar {
namespace {

// Fills slots from index 0 in list order; slots the list does not reach stay zero because the
// frame is value-initialized.
ApFrame FrameOf(std::initializer_list<int> bytes) {
    ApFrame f{};
    int i = 0;
    for (int b : bytes) f[i++] = static_cast<std::uint8_t>(b);
    return f;
}

TEST(ApFrame, BuildsEveryFieldLowByteFirst) {
    ApValues v;
    v.Nav1Obs = 0x0102;
    v.Nav2Obs = 359;
    v.Heading = 360;
    v.Airspeed = 32767;
    v.Altitude = 35000;
    v.VerticalSpeed = -500;
    v.ModeBitsA = 0x48;
    v.ModeBitsB = 0x0A;
    // Each pair is low byte then high. 359 is 0x0167, so 0x67, 0x01; 35000 is 0x88B8; -500 as 16
    // bits is 0xFE0C, so 0x0C, 0xFE. Byte 14 holds the status and byte 15 is zero.
    const ApFrame expected = FrameOf({0x02, 0x01, 0x67, 0x01, 0x68, 0x01, 0xFF, 0x7F, 0xB8, 0x88,
                                      0x0C, 0xFE, 0x48, 0x0A, 255, 0});
    EXPECT_EQ(BuildApFrame(v, 255), expected);
    // Statuses up to 255 fit wholly in byte 14, and byte 15 stays 0 for each of them.
    for (std::int16_t status : {0, 100, 255}) {
        const ApFrame f = BuildApFrame(v, status);
        EXPECT_EQ(f[14], status);
        EXPECT_EQ(f[15], 0);
    }
}

TEST(ApFrame, FieldEncodingsBothWays) {
    const struct {
        const char* what;
        int at;  // index of the low byte
        std::int32_t value;
        std::uint8_t low, high;
    } cases[] = {
        {"heading 360", 4, 360, 0x68, 0x01},
        {"altitude 35000", 8, 35000, 0xB8, 0x88},
        {"altitude 65535", 8, 65535, 0xFF, 0xFF},
        {"vertical speed -500", 10, -500, 0x0C, 0xFE},
        {"vertical speed 32767", 10, 32767, 0xFF, 0x7F},
        {"vertical speed -32768", 10, -32768, 0x00, 0x80},
        {"vertical speed -1", 10, -1, 0xFF, 0xFF},
        {"airspeed 32767", 6, 32767, 0xFF, 0x7F},
    };
    // The switch picks the field by the slot offset in the table, so a new case needs an offset
    // handled here, or no field is set before the frame is built.
    for (const auto& c : cases) {
        ApValues v;
        switch (c.at) {
            case 4:
                v.Heading = static_cast<std::int16_t>(c.value);
                break;
            case 6:
                v.Airspeed = static_cast<std::int16_t>(c.value);
                break;
            case 8:
                v.Altitude = c.value;
                break;
            case 10:
                v.VerticalSpeed = static_cast<std::int16_t>(c.value);
                break;
        }
        const ApFrame f = BuildApFrame(v, 0);
        EXPECT_EQ(f[c.at], c.low) << c.what;
        EXPECT_EQ(f[c.at + 1], c.high) << c.what;

        ApFrame in{};
        in[c.at] = c.low;
        in[c.at + 1] = c.high;
        const ApValues back = ParseApFrame(in);
        // Altitude 65535 and vertical speed -1 both come from 0xFF, 0xFF, so altitude is read
        // unsigned and vertical speed signed.
        const std::int32_t decoded = c.at == 4   ? back.Heading
                                     : c.at == 6 ? back.Airspeed
                                     : c.at == 8 ? back.Altitude
                                                 : back.VerticalSpeed;
        EXPECT_EQ(decoded, c.value) << c.what;
    }
}

TEST(ApFrame, ParsesEveryFieldAndTheModeBytesUnchanged) {
    // Byte 15 holds 0x77 here and no parsed field reflects it; both mode bytes of 0xFF come back
    // as they were.
    const ApFrame f = FrameOf({0x2D, 0x00, 0x2C, 0x01, 0x5B, 0x00, 0xFA, 0x00, 0x10, 0x27, 0x0C,
                               0xFE, 0xFF, 0xFF, 255, 0x77});
    const ApValues v = ParseApFrame(f);
    EXPECT_EQ(v.Nav1Obs, 45);
    EXPECT_EQ(v.Nav2Obs, 300);
    EXPECT_EQ(v.Heading, 91);
    EXPECT_EQ(v.Airspeed, 250);
    EXPECT_EQ(v.Altitude, 10000);
    EXPECT_EQ(v.VerticalSpeed, -500);
    EXPECT_EQ(v.ModeBitsA, 0xFF);
    EXPECT_EQ(v.ModeBitsB, 0xFF);
}

TEST(ApFrame, A16BitFieldWithHighByte128OrMoreIsNotDecodable) {
    const struct {
        int highIndex;
        std::uint8_t high;
        bool decodable;
    } cases[] = {
        {1, 0x7F, true},
        {1, 0x80, false},
        {3, 0x80, false},
        {5, 0xFF, false},
        {7, 0x80, false},
        // Altitude and vertical speed use all 16 bits.
        {9, 0xFF, true},
        {11, 0xFF, true},
    };
    for (const auto& c : cases) {
        ApFrame f{};
        f[c.highIndex] = c.high;
        // The message counts bytes from 1, so a failure at index 1 is reported as byte 2.
        EXPECT_EQ(ApFrameDecodable(f), c.decodable) << "byte " << c.highIndex + 1;
    }
}

TEST(ApFrame, TakesTheLast16Characters) {
    std::string text;
    // Each character differs from its index and index 20 is a NUL, so the checks show both that an
    // embedded zero is kept and which 16-character window was taken.
    for (int i = 0; i < 32; ++i) text.push_back(static_cast<char>(i == 20 ? 0 : 0xA0 + i));
    const struct {
        std::size_t length;
        bool taken;
        std::size_t first;  // index of the first character taken
    } cases[] = {{0, false, 0}, {15, false, 0}, {16, true, 0}, {20, true, 4}, {32, true, 16}};
    for (const auto& c : cases) {
        ApFrame f{};
        const std::string gathered = text.substr(0, c.length);
        ASSERT_EQ(TakeLastApFrame(gathered, f), c.taken) << c.length << " characters";
        if (!c.taken) continue;
        for (int i = 0; i < 16; ++i) {
            EXPECT_EQ(f[i], static_cast<std::uint8_t>(text[c.first + i])) << c.length;
        }
    }
}

TEST(ApFrame, TextCarriesEveryByteValueIncludingZero) {
    ApFrame f{};
    // i * 17 steps through 0x00, 0x11, and so on up to 0xFF, so the round trip covers both the
    // zero byte and the top byte.
    for (int i = 0; i < 16; ++i) f[i] = static_cast<std::uint8_t>(i * 17);  // 0x00 ... 0xFF
    const std::string text = ApFrameText(f);
    ASSERT_EQ(text.size(), 16u);
    ApFrame back{};
    ASSERT_TRUE(TakeLastApFrame(text, back));
    EXPECT_EQ(back, f);
}

TEST(ApFrame, BitString) {
    const struct {
        std::uint8_t value;
        const char* text;
    } cases[] = {
        {0, "00000000"}, {5, "00000101"}, {128, "10000000"}, {255, "11111111"}, {0x48, "01001000"}};
    for (const auto& c : cases) EXPECT_EQ(BitString(c.value), c.text);
}

TEST(ApFrame, DiagnosticTextHasThreeLinesAndBitsBFirst) {
    ApValues v;
    v.Nav1Obs = 45;
    v.Heading = 0;
    v.Altitude = 10000;
    v.Nav2Obs = -3;
    v.Airspeed = 250;
    v.VerticalSpeed = -500;
    v.ModeBitsA = 0x48;
    v.ModeBitsB = 0x0A;
    // Line one is nav1, heading and altitude; line two is nav2, airspeed and vertical speed. Line
    // three shows ModeBitsB 0x0A as 00001010 before ModeBitsA. Fields are joined by two spaces and
    // lines by CR LF.
    EXPECT_EQ(FormatApValues(v), "45  0  10000\r\n-3  250  -500\r\n00001010  01001000");
}

}  // namespace
}  // namespace tolmar
