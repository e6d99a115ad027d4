// The real Qt window on Qt's offscreen platform: the controls of the form with their names and
// places, the start state, what the program sets on it, and the events it delivers.
#include "platform/linux/qt_window.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QFrame>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "app/app_state.h"
#include "app/events.h"
#include "platform/null/fake_link_system.h"
#include "platform/null/fake_serial_port.h"
#include "simlink/simlink.h"

namespace tolmar {
namespace {

// Builds the one QApplication of the process on first call and hands back the same one afterwards;
// later calls only set the variable again and return.
QApplication& Application() {
    // QApplication keeps its argc and argv for its whole life, so these are statics that outlive
    // every test rather than locals.
    static int argc = 1;
    static char name[] = "gui_tests";
    static char* argv[] = {name, nullptr};
    // Must come before the QApplication is built, since Qt picks its platform plugin when the
    // application is constructed; "offscreen" lets the tests run without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Kept to the end of the process: destroyed among Qt's own statics it would crash the exit.
    static QApplication* application = new QApplication(argc, argv);
    return *application;
}

// The lamps show their color as the palette's Window role, so this is what the operator sees, as
// opposed to the BGR value the window reports through BackColor.
QColor LampColor(QWidget* lamp) {
    return lamp->palette().color(QPalette::Window);
}

class QtWindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { Application(); }  // before the window, a member
    // Each test runs with its own scratch folder as the current directory, so the tolmar.ini that
    // a close writes lands there and is removed in TearDown. The program's state is reset before
    // the form is wired to this window and the two fake ports.
    void SetUp() override {
        std::filesystem::create_directories(folder);
        previousFolder = std::filesystem::current_path();
        std::filesystem::current_path(folder);
        ResetProgramState();
        frmMain() = MainForm{&window, &apLink, &radioLink, false};
        SetLinkSystem(&sim);
        form = window.Form();
    }
    void TearDown() override {
        // The link is closed before the directory is restored, so nothing the link still holds
        // outlives the test.
        CloseLink();
        std::filesystem::current_path(previousFolder);
        std::filesystem::remove_all(folder);
    }
    template <typename T>
    T* Find(const char* name) {
        // Searches every descendant of the form by object name; a missing control is a non-fatal
        // failure and returns null, which is why the callers that go on to dereference it assert
        // on it first.
        T* child = form->findChild<T*>(name);
        EXPECT_NE(child, nullptr) << name;
        return child;
    }

    // A random suffix gives each test instance its own folder under the system temp directory.
    const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                         ("tolmar-gui-" + std::to_string(std::random_device{}()));
    std::filesystem::path previousFolder;
    QtWindow window;
    QWidget* form = nullptr;
    // Both fake ports sit on this one bus; the tests script the device at index 2, where "Connect"
    // finds the panel as "COM 2".
    FakeComBus bus;
    FakeSerialPort apLink{bus};
    FakeSerialPort radioLink{bus};
    FakeLinkSystem sim;
};

TEST_F(QtWindowTest, ControlsHaveTheirNamesPlacesAndStartState) {
    EXPECT_EQ(form->objectName(), "frmMain");
    // Twips over 15 give pixels: 4515 / 15 = 301 and 1830 / 15 = 122.
    EXPECT_EQ(form->size(), QSize(301, 122));  // 4515 x 1830 twips
    EXPECT_EQ(form->windowTitle(), "TOLMAR - ");
    EXPECT_EQ(window.Caption(), "TOLMAR - ");
    EXPECT_FALSE(form->isVisible());

    struct Place {
        const char* name;
        int left, top, width, height;  // twips
    };
    const Place places[] = {
        {"btConn", 60, 60, 855, 315},        {"btDisc", 1320, 60, 1155, 315},
        {"btHardware", 3120, 60, 975, 315},  {"txtStatus", 60, 420, 735, 315},
        {"txtDebug", 900, 420, 1755, 675},   {"txtDebug2", 2760, 420, 1695, 675},
        {"pbAP", 600, 780, 195, 195},        {"txtStatus1", 60, 1200, 735, 315},
        {"txtDebug3", 900, 1200, 1755, 555}, {"txtDebug4", 2760, 1200, 1695, 555},
        {"pbRA", 600, 1560, 195, 195},
    };
    for (const Place& p : places) {
        QWidget* control = Find<QWidget>(p.name);
        ASSERT_NE(control, nullptr);
        // Integer division by 15, e.g. btConn at 60, 60, 855 x 315 twips is QRect(4, 4, 57, 21).
        EXPECT_EQ(control->geometry(), QRect(p.left / 15, p.top / 15, p.width / 15, p.height / 15))
            << p.name;
    }

    EXPECT_EQ(Find<QPushButton>("btConn")->text(), "Connect");
    EXPECT_EQ(Find<QPushButton>("btDisc")->text(), "DisConnect");
    EXPECT_EQ(Find<QPushButton>("btHardware")->text(), "Hardware");
    for (const char* name : {"txtStatus", "txtStatus1"}) {
        QLineEdit* box = Find<QLineEdit>(name);
        ASSERT_NE(box, nullptr);
        EXPECT_TRUE(box->text().isEmpty());
        EXPECT_FALSE(box->isReadOnly());
    }
    for (const char* name : {"txtDebug", "txtDebug2", "txtDebug3", "txtDebug4"}) {
        QPlainTextEdit* box = Find<QPlainTextEdit>(name);
        ASSERT_NE(box, nullptr);
        EXPECT_TRUE(box->toPlainText().isEmpty());
    }
    EXPECT_EQ(LampColor(Find<QFrame>("pbAP")), QColor(255, 0, 0));
    EXPECT_EQ(LampColor(Find<QFrame>("pbRA")), QColor(255, 0, 0));
    EXPECT_EQ(window.BackColor(Control::pbAP), kLampRed);
    for (const char* name : {"Timer1", "Timer2"}) {
        QTimer* timer = Find<QTimer>(name);
        ASSERT_NE(timer, nullptr);
        EXPECT_EQ(timer->interval(), 300);
        EXPECT_FALSE(timer->isSingleShot());
        EXPECT_FALSE(timer->isActive());
    }
}

TEST_F(QtWindowTest, ShowsWhatTheProgramSets) {
    window.SetCaption("TOLMAR v1.5.0 - Connected");
    EXPECT_EQ(form->windowTitle(), "TOLMAR v1.5.0 - Connected");

    // Diagnostic boxes show CR LF-separated lines; the text reads back byte for byte.
    window.SetText(Control::txtDebug, "HDG 90\r\nALT 5000\r\nSPD 250");
    // The CR LF pairs become plain line breaks in the widget, three blocks here, while Text()
    // reads back the CR LF form that was set.
    EXPECT_EQ(Find<QPlainTextEdit>("txtDebug")->toPlainText(), "HDG 90\nALT 5000\nSPD 250");
    EXPECT_EQ(Find<QPlainTextEdit>("txtDebug")->document()->blockCount(), 3);
    EXPECT_EQ(window.Text(Control::txtDebug), "HDG 90\r\nALT 5000\r\nSPD 250");
    window.SetText(Control::txtStatus1, "COM 5");
    EXPECT_EQ(Find<QLineEdit>("txtStatus1")->text(), "COM 5");

    // What the operator types is the box's text.
    QTest::keyClicks(Find<QLineEdit>("txtStatus"), "COMX");
    EXPECT_EQ(window.Text(Control::txtStatus), "COMX");

    struct Lamp {
        std::uint32_t bgr;
        QColor shown;
    };
    // Values are BGR: 0x00123456 has 0x56 as red, 0x34 as green and 0x12 as blue, and BackColor
    // returns the stored value unchanged.
    for (const auto& [bgr, shown] :
         {Lamp{kLampGreen, QColor(0, 255, 0)}, Lamp{kLampYellow, QColor(255, 255, 0)},
          Lamp{0x00123456, QColor(0x56, 0x34, 0x12)}}) {
        window.SetBackColor(Control::pbRA, bgr);
        EXPECT_EQ(window.BackColor(Control::pbRA), bgr);
        EXPECT_EQ(LampColor(Find<QFrame>("pbRA")), shown);
    }
    // Setting pbRA leaves pbAP at its start color.
    EXPECT_EQ(LampColor(Find<QFrame>("pbAP")), QColor(255, 0, 0));

    window.SetTimerEnabled(Timer::Timer2, true);
    EXPECT_TRUE(Find<QTimer>("Timer2")->isActive());
    EXPECT_FALSE(Find<QTimer>("Timer1")->isActive());
    EXPECT_TRUE(window.TimerEnabled(Timer::Timer2));
    window.SetTimerEnabled(Timer::Timer2, false);
    EXPECT_FALSE(window.TimerEnabled(Timer::Timer2));
}

TEST_F(QtWindowTest, PositionIsKeptInTwips) {
    window.SetTop(1500);
    window.SetLeft(100);  // 6.67 pixels: placed on pixel 7, still reads as 100
    EXPECT_EQ(form->pos(), QPoint(7, 100));
    EXPECT_EQ(window.Top(), 1500);
    EXPECT_EQ(window.Left(), 100);
    // -15 twips is -1 pixel, yet Left() still returns the twips that were set, not -1 * 15
    // recomputed.
    window.SetLeft(-15);
    EXPECT_EQ(form->x(), -1);
    EXPECT_EQ(window.Left(), -15);

    // Moved by other means (the operator), it reads as its pixels in twips.
    form->move(20, 30);
    // A pixel move is read back as pixels times 15: 20 → 300, 30 → 450.
    EXPECT_EQ(window.Left(), 300);
    EXPECT_EQ(window.Top(), 450);

    // Off every screen is applied, within what the window system can place.
    window.SetTop(3.0e38f);
    // Huge twips clamp to the 16-bit range, 32767 at the top and -32768 at the bottom.
    EXPECT_EQ(form->y(), 32767);
    EXPECT_EQ(TwipsToPixels(-3.0e38f), -32768);
    // Rounding is to the nearest pixel: 7 / 15 ≈ 0.47 → 0, 8 / 15 ≈ 0.53 → 1.
    EXPECT_EQ(TwipsToPixels(7), 0);
    EXPECT_EQ(TwipsToPixels(8), 1);
}

TEST_F(QtWindowTest, ButtonsAndTheCloseGoThroughTheProgram) {
    // The device answers only this exact write with the found reply, so "Connect" identifies the
    // panel on this port.
    bus[2].onWrite = [](FakeComDevice& device, const std::string& bytes) {
        if (bytes == "58883578\r") device.toProgram += "ID FOUND   \r\n";
    };
    // Shows the form and sets the caption from what the fake link system reports.
    General_Main();
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(form->windowTitle(), "TOLMAR v1.5.0 - On FlightSim");

    Find<QPushButton>("btConn")->click();
    EXPECT_EQ(Find<QLineEdit>("txtStatus")->text(), "COM 2");
    EXPECT_TRUE(Find<QTimer>("Timer1")->isActive());

    Find<QPushButton>("btDisc")->click();
    EXPECT_FALSE(Find<QTimer>("Timer1")->isActive());
    EXPECT_EQ(Find<QLineEdit>("txtStatus")->text(), " ");
    // The first 9 bytes the program sent are the "58883578\r" probe, so the release code starts at
    // index 9.
    EXPECT_EQ(bus[2].fromProgram.substr(9, 9), "43714669\r");  // the release code

    form->close();
    EXPECT_FALSE(form->isVisible());
    // The close ends the link (no mapped view remains) and writes the settings file into the
    // scratch folder.
    EXPECT_EQ(Link().ViewBase, nullptr);
    EXPECT_TRUE(std::filesystem::exists(folder / "tolmar.ini"));
}

// The operator closes the window while "Connect" is in its read passes: the window stays until
// "Connect" has finished, and then closes.
TEST_F(QtWindowTest, CloseDuringAHandlerIsTakenWhenTheHandlerHasReturned) {
    bool visibleAfterClose = false;
    // Closes the window from inside the write that "Connect" makes, so the close arrives while the
    // button's handler is still running.
    bus[2].onWrite = [&](FakeComDevice& device, const std::string& bytes) {
        if (bytes != "58883578\r") return;
        device.toProgram += "ID FOUND   \r\n";
        form->close();
        visibleAfterClose = form->isVisible();
    };
    General_Main();

    Find<QPushButton>("btConn")->click();

    // Still visible right after the close request, and "Connect" went on to set the status; only
    // after the click returned was the window gone, the port closed and Timer1 stopped.
    EXPECT_TRUE(visibleAfterClose);
    EXPECT_EQ(window.Text(Control::txtStatus), "COM 2");
    EXPECT_FALSE(form->isVisible());
    EXPECT_FALSE(apLink.PortOpen());
    EXPECT_FALSE(Find<QTimer>("Timer1")->isActive());
    EXPECT_TRUE(std::filesystem::exists(folder / "tolmar.ini"));
}

TEST_F(QtWindowTest, HardwareStartsTheBatchFileFoundOnPath) {
    const std::filesystem::path fifo = folder / "started";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Opened without blocking so this open does not wait for a writer; with a reader present, the
    // script's open for writing does not wait either.
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    std::ofstream(folder / "ZirEdu.bat") << "#!/bin/sh\necho started > '" << fifo.string() << "'\n";
    // owner_all includes the execute bit, which the script needs to be started.
    std::filesystem::permissions(folder / "ZirEdu.bat", std::filesystem::perms::owner_all);
    const std::string savedPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    // PATH holds only the scratch folder, so the script here is what "Hardware" finds; it is
    // restored right after the click.
    setenv("PATH", folder.c_str(), 1);
    General_Main();

    Find<QPushButton>("btHardware")->click();
    setenv("PATH", savedPath.c_str(), 1);

    pollfd ready = {reader, POLLIN, 0};
    // poll returns 1 once the started script has written its line into the FIFO.
    EXPECT_EQ(poll(&ready, 1, 30000), 1);  // a generous bound only stops a hung test
    close(reader);
}

}  // namespace
}  // namespace tolmar
