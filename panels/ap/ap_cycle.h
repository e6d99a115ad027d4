// The autopilot panel's 300 ms cycle (Timer1). The tick handler is declared in app/events.h.
#pragma once

namespace tolmar {

void ResetApCycle();

}  // namespace tolmar
