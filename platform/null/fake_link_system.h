// A LinkSystem for tests that is also a tiny simulator server in the same process: a 64 KB
// offset space answered through the shared area, with every call recorded and faults on demand.
// Nothing waits: Sleep is recorded, and a send is handled at once.
//
//   FakeLinkSystem sim;            // "UIPCMAIN" present, valid version and simulator code
//   SetLinkSystem(&sim);
//   ResetLink();
//   std::int32_t rc = 0;
//   OpenLink(0, rc);               // true, rc 0
//   sim.PokeU16(0x07CC, 16384);    // the simulator's heading, as the panel cycles read it
//   ... run a tick ...
//   sim.PeekU32(0x07D4);           // what the tick wrote
//   sim.batches.back()             // the records of the last batch: kind, offset, size, bytes
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/link_system.h"

namespace tolmar {

// One record of a batch as the server saw it. For a read, bytes is what the server answered;
// for a write, what it stored.
struct FakeLinkRecord {
    std::int32_t kind = 0;  // 1 read, 2 write
    std::int32_t offset = 0;
    std::int32_t size = 0;
    std::uint32_t destination = 0;  // a read's destination field as the client wrote it
    std::vector<std::uint8_t> bytes;
};

struct FakeLinkSend {
    SysHandle window = 0;
    std::uint32_t message = 0;
    std::uintptr_t wParam = 0;
    std::intptr_t lParam = 0;
    std::uint32_t flags = 0;
    std::uint32_t timeoutMs = 0;
    bool succeeded = false;
};

struct FakeLinkMappingCall {
    SysHandle file = 0;
    bool securityAttributesNull = true;
    std::uint32_t protect = 0;
    std::uint32_t maximumSizeHigh = 0;
    std::uint32_t maximumSizeLow = 0;
    std::string name;
};

struct FakeLinkViewCall {
    SysHandle mapping = 0;
    std::uint32_t desiredAccess = 0;
    std::uint32_t fileOffsetHigh = 0;
    std::uint32_t fileOffsetLow = 0;
    std::size_t bytesToMap = 0;
};

class FakeLinkSystem : public LinkSystem {
public:
    static constexpr std::size_t kSpaceSize = 0x10000;
    static constexpr std::size_t kAreaSize = 0x8000;
    static constexpr SysHandle kUipcMainWindow = 0x1001;
    static constexpr SysHandle kFs98MainWindow = 0x1002;
    static constexpr std::int32_t kDefaultVersion = 0x49600000;
    static constexpr std::uint32_t kDefaultSimCode = 0xFADE0008;
    static constexpr std::uint32_t kErrorInvalidWindowHandle = 1400;

    // Preloads 0x3304 with kDefaultVersion and 0x3308 with kDefaultSimCode. Batches do not
    // write 0x3304..0x330B (the version the client writes to 0x330A is only recorded); Poke
    // does.
    FakeLinkSystem();
    ~FakeLinkSystem() override;

    // ---- What the machine offers (change before OpenLink).
    bool uipcMainPresent = true;       // a window of class "UIPCMAIN" exists
    bool fs98MainPresent = false;      // a window of class "FS98MAIN" exists
    std::uint32_t messageId = 0xC123;  // RegisterWindowMessageA's answer; 0 = it fails
    std::uint16_t atomValue = 0xC001;  // GlobalAddAtomA's answer; 0 = it fails
    std::uint32_t processId = 0x1A4;
    bool failMapping = false;        // CreateFileMappingA returns 0 (last error mappingError)
    bool mappingExists = false;      // CreateFileMappingA returns a handle, last error 183
    std::uint32_t mappingError = 5;  // ERROR_ACCESS_DENIED
    bool failView = false;           // MapViewOfFile returns null (last error viewError)
    std::uint32_t viewError = 8;     // ERROR_NOT_ENOUGH_MEMORY

    // ---- Faults of the server.
    int failNextSends = 0;          // the next N sends fail without being handled
    std::uint32_t sendError = 0;    // last error of a failed send; 0 = timed out
    std::uintptr_t replyValue = 1;  // the server handles the batch and answers this
    // Runs after the server handled a batch and before the send returns: a test may change the
    // shared area here (a header's kind or byte count, the data) as a faulty server would.
    std::function<void(std::uint8_t* area, std::size_t size)> afterHandle;
    // Runs after the server handled a batch, with the records it saw.
    std::function<void(const std::vector<FakeLinkRecord>&)> onBatch;

    // ---- The offset space, little-endian. Bytes outside 0..0xFFFF read as 0 and are not stored.
    void PokeU8(std::uint32_t offset, std::uint8_t value);
    void PokeU16(std::uint32_t offset, std::uint16_t value);
    void PokeU32(std::uint32_t offset, std::uint32_t value);
    void PokeI16(std::uint32_t offset, std::int16_t value);
    void PokeI32(std::uint32_t offset, std::int32_t value);
    void PokeBytes(std::uint32_t offset, const void* bytes, std::size_t size);
    void PokeBytes(std::uint32_t offset, const std::vector<std::uint8_t>& bytes);
    std::uint8_t PeekU8(std::uint32_t offset) const;
    std::uint16_t PeekU16(std::uint32_t offset) const;
    std::uint32_t PeekU32(std::uint32_t offset) const;
    std::int16_t PeekI16(std::uint32_t offset) const;
    std::int32_t PeekI32(std::uint32_t offset) const;
    std::vector<std::uint8_t> PeekBytes(std::uint32_t offset, std::size_t size) const;
    std::array<std::uint8_t, kSpaceSize> space{};

    // ---- What happened.
    std::vector<std::string> calls;  // every call in order: "FindWindowExA UIPCMAIN",
                                     // "GlobalDeleteAtom C001", "UnmapViewOfFile", "CloseHandle",
                                     // "Sleep 100", "SendMessageTimeoutA" ...
    std::vector<std::string> windowClassesAsked;
    std::vector<std::string> messagesRegistered;
    std::vector<std::string> atomsAdded;  // names given to GlobalAddAtomA
    std::vector<std::uint16_t> atomsDeleted;
    std::vector<FakeLinkMappingCall> mappingsCreated;
    std::vector<FakeLinkViewCall> viewsMapped;
    std::vector<const void*> viewsUnmapped;
    std::vector<SysHandle> handlesClosed;
    std::vector<std::uint32_t> sleeps;
    std::vector<FakeLinkSend> sends;                   // every send, failed ones included
    std::vector<std::vector<FakeLinkRecord>> batches;  // every handled batch

    // Writes of all handled batches, in order (the reads left out): convenient for a test that
    // only cares what reached the simulator.
    std::vector<FakeLinkRecord> Writes() const;
    // Resources the link still holds.
    std::size_t LiveAtoms() const { return atoms_.size(); }
    std::size_t LiveMappings() const;
    std::size_t LiveViews() const;
    // The mapped shared area of the live mapping, or null.
    std::uint8_t* Area() const;
    // Forgets the records of what happened (calls ... batches); the offset space stays.
    void ClearRecords();

    // ---- LinkSystem
    SysHandle FindWindowExA(SysHandle parent, SysHandle childAfter, const char* className,
                            const char* windowName) override;
    std::uint32_t RegisterWindowMessageA(const char* name) override;
    std::intptr_t SendMessageTimeoutA(SysHandle window, std::uint32_t message,
                                      std::uintptr_t wParam, std::intptr_t lParam,
                                      std::uint32_t flags, std::uint32_t timeoutMs,
                                      std::uintptr_t* result) override;
    std::uint32_t GetCurrentProcessId() override { return processId; }
    std::uint16_t GlobalAddAtomA(const char* name) override;
    std::uint16_t GlobalDeleteAtom(std::uint16_t atom) override;
    SysHandle CreateFileMappingA(SysHandle file, void* securityAttributes, std::uint32_t protect,
                                 std::uint32_t maximumSizeHigh, std::uint32_t maximumSizeLow,
                                 const char* name) override;
    void* MapViewOfFile(SysHandle mapping, std::uint32_t desiredAccess,
                        std::uint32_t fileOffsetHigh, std::uint32_t fileOffsetLow,
                        std::size_t bytesToMap) override;
    int UnmapViewOfFile(const void* baseAddress) override;
    int CloseHandle(SysHandle object) override;
    std::uint32_t GetLastError() override { return lastError_; }
    void Sleep(std::uint32_t milliseconds) override;

private:
    struct Mapping {
        std::string name;
        std::unique_ptr<std::uint8_t[]> bytes;
        std::size_t size = 0;
        bool handleOpen = true;
        int views = 0;
    };
    Mapping* FindMapping(SysHandle handle);
    Mapping* FindMappingByName(const std::string& name);
    void DropIfUnused(SysHandle handle);
    static constexpr std::size_t kIdentityOffset = 0x3304;
    static constexpr std::size_t kIdentitySize = 8;
    void StoreWrite(std::uint32_t offset, const std::vector<std::uint8_t>& bytes);
    std::vector<FakeLinkRecord> HandleBatch(std::uint8_t* area, std::size_t size);

    std::map<std::uint16_t, std::string> atoms_;
    std::map<SysHandle, Mapping> mappings_;
    SysHandle nextMapping_ = 0x2001;
    std::uint32_t lastError_ = 0;
};

}  // namespace tolmar
