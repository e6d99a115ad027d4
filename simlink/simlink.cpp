/*
 * Keeps one process-wide link to a server window found by class name. OpenLink registers a
 * message, names and creates a shared memory area, and exchanges versions. QueueRead and
 * QueueWrite append records to that area, and ExecuteBatch sends the whole area with one message,
 * then copies read results back. A side table records each request's kind, size and destination,
 * and the copy-back relies only on that table, after checking the returned area against it. Every
 * system call goes through the bound LinkSystem, and the link, the table and that pointer are
 * globals with no locking.
 */
#include "simlink/simlink.h"

#include <cstring>

namespace tolmar {

namespace {

// Each code is the index of its text in kResultTexts.
constexpr std::int32_t kOkay = 0;
constexpr std::int32_t kAlreadyOpen = 1;
constexpr std::int32_t kNoServer = 2;
constexpr std::int32_t kNoMessage = 3;
constexpr std::int32_t kNoAtom = 4;
constexpr std::int32_t kNoMapping = 5;
constexpr std::int32_t kNoView = 6;
constexpr std::int32_t kWrongServer = 7;
constexpr std::int32_t kWrongSim = 8;
constexpr std::int32_t kNotOpen = 9;
constexpr std::int32_t kNothingQueued = 10;
constexpr std::int32_t kTimedOut = 11;
constexpr std::int32_t kSendFailed = 12;
constexpr std::int32_t kBadData = 13;
constexpr std::int32_t kWrongServerOnWideClient = 14;
constexpr std::int32_t kBatchFull = 15;

// The kind sits in the low 16 bits of a record's first word. A zero kind is the end mark that
// ExecuteBatch writes.
constexpr std::uint32_t kReadKind = 1;
constexpr std::uint32_t kWriteKind = 2;
// A read header is kind, offset, size and token, 4 bytes each. A write has no token.
constexpr std::int32_t kReadHeaderSize = 16;
constexpr std::int32_t kWriteHeaderSize = 12;
constexpr std::int32_t kEndMarkSize = 4;

constexpr std::int32_t kVersionOffset = 0x3304;
constexpr std::int32_t kSimCodeOffset = 0x3308;
constexpr std::int32_t kClientVersionOffset = 0x330A;
// ServerVersion is compared as a signed value against this floor in OpenLink.
constexpr std::int32_t kLowestServerVersion = 0x19980005;
constexpr std::uint32_t kSimCodeMark = 0xFADE0000;
// Up to five round trips, each followed by a 100 ms pause.
constexpr int kVersionAttempts = 5;
constexpr std::uint32_t kVersionPauseMs = 100;

// With the first send, up to eleven sends, each allowed 2000 ms, with 100 ms between them.
constexpr int kSendRetries = 10;
constexpr std::uint32_t kRetryPauseMs = 100;
constexpr std::uint32_t kSendTimeoutMs = 2000;

// What the batch queued, in order. The headers in the shared area are the server's to see but
// not to be trusted: the copy-back takes sizes and destinations from here. A read's header
// carries a token instead of an address (addresses need not fit its 4 bytes): the 1-based
// index of its entry, or 0 when there is nothing to copy to.
struct QueuedRequest {
    // The kind and size expected back, and where a read's bytes go. Writes keep a null
    // destination.
    std::uint32_t kind;
    std::int32_t size;
    void* destination;
};

// Indexed in the same order as the records in the shared area. count is reset wherever the area's
// write point is reset.
struct BatchTable {
    QueuedRequest requests[kMaxBatchRequests];
    std::int32_t count = 0;
};

// The one link of the process. Link() returns it and CloseLink resets it.
LinkState gLink;
BatchTable gBatch;
LinkSystem* gSystem = nullptr;

BatchTable& Batch() {
    return gBatch;
}

// Stands in until main() or a test binds a system: there is no server to find.
class NoLinkSystem : public LinkSystem {
public:
    // With no window found, OpenLink stops at kNoServer before any other call here.
    SysHandle FindWindowExA(SysHandle, SysHandle, const char*, const char*) override { return 0; }
    std::uint32_t RegisterWindowMessageA(const char*) override { return 0; }
    std::intptr_t SendMessageTimeoutA(SysHandle, std::uint32_t, std::uintptr_t, std::intptr_t,
                                      std::uint32_t, std::uint32_t, std::uintptr_t*) override {
        return 0;
    }
    std::uint32_t GetCurrentProcessId() override { return 0; }
    std::uint16_t GlobalAddAtomA(const char*) override { return 0; }
    std::uint16_t GlobalDeleteAtom(std::uint16_t atom) override { return atom; }
    SysHandle CreateFileMappingA(SysHandle, void*, std::uint32_t, std::uint32_t, std::uint32_t,
                                 const char*) override {
        return 0;
    }
    void* MapViewOfFile(SysHandle, std::uint32_t, std::uint32_t, std::uint32_t,
                        std::size_t) override {
        return nullptr;
    }
    int UnmapViewOfFile(const void*) override { return 0; }
    int CloseHandle(SysHandle) override { return 0; }
    std::uint32_t GetLastError() override { return 0; }
    void Sleep(std::uint32_t) override {}
};

// Byte order in the area is fixed little-endian, whatever the host.
void StoreLe32(std::uint8_t* at, std::uint32_t value) {
    at[0] = static_cast<std::uint8_t>(value);
    at[1] = static_cast<std::uint8_t>(value >> 8);
    at[2] = static_cast<std::uint8_t>(value >> 16);
    at[3] = static_cast<std::uint8_t>(value >> 24);
}

std::uint32_t LoadLe32(const std::uint8_t* at) {
    return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
           static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}

// The kind is told by the first two bytes of a record.
std::uint32_t LoadKind(const std::uint8_t* at) {
    // Only the low two bytes are compared, so the upper two bytes of the first word never affect a
    // check.
    return LoadLe32(at) & 0xFFFF;
}

// Example: the third request (index 2) with a destination gets token 3.
std::uint32_t ReadToken(std::int32_t index, const QueuedRequest& request) {
    return request.destination ? static_cast<std::uint32_t>(index + 1) : 0;
}

// Room for a request of this header and byte count, the end mark included; computed wide so
// that no count can wrap it.
bool RequestFits(std::int32_t headerSize, std::int32_t size) {
    LinkState& link = Link();
    BatchTable& batch = Batch();
    // A negative size or a full side table refuses the request before any byte is written.
    if (size < 0 || batch.count >= kMaxBatchRequests) return false;
    const std::int64_t used = link.NextFree - link.ViewBase;
    // Example: with 100 bytes used, a 4-byte read needs 100 + 4 + 16 + 4 = 124 bytes of capacity.
    // The 4 bytes reserved here take the end mark.
    return used + kEndMarkSize + headerSize + static_cast<std::int64_t>(size) <= kLinkBatchCapacity;
}

void AddRequest(std::uint32_t kind, std::int32_t offset, std::int32_t size, void* destination) {
    LinkState& link = Link();
    BatchTable& batch = Batch();
    // The caller has checked RequestFits, so count is below kMaxBatchRequests here.
    QueuedRequest& request = batch.requests[batch.count];
    request = QueuedRequest{kind, size, destination};
    StoreLe32(link.NextFree, kind);
    StoreLe32(link.NextFree + 4, static_cast<std::uint32_t>(offset));
    StoreLe32(link.NextFree + 8, static_cast<std::uint32_t>(size));
    // Only the header is written here. The caller then fills or zeroes the data bytes that follow.
    if (kind == kReadKind) {
        StoreLe32(link.NextFree + 12, ReadToken(batch.count, request));
        link.NextFree += kReadHeaderSize;
    } else {
        link.NextFree += kWriteHeaderSize;
    }
    ++batch.count;
}

// Every record handed back must be the one queued at its place: same kind, same byte count,
// same token, and the end mark behind the last. Only then is anything copied, so a faulty
// server never gets part of a batch into the callers' memory.
bool BatchCameBackIntact(std::int32_t count) {
    LinkState& link = Link();
    BatchTable& batch = Batch();
    const std::uint8_t* at = link.ViewBase;
    // end leaves room for the end mark, so LoadKind at the final position stays inside the batch
    // area.
    const std::uint8_t* end = link.ViewBase + kLinkBatchCapacity - kEndMarkSize;
    for (std::int32_t i = 0; i < count; ++i) {
        const QueuedRequest& request = batch.requests[i];
        const std::int32_t headerSize =
            request.kind == kReadKind ? kReadHeaderSize : kWriteHeaderSize;
        // The bound is checked before reading, so a record can never send a read past the area.
        if (end - at < headerSize + static_cast<std::int64_t>(request.size)) return false;
        if (LoadKind(at) != request.kind) return false;
        if (LoadLe32(at + 8) != static_cast<std::uint32_t>(request.size)) return false;
        if (request.kind == kReadKind) {
            if (LoadLe32(at + 12) != ReadToken(i, request)) return false;
        }
        at += headerSize + request.size;
    }
    // A returned area with more records than were queued fails here.
    return LoadKind(at) == 0;
}

void CopyBackReads(std::int32_t count) {
    LinkState& link = Link();
    BatchTable& batch = Batch();
    const std::uint8_t* at = link.ViewBase;
    for (std::int32_t i = 0; i < count; ++i) {
        const QueuedRequest& request = batch.requests[i];
        if (request.kind == kReadKind) {
            // Offsets come from the side table, matching the walk in BatchCameBackIntact, not from
            // sizes in the returned headers.
            at += kReadHeaderSize;
            // A zero-size read, or a read with nowhere to go, still moves past its record.
            if (request.destination && request.size != 0)
                std::memmove(request.destination, at, static_cast<std::size_t>(request.size));
        } else {
            at += kWriteHeaderSize;
        }
        at += request.size;
    }
}

bool SendBatch(std::uintptr_t& reply) {
    LinkState& link = Link();
    reply = 0;
    // The atom that names the area travels as wParam. lParam is unused.
    const auto atom = static_cast<std::uintptr_t>(static_cast<std::intptr_t>(link.MappingAtom));
    return LinkSys().SendMessageTimeoutA(link.ServerWindow, link.MessageId, atom, 0, kSmtoBlock,
                                         kSendTimeoutMs, &reply) != 0;
}

// Sets the result code and returns false, so a caller can return it directly.
bool Fail(std::int32_t code, std::int32_t& result) {
    result = code;
    return false;
}

// A failing system call: keep its error, and release what the open took.
bool FailOpen(std::int32_t code, std::uint32_t systemError, std::int32_t& result) {
    // Records the system error before CloseLink releases whatever the open has taken so far.
    Link().SystemError = systemError;
    CloseLink();
    return Fail(code, result);
}

// The version exchange: read 0x3304 and 0x3308 until both answer or five attempts are made.
bool ExchangeVersions(std::int32_t& result) {
    LinkState& link = Link();
    for (int attempt = 1; attempt <= kVersionAttempts; ++attempt) {
        // Repeats until both the version and the sim code came back nonzero. If five attempts pass
        // without that, the caller rejects the server.
        if (link.ServerVersion != 0 && link.SimCode != 0) break;
        if (!QueueRead(kVersionOffset, 4, &link.ServerVersion, result)) return false;
        if (!QueueRead(kSimCodeOffset, 4, &link.SimCode, result)) return false;
        std::int32_t writeResult = kOkay;
        // A failed write ends the exchange only on the first attempt. Later attempts still send
        // their reads.
        if (!QueueWrite(kClientVersionOffset, 2, &link.ClientVersion, writeResult) && attempt == 1)
            return Fail(writeResult, result);
        if (!ExecuteBatch(result)) return false;
        // Also pauses after the last attempt.
        LinkSys().Sleep(kVersionPauseMs);
    }
    return true;
}

}  // namespace

// Indexed by result code; its 16 entries cover codes 0 to 15.
const std::array<const char*, 16> kResultTexts = {
    "Okay",
    "Attempt to Open when already Open",
    "Cannot link to FSUIPC or WideClient",
    "Failed to Register common message with Windows",
    "Failed to create Atom for mapping filename",
    "Failed to create a file mapping object",
    "Failed to open a view to the file map",
    "Incorrect version of FSUIPC, or not FSUIPC",
    "Sim is not version requested",
    "Call cannot execute, link not Open",
    "Call cannot execute: no requests accumulated",
    "IPC timed out all retries",
    "IPC sendmessage failed all retries",
    "IPC request contains bad data",
    "Maybe running on WideClient, but FS not running on Server, or wrong FSUIPC",
    "Read or Write request cannot be added, memory for Process is full",
};

const std::array<const char*, 9> kSimNames = {"Any", "FS98",   "FS2K", "CFS2", "CFS1",
                                              "FLY", "FS2002", "FS9",  "FSX"};

LinkState& Link() {
    return gLink;
}

void SetLinkSystem(LinkSystem* system) {
    gSystem = system;
}

LinkSystem& LinkSys() {
    static NoLinkSystem none;
    // A fallback that finds no server, used until SetLinkSystem binds a system.
    return gSystem ? *gSystem : none;
}

MappingName BuildMappingName(std::uint32_t processId, std::uint32_t attempt) {
    static const char kDigits[] = "0123456789ABCDEF";
    MappingName name;
    name.fill(' ');
    std::size_t length = 0;
    // Characters past the array are dropped, so the last slot stays free for the NUL.
    auto put = [&](char c) {
        if (length + 1 < name.size()) name[length++] = c;  // the NUL always keeps its place
    };
    auto putHex = [&](std::uint32_t value) {
        char digits[8];
        int count = 0;
        do {
            digits[count++] = kDigits[value & 0xF];
            value >>= 4;
        } while (value != 0);
        while (count > 0) put(digits[--count]);
    };
    for (const char* c = "FSASMLIB:IPC:"; *c; ++c) put(*c);
    putHex(processId);
    put(':');
    putHex(attempt);
    // Example: process 0x1A2C and attempt 1 give "FSASMLIB:IPC:1A2C:1". The bytes after the NUL
    // stay spaces.
    name[length] = '\0';
    return name;
}

// Forgets the handles without releasing them, unlike CloseLink.
void ResetLink() {
    LinkState& link = Link();
    link.ServerWindow = 0;
    link.MessageId = 0;
    link.MappingAtom = 0;
    link.MappingHandle = 0;
    link.ViewBase = nullptr;
    link.NextFree = nullptr;
    Batch().count = 0;
}

bool OpenLink(std::int32_t requestedSim, std::int32_t& result) {
    LinkState& link = Link();
    LinkSystem& sys = LinkSys();
    // An open link is recognised by its view. A second open fails without touching it.
    if (link.ViewBase) return Fail(kAlreadyOpen, result);

    link.ServerVersion = 0;
    link.SimCode = 0;

    bool foundAsFs98Main = false;
    SysHandle window = sys.FindWindowExA(0, 0, "UIPCMAIN", nullptr);
    if (window == 0) {
        window = sys.FindWindowExA(0, 0, "FS98MAIN", nullptr);
        // The flag is set whenever the second class is tried, and only changes which wrong-server
        // code a rejected version reports.
        foundAsFs98Main = true;
    }
    link.ServerWindow = window;
    if (window == 0) {
        link.SystemError = sys.GetLastError();
        return Fail(kNoServer, result);
    }

    // Both ends must register the same message name to get the same id.
    link.MessageId = sys.RegisterWindowMessageA("FSASMLIB:IPC");
    if (link.MessageId == 0) {
        link.SystemError = sys.GetLastError();
        return Fail(kNoMessage, result);
    }

    const std::uint32_t attempt = 1;  // each open makes one attempt at a name
    // The process id makes the name unique per process, and the atom carries it to the server.
    const MappingName name = BuildMappingName(sys.GetCurrentProcessId(), attempt);

    const std::uint16_t atom = sys.GlobalAddAtomA(name.data());
    link.MappingAtom = static_cast<std::int16_t>(atom);
    if (atom == 0) return FailOpen(kNoAtom, sys.GetLastError(), result);

    link.MappingHandle =
        sys.CreateFileMappingA(kInvalidFileHandle, nullptr, kPageReadWrite, 0,
                               static_cast<std::uint32_t>(kLinkAreaSize), name.data());
    const std::uint32_t mappingError = sys.GetLastError();
    // GetLastError is read right after the call. A mapping that already existed under this name is
    // refused, so the area is always one this open created.
    if (link.MappingHandle == 0 || mappingError == kErrorAlreadyExists)
        return FailOpen(kNoMapping, mappingError, result);

    link.ViewBase =
        static_cast<std::uint8_t*>(sys.MapViewOfFile(link.MappingHandle, kFileMapWrite, 0, 0, 0));
    // Mapping size 0 maps the whole area.
    if (!link.ViewBase) return FailOpen(kNoView, sys.GetLastError(), result);

    // Starts an empty batch for the version exchange.
    link.NextFree = link.ViewBase;
    Batch().count = 0;

    if (!ExchangeVersions(result)) {
        CloseLink();
        return false;
    }

    const bool versionAccepted = link.ServerVersion >= kLowestServerVersion;
    // The upper half of the sim code must carry this mark; only the lower half is kept afterwards.
    const bool simCodeMarked =
        (static_cast<std::uint32_t>(link.SimCode) & 0xFFFF0000u) == kSimCodeMark;
    if (!versionAccepted || !simCodeMarked) {
        CloseLink();
        return Fail(foundAsFs98Main ? kWrongServerOnWideClient : kWrongServer, result);
    }

    link.SimCode = static_cast<std::int32_t>(static_cast<std::uint32_t>(link.SimCode) & 0xFFFF);

    // A requested sim of 0 accepts whatever sim the server reports.
    if (requestedSim != 0 && requestedSim != link.SimCode) {
        CloseLink();
        return Fail(kWrongSim, result);
    }
    result = kOkay;
    return true;
}

// Releases only what is set, so it can run on a partly opened link. ServerVersion and SimCode keep
// their last values.
void CloseLink() {
    LinkState& link = Link();
    LinkSystem& sys = LinkSys();
    link.ServerWindow = 0;
    link.MessageId = 0;
    link.NextFree = nullptr;
    Batch().count = 0;
    if (link.MappingAtom != 0) {
        sys.GlobalDeleteAtom(static_cast<std::uint16_t>(link.MappingAtom));
        link.MappingAtom = 0;
    }
    if (link.ViewBase) {
        sys.UnmapViewOfFile(link.ViewBase);
        link.ViewBase = nullptr;
    }
    if (link.MappingHandle != 0) {
        sys.CloseHandle(link.MappingHandle);
        link.MappingHandle = 0;
    }
}

bool QueueRead(std::int32_t offset, std::int32_t size, void* destination, std::int32_t& result) {
    LinkState& link = Link();
    // Queueing is refused without an open view.
    if (!link.ViewBase) return Fail(kNotOpen, result);
    // A negative size, a full table and a full area are all reported as kBatchFull.
    if (!RequestFits(kReadHeaderSize, size)) return Fail(kBatchFull, result);
    AddRequest(kReadKind, offset, size, destination);
    if (size != 0) {
        // The data bytes are zeroed, so the server starts from a blank area.
        std::memset(link.NextFree, 0, static_cast<std::size_t>(size));
        link.NextFree += size;
    }
    result = kOkay;
    return true;
}

bool QueueWrite(std::int32_t offset, std::int32_t size, const void* source, std::int32_t& result) {
    LinkState& link = Link();
    if (!link.ViewBase) return Fail(kNotOpen, result);
    // A count that is negative, or bytes with nowhere to come from, can never be added.
    if (!RequestFits(kWriteHeaderSize, size) || (size != 0 && !source))
        return Fail(kBatchFull, result);
    // A write has no destination, so it never takes part in the copy-back.
    AddRequest(kWriteKind, offset, size, nullptr);
    if (size != 0) {
        std::memcpy(link.NextFree, source, static_cast<std::size_t>(size));
        link.NextFree += size;
    }
    result = kOkay;
    return true;
}

bool ExecuteBatch(std::int32_t& result) {
    LinkState& link = Link();
    LinkSystem& sys = LinkSys();
    if (!link.ViewBase) return Fail(kNotOpen, result);
    // A batch with nothing queued is not sent.
    if (link.NextFree == link.ViewBase) return Fail(kNothingQueued, result);

    // From here the batch is empty when this returns, whatever the outcome.
    StoreLe32(link.NextFree, 0);
    // The batch is reset before sending, so a failure cannot leave stale records for the next
    // batch.
    link.NextFree = link.ViewBase;
    BatchTable& batch = Batch();
    const std::int32_t count = batch.count;
    batch.count = 0;

    std::uintptr_t reply = 0;
    bool sent = SendBatch(reply);
    // Retries only a send that failed; a sent batch with a bad reply is not sent again.
    for (int retry = 0; !sent && retry < kSendRetries; ++retry) {
        sys.Sleep(kRetryPauseMs);
        sent = SendBatch(reply);
    }
    if (!sent) {
        link.SystemError = sys.GetLastError();
        // A failed send with no system error counts as a timeout.
        return Fail(link.SystemError == 0 ? kTimedOut : kSendFailed, result);
    }
    // The reply travels as a 32-bit value.
    if (static_cast<std::uint32_t>(reply) != 1) return Fail(kBadData, result);
    // The reply must be exactly 1 and the area must match the table before any caller memory is
    // written.
    if (!BatchCameBackIntact(count)) return Fail(kBadData, result);
    // Each read's bytes go to its destination. The values the server left in write records are
    // ignored.
    CopyBackReads(count);
    result = kOkay;
    return true;
}

}  // namespace tolmar
