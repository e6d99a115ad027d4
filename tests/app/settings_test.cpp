// The settings file: its records as read and as written, byte for byte, where it lives, and a
// folder where it cannot be written.
#include <cerrno>
#include <string>

#include "app/module1.h"
#include "tests/app/app_fixture.h"

namespace tolmar {
namespace {

using SettingsTest = AppTest;

TEST_F(SettingsTest, ReadsEachRecordByTheFieldAndNumberRules) {
    struct Case {
        const char* what;
        const char* content;
        float top, left;
    };
    const Case cases[] = {
        {"as written", "\" 1500\"\r\n\" 3000\"\r\n", 1500, 3000},
        {"hand-written, unquoted", "1500\r\n3000\r\n", 1500, 3000},
        {"LF line ends, no last line end", "1500\n3000", 1500, 3000},
        {"both records on one line", "\"1500\",\"3000\"\r\n", 1500, 3000},
        {"a comma inside quotes belongs to the field", "\"1,500\"\r\n\"  3000,5\"\r\n", 1, 3000},
        {"CR alone ends a line", "\" 1500\"\r\" 3000\"\r", 1500, 3000},
        {"not a number, then negative", "abc\r\n-20\r\n", 0, -20},
        {"only the first line", "\" 1500\"\r\n", 100, 100},
        {"empty file", "", 100, 100},
        {"empty lines are records without a number", "\r\n\r\n", 0, 0},
        {"spaces and text after the number", "  \"  7 apples\"  \r\n+8x\r\n", 7, 8},
        {"fractions and exponents", "\" 12.5\"\r\n\"-1.5E+3\"\r\n", 12.5f, -1500},
        {"no digit before the point", ".5\r\n-.25e1\r\n", 0.5f, -2.5f},
        {"an exponent without digits is not taken", "1E\r\n2e+\r\n", 1, 2},
        {"text after a quoted field is dropped", "\"15\"00,\"30\"\r\n", 15, 30},
        {"beyond a 32-bit float", "1e39\r\n5\r\n", 100, 100},
        {"a sign alone", "-\r\n+\r\n", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(folder / "tolmar.ini", c.content);
        window.SetTop(-1);
        window.SetLeft(-1);
        LoadSettings();
        EXPECT_EQ(window.Top(), c.top);
        EXPECT_EQ(window.Left(), c.left);
    }
}

TEST_F(SettingsTest, WritesQuotedRecordsWithRoomForTheSign) {
    struct Case {
        float top, left;
        const char* content;
    };
    const Case cases[] = {
        {1500, 3000, "\" 1500\"\r\n\" 3000\"\r\n"},
        {0, -15, "\" 0\"\r\n\"-15\"\r\n"},
        {-0.0f, 100, "\" 0\"\r\n\" 100\"\r\n"},
        {1500.5f, -0.25f, "\" 1500.5\"\r\n\"-.25\"\r\n"},
        {0.1f, 1234567, "\" .1\"\r\n\" 1234567\"\r\n"},
        {15000000, -1e-5f, "\" 1.5E+07\"\r\n\"-1E-05\"\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        LoadSettings();
        window.SetTop(c.top);
        window.SetLeft(c.left);
        SaveSettings();
        EXPECT_EQ(ReadFile(folder / "tolmar.ini"), c.content);
        // What was written reads back as the same position.
        LoadSettings();
        EXPECT_EQ(window.Top(), c.top);
        EXPECT_EQ(window.Left(), c.left);
    }
    // Seven significant digits at most: an eighth is rounded away.
    EXPECT_EQ(SettingsNumberText(12345678), " 1.234568E+07");
    EXPECT_EQ(SettingsNumberText(-2.7182818f), "-2.718282");
}

TEST_F(SettingsTest, WithoutAFileTheWindowOpensAt100AndTheCloseCreatesIt) {
    LoadSettings();
    EXPECT_EQ(window.Top(), 100);
    EXPECT_EQ(window.Left(), 100);
    window.SetTop(1500);
    window.SetLeft(3000);
    EXPECT_TRUE(DispatchUiEvent(UiEvent::Close));
    EXPECT_EQ(ReadFile(folder / "tolmar.ini"), "\" 1500\"\r\n\" 3000\"\r\n");
}

TEST_F(SettingsTest, TheFolderIsTheCurrentDirectoryOfEachRun) {
    const std::filesystem::path other = MakeFolder("other");
    WriteFile(folder / "tolmar.ini", "\" 1500\"\r\n\" 3000\"\r\n");

    LoadSettings();
    EXPECT_EQ(App().AppFolder, folder.string());
    EXPECT_EQ(SettingsPath(App().AppFolder), (folder / "tolmar.ini").string());
    EXPECT_EQ(window.Top(), 1500);

    // Moving away after the load does not move the file: the close writes where the load read.
    std::filesystem::current_path(other);
    window.SetTop(45);
    SaveSettings();
    EXPECT_EQ(ReadFile(folder / "tolmar.ini"), "\" 45\"\r\n\" 3000\"\r\n");
    EXPECT_FALSE(std::filesystem::exists(other / "tolmar.ini"));

    // The next run, started in the other folder, reads and creates the file there.
    ResetProgramState();
    LoadSettings();
    EXPECT_EQ(App().AppFolder, other.string());
    EXPECT_EQ(window.Top(), 100);
    SaveSettings();
    EXPECT_EQ(ReadFile(other / "tolmar.ini"), "\" 100\"\r\n\" 100\"\r\n");
    EXPECT_EQ(ReadFile(folder / "tolmar.ini"), "\" 45\"\r\n\" 3000\"\r\n");
}

TEST_F(SettingsTest, AFileThatCannotBeWrittenLeavesTheCloseToFinish) {
    // A folder standing where the file should be cannot be read or replaced, even by root.
    std::filesystem::create_directory(folder / "tolmar.ini");
    apLink.SetCommPort(3);
    bus[3];
    ASSERT_TRUE(apLink.SetPortOpen(true));

    LoadSettings();
    EXPECT_EQ(window.Top(), 100);
    EXPECT_EQ(window.Left(), 100);
    EXPECT_TRUE(DispatchUiEvent(UiEvent::Close));

    EXPECT_NE(App().SettingsError, 0);
    EXPECT_TRUE(std::filesystem::is_directory(folder / "tolmar.ini"));
    EXPECT_FALSE(apLink.PortOpen());
    EXPECT_EQ(window.destroyCount, 1);

    // A folder that has gone away since the load.
    ResetProgramState();
    const std::filesystem::path gone = MakeFolder("gone");
    std::filesystem::current_path(gone);
    LoadSettings();
    std::filesystem::current_path(folder);
    std::filesystem::remove_all(gone);
    SaveSettings();
    EXPECT_EQ(App().SettingsError, ENOENT);
    EXPECT_FALSE(std::filesystem::exists(gone));
}

}  // namespace
}  // namespace tolmar
