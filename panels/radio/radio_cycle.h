// The radio panel's 300 ms cycle (Timer2). The tick handler is declared in app/events.h.
#pragma once

namespace tolmar {

void ResetRadioCycle();

}  // namespace tolmar
