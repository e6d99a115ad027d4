// The Linux transport on its own: what it puts on the wire, what it accepts back, how it names
// and releases things. A raw listening socket stands in for a server where the test must
// control every byte; tolmar-sim serves where a well-behaved server is enough.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <array>

#include "tests/link_integration/link_fixture.h"
#include "tools/sim/posix_sim_server.h"

namespace tolmar {
namespace {

// Used as the poll time-out in milliseconds in RawListener, as the bound handed to SimWaitRequests
// and SimWaitClients, and as the time-out of the long sends; reaching it fails the test rather
// than measuring anything.
constexpr int kBound = 5000;  // safety bound for waits on the server, never a speed check

// Assembles four bytes as a little-endian unsigned value, so bytes 01 02 03 04 give 0x04030201;
// the wire tests use it to read the sequence number at byte 56 of a request.
std::uint32_t LE32(const std::uint8_t* at) {
    return std::uint32_t{at[0]} | std::uint32_t{at[1]} << 8 | std::uint32_t{at[2]} << 16 |
           std::uint32_t{at[3]} << 24;
}

// Builds the reply through the link's own encoder, so the listener sends exactly the
// kLinkReplySize bytes the client expects to decode, and the whole array is copied into the
// vector.
std::vector<std::uint8_t> Reply(std::uint32_t sequence, std::int32_t value) {
    std::uint8_t bytes[kLinkReplySize];
    EncodeLinkReply(sequence, value, bytes);
    return {bytes, bytes + sizeof(bytes)};
}

// A listening socket at the class's path that the test drives by hand.
class RawListener {
public:
    // Creates the socket folder with mode 0700 (an existing folder is left as it is), then binds
    // at the path the client derives from className and listens with a backlog of 4; ok() is true
    // only when both bind and listen succeeded.
    explicit RawListener(const std::string& className) {
        ::mkdir(LinkSocketDir().c_str(), 0700);
        path_ = LinkSocketPath(className);
        // SOCK_SEQPACKET keeps record boundaries, so each send arrives as one record of its own
        // length; that is what lets the tests send short scraps and empty records as separate
        // messages.
        listen_ = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // snprintf copies the path with its terminating NUL into the fixed-size sun_path.
        std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", path_.c_str());
        ok_ = ::bind(listen_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0 &&
              ::listen(listen_, 4) == 0;
    }
    // Closes the accepted connection, then the listener, then removes the socket file, so a file
    // left by StopListening does not outlive the test and reach the next one's server.
    ~RawListener() {
        if (connection_ >= 0) ::close(connection_);
        if (listen_ >= 0) ::close(listen_);
        ::unlink(path_.c_str());
    }
    bool ok() const { return ok_; }
    // Waits up to kBound for a pending connection, so a client that never connects fails the test
    // instead of blocking it in accept; only one accepted connection is kept.
    bool Accept() {
        pollfd p{listen_, POLLIN, 0};
        if (::poll(&p, 1, kBound) != 1) return false;
        connection_ = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        return connection_ >= 0;
    }
    // Stops listening but leaves the socket file, as a server that died does.
    void StopListening() {
        ::close(listen_);
        // Marking the descriptor as -1 keeps the destructor from closing it a second time.
        listen_ = -1;
    }
    void CloseConnection() {
        ::close(connection_);
        // Same as for the listener: -1 keeps the destructor from closing it again.
        connection_ = -1;
    }
    // MSG_NOSIGNAL turns a send to a peer that has hung up into an error return instead of
    // SIGPIPE, which would end the test process; an empty vector sends a zero-length record and
    // counts as sent.
    bool Send(const std::vector<std::uint8_t>& bytes) {
        return ::send(connection_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(bytes.size());
    }
    // Returns an empty vector on time-out, error or hang-up (recv returning 0); the 256-byte
    // buffer is larger than a 64-byte request, so a request of the wrong length shows up as a size
    // mismatch.
    std::vector<std::uint8_t> Receive() {
        pollfd p{connection_, POLLIN, 0};
        if (::poll(&p, 1, kBound) != 1) return {};
        std::vector<std::uint8_t> bytes(256);
        ssize_t got = ::recv(connection_, bytes.data(), bytes.size(), 0);
        bytes.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
        return bytes;
    }

private:
    std::string path_;
    // -1 means no descriptor is held; the destructor and both close methods rely on that.
    int listen_ = -1;
    int connection_ = -1;
    bool ok_ = false;
};

// A set, non-empty XDG_RUNTIME_DIR gives <dir>/simlink/<class>, e.g. "/x" gives
// "/x/simlink/UIPCMAIN"; an empty or unset one gives /tmp/simlink-<uid>/<class>.
TEST(TransportPaths, SocketFolderFollowsTheRuntimeFolder) {
    const std::string fallback = "/tmp/simlink-" + std::to_string(::getuid());
    struct Case {
        const char* runtimeDir;  // null: unset
        const char* expected;    // null: the fallback
    } cases[] = {
        {"/run/user/1000", "/run/user/1000/simlink/UIPCMAIN"},
        {"/x", "/x/simlink/UIPCMAIN"},
        {"", nullptr},
        {nullptr, nullptr},
    };
    TempRuntimeDir restoreAfterwards;
    for (const Case& c : cases) {
        if (c.runtimeDir) {
            ::setenv("XDG_RUNTIME_DIR", c.runtimeDir, 1);
        } else {
            ::unsetenv("XDG_RUNTIME_DIR");
        }
        // A null expectation stands for the fallback, so the empty variable and the unset one must
        // produce the same path.
        EXPECT_EQ(LinkSocketPath("UIPCMAIN"), c.expected ? c.expected : fallback + "/UIPCMAIN")
            << (c.runtimeDir ? c.runtimeDir : "(unset)");
    }
}

// Client and server agree on the fallback folder too; a class name of this test's own keeps it
// clear of anybody's real server there.
TEST(TransportPaths, ServerAndClientMeetWithoutRuntimeFolder) {
    TempRuntimeDir restoreAfterwards;
    ::unsetenv("XDG_RUNTIME_DIR");
    SimOptions options;
    // Adding the process id gives concurrent runs of this test different names in the shared
    // fallback folder.
    options.className = "TOLMARTEST" + std::to_string(::getpid());
    options.trace = false;
    std::string error;
    SimServerPtr sim(SimStart(options, &error));
    ASSERT_TRUE(sim) << error;
    EXPECT_EQ(SimSocketPath(*sim),
              "/tmp/simlink-" + std::to_string(::getuid()) + "/" + options.className);
    LinkSystem& sys = PlatformLinkSystem();
    // Finding the window connects to the server's socket; SimWaitClients below confirms the server
    // has accepted that connection.
    const SysHandle window = sys.FindWindowExA(0, 0, options.className.c_str(), nullptr);
    EXPECT_NE(window, 0u);
    EXPECT_TRUE(SimWaitClients(*sim, 1, kBound));
    EXPECT_EQ(sys.CloseHandle(window), 1);
    // Destroying the server must also remove its socket file; access failing with a nonzero result
    // shows the path is gone.
    sim.reset();
    EXPECT_NE(
        ::access(("/tmp/simlink-" + std::to_string(::getuid()) + "/" + options.className).c_str(),
                 F_OK),
        0);
}

TEST(TransportPaths, ServerRefusesAFolderOthersCanWrite) {
    TempRuntimeDir runtime;
    ASSERT_EQ(::mkdir((runtime.path() + "/simlink").c_str(), 0700), 0);
    // The mode is set by chmod because mkdir's mode is reduced by the process umask, which would
    // normally strip the group and other write bits this test needs.
    ASSERT_EQ(::chmod((runtime.path() + "/simlink").c_str(), 0777), 0);
    std::string error;
    SimServerPtr sim(SimStart(SimOptions{}, &error));
    EXPECT_FALSE(sim);
    EXPECT_NE(error.find("alone"), std::string::npos) << error;
}

// Every case must return 0 and leave the errno-style reason in GetLastError: a missing socket file
// gives ENOENT, a file nobody listens on gives ECONNREFUSED, bad names and a nonzero parent give
// EINVAL.
TEST(TransportWindow, FindingFailsWithTheSystemsReason) {
    TempRuntimeDir runtime;
    RawListener dead("DEADMAIN");
    ASSERT_TRUE(dead.ok());
    dead.StopListening();  // its socket file stays: connecting is refused
    struct Case {
        SysHandle parent;
        const char* className;
        std::uint32_t error;
    } cases[] = {
        {0, "UIPCMAIN", ENOENT},        // nobody listens
        {0, "DEADMAIN", ECONNREFUSED},  // a dead server's socket
        {0, nullptr, EINVAL},          {0, "", EINVAL}, {0, "..", EINVAL}, {0, "a/b", EINVAL},
        {7, "UIPCMAIN", EINVAL},  // only top-level windows exist here
    };
    LinkSystem& sys = PlatformLinkSystem();
    for (const Case& c : cases) {
        const std::string name = c.className ? c.className : "(null)";
        EXPECT_EQ(sys.FindWindowExA(c.parent, 0, c.className, nullptr), 0u) << name;
        EXPECT_EQ(sys.GetLastError(), c.error) << name;
    }
}

TEST(TransportWire, RequestIsByteExactAndOnlyTheMatchingReplyCounts) {
    TempRuntimeDir runtime;
    RawListener server("UIPCMAIN");
    ASSERT_TRUE(server.ok());
    LinkSystem& sys = PlatformLinkSystem();
    const SysHandle window = sys.FindWindowExA(0, 0, "UIPCMAIN", nullptr);
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(server.Accept());
    const std::uint32_t message = sys.RegisterWindowMessageA("FSASMLIB:IPC");
    const std::uint16_t atom = sys.GlobalAddAtomA("FSASMLIB:IPC:1A4:1");
    // GlobalAddAtomA hands out values from 0xC000 upward (see the names test), so every such atom
    // has its top bit set as a 16-bit value.
    ASSERT_GE(atom, 0xC000);  // so the widening below makes it negative
    // The atom goes uint16, then int16 (negative), then intptr (sign-extended), then uintptr; for
    // example 0xC001 becomes -16383 and its upper bits are all ones.
    const auto wParam =
        static_cast<std::uintptr_t>(static_cast<std::intptr_t>(static_cast<std::int16_t>(atom)));

    // Nobody answers: a time-out, with last error 0.
    std::uintptr_t reply = 99;
    // Returning 0 with GetLastError 0 is how a time-out is told apart from a failure, which leaves
    // a nonzero reason.
    EXPECT_EQ(sys.SendMessageTimeoutA(window, message, wParam, 0, kSmtoBlock, 20, &reply), 0);
    EXPECT_EQ(sys.GetLastError(), 0u);
    // The request went out even though nobody answered, so the listener can still read it after
    // the time-out.
    const std::vector<std::uint8_t> first = server.Receive();
    ASSERT_EQ(first.size(), 64u);
    // The expected record is all zeros except the message name at byte 0, the area name at byte
    // 24, the 32-bit widened atom at byte 48 and the sequence number at byte 56.
    std::array<std::uint8_t, 64> expected{};
    std::memcpy(expected.data(), "FSASMLIB:IPC", 12);
    std::memcpy(expected.data() + 24, "FSASMLIB:IPC:1A4:1", 18);
    const auto widened = static_cast<std::uint32_t>(static_cast<std::int16_t>(atom));
    for (int i = 0; i < 4; ++i) expected[48 + i] = static_cast<std::uint8_t>(widened >> (8 * i));
    const std::uint32_t sequence = LE32(first.data() + 56);
    // The sequence number is the client's choice, so it is copied from what arrived and the
    // comparison covers only the other 60 bytes.
    std::memcpy(expected.data() + 56, first.data() + 56, 4);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), first.begin()));
    EXPECT_EQ(first[50], 0xFF);  // the atom travels widened with its sign
    EXPECT_EQ(first[51], 0xFF);

    // Waiting for the next send: the late answer to the timed-out one, scraps (an empty one
    // included), then its own.
    ASSERT_TRUE(server.Send(Reply(sequence, 77)));
    ASSERT_TRUE(server.Send({1, 2, 3}));
    ASSERT_TRUE(server.Send({}));
    ASSERT_TRUE(server.Send(Reply(sequence + 1, 1)));
    // The matching reply is already queued, so the 2000 ms time-out is only a bound.
    EXPECT_EQ(sys.SendMessageTimeoutA(window, message, wParam, 0, kSmtoBlock, 2000, &reply), 1);
    EXPECT_EQ(reply, 1u);
    const std::vector<std::uint8_t> second = server.Receive();
    ASSERT_EQ(second.size(), 64u);
    EXPECT_EQ(LE32(second.data() + 56), sequence + 1);  // a new number for every send
    // Apart from the sequence number the second request repeats the first byte for byte.
    EXPECT_TRUE(std::equal(second.begin(), second.begin() + 56, first.begin()));

    // The reply value comes back widened with its sign.
    ASSERT_TRUE(server.Send(Reply(sequence + 2, -2)));
    EXPECT_EQ(sys.SendMessageTimeoutA(window, message, wParam, 0, kSmtoBlock, 2000, &reply), 1);
    EXPECT_EQ(reply, static_cast<std::uintptr_t>(std::intptr_t{-2}));

    // GlobalDeleteAtom reports success with 0 and failure by returning the atom, as the names test
    // shows.
    EXPECT_EQ(sys.GlobalDeleteAtom(atom), 0);
    EXPECT_EQ(sys.CloseHandle(window), 0);  // already let go of by the atom's deletion
}

TEST(TransportWire, SendFailuresKeepTheSystemsReason) {
    TempRuntimeDir runtime;
    RawListener server("UIPCMAIN");
    ASSERT_TRUE(server.ok());
    LinkSystem& sys = PlatformLinkSystem();
    const std::uint32_t message = sys.RegisterWindowMessageA("FSASMLIB:IPC");
    const std::uint16_t atom = sys.GlobalAddAtomA("FSASMLIB:IPC:1:1");
    const SysHandle window = sys.FindWindowExA(0, 0, "UIPCMAIN", nullptr);
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(server.Accept());
    std::uintptr_t reply = 0;
    struct Case {
        const char* what;
        SysHandle window;
        std::uint32_t message;
        std::uintptr_t wParam;
        std::uint32_t error;
    } cases[] = {
        {"no such window", window + 1000, message, atom, EBADF},
        {"unregistered message", window, 0x1234, atom, EINVAL},
        {"unknown atom", window, message, 0xFFFF, EINVAL},
    };
    for (const Case& c : cases) {
        // These cases fail before any waiting, so the short 50 ms time-out is enough; a wrong
        // window gives EBADF, while an unregistered message or unknown atom on a good window gives
        // EINVAL.
        EXPECT_EQ(sys.SendMessageTimeoutA(c.window, c.message, c.wParam, 0, kSmtoBlock, 50, &reply),
                  0)
            << c.what;
        EXPECT_EQ(sys.GetLastError(), c.error) << c.what;
    }
    server.CloseConnection();  // the server hangs up
    // Only a nonzero reason is required here, which is what separates a broken connection from a
    // plain time-out.
    EXPECT_EQ(sys.SendMessageTimeoutA(window, message, atom, 0, kSmtoBlock, 2000, &reply), 0);
    EXPECT_NE(sys.GetLastError(), 0u);
    sys.CloseHandle(window);
    sys.GlobalDeleteAtom(atom);
}

// A server that stops reading fills its queue; sends then wait for room within the same
// time-out instead of blocking for good.
TEST(TransportWire, ServerThatStopsReadingOnlyTimesOut) {
    TempRuntimeDir runtime;
    RawListener server("UIPCMAIN");
    ASSERT_TRUE(server.ok());
    LinkSystem& sys = PlatformLinkSystem();
    const std::uint32_t message = sys.RegisterWindowMessageA("FSASMLIB:IPC");
    const std::uint16_t atom = sys.GlobalAddAtomA("FSASMLIB:IPC:3:1");
    const SysHandle window = sys.FindWindowExA(0, 0, "UIPCMAIN", nullptr);
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(server.Accept());
    std::uintptr_t reply = 0;
    // Each of the 300 sends must end as a time-out (0 with error 0) even after the unread requests
    // fill the socket's queue, never as a failure and never by hanging.
    for (int send = 0; send < 300; ++send) {
        ASSERT_EQ(sys.SendMessageTimeoutA(window, message, atom, 0, kSmtoBlock, 1, &reply), 0);
        ASSERT_EQ(sys.GetLastError(), 0u) << "send " << send;
    }
    // Reading one record shows the earlier requests were queued rather than lost.
    EXPECT_GT(server.Receive().size(), 0u);  // the requests are all there, unread
    sys.GlobalDeleteAtom(atom);
}

TEST(TransportWire, ServerHangingUpDuringTheWaitIsABrokenSend) {
    TempRuntimeDir runtime;
    SimServerPtr sim(SimStart(QuietSim()));
    ASSERT_TRUE(sim);
    LinkSystem& sys = PlatformLinkSystem();
    const std::uint32_t message = sys.RegisterWindowMessageA("FSASMLIB:IPC");
    const std::uint16_t atom = sys.GlobalAddAtomA("FSASMLIB:IPC:2:1");
    const SysHandle window = sys.FindWindowExA(0, 0, "UIPCMAIN", nullptr);
    ASSERT_NE(window, 0u);
    // The fault set here makes the server hang up on the next request, while the client is waiting
    // for its answer.
    SimSetFault(*sim, SimFault{SimFaultKind::Drop, 0, 1});
    std::uintptr_t reply = 0;
    EXPECT_EQ(sys.SendMessageTimeoutA(window, message, atom, 0, kSmtoBlock, kBound, &reply), 0);
    // The request went out and the hang-up was seen during the wait, which reports ECONNRESET.
    EXPECT_EQ(sys.GetLastError(), static_cast<std::uint32_t>(ECONNRESET));
    // The second send reuses the same closed connection and fails at once with EPIPE, so no new
    // connection is made behind the caller's back.
    EXPECT_EQ(sys.SendMessageTimeoutA(window, message, atom, 0, kSmtoBlock, kBound, &reply), 0);
    EXPECT_EQ(sys.GetLastError(), static_cast<std::uint32_t>(EPIPE));
    sys.GlobalDeleteAtom(atom);
}

TEST(TransportMemory, MappingIsAPrivateNamedObjectMappedWhole) {
    LinkSystem& sys = PlatformLinkSystem();
    const std::string name = "FSASMLIB:IPC:" + std::to_string(::getpid()) + ":T";
    // The invalid file handle with a size and a name asks for a named shared memory object, which
    // appears under /dev/shm with mode 0600 and exactly 0x8000 bytes.
    const SysHandle mapping = sys.CreateFileMappingA(kInvalidFileHandle, nullptr, kPageReadWrite, 0,
                                                     0x8000, name.c_str());
    ASSERT_NE(mapping, 0u);
    EXPECT_EQ(sys.GetLastError(), 0u);
    struct stat status {};
    ASSERT_EQ(::stat(("/dev/shm/" + name).c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_EQ(status.st_size, 0x8000);

    // A second creation of the name fails with 183 and leaves the first alone.
    EXPECT_EQ(sys.CreateFileMappingA(kInvalidFileHandle, nullptr, kPageReadWrite, 0, 0x8000,
                                     name.c_str()),
              0u);
    EXPECT_EQ(sys.GetLastError(), kErrorAlreadyExists);
    EXPECT_TRUE(SharedObjectExists(name));

    // Size 0 asks for the whole object; the write at 0x7FFF, the last byte of 0x8000, proves the
    // view covers all of it.
    auto* view = static_cast<std::uint8_t*>(sys.MapViewOfFile(mapping, kFileMapWrite, 0, 0, 0));
    ASSERT_NE(view, nullptr);
    view[0] = 0x5A;
    view[0x7FFF] = 0xA5;  // the whole object is mapped
    // Reading through a separate shm_open descriptor shows the view's writes land in the shared
    // object and not in a private copy.
    int other = ::shm_open(("/" + name).c_str(), O_RDONLY, 0);
    ASSERT_GE(other, 0);
    std::uint8_t seen[2] = {};
    EXPECT_EQ(::pread(other, &seen[0], 1, 0), 1);
    EXPECT_EQ(::pread(other, &seen[1], 1, 0x7FFF), 1);
    ::close(other);
    EXPECT_EQ(seen[0], 0x5A);
    EXPECT_EQ(seen[1], 0xA5);

    EXPECT_EQ(sys.CloseHandle(mapping), 1);
    EXPECT_FALSE(SharedObjectExists(name));  // closing unlinks the name
    // Removing the name does not touch existing mappings, so the view stays readable until it is
    // unmapped.
    EXPECT_EQ(view[0x7FFF], 0xA5);           // the view lives on until unmapped
    EXPECT_EQ(sys.UnmapViewOfFile(view), 1);
    // A second unmap of the same view fails with 0, and so does a second close of the mapping,
    // with EBADF.
    EXPECT_EQ(sys.UnmapViewOfFile(view), 0);
    EXPECT_EQ(sys.CloseHandle(mapping), 0);
    EXPECT_EQ(sys.GetLastError(), static_cast<std::uint32_t>(EBADF));
}

TEST(TransportMemory, RefusesWhatItCannotProvide) {
    LinkSystem& sys = PlatformLinkSystem();
    const std::string name = "FSASMLIB:IPC:" + std::to_string(::getpid()) + ":R";
    struct Case {
        const char* what;
        SysHandle file;
        std::uint32_t size;
        const char* name;
    } cases[] = {
        {"a real file", 3, 0x8000, name.c_str()},
        {"no size", kInvalidFileHandle, 0, name.c_str()},
        {"no name", kInvalidFileHandle, 0x8000, nullptr},
        {"a slash in the name", kInvalidFileHandle, 0x8000, "a/b"},
    };
    for (const Case& c : cases) {
        // Only the invalid file handle with a nonzero size and a name without a slash is accepted;
        // all four refusals report EINVAL.
        EXPECT_EQ(sys.CreateFileMappingA(c.file, nullptr, kPageReadWrite, 0, c.size, c.name), 0u)
            << c.what;
        EXPECT_EQ(sys.GetLastError(), static_cast<std::uint32_t>(EINVAL)) << c.what;
    }
    // None of the refused calls may leave a named object behind.
    EXPECT_FALSE(SharedObjectExists(name));

    const SysHandle mapping = sys.CreateFileMappingA(kInvalidFileHandle, nullptr, kPageReadWrite, 0,
                                                     0x8000, name.c_str());
    ASSERT_NE(mapping, 0u);
    // Only a view of the whole object from offset 0 is given, so any offset or a size one byte
    // larger than 0x8000 is refused, as is an unknown handle.
    EXPECT_EQ(sys.MapViewOfFile(mapping, kFileMapWrite, 0, 0x1000, 0), nullptr);  // part of it
    EXPECT_EQ(sys.MapViewOfFile(mapping, kFileMapWrite, 0, 0, 0x8001), nullptr);  // more than it
    EXPECT_EQ(sys.MapViewOfFile(mapping + 1000, kFileMapWrite, 0, 0, 0), nullptr);
    EXPECT_EQ(sys.CloseHandle(mapping), 1);
}

TEST(TransportNames, MessagesAndAtomsAreProcessTables) {
    LinkSystem& sys = PlatformLinkSystem();
    const std::uint32_t message = sys.RegisterWindowMessageA("FSASMLIB:IPC");
    // Registered message ids lie in 0xC000 to 0xFFFF; one name always gives one id, and an empty,
    // null or 256-character name gives 0.
    EXPECT_GE(message, 0xC000u);
    EXPECT_LE(message, 0xFFFFu);
    EXPECT_EQ(sys.RegisterWindowMessageA("FSASMLIB:IPC"), message);
    EXPECT_NE(sys.RegisterWindowMessageA("ANOTHER"), message);
    EXPECT_EQ(sys.RegisterWindowMessageA(""), 0u);
    EXPECT_EQ(sys.RegisterWindowMessageA(nullptr), 0u);
    EXPECT_EQ(sys.RegisterWindowMessageA(std::string(256, 'x').c_str()), 0u);

    const std::uint16_t atom = sys.GlobalAddAtomA("FSASMLIB:IPC:AA:1");
    EXPECT_GE(atom, 0xC000);
    // Atoms are reference counted: two adds of one name need two deletes, each returning 0, and
    // the third delete returns the atom with EINVAL.
    EXPECT_EQ(sys.GlobalAddAtomA("FSASMLIB:IPC:AA:1"), atom);  // counted twice
    const std::uint16_t other = sys.GlobalAddAtomA("FSASMLIB:IPC:BB:1");
    EXPECT_NE(other, atom);
    EXPECT_EQ(sys.GlobalAddAtomA(""), 0);
    EXPECT_EQ(sys.GlobalDeleteAtom(atom), 0);
    EXPECT_EQ(sys.GlobalDeleteAtom(atom), 0);
    EXPECT_EQ(sys.GlobalDeleteAtom(atom), atom);  // gone: the atom comes back as the failure
    EXPECT_EQ(sys.GetLastError(), static_cast<std::uint32_t>(EINVAL));
    EXPECT_EQ(sys.GlobalDeleteAtom(other), 0);
    // An atom that was never added is returned unchanged, which marks the failure.
    EXPECT_EQ(sys.GlobalDeleteAtom(0x1234), 0x1234);
}

// The link's close routine only forgets the window; the transport ends the connection when the
// link gives back (or fails to take) what belongs to the shared area, or looks for a window
// again.
TEST(TransportWindow, ConnectionEndsWhenTheLinkLetsGo) {
    TempRuntimeDir runtime;
    SimServerPtr sim(SimStart(QuietSim()));
    ASSERT_TRUE(sim);
    LinkSystem& sys = PlatformLinkSystem();
    const std::string name = "FSASMLIB:IPC:" + std::to_string(::getpid()) + ":W";
    struct Case {
        const char* what;
        void (*letGo)(LinkSystem&, const std::string& name);
    } cases[] = {
        {"atom deleted",
         [](LinkSystem& s, const std::string& n) {
             // Adding and deleting an atom of the same name is enough to end the connection.
             s.GlobalDeleteAtom(s.GlobalAddAtomA(n.c_str()));
         }},
        {"atom not taken", [](LinkSystem& s, const std::string&) { s.GlobalAddAtomA(""); }},
        {"mapping closed",
         [](LinkSystem& s, const std::string& n) {
             s.CloseHandle(s.CreateFileMappingA(kInvalidFileHandle, nullptr, kPageReadWrite, 0,
                                                0x8000, n.c_str()));
         }},
        {"view unmapped", [](LinkSystem& s, const std::string&) { s.UnmapViewOfFile(nullptr); }},
        {"window closed", nullptr},
    };
    // The server runs in this process, so its accepted socket is counted here along with the
    // client's.
    const int baseline = OpenDescriptorCount();
    for (const Case& c : cases) {
        const SysHandle window = sys.FindWindowExA(0, 0, "UIPCMAIN", nullptr);
        ASSERT_NE(window, 0u) << c.what;
        EXPECT_TRUE(SimWaitClients(*sim, 1, kBound)) << c.what;
        EXPECT_EQ(OpenDescriptorCount(), baseline + 2) << c.what;  // both ends are in here
        if (c.letGo) {
            c.letGo(sys, name);
        } else {
            EXPECT_EQ(sys.CloseHandle(window), 1);
        }
        // After each way of letting go the server must see no client and both descriptors must be
        // closed again.
        EXPECT_TRUE(SimWaitClients(*sim, 0, kBound)) << c.what;
        EXPECT_EQ(OpenDescriptorCount(), baseline) << c.what;
        std::uintptr_t reply = 0;
        // The values passed are not registered ones, yet EBADF is reported, so the stale window
        // handle is checked before the message and atom.
        EXPECT_EQ(sys.SendMessageTimeoutA(window, 0xC000, 0xC000, 0, kSmtoBlock, 50, &reply), 0);
        EXPECT_EQ(sys.GetLastError(), static_cast<std::uint32_t>(EBADF)) << c.what;
    }

    // Looking again replaces the connection: still one at a time.
    const SysHandle first = sys.FindWindowExA(0, 0, "UIPCMAIN", nullptr);
    // A second search drops the first connection and returns a new handle rather than reusing the
    // old one.
    const SysHandle second = sys.FindWindowExA(0, 0, "UIPCMAIN", nullptr);
    ASSERT_NE(second, 0u);
    EXPECT_NE(first, second);
    // An answer on the second connection: the server has taken both by now.
    const std::uint32_t message = sys.RegisterWindowMessageA("FSASMLIB:IPC");
    // An atom named after no area makes the server refuse: the send succeeds with 1 and carries
    // reply 0.
    const std::uint16_t atom = sys.GlobalAddAtomA("no such area");
    std::uintptr_t reply = 1;
    EXPECT_EQ(sys.SendMessageTimeoutA(second, message, atom, 0, kSmtoBlock, kBound, &reply), 1);
    EXPECT_EQ(reply, 0u);  // refused: there is no such area
    EXPECT_EQ(sys.SendMessageTimeoutA(first, 0xC000, 0xC000, 0, kSmtoBlock, 50, &reply), 0);
    EXPECT_EQ(sys.GetLastError(), static_cast<std::uint32_t>(EBADF));
    // A search that fails still drops the current connection, which is why the server ends with no
    // clients and the descriptor count returns to the baseline.
    EXPECT_EQ(sys.FindWindowExA(0, 0, "FS98MAIN", nullptr), 0u);  // a failed search: none left
    EXPECT_TRUE(SimWaitClients(*sim, 0, kBound));
    EXPECT_EQ(OpenDescriptorCount(), baseline);
    sys.GlobalDeleteAtom(atom);
}

}  // namespace
}  // namespace tolmar
