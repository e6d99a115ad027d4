// Reading a real serial link in the integration tests.
#pragma once

#include <chrono>
#include <string>

#include "platform/serial_port.h"

namespace tolmar {

// Takes input from a link until `count` bytes came, or until `patienceMs` (a safety bound only).
inline std::string InputExactly(SerialPort& link, std::size_t count, int patienceMs) {
    std::string bytes;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(patienceMs);
    while (bytes.size() < count && std::chrono::steady_clock::now() < deadline) {
        if (!link.WaitForInput(100)) continue;
        std::string chunk;
        if (!link.Input(chunk)) break;
        bytes += chunk;
    }
    return bytes;
}

}  // namespace tolmar
