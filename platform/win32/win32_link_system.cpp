// The simulator link's calls on Windows: the real user32 and kernel32 functions, passed through
// unchanged so that the server (FSUIPC, WideClient, tolmar-sim.exe) sees exactly what it expects.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "platform/link_system.h"

namespace tolmar {

namespace {

// SysHandle is an integer, so these reinterpret_casts carry Win32 pointers and handles across the
// portable interface unchanged.
HWND AsWindow(SysHandle handle) {
    return reinterpret_cast<HWND>(handle);
}
HANDLE AsHandle(SysHandle handle) {
    return reinterpret_cast<HANDLE>(handle);
}
SysHandle FromHandle(const void* handle) {
    return reinterpret_cast<SysHandle>(handle);
}

// Each method forwards its arguments to the Win32 function of the same name and converts only the
// handle types; failures are read afterwards through GetLastError.
class Win32LinkSystem : public LinkSystem {
public:
    SysHandle FindWindowExA(SysHandle parent, SysHandle childAfter, const char* className,
                            const char* windowName) override {
        return FromHandle(
            ::FindWindowExA(AsWindow(parent), AsWindow(childAfter), className, windowName));
    }

    std::uint32_t RegisterWindowMessageA(const char* name) override {
        return ::RegisterWindowMessageA(name);
    }

    std::intptr_t SendMessageTimeoutA(SysHandle window, std::uint32_t message,
                                      std::uintptr_t wParam, std::intptr_t lParam,
                                      std::uint32_t flags, std::uint32_t timeoutMs,
                                      std::uintptr_t* result) override {
        // The reply goes to a local first so that result may be null; if the call leaves the local
        // untouched, the caller gets 0.
        DWORD_PTR reply = 0;
        LRESULT sent = ::SendMessageTimeoutA(AsWindow(window), message, wParam, lParam, flags,
                                             timeoutMs, &reply);
        if (result) *result = reply;
        // Nonzero on success; 0 on failure or timeout, with the reason left in the last error.
        return sent;
    }

    std::uint32_t GetCurrentProcessId() override { return ::GetCurrentProcessId(); }

    // 0 means the atom could not be added.
    std::uint16_t GlobalAddAtomA(const char* name) override { return ::GlobalAddAtomA(name); }

    // The API returns 0 on success and the atom itself on failure.
    std::uint16_t GlobalDeleteAtom(std::uint16_t atom) override { return ::GlobalDeleteAtom(atom); }

    SysHandle CreateFileMappingA(SysHandle file, void* securityAttributes, std::uint32_t protect,
                                 std::uint32_t maximumSizeHigh, std::uint32_t maximumSizeLow,
                                 const char* name) override {
        // 0 on failure; if a mapping of that name already exists, the API returns a handle to it
        // and sets the last error to ERROR_ALREADY_EXISTS (183).
        return FromHandle(::CreateFileMappingA(
            AsHandle(file), static_cast<LPSECURITY_ATTRIBUTES>(securityAttributes), protect,
            maximumSizeHigh, maximumSizeLow, name));
    }

    void* MapViewOfFile(SysHandle mapping, std::uint32_t desiredAccess,
                        std::uint32_t fileOffsetHigh, std::uint32_t fileOffsetLow,
                        std::size_t bytesToMap) override {
        return ::MapViewOfFile(AsHandle(mapping), desiredAccess, fileOffsetHigh, fileOffsetLow,
                               bytesToMap);
    }

    int UnmapViewOfFile(const void* baseAddress) override { return ::UnmapViewOfFile(baseAddress); }

    int CloseHandle(SysHandle object) override { return ::CloseHandle(AsHandle(object)); }

    // This is only meaningful directly after the failing call, because later API calls may
    // overwrite the last error.
    std::uint32_t GetLastError() override { return ::GetLastError(); }

    void Sleep(std::uint32_t milliseconds) override { ::Sleep(milliseconds); }
};

}  // namespace

// A single static instance is created on first use and lasts for the rest of the program.
LinkSystem& PlatformLinkSystem() {
    static Win32LinkSystem system;
    return system;
}

}  // namespace tolmar
