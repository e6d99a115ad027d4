// The shared read passes over a fake port: how many passes, what they keep, and how a port that
// closes or fails in the middle ends them.
#include "panels/serial_gather.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/null/fake_serial_port.h"
#include "platform/null/null_window.h"

namespace tolmar {
namespace {

TEST(GatherInput, PassesKeepWhatCameAndStopAtAClosedOrFailedPort) {
    struct Case {
        const char* name;
        int passes;
        int breakAtYield;  // 0: nothing breaks
        bool closeInsteadOfFail;
        GatherResult result;
        int yields;
        std::string text;
    };
    const Case cases[] = {
        {"ten quiet passes", 10, 0, false, GatherResult::Done, 10, "123456789"},
        {"at least one pass", 0, 0, false, GatherResult::Done, 1, "1"},
        {"closed by a nested handler", 10, 4, true, GatherResult::PortClosed, 4, "123"},
        {"input fails", 10, 4, false, GatherResult::Failed, 4, "123"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeComBus bus;
        FakeSerialPort port{bus};
        NullWindow window;
        bus[3];
        port.SetCommPort(3);
        port.SetPortOpen(true);
        window.onYield = [&](int yield) {
            if (yield == c.breakAtYield) {
                if (c.closeInsteadOfFail) port.SetPortOpen(false);
                bus[3].failInput = true;
            }
            if (yield < 10) bus[3].toProgram += std::to_string(yield);  // a byte per pass
        };
        std::string text = "earlier ";
        EXPECT_EQ(GatherInput(window, port, c.passes, text), c.result);
        EXPECT_EQ(text, "earlier " + c.text);
        EXPECT_EQ(window.yields, c.yields);
    }
}

}  // namespace
}  // namespace tolmar
