#include "panels/radio/radio_cycle.h"

#include "app/events.h"

namespace tolmar {

void ResetRadioCycle() {}
void Timer2_Timer() {}

}  // namespace tolmar
