// "Connect" and "DisConnect": finding each panel's COM port by its identify code, and releasing
// both panels. The click handlers themselves are declared in app/events.h.
#pragma once

#include <cstdint>

namespace tolmar {

// The port existence test: > 0 when COM<port> exists.
std::int32_t EnumSerPorts(std::int16_t port);

void ResetDiscovery();

}  // namespace tolmar
