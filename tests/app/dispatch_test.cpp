/*
 * Checks that a Close dispatched while no handler is running unloads the program and destroys the
 * window at once, and that events dispatched afterwards still return true. ClosedPort stands in
 * for both serial links. It remembers the port number it is given and reports every open, output
 * and input as failed, so no handler can reach a device.
 */
#include <gtest/gtest.h>

#include "app/app_state.h"
#include "app/events.h"
#include "platform/null/null_window.h"

namespace tolmar {
namespace {

class ClosedPort : public SerialPort {
public:
    // The comma expression stores the number and then reports success, while PortOpen stays false
    // whatever SetPortOpen is asked.
    bool SetCommPort(std::int16_t n) override { return port = n, true; }
    std::int16_t CommPort() const override { return port; }
    bool SetSettings(const std::string&) override { return true; }
    bool SetInputLen(std::int16_t) override { return true; }
    bool PortOpen() const override { return false; }
    bool SetPortOpen(bool) override { return false; }
    bool Output(const std::string&) override { return false; }
    bool Input(std::string&) override { return false; }
    bool WaitForInput(int) override { return false; }
    std::int32_t GetDefaultCommConfigA(const char*, void*, std::uint32_t*) override { return 0; }
    int LastError() const override { return 0; }
    std::int16_t port = 0;
};

TEST(Dispatch, CloseWhenIdleUnloadsAndDestroysAtOnce) {
    ResetProgramState();
    NullWindow window;
    ClosedPort ap, radio;
    frmMain() = MainForm{&window, &ap, &radio, false};
    EXPECT_TRUE(DispatchUiEvent(UiEvent::Close));
    EXPECT_TRUE(window.destroyed);
    // Nothing runs after the close.
    EXPECT_TRUE(DispatchUiEvent(UiEvent::ConnectClick));
}

}  // namespace
}  // namespace tolmar
