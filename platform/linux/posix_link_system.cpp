/*
 * Implements LinkSystem on Linux by emulating, over a local SOCK_SEQPACKET socket and POSIX shared
 * memory, the Windows calls the simulator link uses. All state lives in one PosixLinkState:
 * registered message names, reference-counted atoms, a map from made-up handles to sockets or
 * shared-memory objects, and mapped views with their lengths. FindWindowExA connects and makes
 * that socket the one window. SendMessageTimeoutA turns a registered message and an atom into a
 * 64-byte request and waits for the 8-byte reply with the same sequence number. Deleting an atom,
 * unmapping a view or closing a handle drops the window, and so does a failed atom, mapping or
 * view call.
 */
#include "platform/linux/posix_link_system.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <vector>

#include "platform/link_system.h"

namespace tolmar {

namespace {

// Writes the low byte first; 0x12345678 becomes 78 56 34 12.
void PutLE32(std::uint8_t* at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Reverses PutLE32: 78 56 34 12 reads back as 0x12345678.
std::uint32_t GetLE32(const std::uint8_t* at) {
    return std::uint32_t{at[0]} | std::uint32_t{at[1]} << 8 | std::uint32_t{at[2]} << 16 |
           std::uint32_t{at[3]} << 24;
}

// Rejects names over kLinkNameMax so the field keeps at least one NUL; the memset pads the rest of
// the 24 bytes with zeros.
bool PutName(std::uint8_t* field, const std::string& name) {
    if (name.size() > kLinkNameMax) return false;
    std::memset(field, 0, kLinkNameField);
    std::memcpy(field, name.data(), name.size());
    return true;
}

// Fails when no NUL appears within the 24 bytes, so a decoded name is at most 23 bytes; anything
// after the first NUL is ignored.
bool GetName(const std::uint8_t* field, std::string& name) {
    const void* end = std::memchr(field, 0, kLinkNameField);
    if (end == nullptr) return false;
    name.assign(reinterpret_cast<const char*>(field),
                static_cast<const std::uint8_t*>(end) - field);
    return true;
}

// Registered messages and atoms share Windows' range for string atoms.
constexpr std::uint32_t kFirstAtom = 0xC000;
// 0x4000 slots, ids 0xC000 to 0xFFFF, so every id fits in 16 bits.
constexpr std::size_t kAtomSlots = 0x10000 - kFirstAtom;
// The name length limit shared by RegisterWindowMessageA, GlobalAddAtomA and CreateFileMappingA.
constexpr std::size_t kAtomNameMax = 255;

// A slot whose count falls to zero is reused by the next new name, so after a delete an atom
// number can stand for a different string.
struct AtomSlot {
    std::string name;
    int references = 0;  // 0: free
};

// A window holds its connected socket; a mapping holds its shared-memory descriptor, the name used
// to unlink it, and the size every view maps.
struct KernelObject {
    bool isWindow = false;  // otherwise a mapping
    int fd = -1;
    std::string shmName;  // mappings: "/" + the mapping's name
    std::size_t size = 0;
};

// The transport's one state record. The link is used from one thread only.
struct PosixLinkState {
    std::uint32_t lastError = 0;
    std::vector<std::string> messages;  // id kFirstAtom + index
    std::vector<AtomSlot> atoms;        // atom kFirstAtom + index
    // Keys come from nextHandle, which is only ever incremented, so a closed handle is not handed
    // out again.
    std::map<SysHandle, KernelObject> objects;
    // Base address to mapped length, which munmap needs and the caller does not pass.
    std::map<const void*, std::size_t> views;
    SysHandle nextHandle = 1;
    SysHandle window = 0;  // the one open connection, if any
    // Stamped on each request so that its reply can be told from late replies to earlier ones.
    std::uint32_t nextSequence = 1;
};

// Created on first use and kept for the life of the process.
PosixLinkState& PosixLink() {
    static PosixLinkState state;
    return state;
}

// Records the error and returns 0, the failure value of every call here; callers cast it to their
// own return type. Fail(0) leaves the last error at 0.
std::uint32_t Fail(int error) {
    PosixLink().lastError = static_cast<std::uint32_t>(error);
    return 0;
}

// The link holds one window at a time. It lets go of it when it gives back (or fails to take)
// what belongs to the shared area; its close routine only forgets the handle, so this is where
// the connection ends.
void DropWindow() {
    // Closes the socket and erases its entry, so the old window handle becomes unknown to
    // SendMessageTimeoutA.
    PosixLinkState& link = PosixLink();
    if (link.window == 0) return;
    auto it = link.objects.find(link.window);
    if (it != link.objects.end()) {
        ::close(it->second.fd);
        link.objects.erase(it);
    }
    link.window = 0;
}

std::int64_t MonotonicMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Monotonic, so a change to the wall clock does not stretch or cut a timeout.
    return std::int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000;
}

// A passed deadline gives 0, so poll returns at once; the value is clamped to INT_MAX because poll
// takes an int.
int RemainingMs(std::int64_t deadline) {
    std::int64_t left = deadline - MonotonicMs();
    if (left < 0) return 0;
    return left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

// Waits until fd is ready for `events` or the deadline passes. 1 ready, 0 timed out, -1 error.
int WaitReady(int fd, short events, std::int64_t deadline) {
    for (;;) {
        pollfd p{fd, events, 0};
        // The remaining time is worked out again on each turn, so retries after EINTR do not
        // extend the wait.
        int ready = ::poll(&p, 1, RemainingMs(deadline));
        if (ready > 0) return 1;
        if (ready == 0) return 0;
        if (errno != EINTR) return -1;
    }
}

class PosixLinkSystem : public LinkSystem {
public:
    SysHandle FindWindowExA(SysHandle parent, SysHandle childAfter, const char* className,
                            const char*) override {
        PosixLinkState& link = PosixLink();
        DropWindow();  // a new search means the link has let go of its old window
        // Only a top-level search by class is supported; the window name is ignored.
        if (parent != 0 || childAfter != 0 || !ValidLinkClassName(className)) return Fail(EINVAL);
        const std::string path = LinkSocketPath(className);
        sockaddr_un address{};
        // The path must fit in sun_path together with its NUL, which the memcpy below copies too.
        if (path.size() >= sizeof(address.sun_path)) return Fail(ENAMETOOLONG);
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        // Non-blocking: a server whose backlog is full must not hang the search.
        int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) return Fail(errno);
        // A missing server or a failed connect records the error and leaves no window.
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
            int error = errno;
            ::close(fd);
            return Fail(error);
        }
        // The handle is recorded as the window, so the next search or shared-area release closes
        // it.
        SysHandle handle = link.nextHandle++;
        link.objects[handle] = KernelObject{true, fd, {}, 0};
        link.window = handle;
        return handle;
    }

    // The same name always gives the same id; names are never removed, so the ids stay stable.
    std::uint32_t RegisterWindowMessageA(const char* name) override {
        PosixLinkState& link = PosixLink();
        if (name == nullptr || *name == '\0' || std::strlen(name) > kAtomNameMax) {
            return Fail(EINVAL);
        }
        for (std::size_t i = 0; i < link.messages.size(); ++i) {
            if (link.messages[i] == name) return kFirstAtom + static_cast<std::uint32_t>(i);
        }
        // Every slot is used: 0x4000 distinct names already registered.
        if (link.messages.size() == kAtomSlots) return Fail(ENOSPC);
        link.messages.emplace_back(name);
        return kFirstAtom + static_cast<std::uint32_t>(link.messages.size() - 1);
    }

    // The flags are ignored. The returned value is 1 when a matching reply arrived, otherwise 0
    // with the reason in the last error.
    std::intptr_t SendMessageTimeoutA(SysHandle window, std::uint32_t message,
                                      std::uintptr_t wParam, std::intptr_t lParam, std::uint32_t,
                                      std::uint32_t timeoutMs, std::uintptr_t* result) override {
        PosixLinkState& link = PosixLink();
        auto object = link.objects.find(window);
        // An unknown handle, or a mapping's handle, is not a window.
        if (object == link.objects.end() || !object->second.isWindow) return Fail(EBADF);
        const int fd = object->second.fd;

        LinkRequest request;
        // The unsigned subtraction wraps for ids below kFirstAtom, so both tests below are needed.
        const std::uint32_t messageIndex = message - kFirstAtom;
        if (message < kFirstAtom || messageIndex >= link.messages.size()) return Fail(EINVAL);
        request.message = link.messages[messageIndex];
        // The atom travels sign-widened; its name is found by its 16 bits.
        const std::uint32_t atomIndex = static_cast<std::uint16_t>(wParam) - kFirstAtom;
        if (static_cast<std::uint16_t>(wParam) < kFirstAtom || atomIndex >= link.atoms.size() ||
            link.atoms[atomIndex].references == 0) {
            return Fail(EINVAL);
        }
        request.area = link.atoms[atomIndex].name;
        // Only the low 32 bits of each parameter travel, read as signed.
        request.wParam = static_cast<std::int32_t>(static_cast<std::uint32_t>(wParam));
        request.lParam = static_cast<std::int32_t>(static_cast<std::uint32_t>(lParam));
        request.sequence = link.nextSequence++;
        std::uint8_t datagram[kLinkRequestSize];
        // Fails when the message or area name is longer than 23 bytes.
        if (!EncodeLinkRequest(request, datagram)) return Fail(ENAMETOOLONG);

        // One deadline covers both sending and waiting for the reply.
        const std::int64_t deadline = MonotonicMs() + timeoutMs;
        for (;;) {
            // MSG_NOSIGNAL: a server that has closed gives EPIPE instead of raising SIGPIPE.
            ssize_t sent = ::send(fd, datagram, sizeof(datagram), MSG_NOSIGNAL);
            if (sent == static_cast<ssize_t>(sizeof(datagram))) break;
            // A short count is treated as a failure of its own.
            if (sent >= 0) return Fail(EMSGSIZE);
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) return Fail(errno);
            int ready = WaitReady(fd, POLLOUT, deadline);  // server not reading
            // On a timeout the last error is 0.
            if (ready == 0) return Fail(0);
            if (ready < 0) return Fail(errno);
        }

        for (;;) {
            int ready = WaitReady(fd, POLLIN, deadline);
            if (ready == 0) return Fail(0);
            if (ready < 0) return Fail(errno);
            // The extra byte lets an over-long datagram be told from one of exactly kLinkReplySize
            // bytes.
            std::uint8_t reply[kLinkReplySize + 1];
            ssize_t got = ::recv(fd, reply, sizeof(reply), MSG_DONTWAIT | MSG_TRUNC);
            if (got < 0) {
                if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
                return Fail(errno);
            }
            if (got == 0) {
                // An empty datagram reads as 0 bytes too; only a hung-up socket says the
                // server has gone.
                pollfd hangUp{fd, POLLRDHUP, 0};
                // A zero-timeout poll asks only whether the peer has hung up.
                if (::poll(&hangUp, 1, 0) > 0 && (hangUp.revents & (POLLHUP | POLLRDHUP)) != 0)
                    return Fail(ECONNRESET);
                continue;
            }
            // Replies to earlier sends that timed out, and anything malformed, are dropped.
            if (got != static_cast<ssize_t>(kLinkReplySize)) continue;
            if (GetLE32(reply) != request.sequence) continue;
            if (result != nullptr) {
                // The reply's value is sign-widened, so -1 arrives as all ones.
                const auto value = static_cast<std::int32_t>(GetLE32(reply + 4));
                *result = static_cast<std::uintptr_t>(static_cast<std::intptr_t>(value));
            }
            return 1;
        }
    }

    std::uint32_t GetCurrentProcessId() override { return static_cast<std::uint32_t>(::getpid()); }

    // A live name gains a reference and keeps its atom; a new name takes the first free slot or a
    // new one. E.g. with slot 0 live as "A" and slot 1 free, adding "B" fills slot 1 and returns
    // 0xC001.
    std::uint16_t GlobalAddAtomA(const char* name) override {
        PosixLinkState& link = PosixLink();
        if (name == nullptr || *name == '\0' || std::strlen(name) > kAtomNameMax) {
            DropWindow();
            return static_cast<std::uint16_t>(Fail(EINVAL));
        }
        // Equal to the size means no free slot has been seen yet.
        std::size_t freeSlot = link.atoms.size();
        for (std::size_t i = 0; i < link.atoms.size(); ++i) {
            AtomSlot& slot = link.atoms[i];
            if (slot.references > 0 && slot.name == name) {
                ++slot.references;
                return static_cast<std::uint16_t>(kFirstAtom + i);
            }
            if (slot.references == 0 && freeSlot == link.atoms.size()) freeSlot = i;
        }
        if (freeSlot == link.atoms.size()) {
            if (link.atoms.size() == kAtomSlots) {
                DropWindow();
                return static_cast<std::uint16_t>(Fail(ENOSPC));
            }
            link.atoms.emplace_back();
        }
        link.atoms[freeSlot] = AtomSlot{name, 1};
        return static_cast<std::uint16_t>(kFirstAtom + freeSlot);
    }

    // Returns 0 on success and the atom itself on failure. The window is dropped before the atom
    // is checked, so even a bad atom ends the connection.
    std::uint16_t GlobalDeleteAtom(std::uint16_t atom) override {
        PosixLinkState& link = PosixLink();
        DropWindow();
        const std::size_t index = atom - kFirstAtom;
        if (atom < kFirstAtom || index >= link.atoms.size() || link.atoms[index].references == 0) {
            Fail(EINVAL);
            return atom;
        }
        // The name goes with the last reference, so a search by name cannot match a free slot.
        if (--link.atoms[index].references == 0) link.atoms[index].name.clear();
        return 0;
    }

    // Security attributes and page protection are ignored; only mappings backed by the paging
    // file, with a nonzero size and a name usable after "/", are accepted.
    SysHandle CreateFileMappingA(SysHandle file, void*, std::uint32_t, std::uint32_t sizeHigh,
                                 std::uint32_t sizeLow, const char* name) override {
        PosixLinkState& link = PosixLink();
        const std::uint64_t size = std::uint64_t{sizeHigh} << 32 | sizeLow;
        if (file != kInvalidFileHandle || size == 0 || name == nullptr || *name == '\0' ||
            std::strchr(name, '/') != nullptr || std::strlen(name) > kAtomNameMax) {
            DropWindow();
            return Fail(EINVAL);
        }
        const std::string shmName = std::string("/") + name;
        // Exclusive: an existing object of that name is someone else's and is left alone.
        int fd = ::shm_open(shmName.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600);
        if (fd < 0) {
            int error = errno;
            DropWindow();
            return Fail(error == EEXIST ? static_cast<int>(kErrorAlreadyExists) : error);
        }
        // On failure the new object is unlinked as well as closed, so its name does not stay
        // taken.
        if (::ftruncate(fd, static_cast<off_t>(size)) != 0) {
            int error = errno;
            ::close(fd);
            ::shm_unlink(shmName.c_str());
            DropWindow();
            return Fail(error);
        }
        SysHandle handle = link.nextHandle++;
        link.objects[handle] = KernelObject{false, fd, shmName, static_cast<std::size_t>(size)};
        link.lastError = 0;  // the caller tells "created" from "existed" by the last error
        return handle;
    }

    // Only whole-area views from offset 0 are accepted; any length up to the area's size, 0
    // included, maps the whole area.
    void* MapViewOfFile(SysHandle mapping, std::uint32_t access, std::uint32_t offsetHigh,
                        std::uint32_t offsetLow, std::size_t bytes) override {
        PosixLinkState& link = PosixLink();
        auto object = link.objects.find(mapping);
        if (object == link.objects.end() || object->second.isWindow) {
            DropWindow();
            Fail(EBADF);
            return nullptr;
        }
        const KernelObject& area = object->second;
        const bool write = (access & kFileMapWrite) != 0;
        const bool read = (access & 0x0004) != 0;  // FILE_MAP_READ
        if ((!write && !read) || offsetHigh != 0 || offsetLow != 0 || bytes > area.size) {
            DropWindow();
            Fail(EINVAL);
            return nullptr;
        }
        // Without the write flag the view is read-only.
        void* view = ::mmap(nullptr, area.size, write ? PROT_READ | PROT_WRITE : PROT_READ,
                            MAP_SHARED, area.fd, 0);
        if (view == MAP_FAILED) {
            int error = errno;
            DropWindow();
            Fail(error);
            return nullptr;
        }
        // The length is kept for UnmapViewOfFile.
        link.views[view] = area.size;
        return view;
    }

    int UnmapViewOfFile(const void* base) override {
        PosixLinkState& link = PosixLink();
        DropWindow();
        auto view = link.views.find(base);
        if (view == link.views.end()) return static_cast<int>(Fail(EINVAL));
        int unmapped = ::munmap(const_cast<void*>(base), view->second);
        // errno is saved before erase can change it.
        int error = errno;
        link.views.erase(view);
        return unmapped == 0 ? 1 : static_cast<int>(Fail(error));
    }

    // Closing a window only drops it. Closing a mapping closes its descriptor and unlinks its
    // name, reports the first error of the two, and also drops the window.
    int CloseHandle(SysHandle handle) override {
        PosixLinkState& link = PosixLink();
        auto object = link.objects.find(handle);
        if (object == link.objects.end()) return static_cast<int>(Fail(EBADF));
        if (object->second.isWindow) {
            DropWindow();
            return 1;
        }
        int error = 0;
        if (::close(object->second.fd) != 0) error = errno;
        // Views stay valid; the name goes now so that the next open can create it afresh.
        if (::shm_unlink(object->second.shmName.c_str()) != 0 && error == 0) error = errno;
        link.objects.erase(object);
        DropWindow();
        return error == 0 ? 1 : static_cast<int>(Fail(error));
    }

    std::uint32_t GetLastError() override { return PosixLink().lastError; }

    // An interrupted sleep goes on for the time left, which nanosleep writes back; 1500 ms becomes
    // 1 s and 500000000 ns.
    void Sleep(std::uint32_t milliseconds) override {
        timespec wait{static_cast<time_t>(milliseconds / 1000),
                      static_cast<long>(milliseconds % 1000) * 1000000L};
        while (::nanosleep(&wait, &wait) != 0 && errno == EINTR) {
        }
    }
};

}  // namespace

// The whole datagram is zeroed first, so bytes 60 to 63 and all name padding are 0.
bool EncodeLinkRequest(const LinkRequest& request, std::uint8_t (&datagram)[kLinkRequestSize]) {
    std::memset(datagram, 0, sizeof(datagram));
    if (!PutName(datagram, request.message) || !PutName(datagram + 24, request.area)) {
        return false;
    }
    PutLE32(datagram + 48, static_cast<std::uint32_t>(request.wParam));
    PutLE32(datagram + 52, static_cast<std::uint32_t>(request.lParam));
    PutLE32(datagram + 56, request.sequence);
    return true;
}

// Any datagram not exactly 64 bytes, or with a name field lacking a NUL, is rejected.
bool DecodeLinkRequest(const std::uint8_t* datagram, std::size_t size, LinkRequest& request) {
    if (size != kLinkRequestSize) return false;
    if (!GetName(datagram, request.message) || !GetName(datagram + 24, request.area)) {
        return false;
    }
    request.wParam = static_cast<std::int32_t>(GetLE32(datagram + 48));
    request.lParam = static_cast<std::int32_t>(GetLE32(datagram + 52));
    request.sequence = GetLE32(datagram + 56);
    return true;
}

// Sequence in bytes 0 to 3, value in bytes 4 to 7, both little-endian.
void EncodeLinkReply(std::uint32_t sequence, std::int32_t value,
                     std::uint8_t (&datagram)[kLinkReplySize]) {
    PutLE32(datagram, sequence);
    PutLE32(datagram + 4, static_cast<std::uint32_t>(value));
}

bool ValidLinkClassName(const char* className) {
    if (className == nullptr) return false;
    const std::size_t length = std::strlen(className);
    if (length == 0 || length > 64 || std::strchr(className, '/') != nullptr) return false;
    return std::strcmp(className, ".") != 0 && std::strcmp(className, "..") != 0;
}

// A set but empty XDG_RUNTIME_DIR counts as unset; the fallback directory is per user through the
// uid.
std::string LinkSocketDir() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && *runtime != '\0') return std::string(runtime) + "/simlink";
    return "/tmp/simlink-" + std::to_string(::getuid());
}

std::string LinkSocketPath(const std::string& className) {
    return LinkSocketDir() + "/" + className;
}

// One instance, created on first use.
LinkSystem& PlatformLinkSystem() {
    static PosixLinkSystem system;
    return system;
}

}  // namespace tolmar
