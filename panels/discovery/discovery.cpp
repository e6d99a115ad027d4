#include "panels/discovery/discovery.h"

#include "app/events.h"

namespace tolmar {

std::int32_t EnumSerPorts(std::int16_t) { return 0; }
void ResetDiscovery() {}
void btConn_Click() {}
void btDisc_Click() {}

}  // namespace tolmar
