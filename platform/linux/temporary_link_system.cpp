// TODO(lead): delete once posix_link_system.cpp defines PlatformLinkSystem (CMakeLists.txt
// already leaves this file out then). A link system that finds no server, so the start-up shows
// "Cannot link to FSUIPC or WideClient".
#include "platform/link_system.h"

namespace tolmar {

namespace {

class NoServerLinkSystem : public LinkSystem {
public:
    SysHandle FindWindowExA(SysHandle, SysHandle, const char*, const char*) override { return 0; }
    std::uint32_t RegisterWindowMessageA(const char*) override { return 0; }
    std::intptr_t SendMessageTimeoutA(SysHandle, std::uint32_t, std::uintptr_t, std::intptr_t,
                                      std::uint32_t, std::uint32_t, std::uintptr_t*) override {
        return 0;
    }
    std::uint32_t GetCurrentProcessId() override { return 1; }
    std::uint16_t GlobalAddAtomA(const char*) override { return 0; }
    std::uint16_t GlobalDeleteAtom(std::uint16_t) override { return 0; }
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
    std::uint32_t GetLastError() override { return 2; }  // ERROR_FILE_NOT_FOUND
    void Sleep(std::uint32_t) override {}
};

}  // namespace

LinkSystem& PlatformLinkSystem() {
    static NoServerLinkSystem system;
    return system;
}

}  // namespace tolmar
