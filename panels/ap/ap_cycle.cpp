#include "panels/ap/ap_cycle.h"

#include "app/events.h"

namespace tolmar {

void ResetApCycle() {}
void Timer1_Timer() {}

}  // namespace tolmar
