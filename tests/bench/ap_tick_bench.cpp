// One Timer1 tick's own work over the real link transport against tolmar-sim's server in this
// process: the 16-read batch, the conversions and the change test, the frame built and written,
// the reply taken and decoded. The panel is a fake port that answers every frame at once and the
// window's yields cost nothing, so what is left is the tick's own cost.
//
//   BM_ApReadBatch          the read batch alone
//   BM_ApTick/0             a steady tick: read batch, frame out, reply in
//   BM_ApTick/1             a tick that also writes a panel change back (group 4, one batch)
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "app/app_state.h"
#include "app/events.h"
#include "panels/ap/ap_cycle.h"
#include "platform/link_system.h"
#include "platform/null/fake_serial_port.h"
#include "platform/null/null_window.h"
#include "simlink/simlink.h"
#include "tools/sim/posix_sim_server.h"

namespace tolmar {
namespace {

// A server in a private runtime folder and the program's link open to it, for one benchmark.
class SimSession {
public:
    SimSession() {
        char pattern[] = "/tmp/tolmar-ap-bench-XXXXXX";
        const char* made = mkdtemp(pattern);
        if (made == nullptr) {
            error_ = "mkdtemp failed";
            return;
        }
        folder_ = made;
        setenv("XDG_RUNTIME_DIR", folder_.c_str(), 1);
        SimOptions options;
        options.trace = false;
        server_.reset(SimStart(options, &error_));
        if (!server_) return;
        ResetProgramState();
        SetLinkSystem(&PlatformLinkSystem());
        ResetLink();
        std::int32_t result = 0;
        if (!OpenLink(0, result)) error_ = "OpenLink: result " + std::to_string(result);
    }
    ~SimSession() {
        CloseLink();
        server_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    SimServer& server() { return *server_; }
    const std::string& error() const { return error_; }

private:
    std::string folder_;
    std::string error_;
    SimServerPtr server_;
};

void SetCruise(SimServer& sim) {
    SimPokeValue<std::uint16_t>(sim, 0x07CC, 16384);     // heading 90
    SimPokeValue<std::int32_t>(sim, 0x07D4, 199763709);  // 10000 ft
    SimPokeValue<std::uint16_t>(sim, 0x07E2, 250);
    SimPokeValue<std::int16_t>(sim, 0x07F2, -500);
    SimPokeValue<std::int16_t>(sim, 0x0C4E, 45);
    SimPokeValue<std::int16_t>(sim, 0x0C5E, 300);
    SimPokeValue<std::uint32_t>(sim, 0x07C8, 1);
    SimPokeValue<std::uint32_t>(sim, 0x07D0, 1);
}

void BM_ApReadBatch(benchmark::State& state) {
    SimSession session;
    if (!session.error().empty()) {
        state.SkipWithError(session.error().c_str());
        return;
    }
    SetCruise(session.server());
    ApSimRaw raw;
    for (auto _ : state) {
        if (!ReadApSimulator(raw)) {
            state.SkipWithError("read batch failed");
            break;
        }
        benchmark::DoNotOptimize(raw);
    }
}
BENCHMARK(BM_ApReadBatch)->UseRealTime();

void BM_ApTick(benchmark::State& state) {
    const bool writeBack = state.range(0) != 0;
    SimSession session;
    if (!session.error().empty()) {
        state.SkipWithError(session.error().c_str());
        return;
    }
    SetCruise(session.server());

    NullWindow window;
    FakeComBus bus;
    FakeSerialPort apPort(bus);
    FakeSerialPort radioPort(bus);
    frmMain() = MainForm{&window, &apPort, &radioPort, true};
    App().AppTitle = "TOLMAR v1.5.0";
    App().ReadAttempts = 10;
    bus[3];
    apPort.SetCommPort(3);
    apPort.SetPortOpen(true);

    // The panel answers each frame with the values it was sent; for the write-back case it
    // reports a heading one degree away from them, alternately up and down.
    bool up = false;
    bus[3].onWrite = [&](FakeComDevice& device, const std::string& frame) {
        std::string reply = frame;
        reply[14] = 0;
        if (writeBack) {
            up = !up;
            reply[4] = static_cast<char>(up ? 91 : 90);
            reply[14] = static_cast<char>(255);
        }
        device.toProgram += reply;
        device.fromProgram.clear();
    };
    DispatchUiEvent(UiEvent::Timer1Tick);  // the first tick agrees on the values
    for (auto _ : state) {
        DispatchUiEvent(UiEvent::Timer1Tick);
        if (window.Caption() != "TOLMAR v1.5.0 - Connected") {
            state.SkipWithError("a batch failed");
            break;
        }
    }
    const std::uint32_t lamp = window.BackColor(Control::pbAP);
    if (lamp != (writeBack ? kLampYellow : kLampGreen)) state.SkipWithError("no frame was taken");
}
BENCHMARK(BM_ApTick)->Arg(0)->Arg(1)->UseRealTime();

}  // namespace
}  // namespace tolmar

BENCHMARK_MAIN();
