// The radio panel's 300 ms cycle (Timer2). The tick handler is declared in app/events.h.
#pragma once

#include <cstdint>
#include <string>

#include "panels/radio/radio_frame.h"
#include "panels/radio/radio_mapping.h"

namespace tolmar {

// The cycle's state between ticks; all zero (the text empty) when the program starts. Stopping
// the cycle resets nothing.
struct RadioCycleState {
    RadioFrame RadioTxBytes{};       // the outgoing frame as last built
    RadioFrame RadioRxBytes{};       // the last frame taken from the panel
    std::string RadioRxBuffer;       // the panel's input gathered in the current tick
    std::int16_t RadioTxStatus = 0;  // 0, 100 or 255: the status of the next rebuilt frame
    RadioSimValues RadioLastValues;  // the values last read from or written to the simulator
};

RadioCycleState& RadioCycle();

void ResetRadioCycle();

}  // namespace tolmar
