// Shared pieces of the link's integration tests: a private runtime folder per test, an open
// descriptor count, the real transport with shorter waits, and a raw socket client that can say
// things the link never would.
#pragma once

#include <dirent.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/link_system.h"
#include "platform/linux/posix_link_system.h"
#include "tools/sim/sim_core.h"

namespace tolmar {

// Points XDG_RUNTIME_DIR at a fresh folder for the test's life, so that no test meets a real
// user's server or another test's.
class TempRuntimeDir {
public:
    TempRuntimeDir() {
        const char* old = std::getenv("XDG_RUNTIME_DIR");
        hadOld_ = old != nullptr;
        if (hadOld_) old_ = old;
        char pattern[] = "/tmp/tolmar-link-XXXXXX";
        const char* made = ::mkdtemp(pattern);
        path_ = made != nullptr ? made : "";
        ::setenv("XDG_RUNTIME_DIR", path_.c_str(), 1);
    }
    ~TempRuntimeDir() {
        if (hadOld_) {
            ::setenv("XDG_RUNTIME_DIR", old_.c_str(), 1);
        } else {
            ::unsetenv("XDG_RUNTIME_DIR");
        }
        RemoveTree(path_);
    }
    TempRuntimeDir(const TempRuntimeDir&) = delete;
    TempRuntimeDir& operator=(const TempRuntimeDir&) = delete;
    const std::string& path() const { return path_; }

    static void RemoveTree(const std::string& path) {
        if (path.empty()) return;
        if (DIR* dir = ::opendir(path.c_str())) {
            while (dirent* entry = ::readdir(dir)) {
                const std::string name = entry->d_name;
                if (name == "." || name == "..") continue;
                const std::string inner = path + "/" + name;
                if (::unlink(inner.c_str()) != 0) RemoveTree(inner);
            }
            ::closedir(dir);
        }
        ::rmdir(path.c_str());
    }

private:
    std::string path_;
    std::string old_;
    bool hadOld_ = false;
};

// Options of a server that keeps quiet (no trace), under the given class.
inline SimOptions QuietSim(const char* className = "UIPCMAIN") {
    SimOptions options;
    options.className = className;
    options.trace = false;
    return options;
}

inline int OpenDescriptorCount() {
    int count = 0;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (dirent* entry = ::readdir(dir)) count += entry->d_name[0] != '.';
        ::closedir(dir);
    }
    return count - 1;  // the listing's own
}

inline bool SharedObjectExists(const std::string& name) {
    return ::access(("/dev/shm/" + name).c_str(), F_OK) == 0;
}

// The real transport, with every wait cut to a few milliseconds so that the link's ten retries
// finish quickly. Everything else passes through unchanged; it counts the sends.
class ShortWaits : public LinkSystem {
public:
    explicit ShortWaits(std::uint32_t sendTimeoutMs = 40, std::uint32_t sleepMs = 1)
        : sendTimeoutMs_(sendTimeoutMs), sleepMs_(sleepMs) {}

    SysHandle FindWindowExA(SysHandle p, SysHandle c, const char* cls, const char* w) override {
        return real().FindWindowExA(p, c, cls, w);
    }
    std::uint32_t RegisterWindowMessageA(const char* name) override {
        return real().RegisterWindowMessageA(name);
    }
    std::intptr_t SendMessageTimeoutA(SysHandle window, std::uint32_t message,
                                      std::uintptr_t wParam, std::intptr_t lParam,
                                      std::uint32_t flags, std::uint32_t timeoutMs,
                                      std::uintptr_t* result) override {
        ++sends;
        return real().SendMessageTimeoutA(window, message, wParam, lParam, flags,
                                          timeoutMs < sendTimeoutMs_ ? timeoutMs : sendTimeoutMs_,
                                          result);
    }
    std::uint32_t GetCurrentProcessId() override { return real().GetCurrentProcessId(); }
    std::uint16_t GlobalAddAtomA(const char* name) override { return real().GlobalAddAtomA(name); }
    std::uint16_t GlobalDeleteAtom(std::uint16_t atom) override {
        return real().GlobalDeleteAtom(atom);
    }
    SysHandle CreateFileMappingA(SysHandle file, void* sa, std::uint32_t protect,
                                 std::uint32_t high, std::uint32_t low, const char* name) override {
        return real().CreateFileMappingA(file, sa, protect, high, low, name);
    }
    void* MapViewOfFile(SysHandle mapping, std::uint32_t access, std::uint32_t high,
                        std::uint32_t low, std::size_t bytes) override {
        return real().MapViewOfFile(mapping, access, high, low, bytes);
    }
    int UnmapViewOfFile(const void* base) override { return real().UnmapViewOfFile(base); }
    int CloseHandle(SysHandle object) override { return real().CloseHandle(object); }
    std::uint32_t GetLastError() override { return real().GetLastError(); }
    void Sleep(std::uint32_t ms) override { real().Sleep(ms < sleepMs_ ? ms : sleepMs_); }

    int sends = 0;

private:
    static LinkSystem& real() { return PlatformLinkSystem(); }
    std::uint32_t sendTimeoutMs_;
    std::uint32_t sleepMs_;
};

// A client socket speaking raw datagrams to a server at `path`.
class RawClient {
public:
    explicit RawClient(const std::string& path) {
        fd_ = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", path.c_str());
        connected_ =
            ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    }
    ~RawClient() { Close(); }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool connected() const { return connected_; }
    void Close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    bool Send(const void* bytes, std::size_t size) {
        return ::send(fd_, bytes, size, MSG_NOSIGNAL) == static_cast<ssize_t>(size);
    }
    // The next datagram within `timeoutMs` (a safety bound), or an empty vector.
    std::vector<std::uint8_t> Receive(int timeoutMs = 5000) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) != 1) return {};
        std::vector<std::uint8_t> bytes(256);
        ssize_t got = ::recv(fd_, bytes.data(), bytes.size(), 0);
        bytes.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
        return bytes;
    }

private:
    int fd_ = -1;
    bool connected_ = false;
};

}  // namespace tolmar
