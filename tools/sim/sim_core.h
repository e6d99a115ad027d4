// The simulator emulator's portable part: the simulator's 64 KB offset space, the handling of a
// request batch in a shared area, the version answers, the faults a test can switch on, the
// trace and the console commands. It knows nothing of sockets or windows: a server (POSIX
// sockets, or a Win32 window) receives the requests and asks this part what to do with each.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace tolmar {

constexpr std::int32_t kSimSpaceSize = 0x10000;
constexpr std::int32_t kSimFlightSimVersion = 0x49600000;
constexpr std::int32_t kSimXPlaneVersion = 0x5A000000;  // above 0x50000000: the XPlane family
constexpr std::uint16_t kSimDefaultSimCode = 8;
constexpr std::int32_t kSimVersionOffset = 0x3304;  // 4 bytes: the server's version
constexpr std::int32_t kSimCodeOffset = 0x3308;     // 4 bytes: 0xFADE0000 | simulator code
constexpr char kSimMessageName[] = "FSASMLIB:IPC";

struct SimOptions {
    std::string className = "UIPCMAIN";  // or "FS98MAIN"
    std::int32_t serverVersion = kSimFlightSimVersion;
    std::uint16_t simCode = kSimDefaultSimCode;
    bool trace = true;  // write a trace of every batch to `output`
    // Where trace lines and server notes go (whole lines, each ending in '\n'). Called from the
    // server's thread, never while the emulator's lock is held.
    std::function<void(const std::string&)> output;
};

// tolmar-sim's command line, the same on every system.
extern const char kSimUsage[];

enum class SimCommand {
    Serve,   // the options were taken
    Help,    // --help alone: the usage text on standard output, exit 0
    Misuse,  // an unknown option, a missing or bad value: the usage text on standard error, exit 2
};

// Reads argv[1..argc-1] into `options` (fields not named keep their values).
SimCommand SimParseCommandLine(int argc, const char* const* argv, SimOptions& options);
// The line a running server starts with; `where` tells where it listens, e.g. " at <path>".
std::string SimServingLine(const SimOptions& options, const std::string& where);

enum class SimFaultKind {
    None,
    NoAnswer,  // take the request and never answer it
    Reply,     // handle the batch, answer `value` instead of 1
    BadKind,   // handle the batch, then change the first record's kind to 3
    BadSize,   // handle the batch, then change the first record's byte count to 0x10000
    Delay,     // handle the batch, answer after `value` milliseconds
    Drop,      // close the client's connection instead of answering
    Away,      // the server goes away: no answer, every connection and the socket closed
};

struct SimFault {
    SimFaultKind kind = SimFaultKind::None;
    std::int32_t value = 0;  // Reply: the answer; Delay: milliseconds
    std::int32_t count = 0;  // how many requests it applies to; 0: until switched off
};

// One record of a handled batch as the trace shows it. `bytes` holds the data read (after
// the read) or written.
struct SimRecord {
    std::int32_t kind = 0;  // 1 read, 2 write
    std::int32_t offset = 0;
    std::int32_t size = 0;
    std::vector<std::uint8_t> bytes;
};

struct SimBatch {
    int client = 0;
    std::int32_t reply = 0;
    std::string refusal;  // why the batch was not handled; empty when it was
    std::vector<SimRecord> records;
};

enum class SimAction { Handle, NoAnswer, Drop, GoAway };

// What to do with one request, decided (and the fault's count used up) before the area is
// opened.
struct SimPlan {
    SimAction action = SimAction::Handle;
    std::int32_t reply = 1;
    SimFaultKind headerChange = SimFaultKind::None;
    std::int32_t delayMs = 0;
};

// The emulator's state; every procedure below takes its lock, so a test thread may poke and
// peek while the server's thread handles batches.
struct SimCore {
    std::mutex lock;
    SimOptions options;
    std::vector<std::uint8_t> space = std::vector<std::uint8_t>(kSimSpaceSize);
    SimFault fault;
    std::deque<SimBatch> recentBatches;  // the last kSimKeptBatches, for tests
    std::uint64_t batchCount = 0;
    int clients = 0;       // kept by the server
    std::string location;  // where the server listens, kept by the server
};

constexpr std::size_t kSimKeptBatches = 4096;

void SimInit(SimCore& sim, const SimOptions& options);

SimPlan SimPlanRequest(SimCore& sim);
// Handles the batch that starts at `area` (size bytes) in place and returns the value to
// answer. A batch that runs past the area, lacks its end mark, has a negative byte count or a
// record of an unknown kind is refused whole (answer 0, nothing read or written).
std::int32_t SimHandleBatch(SimCore& sim, const SimPlan& plan, int client, std::uint8_t* area,
                            std::size_t size);
// The bytes from the area's start through the batch's end mark; 0 when the batch is malformed
// or does not end inside `size` bytes.
std::size_t SimBatchLength(const std::uint8_t* area, std::size_t size);
// A request that could not be handled (unknown message, area not found): noted, answer 0.
std::int32_t SimRefuse(SimCore& sim, int client, const std::string& why);
// A line for the trace about the server itself (clients coming and going, garbage).
void SimNote(SimCore& sim, const std::string& line);

// The offset space as a client reads it: 0x3304 to 0x330B always give the version answers.
// Out-of-range parts read as 0 and are not written.
void SimPoke(SimCore& sim, std::int32_t offset, const void* bytes, std::int32_t size);
void SimPeek(SimCore& sim, std::int32_t offset, void* bytes, std::int32_t size);
void SimSetFault(SimCore& sim, const SimFault& fault);
SimFault SimCurrentFault(SimCore& sim);
std::vector<SimBatch> SimTakeBatches(SimCore& sim);

// One console line ("set 0x07CC 2 16384", "show 0x07CC 2", "help", ...). Appends its answer to
// `reply`; returns false when the line asks to quit.
bool SimConsoleCommand(SimCore& sim, const std::string& line, std::string& reply);

std::string SimFormatRecord(const SimRecord& record);

}  // namespace tolmar
