/*
 * Runs the simulator as a local server: a thread listens on a Unix-domain sequenced-packet socket
 * in this user's own folder, reads request datagrams from each client, carries out the batch named
 * in each request against a POSIX shared-memory object and sends back a fixed-size reply. Serve
 * polls a wake pipe, the listening socket and every client; each datagram goes through
 * TakeDatagram, which asks SimPlanRequest whether to answer, delay, drop the client or shut
 * everything down. Connections and held-back replies belong to the serving thread, while the
 * counts and gone flag sit under core.lock and are announced through the condition variable the
 * SimWait functions block on. SimStart hands out the server; SimStop wakes, joins and frees it.
 */
#include "tools/sim/posix_sim_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <thread>

#include "platform/linux/posix_link_system.h"

namespace tolmar {

namespace {

// 1 MiB (1048576 bytes): a larger shared-memory object is refused before any read.
constexpr std::size_t kLargestArea = 1 << 20;  // anything bigger is not a batch area
// The first read takes at most this many bytes; a larger object is read whole only when the batch
// needs it.
constexpr std::size_t kFirstRead = 4096;

// A client socket with the id used in notes, refusals and replies.
struct Connection {
    int fd = -1;
    int id = 0;
};

// A reply held back by the delay fault until MonotonicMs reaches due; it keeps the client id
// rather than the descriptor, so a client that went away meanwhile is skipped when it is sent.
struct LateReply {
    int client = 0;
    std::int64_t due = 0;
    std::uint8_t datagram[kLinkReplySize] = {};
};

// Milliseconds on the monotonic clock, so delays ignore wall-clock changes: 5 s and 250000000 ns
// give 5250.
std::int64_t MonotonicMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000;
}

std::string SystemText(const std::string& what, int error) {
    return what + ": " + std::strerror(error);
}

}  // namespace

// The serving thread gets a reference to this object, so SimStop joins the thread before deleting
// it.
struct SimServer {
    SimCore core;
    std::string path;
    int listenFd = -1;
    int wakeRead = -1;  // Stop writes a byte to wakeWrite
    int wakeWrite = -1;
    std::thread thread;
    std::condition_variable changed;  // waits on core.lock: clients, requests, going away
    std::uint64_t requests = 0;       // under core.lock
    std::size_t lateAnswers = 0;      // under core.lock: answers held back by the delay fault
    bool gone = false;                // under core.lock

    // The serving thread's own.
    std::vector<Connection> connections;
    // Replies waiting for their due time, in the order they were held.
    std::vector<LateReply> lateReplies;
    // Ids start at 1 and only grow, so a late reply cannot reach a newer client that took a closed
    // one's place.
    int nextClient = 1;
};

namespace {

// The lock is released before notify_all, so woken waiters can take it at once.
void Publish(SimServer& server) {
    {
        std::lock_guard<std::mutex> hold(server.core.lock);
        server.core.clients = static_cast<int>(server.connections.size());
    }
    server.changed.notify_all();
}

void PublishLateAnswers(SimServer& server) {
    {
        std::lock_guard<std::mutex> hold(server.core.lock);
        server.lateAnswers = server.lateReplies.size();
    }
    server.changed.notify_all();
}

// Does nothing for an id already closed, so callers may reach it after the connection has gone.
void CloseConnection(SimServer& server, int client, const std::string& why) {
    auto it = std::find_if(server.connections.begin(), server.connections.end(),
                           [client](const Connection& c) { return c.id == client; });
    if (it == server.connections.end()) return;
    ::close(it->fd);
    server.connections.erase(it);
    SimNote(server.core, "client " + std::to_string(client) + " " + why);
    Publish(server);
}

void SendReply(SimServer& server, int client, const std::uint8_t (&datagram)[kLinkReplySize]) {
    auto it = std::find_if(server.connections.begin(), server.connections.end(),
                           [client](const Connection& c) { return c.id == client; });
    if (it == server.connections.end()) return;  // gone while its answer waited
    // MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE, and MSG_DONTWAIT keeps a
    // client with a full socket buffer from stalling the serving thread.
    if (::send(it->fd, datagram, kLinkReplySize, MSG_NOSIGNAL | MSG_DONTWAIT) ==
        static_cast<ssize_t>(kLinkReplySize)) {
        return;
    }
    // A full buffer loses only this answer; the connection stays open.
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
        SimNote(server.core,
                "client " + std::to_string(client) + " is not reading; answer dropped");
        return;
    }
    CloseConnection(server, client,
                    "went away before its answer (" + std::string(std::strerror(errno)) + ")");
}

// The server vanishing: every client is disconnected, held answers are discarded and the socket
// file is removed so nobody can connect again; the thread keeps running on its wake pipe alone
// until SimStop.
void GoAway(SimServer& server) {
    for (const Connection& connection : server.connections) ::close(connection.fd);
    server.connections.clear();
    server.lateReplies.clear();
    if (server.listenFd >= 0) {
        ::close(server.listenFd);
        server.listenFd = -1;
        ::unlink(server.path.c_str());
    }
    SimNote(server.core, "server gone away");
    {
        std::lock_guard<std::mutex> hold(server.core.lock);
        server.core.clients = 0;
        server.lateAnswers = 0;
        server.gone = true;
    }
    server.changed.notify_all();
}

// Handles the batch in the named shared-memory object. The object is read into a buffer and
// the batch written back, rather than mapped, so that a client truncating its object cannot
// make the server fault.
std::int32_t HandleArea(SimServer& server, const SimPlan& plan, int client,
                        const std::string& area) {
    // The name becomes the shared-memory name "/" + area, so an empty name or one holding a slash
    // is refused.
    if (area.empty() || area.find('/') != std::string::npos) {
        return SimRefuse(server.core, client, "bad area name '" + area + "'");
    }
    const std::string name = "/" + area;
    int fd = ::shm_open(name.c_str(), O_RDWR | O_CLOEXEC, 0);
    if (fd < 0) return SimRefuse(server.core, client, SystemText("cannot open " + name, errno));
    struct stat status {};
    // At least 4 bytes are needed before a batch length can be read; the upper bound caps the
    // buffer.
    if (::fstat(fd, &status) != 0 || status.st_size < 4 ||
        static_cast<std::uint64_t>(status.st_size) > kLargestArea) {
        ::close(fd);
        return SimRefuse(server.core, client, name + " has no usable size");
    }
    // Most batches are short: read the start of the area, and all of it only when needed.
    const auto objectSize = static_cast<std::size_t>(status.st_size);
    std::vector<std::uint8_t> bytes(std::min(objectSize, kFirstRead));
    ssize_t got = ::pread(fd, bytes.data(), bytes.size(), 0);
    // A zero length from a partial first read, with more of the object unread, sends the whole
    // object through a second read from offset 0: for a 10000-byte object, 4096 bytes first, then
    // all 10000.
    if (got >= 4 && SimBatchLength(bytes.data(), static_cast<std::size_t>(got)) == 0 &&
        static_cast<std::size_t>(got) < objectSize) {
        bytes.resize(objectSize);
        got = ::pread(fd, bytes.data(), bytes.size(), 0);
    }
    // Fewer than 4 bytes refuses the request; a short read that set no errno reports EIO.
    if (got < 4) {
        const int error = got < 0 ? errno : EIO;
        ::close(fd);
        return SimRefuse(server.core, client, SystemText("cannot read " + name, error));
    }
    bytes.resize(static_cast<std::size_t>(got));
    // The length is taken before SimHandleBatch works on the buffer, and only that many bytes are
    // written back.
    const std::size_t batchLength = SimBatchLength(bytes.data(), bytes.size());
    const std::int32_t reply =
        SimHandleBatch(server.core, plan, client, bytes.data(), bytes.size());
    // A refused batch (length 0) is left as it was; a handled one goes back whole.
    if (batchLength > 0 &&
        ::pwrite(fd, bytes.data(), batchLength, 0) != static_cast<ssize_t>(batchLength)) {
        const int error = errno;
        ::close(fd);
        return SimRefuse(server.core, client, SystemText("cannot write " + name, error));
    }
    ::close(fd);
    return reply;
}

void TakeDatagram(SimServer& server, int client, const std::uint8_t* datagram, std::size_t size) {
    LinkRequest request;
    // A datagram that does not decode gets no reply, as it has no sequence to answer.
    if (!DecodeLinkRequest(datagram, size, request)) {
        SimNote(server.core, "client " + std::to_string(client) + " sent garbage (" +
                                 std::to_string(size) + " bytes); dropped");
        return;
    }
    std::uint8_t reply[kLinkReplySize];
    // Requests for another message get a refusal carrying the client's sequence.
    if (request.message != kSimMessageName) {
        EncodeLinkReply(request.sequence,
                        SimRefuse(server.core, client, "unknown message '" + request.message + "'"),
                        reply);
        SendReply(server, client, reply);
        return;
    }
    const SimPlan plan = SimPlanRequest(server.core);
    // The plan reflects the core's fault settings; only Handle goes on to touch the shared-memory
    // area.
    switch (plan.action) {
        case SimAction::NoAnswer:
            SimNote(server.core, "request " + std::to_string(request.sequence) + " from client " +
                                     std::to_string(client) + " left unanswered (fault)");
            return;
        case SimAction::Drop:
            CloseConnection(server, client, "dropped (fault)");
            return;
        case SimAction::GoAway:
            GoAway(server);
            return;
        case SimAction::Handle:
            break;
    }
    EncodeLinkReply(request.sequence, HandleArea(server, plan, client, request.area), reply);
    // Without a delay the reply goes out at once; otherwise it is held with its due time and the
    // late-answer count is republished for SimWaitAnswersSent.
    if (plan.delayMs <= 0) {
        SendReply(server, client, reply);
        return;
    }
    LateReply late;
    late.client = client;
    late.due = MonotonicMs() + plan.delayMs;
    std::memcpy(late.datagram, reply, sizeof(reply));
    server.lateReplies.push_back(late);
    PublishLateAnswers(server);
}

void ReadConnection(SimServer& server, int client, int fd) {
    // Drains every datagram already queued, since poll reported the descriptor only once; it stops
    // at EAGAIN.
    for (;;) {
        std::uint8_t datagram[kLinkRequestSize + 1];
        // MSG_TRUNC makes recv return the datagram's full length even when it was longer than the
        // buffer.
        ssize_t got = ::recv(fd, datagram, sizeof(datagram), MSG_DONTWAIT | MSG_TRUNC);
        if (got < 0) {
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                CloseConnection(server, client, SystemText("lost", errno));
            }
            return;
        }
        if (got == 0) {  // the end of the connection (an empty datagram is taken as one too)
            CloseConnection(server, client, "disconnected");
            return;
        }
        TakeDatagram(server, client, datagram, static_cast<std::size_t>(got));
        {
            std::lock_guard<std::mutex> hold(server.core.lock);
            ++server.requests;
        }
        server.changed.notify_all();
        // The datagram may have closed this connection, or everything.
        if (std::none_of(server.connections.begin(), server.connections.end(),
                         [client](const Connection& c) { return c.id == client; })) {
            return;
        }
    }
}

void AcceptClients(SimServer& server) {
    // Takes every pending connection; accepted sockets are non-blocking so reads and sends do not
    // stall the loop.
    for (;;) {
        int fd = ::accept4(server.listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            // An interrupted call or a connection aborted before acceptance just moves on to the
            // next.
            if (errno == EINTR || errno == ECONNABORTED) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                SimNote(server.core, SystemText("accept failed", errno));
            }
            return;
        }
        const int client = server.nextClient++;
        server.connections.push_back(Connection{fd, client});
        SimNote(server.core, "client " + std::to_string(client) + " connected");
        Publish(server);
    }
}

void Serve(SimServer& server) {
    // The poll list is rebuilt each turn because connections come and go; clientOfSlot maps each
    // client slot back to its id, since closing a connection shifts the vector.
    std::vector<pollfd> watched;
    std::vector<int> clientOfSlot;
    for (;;) {
        watched.clear();
        clientOfSlot.clear();
        watched.push_back(pollfd{server.wakeRead, POLLIN, 0});
        // After GoAway there is no listening socket, and slot 1 is then the first client.
        if (server.listenFd >= 0) watched.push_back(pollfd{server.listenFd, POLLIN, 0});
        const std::size_t firstClient = watched.size();
        for (const Connection& connection : server.connections) {
            watched.push_back(pollfd{connection.fd, POLLIN, 0});
            clientOfSlot.push_back(connection.id);
        }
        int timeout = -1;  // nothing due: wait for a descriptor
        if (!server.lateReplies.empty()) {
            std::int64_t due = server.lateReplies.front().due;
            for (const LateReply& late : server.lateReplies) due = std::min(due, late.due);
            // Waits only until the earliest held reply is due: due 5300 at now 5250 gives 50 ms,
            // and an overdue one gives 0, a poll that returns at once.
            timeout = static_cast<int>(std::clamp<std::int64_t>(due - MonotonicMs(), 0, INT_MAX));
        }
        int ready = ::poll(watched.data(), watched.size(), timeout);
        // An interrupted poll falls through to the due-reply check as if it had timed out.
        if (ready < 0 && errno != EINTR) {
            SimNote(server.core, SystemText("poll failed", errno));
            return;
        }
        if (ready > 0) {
            // Any event on the wake pipe ends the thread; the byte is left unread.
            if (watched[0].revents != 0) return;  // asked to stop
            if (server.listenFd >= 0 && watched[1].revents != 0) AcceptClients(server);
            for (std::size_t i = firstClient; i < watched.size(); ++i) {
                if (watched[i].revents == 0) continue;
                const int client = clientOfSlot[i - firstClient];
                if (std::none_of(server.connections.begin(), server.connections.end(),
                                 [client](const Connection& c) { return c.id == client; })) {
                    continue;  // closed while an earlier one was handled
                }
                ReadConnection(server, client, watched[i].fd);
            }
        }
        // Runs after every wake-up, including a timeout with nothing ready.
        const std::int64_t now = MonotonicMs();
        std::vector<LateReply> due;
        // stable_partition puts the replies not yet due in front and the due ones behind, each
        // group in its original order, so due replies go out in the order they were held.
        auto split = std::stable_partition(server.lateReplies.begin(), server.lateReplies.end(),
                                           [now](const LateReply& late) { return late.due > now; });
        due.assign(split, server.lateReplies.end());
        server.lateReplies.erase(split, server.lateReplies.end());
        for (const LateReply& late : due) SendReply(server, late.client, late.datagram);
        if (!due.empty()) PublishLateAnswers(server);
    }
}

// The socket's folder must be this user's alone: anybody who could write there could stand in
// for the server.
bool PrepareFolder(const std::string& folder, std::string* error) {
    // An existing folder is accepted here and checked below; the umask may narrow 0700 further.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        if (error) *error = SystemText("cannot create " + folder, errno);
        return false;
    }
    struct stat status {};
    // lstat does not follow a symbolic link, so a link in the folder's place fails the directory
    // test.
    if (::lstat(folder.c_str(), &status) != 0) {
        if (error) *error = SystemText("cannot examine " + folder, errno);
        return false;
    }
    // The folder must be a real directory owned by this user with no group or other permission
    // bits.
    if (!S_ISDIR(status.st_mode) || status.st_uid != ::getuid() || (status.st_mode & 077) != 0) {
        if (error) {
            *error = folder + " is not a folder of this user's alone (mode 0700); not listening";
        }
        return false;
    }
    return true;
}

// Returns a non-blocking listening descriptor, or -1 with the reason in error.
int Listen(const std::string& path, std::string* error) {
    sockaddr_un address{};
    // sun_path needs room for the terminating NUL, which the memcpy copies along with the path.
    if (path.size() >= sizeof(address.sun_path)) {
        if (error) *error = "socket path too long: " + path;
        return -1;
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const auto* where = reinterpret_cast<const sockaddr*>(&address);
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        if (error) *error = SystemText("socket", errno);
        return -1;
    }
    int bound = ::bind(fd, where, sizeof(address));
    if (bound != 0 && errno == EADDRINUSE) {
        // Somebody's socket is there: a live server keeps it, a dead one's is replaced.
        int probe = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        // A refused or failed connect means nobody is accepting and the file is a leftover; EAGAIN
        // on this non-blocking socket means a server with a full backlog, counted as alive.
        const bool alive =
            probe >= 0 && (::connect(probe, where, sizeof(address)) == 0 || errno == EAGAIN);
        if (probe >= 0) ::close(probe);
        if (alive) {
            ::close(fd);
            if (error) *error = "another server is listening at " + path;
            return -1;
        }
        ::unlink(path.c_str());
        bound = ::bind(fd, where, sizeof(address));
    }
    if (bound != 0) {
        const int failure = errno;
        ::close(fd);
        if (error) *error = SystemText("cannot bind " + path, failure);
        return -1;
    }
    // Up to 16 connections may wait to be accepted.
    if (::listen(fd, 16) != 0) {
        const int failure = errno;
        ::close(fd);
        if (error) *error = SystemText("cannot listen at " + path, failure);
        return -1;
    }
    return fd;
}

}  // namespace

// Validates the class name, readies the folder, initialises the core and binds the socket before
// any thread exists; on failure the unique_ptr frees the partly built server.
SimServer* SimStart(const SimOptions& options, std::string* error) {
    if (!ValidLinkClassName(options.className.c_str())) {
        if (error) *error = "bad class name '" + options.className + "'";
        return nullptr;
    }
    const std::string folder = LinkSocketDir();
    if (!PrepareFolder(folder, error)) return nullptr;
    auto server = std::make_unique<SimServer>();
    SimInit(server->core, options);
    server->path = folder + "/" + options.className;
    server->listenFd = Listen(server->path, error);
    if (server->listenFd < 0) return nullptr;
    int wake[2];
    // The read end is polled by Serve; failing here also removes the socket file just bound.
    if (::pipe2(wake, O_CLOEXEC) != 0) {
        if (error) *error = SystemText("pipe", errno);
        ::close(server->listenFd);
        ::unlink(server->path.c_str());
        return nullptr;
    }
    server->wakeRead = wake[0];
    server->wakeWrite = wake[1];
    server->core.location = server->path;
    // Ownership passes to the caller; the thread starts only after every field is set, and SimStop
    // is where the server is deleted.
    SimServer* started = server.release();
    started->thread = std::thread(Serve, std::ref(*started));
    return started;
}

void SimStop(SimServer* server) {
    if (server == nullptr) return;
    const char stop = 's';
    // Retries a write interrupted by a signal; the byte wakes Serve's poll, which returns on it.
    while (::write(server->wakeWrite, &stop, 1) < 0 && errno == EINTR) {
    }
    server->thread.join();
    // After the join only this thread touches connections; after GoAway the listening socket is
    // already closed and unlinked, so it is skipped.
    for (const Connection& connection : server->connections) ::close(connection.fd);
    if (server->listenFd >= 0) {
        ::close(server->listenFd);
        ::unlink(server->path.c_str());
    }
    ::close(server->wakeRead);
    ::close(server->wakeWrite);
    delete server;
}

SimCore& SimCoreOf(SimServer& server) {
    return server.core;
}
std::string SimSocketPath(SimServer& server) {
    return server.path;
}

// Forwards to the core's own SimPoke; the server adds nothing, nor in the wrappers below.
void SimPoke(SimServer& server, std::int32_t offset, const void* bytes, std::int32_t size) {
    SimPoke(server.core, offset, bytes, size);
}

void SimPeek(SimServer& server, std::int32_t offset, void* bytes, std::int32_t size) {
    SimPeek(server.core, offset, bytes, size);
}

void SimSetFault(SimServer& server, const SimFault& fault) {
    SimSetFault(server.core, fault);
}
std::vector<SimBatch> SimTakeBatches(SimServer& server) {
    return SimTakeBatches(server.core);
}

int SimClientCount(SimServer& server) {
    std::lock_guard<std::mutex> hold(server.core.lock);
    return server.core.clients;
}

// Waits for exactly count clients; wait_for with a predicate returns whether it held when the wait
// ended, so false means the timeout came first.
bool SimWaitClients(SimServer& server, int count, int timeoutMs) {
    std::unique_lock<std::mutex> hold(server.core.lock);
    return server.changed.wait_for(hold, std::chrono::milliseconds(timeoutMs),
                                   [&] { return server.core.clients == count; });
}

// Unlike the client wait, any count at or above the target satisfies this one.
bool SimWaitRequests(SimServer& server, std::uint64_t count, int timeoutMs) {
    std::unique_lock<std::mutex> hold(server.core.lock);
    return server.changed.wait_for(hold, std::chrono::milliseconds(timeoutMs),
                                   [&] { return server.requests >= count; });
}

// True once no delayed answer is held, including after GoAway discarded them.
bool SimWaitAnswersSent(SimServer& server, int timeoutMs) {
    std::unique_lock<std::mutex> hold(server.core.lock);
    return server.changed.wait_for(hold, std::chrono::milliseconds(timeoutMs),
                                   [&] { return server.lateAnswers == 0; });
}

bool SimGone(SimServer& server) {
    std::lock_guard<std::mutex> hold(server.core.lock);
    return server.gone;
}

}  // namespace tolmar
