/*
 * Checks the 14-byte radio frame in both directions, and the read that fills it from a serial
 * port. BuildRadioFrame lays out panel values and a status byte. If any value cannot fit its
 * bytes, it refuses and leaves the frame untouched. ParseRadioFrame reads the same positions back
 * and refuses high bytes from 128. RadioFrameText turns a frame into a string. ReadRadioFrame
 * yields to the window for a given number of passes, gathers port input into the caller's buffer,
 * and takes the last 14 bytes as the frame.
 */
#include "panels/radio/radio_frame.h"

#include <gtest/gtest.h>

#include "platform/null/fake_serial_port.h"
#include "platform/null/null_window.h"

namespace tolmar {
namespace {

// Panel values in field order: NAV1 MHz and hundredths, NAV2 MHz and hundredths, ADF1 kHz, ADF2
// kHz, QNH hPa.
const RadioPanelValues kExample{113, 45, 110, 5, 234, 345, 1013};
// kExample built with status 255: each NAV pair as hundredths then MHz; ADF1, ADF2 and QNH as low
// then high byte (345 = 1*256 + 89, 1013 = 3*256 + 245); then two zero bytes, the status, and 13
// last.
const RadioFrame kExampleFrame{45, 113, 5, 110, 234, 0, 89, 1, 245, 3, 0, 0, 255, 13};

TEST(RadioFrame, BuildLaysOutEveryPosition) {
    struct Case {
        const char* what;
        RadioPanelValues values;
        std::int16_t status;
        RadioFrame bytes;
    };
    // In "largest fields", 32767 becomes 255,127 and 2048 becomes 0,8, while the NAV bytes carry
    // the panel numbers 179 and 99 as they are.
    const Case cases[] = {
        {"example", kExample, 255, kExampleFrame},
        {"status 100", kExample, 100, {45, 113, 5, 110, 234, 0, 89, 1, 245, 3, 0, 0, 100, 13}},
        {"zeros", {100, 0, 100, 0, 0, 0, 0}, 0, {0, 100, 0, 100, 0, 0, 0, 0, 0, 0, 0, 0, 0, 13}},
        {"largest fields",
         {179, 99, 179, 99, 32767, 999, 2048},
         0,
         {99, 179, 99, 179, 255, 127, 231, 3, 0, 8, 0, 0, 0, 13}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RadioFrame frame;
        frame.fill(0xEE);  // positions 11, 12 and 14 are written on every build
        ASSERT_TRUE(BuildRadioFrame(c.values, c.status, frame));
        EXPECT_EQ(frame, c.bytes);
    }
}

TEST(RadioFrame, BuildRefusesWhatDoesNotFitItsBytes) {
    struct Case {
        const char* what;
        RadioPanelValues values;
        std::int16_t status;
    };
    // Each case has one value outside its byte pair's signed 16-bit range or outside the status
    // byte's 0 to 255.
    const Case cases[] = {
        {"ADF1 negative", {113, 45, 110, 5, -1, 345, 1013}, 0},
        {"ADF2 negative", {113, 45, 110, 5, 234, -32768, 1013}, 0},
        {"QNH negative", {113, 45, 110, 5, 234, 345, -1}, 0},
        {"status 256", kExample, 256},
        {"status negative", kExample, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The frame starts as kExampleFrame, so the equality check afterwards shows a refusal
        // writes nothing.
        RadioFrame frame = kExampleFrame;
        EXPECT_FALSE(BuildRadioFrame(c.values, c.status, frame));
        EXPECT_EQ(frame, kExampleFrame);
    }
}

TEST(RadioFrame, ParseReadsTheFieldsAndIgnoresTheRest) {
    // Positions count from 1, so the ignored positions 11, 12 and 14 are indices 10, 11 and 13.
    RadioFrame frame = kExampleFrame;
    frame[10] = 0x55;  // positions 11, 12 and 14 are not looked at
    frame[11] = 0xAA;
    frame[13] = 0;
    RadioPanelValues values;
    ASSERT_TRUE(ParseRadioFrame(frame, values));
    EXPECT_EQ(FormatRadioValues(values), FormatRadioValues(kExample));
    EXPECT_EQ(values.Adf1Khz, 234);
    EXPECT_EQ(values.Adf2Khz, 345);
    EXPECT_EQ(values.QnhHpa, 1013);

    frame[5] = 127;  // the largest high byte that fits
    frame[4] = 255;
    ASSERT_TRUE(ParseRadioFrame(frame, values));
    // 127*256 + 255 = 32767.
    EXPECT_EQ(values.Adf1Khz, 32767);
}

// A high byte of 128 or more gives no signed 16-bit value: the frame is refused as a whole.
TEST(RadioFrame, ParseRefusesHighBytesFrom128) {
    // Indices 5, 7 and 9 hold the high bytes of ADF1, ADF2 and QNH.
    for (std::size_t highIndex : {5u, 7u, 9u}) {
        for (std::uint8_t high : {128, 255}) {
            SCOPED_TRACE(testing::Message() << "position " << highIndex + 1 << " = " << +high);
            RadioFrame frame = kExampleFrame;
            frame[highIndex] = high;
            // Prefilled so that unchanged values show the refused parse wrote nothing.
            RadioPanelValues values{1, 2, 3, 4, 5, 6, 7};
            EXPECT_FALSE(ParseRadioFrame(frame, values));
            EXPECT_EQ(FormatRadioValues(values), FormatRadioValues({1, 2, 3, 4, 5, 6, 7}));
        }
    }
}

TEST(RadioFrame, TextCarriesEveryByteIncludingZeros) {
    const std::string text = RadioFrameText(kExampleFrame);
    // The expected string is built with an explicit length so that its zero bytes at indices 5, 10
    // and 11 are counted.
    ASSERT_EQ(text.size(), 14u);
    EXPECT_EQ(text, std::string("\x2D\x71\x05\x6E\xEA\x00\x59\x01\xF5\x03\x00\x00\xFF\x0D", 14));
}

// A fake radio panel on COM5 behind MSComm2; ReadRadioFrame takes its input the way the cycle
// does.
struct PanelLine {
    FakeComBus bus;
    FakeSerialPort port{bus};
    NullWindow window;
    // Not empty, so the read tests can show that ReadRadioFrame replaces the buffer rather than
    // appending to it.
    std::string buffer = "left over from the last tick";
    // Zero-filled, so a read that takes no frame can be seen to leave it untouched.
    RadioFrame frame{};

    PanelLine() {
        // The bus entry for 5 is touched before the port is set to COM 5 and opened.
        bus[5];
        port.SetCommPort(5);
        port.SetPortOpen(true);
    }
};

// Byte values run 1 to count, so each byte's value is its 1-based position and a taken frame's
// first byte tells where it started.
std::string Bytes(int count) {
    std::string text;
    for (int i = 1; i <= count; ++i) text += static_cast<char>(i);
    return text;
}

TEST(RadioFrame, ReadTakesTheLast14Bytes) {
    struct Case {
        int received;
        bool taken;
        std::uint8_t first;  // the byte at position 1 of the frame taken
    };
    // With n bytes received, the last 14 start at byte n - 13: 20 gives 7, 28 gives 15 and 30
    // gives 17; fewer than 14 gives no frame.
    const Case cases[] = {{0, false, 0}, {13, false, 0}, {14, true, 1},
                          {20, true, 7}, {28, true, 15}, {30, true, 17}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.received);
        PanelLine line;
        line.bus[5].toProgram = Bytes(c.received);
        const FrameRead result =
            ReadRadioFrame(line.window, line.port, 10, line.buffer, line.frame);
        EXPECT_EQ(line.buffer, Bytes(c.received));  // earlier input is never carried over
        // All 10 passes run even when every byte was waiting before the first.
        EXPECT_EQ(line.window.yields, 10);
        if (!c.taken) {
            EXPECT_EQ(result, FrameRead::NoFrame);
            EXPECT_EQ(line.frame, RadioFrame{});
            continue;
        }
        EXPECT_EQ(result, FrameRead::Frame);
        for (std::size_t i = 0; i < kRadioFrameLength; ++i) {
            EXPECT_EQ(line.frame[i], c.first + i) << i;
        }
    }
}

// Input that trickles in over the passes is gathered as one; a frame still arriving ends the
// tick straddling two frames, taken as it is.
TEST(RadioFrame, ReadGathersAcrossPasses) {
    PanelLine line;
    const std::string frames = Bytes(28);
    // Passes 1 to 4 each add 5 bytes, so 20 of the 28 arrive; the frame taken is bytes 7 to 20,
    // the tail of one frame and the head of the next.
    line.window.onYield = [&](int pass) {
        if (pass <= 4) line.bus[5].toProgram += frames.substr((pass - 1) * 5, 5);
    };
    EXPECT_EQ(ReadRadioFrame(line.window, line.port, 10, line.buffer, line.frame),
              FrameRead::Frame);
    EXPECT_EQ(line.buffer, frames.substr(0, 20));
    EXPECT_EQ(line.frame[0], 7);
}

TEST(RadioFrame, ReadStopsWhenThePortIsClosedOrFails) {
    {
        PanelLine line;
        line.bus[5].toProgram = Bytes(14);
        line.window.onYield = [&](int pass) {
            if (pass == 3) line.port.SetPortOpen(false);  // "DisConnect" ran inside the pass
        };
        EXPECT_EQ(ReadRadioFrame(line.window, line.port, 10, line.buffer, line.frame),
                  FrameRead::PortClosed);
        // The read stops right after the pass that closed the port and takes no frame from the 14
        // bytes waiting.
        EXPECT_EQ(line.window.yields, 3);
        EXPECT_EQ(line.frame, RadioFrame{});
    }
    {
        PanelLine line;
        line.bus[5].toProgram = Bytes(14);
        // A failing input is reported as PortFailed rather than as NoFrame.
        line.bus[5].failInput = true;
        EXPECT_EQ(ReadRadioFrame(line.window, line.port, 10, line.buffer, line.frame),
                  FrameRead::PortFailed);
        EXPECT_EQ(line.frame, RadioFrame{});
    }
}

}  // namespace
}  // namespace tolmar
