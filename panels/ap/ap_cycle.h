// The autopilot panel's 300 ms cycle (Timer1): one tick reads the simulator's autopilot in one
// batch, mirrors it to the panel, takes the panel's latest frame and writes the operator's
// changes back. The tick handler, Timer1_Timer, is declared in app/events.h.
#pragma once

#include <cstdint>

#include "panels/ap/ap_frame.h"
#include "panels/ap/ap_mapping.h"

namespace tolmar {

// Kept between ticks and across connections; zero when the program starts.
struct ApCycleState {
    std::int16_t ApTxStatus = 0;  // frame byte 15 going out: 0, 100 or 255
    ApFrame ApTxBytes{};          // the frame last sent
    ApFrame ApRxBytes{};          // the panel's frame last taken
    ApValues ApLastValues;        // what the simulator and the panel last agreed on
};

ApCycleState& ApCycle();
void ResetApCycle();

}  // namespace tolmar
