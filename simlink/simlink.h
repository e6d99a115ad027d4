// The client side of the simulator's inter-process interface: the link's lifecycle and its
// request batch. One link per process; everything runs on the user-interface thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/link_system.h"

namespace tolmar {

constexpr std::int32_t kLinkAreaSize = 0x8000;       // the shared area
constexpr std::int32_t kLinkBatchCapacity = 0x7F00;  // bytes the batch may use, end mark included

// The link's one global state. All fields are 0 when the program starts.
struct LinkState {
    std::int32_t ServerVersion = 0;  // read from offset 0x3304 while opening
    std::int32_t SimCode = 0;        // read from 0x3308; its low 16 bits once accepted
    std::int16_t ClientVersion = 0;  // written to 0x330A while opening; always 0
    SysHandle ServerWindow = 0;
    std::uint32_t MessageId = 0;
    std::int32_t MappingAtom = 0;  // the 16-bit atom widened with its sign
    SysHandle MappingHandle = 0;
    std::uint8_t* ViewBase = nullptr;  // set exactly while the link is open
    std::uint8_t* NextFree = nullptr;
    // The system's last error behind the last failure reported with code 2 to 6, 11 or 12, so
    // that a failure can be explained; 0 when the system gave none.
    std::uint32_t SystemError = 0;
};

LinkState& Link();

// Which system calls the link uses: the platform's own, bound by main(), or a test's fake.
void SetLinkSystem(LinkSystem* system);
LinkSystem& LinkSys();

// Result messages, indexed by result code 0 to 15, and simulator names, indexed by code 0 to 8.
extern const std::array<const char*, 16> kResultTexts;
extern const std::array<const char*, 9> kSimNames;

// The shared area's name as the atom and the mapping carry it: "FSASMLIB:IPC:", the process id
// in upper-case hex, ":", the attempt in hex; then a NUL and spaces to the end of the buffer.
constexpr std::size_t kMappingNameSize = 24;
using MappingName = std::array<char, kMappingNameSize>;
MappingName BuildMappingName(std::uint32_t processId, std::uint32_t attempt);

// Every request of one batch lies in the area with at least a 12-byte header and the end mark
// behind them; the batch keeps one fixed entry per request.
constexpr std::int32_t kMaxBatchRequests = (kLinkBatchCapacity - 4) / 12;

void ResetLink();
bool OpenLink(std::int32_t requestedSim, std::int32_t& result);
void CloseLink();

bool QueueRead(std::int32_t offset, std::int32_t size, void* destination, std::int32_t& result);
bool QueueWrite(std::int32_t offset, std::int32_t size, const void* source, std::int32_t& result);
bool ExecuteBatch(std::int32_t& result);

}  // namespace tolmar
