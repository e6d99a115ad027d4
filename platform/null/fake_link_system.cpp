/*
 * Imitates in memory the Windows calls a client uses to reach a simulator's IPC server: window
 * lookup, message registration, global atoms, named paging-file mappings and SendMessageTimeoutA,
 * and logs every call so tests can inspect it afterwards. A byte array of kSpaceSize, the offset
 * space, holds the server's values, set with Poke and read with Peek in little-endian order. A
 * client creates a mapping, maps a view, names the mapping by an atom and sends the registered
 * message with that atom in wParam; the send then walks the area's records, filling reads from the
 * offset space and storing writes into it. A mapping lives until its handle is closed and all its
 * views are unmapped. Public switches such as failMapping, failView and failNextSends make chosen
 * calls fail with set error codes.
 */
#include "platform/null/fake_link_system.h"

#include <cstdio>
#include <cstring>

namespace tolmar {

namespace {

// Windows error numbers put in lastError_ when a call fails.
constexpr std::uint32_t kErrorFileNotFound = 2;
constexpr std::uint32_t kErrorInvalidHandle = 6;
constexpr std::uint32_t kErrorNotEnoughMemory = 8;
constexpr std::uint32_t kErrorInvalidParameter = 87;
constexpr std::uint32_t kErrorInvalidAddress = 487;
// A send is handled only when every registered message had this name, not just the last one.
constexpr const char* kServerMessage = "FSASMLIB:IPC";

// Little-endian: bytes 01 02 03 04 give 0x04030201.
std::uint32_t LoadLe32(const std::uint8_t* at) {
    return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
           static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}

// Uppercase with no prefix: atom 0xC001 is logged as "C001".
std::string Hex(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%X", static_cast<unsigned>(value));
    return text;
}

// A null name is logged, and used as a mapping name, as "(null)".
std::string Text(const char* name) {
    return name ? std::string(name) : std::string("(null)");
}

}  // namespace

// The server's identity starts with these values; StoreWrite keeps client writes from changing
// them.
FakeLinkSystem::FakeLinkSystem() {
    PokeI32(0x3304, kDefaultVersion);
    PokeU32(0x3308, kDefaultSimCode);
}

FakeLinkSystem::~FakeLinkSystem() = default;

// ---- Offset space

void FakeLinkSystem::PokeBytes(std::uint32_t offset, const void* bytes, std::size_t size) {
    // Each byte is placed on its own; bytes at or past kSpaceSize are dropped, so a PokeU32 two
    // bytes before the end stores only two.
    const auto* from = static_cast<const std::uint8_t*>(bytes);
    for (std::size_t i = 0; i < size; ++i) {
        const std::size_t at = static_cast<std::size_t>(offset) + i;
        if (at < kSpaceSize) space[at] = from[i];
    }
}

void FakeLinkSystem::PokeBytes(std::uint32_t offset, const std::vector<std::uint8_t>& bytes) {
    PokeBytes(offset, bytes.data(), bytes.size());
}

std::vector<std::uint8_t> FakeLinkSystem::PeekBytes(std::uint32_t offset, std::size_t size) const {
    // Bytes outside the space read as 0.
    std::vector<std::uint8_t> bytes(size, 0);
    for (std::size_t i = 0; i < size; ++i) {
        const std::size_t at = static_cast<std::size_t>(offset) + i;
        if (at < kSpaceSize) bytes[i] = space[at];
    }
    return bytes;
}

void FakeLinkSystem::PokeU8(std::uint32_t offset, std::uint8_t value) {
    PokeBytes(offset, &value, 1);
}

void FakeLinkSystem::PokeU16(std::uint32_t offset, std::uint16_t value) {
    // Low byte first, matching PeekU16.
    const std::uint8_t bytes[2] = {static_cast<std::uint8_t>(value),
                                   static_cast<std::uint8_t>(value >> 8)};
    PokeBytes(offset, bytes, 2);
}

void FakeLinkSystem::PokeU32(std::uint32_t offset, std::uint32_t value) {
    const std::uint8_t bytes[4] = {
        static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
        static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
    PokeBytes(offset, bytes, 4);
}

void FakeLinkSystem::PokeI16(std::uint32_t offset, std::int16_t value) {
    PokeU16(offset, static_cast<std::uint16_t>(value));
}

void FakeLinkSystem::PokeI32(std::uint32_t offset, std::int32_t value) {
    PokeU32(offset, static_cast<std::uint32_t>(value));
}

std::uint8_t FakeLinkSystem::PeekU8(std::uint32_t offset) const {
    return PeekBytes(offset, 1)[0];
}

std::uint16_t FakeLinkSystem::PeekU16(std::uint32_t offset) const {
    const auto b = PeekBytes(offset, 2);
    // b[0] is the low byte: 0x34, 0x12 give 0x1234.
    return static_cast<std::uint16_t>(b[0] | b[1] << 8);
}

std::uint32_t FakeLinkSystem::PeekU32(std::uint32_t offset) const {
    return LoadLe32(PeekBytes(offset, 4).data());
}

std::int16_t FakeLinkSystem::PeekI16(std::uint32_t offset) const {
    return static_cast<std::int16_t>(PeekU16(offset));
}

std::int32_t FakeLinkSystem::PeekI32(std::uint32_t offset) const {
    return static_cast<std::int32_t>(PeekU32(offset));
}

// ---- Records

std::vector<FakeLinkRecord> FakeLinkSystem::Writes() const {
    // Write records of every handled send, flattened in the order they arrived.
    std::vector<FakeLinkRecord> writes;
    for (const auto& batch : batches)
        for (const auto& record : batch)
            if (record.kind == 2) writes.push_back(record);
    return writes;
}

std::size_t FakeLinkSystem::LiveMappings() const {
    std::size_t count = 0;
    // Counts open handles whether or not views remain.
    for (const auto& entry : mappings_) count += entry.second.handleOpen ? 1 : 0;
    return count;
}

std::size_t FakeLinkSystem::LiveViews() const {
    std::size_t count = 0;
    // Sums outstanding views across all mappings.
    for (const auto& entry : mappings_) count += static_cast<std::size_t>(entry.second.views);
    return count;
}

// The bytes of the first mapping, in mappings_ order, that still has a view, or null when none
// has.
std::uint8_t* FakeLinkSystem::Area() const {
    for (const auto& entry : mappings_)
        if (entry.second.views > 0) return entry.second.bytes.get();
    return nullptr;
}

// Clears only the logs and batches; mappings, atoms, the offset space and the test switches stay.
void FakeLinkSystem::ClearRecords() {
    calls.clear();
    windowClassesAsked.clear();
    messagesRegistered.clear();
    atomsAdded.clear();
    atomsDeleted.clear();
    mappingsCreated.clear();
    viewsMapped.clear();
    viewsUnmapped.clear();
    handlesClosed.clear();
    sleeps.clear();
    sends.clear();
    batches.clear();
}

// ---- Window and atom calls

SysHandle FakeLinkSystem::FindWindowExA(SysHandle parent, SysHandle childAfter,
                                        const char* className, const char* windowName) {
    const std::string name = Text(className);
    // Every call is logged before any failure, so failed calls appear in calls too.
    calls.push_back("FindWindowExA " + name);
    windowClassesAsked.push_back(name);
    // Only a top-level window looked up by class alone is the server's.
    if (parent == 0 && childAfter == 0 && windowName == nullptr) {
        if (name == "UIPCMAIN" && uipcMainPresent) return kUipcMainWindow;
        if (name == "FS98MAIN" && fs98MainPresent) return kFs98MainWindow;
    }
    // Failures set lastError_; a successful lookup leaves it as it was.
    lastError_ = kErrorFileNotFound;
    return 0;
}

std::uint32_t FakeLinkSystem::RegisterWindowMessageA(const char* name) {
    calls.push_back("RegisterWindowMessageA " + Text(name));
    messagesRegistered.push_back(Text(name));
    // A zero messageId is the failure value and is still returned; the name is recorded either
    // way.
    if (messageId == 0) lastError_ = kErrorNotEnoughMemory;
    return messageId;
}

std::uint16_t FakeLinkSystem::GlobalAddAtomA(const char* name) {
    calls.push_back("GlobalAddAtomA " + Text(name));
    atomsAdded.push_back(Text(name));
    // Every add returns the same atomValue, so a second add under another name replaces the name
    // that atom maps to.
    if (atomValue == 0) {
        lastError_ = kErrorNotEnoughMemory;
        return 0;
    }
    atoms_[atomValue] = Text(name);
    return atomValue;
}

std::uint16_t FakeLinkSystem::GlobalDeleteAtom(std::uint16_t atom) {
    calls.push_back("GlobalDeleteAtom " + Hex(atom));
    atomsDeleted.push_back(atom);
    // Deleting an atom that is not held fails.
    if (atoms_.erase(atom) == 0) {
        lastError_ = kErrorInvalidHandle;
        return atom;  // as Windows: the atom back on failure
    }
    return 0;
}

// ---- Shared area

FakeLinkSystem::Mapping* FakeLinkSystem::FindMapping(SysHandle handle) {
    auto it = mappings_.find(handle);
    return it == mappings_.end() ? nullptr : &it->second;
}

FakeLinkSystem::Mapping* FakeLinkSystem::FindMappingByName(const std::string& name) {
    // Only live mappings, with an open handle or a view, count, so a name whose mapping is fully
    // released can be created again without ERROR_ALREADY_EXISTS.
    for (auto& entry : mappings_)
        if (entry.second.name == name && (entry.second.handleOpen || entry.second.views > 0))
            return &entry.second;
    return nullptr;
}

// Erasing frees the buffer, so any pointer from MapViewOfFile or Area becomes invalid.
void FakeLinkSystem::DropIfUnused(SysHandle handle) {
    Mapping* mapping = FindMapping(handle);
    if (mapping && !mapping->handleOpen && mapping->views == 0) mappings_.erase(handle);
}

SysHandle FakeLinkSystem::CreateFileMappingA(SysHandle file, void* securityAttributes,
                                             std::uint32_t protect, std::uint32_t maximumSizeHigh,
                                             std::uint32_t maximumSizeLow, const char* name) {
    calls.push_back("CreateFileMappingA " + Text(name));
    // The arguments are recorded before any check; only whether the security attributes were null
    // is kept.
    mappingsCreated.push_back({file, securityAttributes == nullptr, protect, maximumSizeHigh,
                               maximumSizeLow, Text(name)});
    if (failMapping) {
        lastError_ = mappingError;
        return 0;
    }
    // Sizes of 0, over 0x100000 (1 MiB), or with a nonzero high word fail; 0x10000 passes.
    if (maximumSizeHigh != 0 || maximumSizeLow == 0 || maximumSizeLow > 0x100000) {
        lastError_ = kErrorInvalidParameter;
        return 0;
    }
    // Even when the name exists, the new handle gets its own zeroed buffer; only lastError_ tells
    // the caller.
    const bool exists = mappingExists || FindMappingByName(Text(name)) != nullptr;
    // Handles count up and are never reused.
    const SysHandle handle = nextMapping_++;
    Mapping& mapping = mappings_[handle];
    mapping.name = Text(name);
    mapping.size = maximumSizeLow;
    mapping.bytes.reset(new std::uint8_t[mapping.size]());  // paging-file areas start zeroed
    // Unlike the other calls, success here sets lastError_, to 0 or to ERROR_ALREADY_EXISTS.
    lastError_ = exists ? kErrorAlreadyExists : 0;
    return handle;
}

void* FakeLinkSystem::MapViewOfFile(SysHandle mapping, std::uint32_t desiredAccess,
                                    std::uint32_t fileOffsetHigh, std::uint32_t fileOffsetLow,
                                    std::size_t bytesToMap) {
    calls.push_back("MapViewOfFile");
    viewsMapped.push_back({mapping, desiredAccess, fileOffsetHigh, fileOffsetLow, bytesToMap});
    if (failView) {
        lastError_ = viewError;
        return nullptr;
    }
    Mapping* found = FindMapping(mapping);
    // A new view needs an open handle; views taken before CloseHandle keep the buffer alive.
    if (!found || !found->handleOpen) {
        lastError_ = kErrorInvalidHandle;
        return nullptr;
    }
    ++found->views;
    // Every view of one mapping returns the same base address; only the count tells them apart.
    return found->bytes.get();
}

int FakeLinkSystem::UnmapViewOfFile(const void* baseAddress) {
    calls.push_back("UnmapViewOfFile");
    viewsUnmapped.push_back(baseAddress);
    for (auto& entry : mappings_) {
        // Matched by base address; one call releases one view.
        if (entry.second.bytes.get() == baseAddress && entry.second.views > 0) {
            --entry.second.views;
            // DropIfUnused may erase this entry, so the loop returns at once instead of advancing
            // its iterator.
            DropIfUnused(entry.first);
            return 1;
        }
    }
    lastError_ = kErrorInvalidAddress;
    return 0;
}

int FakeLinkSystem::CloseHandle(SysHandle object) {
    calls.push_back("CloseHandle");
    handlesClosed.push_back(object);
    Mapping* mapping = FindMapping(object);
    // A second close of one mapping, or closing a window handle, fails.
    if (!mapping || !mapping->handleOpen) {
        lastError_ = kErrorInvalidHandle;
        return 0;
    }
    mapping->handleOpen = false;
    DropIfUnused(object);
    return 1;
}

// Does not wait; the duration is only logged.
void FakeLinkSystem::Sleep(std::uint32_t milliseconds) {
    calls.push_back("Sleep " + std::to_string(milliseconds));
    sleeps.push_back(milliseconds);
}

// ---- The server

// The server's identity at 0x3304..0x330B only answers: the client's version written to 0x330A
// must not wipe the mark of the simulator code read from 0x3308.
void FakeLinkSystem::StoreWrite(std::uint32_t offset, const std::vector<std::uint8_t>& bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const std::size_t at = static_cast<std::size_t>(offset) + i;
        // Checked byte by byte, so a write reaching into the identity range still stores its bytes
        // outside it.
        if (at < kIdentityOffset || at >= kIdentityOffset + kIdentitySize)
            PokeBytes(static_cast<std::uint32_t>(at), &bytes[i], 1);
    }
}

// Record layout in little-endian words: a read (kind 1) has kind, offset, size and destination,
// then size bytes filled from the offset space; a write (kind 2) has kind, offset and size, then
// size bytes stored. A write of 4 bytes takes 16 bytes, a read of 2 takes 18, and the next record
// follows at once.
std::vector<FakeLinkRecord> FakeLinkSystem::HandleBatch(std::uint8_t* area, std::size_t size) {
    std::vector<FakeLinkRecord> records;
    std::size_t at = 0;
    // Stops at the end mark, an unknown kind, or a record that would leave the area.
    while (at + 4 <= size) {
        const std::uint32_t kind = LoadLe32(area + at);
        const std::size_t header = kind == 1 ? 16 : kind == 2 ? 12 : 0;
        // Any kind other than 1 or 2 ends the batch; since new areas start zeroed, a zero word
        // after the last record does.
        if (header == 0 || at + header > size) break;
        FakeLinkRecord record;
        record.kind = static_cast<std::int32_t>(kind);
        record.offset = static_cast<std::int32_t>(LoadLe32(area + at + 4));
        record.size = static_cast<std::int32_t>(LoadLe32(area + at + 8));
        // A negative size or one past the end of the area stops here; records already handled stay
        // applied.
        if (record.size < 0 || static_cast<std::size_t>(record.size) > size - at - header) break;
        const std::size_t n = static_cast<std::size_t>(record.size);
        const auto offset = static_cast<std::uint32_t>(record.offset);
        std::uint8_t* data = area + at + header;
        if (kind == 1) {
            // The destination is only recorded; the data goes into the area right after the
            // header.
            record.destination = LoadLe32(area + at + 12);
            record.bytes = PeekBytes(offset, n);
            if (n > 0) std::memcpy(data, record.bytes.data(), n);
        } else {
            record.bytes.assign(data, data + n);
            StoreWrite(offset, record.bytes);
        }
        records.push_back(std::move(record));
        at += header + n;
    }
    return records;
}

std::intptr_t FakeLinkSystem::SendMessageTimeoutA(SysHandle window, std::uint32_t message,
                                                  std::uintptr_t wParam, std::intptr_t lParam,
                                                  std::uint32_t flags, std::uint32_t timeoutMs,
                                                  std::uintptr_t* result) {
    calls.push_back("SendMessageTimeoutA");
    sends.push_back({window, message, wParam, lParam, flags, timeoutMs, false});
    // Each forced failure uses one count; the send stays logged with succeeded false.
    if (failNextSends > 0) {
        --failNextSends;
        lastError_ = sendError;
        return 0;
    }
    // Only one of the two fake server windows, while still marked present, takes the message.
    const bool windowLives = (window == kUipcMainWindow && uipcMainPresent) ||
                             (window == kFs98MainWindow && fs98MainPresent);
    if (!windowLives) {
        lastError_ = kErrorInvalidWindowHandle;
        return 0;
    }
    // Marked once the window is reached, even if the message or area is not recognised.
    sends.back().succeeded = true;
    std::uintptr_t reply = 0;  // a message the server does not know, or an area it cannot find
    bool known = message == messageId;
    // With no names registered the loop does nothing, and a matching messageId alone is enough.
    for (const auto& name : messagesRegistered) known = known && name == kServerMessage;
    // The atom is the low 16 bits of wParam; the name it maps to must belong to a live mapping.
    auto atom = atoms_.find(static_cast<std::uint16_t>(wParam & 0xFFFF));
    Mapping* mapping = atom == atoms_.end() ? nullptr : FindMappingByName(atom->second);
    if (known && mapping) {
        // afterHandle sees the area after the records are filled; onBatch gets the records just
        // added.
        batches.push_back(HandleBatch(mapping->bytes.get(), mapping->size));
        if (afterHandle) afterHandle(mapping->bytes.get(), mapping->size);
        if (onBatch) onBatch(batches.back());
        reply = replyValue;
    }
    if (result) *result = reply;
    // A reached window always returns 1; an unhandled message is told apart by a reply of 0.
    return 1;
}

}  // namespace tolmar
