// What the application tests share: a scratch folder that is the current directory, a window
// that logs what the program does to it, fake COM ports and a fake simulator server.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "app/events.h"
#include "platform/null/fake_link_system.h"
#include "platform/null/fake_serial_port.h"
#include "platform/null/null_window.h"
#include "simlink/simlink.h"

namespace tolmar {

// A NullWindow that also keeps the order of what was done to it.
class LoggingWindow : public NullWindow {
public:
    // Entries are logged only while a test has set this pointer; while it is null the window
    // behaves as a plain NullWindow.
    std::vector<std::string>* log = nullptr;

    void SetCaption(const std::string& caption) override {
        Note("caption " + caption);
        NullWindow::SetCaption(caption);
    }
    std::string Caption() const override {
        // Reads are logged too, so a test can see whether the caption was read before or after it
        // was set.
        if (log) log->push_back("read caption");
        return NullWindow::Caption();
    }
    void SetTop(float twips) override {
        Note("top");
        NullWindow::SetTop(twips);
    }
    void SetLeft(float twips) override {
        Note("left");
        NullWindow::SetLeft(twips);
    }
    void SetText(Control box, const std::string& text) override {
        // Indexed by the numeric value of box, so this list has to keep the order of the Control
        // enumerators.
        static const char* const kNames[] = {"btConn",    "btDisc",    "btHardware", "txtStatus",
                                             "txtDebug",  "txtDebug2", "pbAP",       "txtStatus1",
                                             "txtDebug3", "txtDebug4", "pbRA"};
        Note(std::string("text ") + kNames[static_cast<int>(box)] + " " + text);
        NullWindow::SetText(box, text);
    }
    void SetTimerEnabled(Timer timer, bool enabled) override {
        Note(std::string(timer == Timer::Timer1 ? "Timer1" : "Timer2") +
             (enabled ? " on" : " off"));
        NullWindow::SetTimerEnabled(timer, enabled);
    }
    void Show() override {
        Note("show");
        NullWindow::Show();
    }
    void Destroy() override {
        Note("destroy");
        // Counted apart from the log, so a test can check the window was destroyed exactly once
        // even with no log attached.
        ++destroyCount;
        NullWindow::Destroy();
    }
    int destroyCount = 0;

private:
    void Note(const std::string& what) {
        if (log) log->push_back(what);
    }
};

class AppTest : public ::testing::Test {
protected:
    // Program state is reset first so each test starts from the same globals. The current
    // directory then moves to the scratch folder, where the tests read and write the settings
    // file.
    void SetUp() override {
        ResetProgramState();
        previousFolder = std::filesystem::current_path();
        folder = MakeFolder("run");
        std::filesystem::current_path(folder);
        window.log = &log;
        // Both fake ports share bus, so a test can script and inspect every COM device through
        // that one object.
        frmMain() = MainForm{&window, &apLink, &radioLink, false};
        SetLinkSystem(&sim);
    }
    void TearDown() override {
        // The current directory is restored first, so the scratch tree is not the working folder
        // when it is deleted.
        std::filesystem::current_path(previousFolder);
        std::filesystem::remove_all(root);
    }

    // A fresh folder under this test's scratch root.
    std::filesystem::path MakeFolder(const std::string& name) {
        std::filesystem::path path = root / name;
        std::filesystem::create_directories(path);
        return path;
    }

    static std::string ReadFile(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    static void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary) << bytes;
    }

    // A random number plus the test name keeps concurrent runs and different tests from sharing a
    // scratch root.
    const std::filesystem::path root =
        std::filesystem::temp_directory_path() /
        ("tolmar-app-" + std::to_string(std::random_device{}()) + "-" +
         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::path previousFolder;
    std::filesystem::path folder;
    std::vector<std::string> log;
    LoggingWindow window;
    // Declared before the two ports because members are built in declaration order, and each port
    // is constructed with a reference to bus.
    FakeComBus bus;
    FakeSerialPort apLink{bus};
    FakeSerialPort radioLink{bus};
    // Installed by SetUp through SetLinkSystem as the simulator server the program talks to.
    FakeLinkSystem sim;
};

}  // namespace tolmar
