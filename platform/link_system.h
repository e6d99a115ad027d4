// The system calls the simulator link is made of. The core calls them by their Windows names
// and meanings; each platform supplies one implementation (the real user32/kernel32 calls on
// Windows, a local-socket transport on Linux, a scripted fake in tests).
#pragma once

#include <cstddef>
#include <cstdint>

namespace tolmar {

// A window or kernel-object handle; 0 means none.
using SysHandle = std::uintptr_t;

constexpr SysHandle kInvalidFileHandle = ~SysHandle{0};  // INVALID_HANDLE_VALUE: the paging file
constexpr std::uint32_t kPageReadWrite = 0x04;           // PAGE_READWRITE
constexpr std::uint32_t kFileMapWrite = 0x0002;          // FILE_MAP_WRITE
constexpr std::uint32_t kSmtoBlock = 0x0001;             // SMTO_BLOCK
constexpr std::uint32_t kErrorAlreadyExists = 183;       // ERROR_ALREADY_EXISTS

class LinkSystem {
public:
    virtual ~LinkSystem() = default;

    virtual SysHandle FindWindowExA(SysHandle parent, SysHandle childAfter, const char* className,
                                    const char* windowName) = 0;
    virtual std::uint32_t RegisterWindowMessageA(const char* name) = 0;
    // Non-zero when the message was handled; *result receives the server's reply value.
    virtual std::intptr_t SendMessageTimeoutA(SysHandle window, std::uint32_t message,
                                              std::uintptr_t wParam, std::intptr_t lParam,
                                              std::uint32_t flags, std::uint32_t timeoutMs,
                                              std::uintptr_t* result) = 0;
    virtual std::uint32_t GetCurrentProcessId() = 0;
    virtual std::uint16_t GlobalAddAtomA(const char* name) = 0;
    virtual std::uint16_t GlobalDeleteAtom(std::uint16_t atom) = 0;
    virtual SysHandle CreateFileMappingA(SysHandle file, void* securityAttributes,
                                         std::uint32_t protect, std::uint32_t maximumSizeHigh,
                                         std::uint32_t maximumSizeLow, const char* name) = 0;
    virtual void* MapViewOfFile(SysHandle mapping, std::uint32_t desiredAccess,
                                std::uint32_t fileOffsetHigh, std::uint32_t fileOffsetLow,
                                std::size_t bytesToMap) = 0;
    virtual int UnmapViewOfFile(const void* baseAddress) = 0;
    virtual int CloseHandle(SysHandle object) = 0;
    virtual std::uint32_t GetLastError() = 0;
    virtual void Sleep(std::uint32_t milliseconds) = 0;
};

// The platform's own implementation (posix_link_system.cpp, win32_link_system.cpp).
LinkSystem& PlatformLinkSystem();

}  // namespace tolmar
