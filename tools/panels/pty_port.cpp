/*
 * Each COM port is a pseudo-terminal whose device side is linked in the ports folder as comN, so a
 * program that opens that name talks to the master side kept here. OpenPtyPort makes the pair,
 * sets both ends raw and places the link. PumpPtyPort drains the master, hands the bytes to the
 * panel and writes its answer back through SendToProgram. UnplugPtyPort removes the link and
 * closes both ends, leaving master at -1, the mark of an unplugged port. Failures leave an errno
 * value in port.lastError for the caller to print.
 */
#include "tools/panels/pty_port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace tolmar {
namespace vpanel {

namespace {

// How long an answer may wait for room in the pseudo-terminal before the rest is dropped.
constexpr int kWriteBoundMs = 200;

std::string Failure(const std::string& what, int error) {
    return what + ": " + std::strerror(error);
}

// Raw mode passes every byte unchanged, with no echo, line editing or CR/LF translation. CLOCAL
// ignores the modem lines, and VMIN 1 with VTIME 0 makes a read return as soon as one byte is
// there.
bool MakeRaw(int fd) {
    termios tio{};
    if (tcgetattr(fd, &tio) != 0) return false;
    cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    cfsetispeed(&tio, B9600);
    cfsetospeed(&tio, B9600);
    return tcsetattr(fd, TCSANOW, &tio) == 0;
}

bool LinkPointsAt(const std::string& link, const std::string& target) {
    char buffer[4096];
    // readlink does not end the text with a NUL, so one byte is kept free for it.
    const ssize_t n = readlink(link.c_str(), buffer, sizeof buffer - 1);
    if (n < 0) return false;
    buffer[n] = '\0';
    return target == buffer;
}

// Setting -1 makes a second close harmless, and -1 is what the other functions read as unplugged.
void CloseFd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

}  // namespace

// Each prefix is made in turn, so "/a/b/ports" makes "/a", "/a/b", then "/a/b/ports". The search
// starts at index 1 so a leading slash gives no empty prefix, and EEXIST lets parents that already
// exist pass. created is true whenever the folder itself had to be made.
bool MakePortsFolder(const std::string& folder, bool& created, std::string& error) {
    created = false;
    struct stat info {};
    if (stat(folder.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) return true;
        error = folder + " is not a folder";
        return false;
    }
    for (std::size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
        const std::string part = folder.substr(0, slash);
        if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) {
            error = Failure("cannot create " + part, errno);
            return false;
        }
        if (slash == std::string::npos) break;
    }
    created = true;
    return true;
}

bool OpenPtyPort(PtyPort& port, const std::string& folder, int number, bool hasPanel,
                 PanelKind kind, std::string& error) {
    port.number = number;
    port.hasPanel = hasPanel;
    ResetPanel(port.panel, kind);
    port.master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (port.master < 0 || grantpt(port.master) != 0 || unlockpt(port.master) != 0) {
        port.lastError = errno;
        error = Failure("cannot make a pseudo-terminal", errno);
        CloseFd(port.master);
        return false;
    }
    const char* device = ptsname(port.master);
    port.devicePath = device ? device : "";
    // The device side is held open here, so the master does not read a hang-up while no program
    // has the port open. O_NONBLOCK lets PumpPtyPort's read loop end at EAGAIN.
    port.deviceHold = open(port.devicePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (port.deviceHold < 0 || !MakeRaw(port.deviceHold) || !MakeRaw(port.master)) {
        port.lastError = errno;
        error = Failure("cannot set up " + port.devicePath, errno);
        CloseFd(port.deviceHold);
        CloseFd(port.master);
        return false;
    }

    port.linkPath = folder + "/com" + std::to_string(number);
    struct stat info {};
    // A link left by an earlier run is replaced, but a real file of that name is left alone.
    if (lstat(port.linkPath.c_str(), &info) == 0) {
        if (!S_ISLNK(info.st_mode)) {
            error = port.linkPath + " exists and is not a link; not replaced";
            CloseFd(port.deviceHold);
            CloseFd(port.master);
            port.linkPath.clear();
            return false;
        }
        unlink(port.linkPath.c_str());
    }
    if (symlink(port.devicePath.c_str(), port.linkPath.c_str()) != 0) {
        port.lastError = errno;
        error = Failure("cannot link " + port.linkPath, errno);
        CloseFd(port.deviceHold);
        CloseFd(port.master);
        port.linkPath.clear();
        return false;
    }
    return true;
}

// Reads until EAGAIN, so all waiting bytes reach the panel in one call. A read of 0 or an error
// returns false, and the caller then unplugs. A silent port reads and drops its input.
bool PumpPtyPort(PtyPort& port, std::vector<PanelEvent>& events) {
    if (port.master < 0) return false;
    std::string received;
    char buffer[512];
    for (;;) {
        const ssize_t n = read(port.master, buffer, sizeof buffer);
        if (n > 0) {
            received.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) break;
        port.lastError = n < 0 ? errno : EIO;
        return false;
    }
    if (received.empty() || !port.hasPanel) return true;
    const std::string answer = PanelReceive(port.panel, received, events);
    return answer.empty() || SendToProgram(port, answer);
}

bool SendToProgram(PtyPort& port, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        if (port.master < 0) {
            port.lastError = EBADF;
            return false;
        }
        const ssize_t n = write(port.master, bytes.data() + sent, bytes.size() - sent);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // A short write just carries on from the byte where it stopped.
        if (n < 0 && errno == EAGAIN) {
            // The program is not reading: wait a little for room, then give up on the rest.
            pollfd ready{port.master, POLLOUT, 0};
            const int r = poll(&ready, 1, kWriteBoundMs);
            if (r > 0) continue;
            port.lastError = r == 0 ? EAGAIN : errno;
            return false;
        }
        port.lastError = n < 0 ? errno : EIO;
        return false;
    }
    return true;
}

void UnplugPtyPort(PtyPort& port) {
    // The link is removed only while it still points at this device, so a link some other process
    // put there is kept.
    if (!port.linkPath.empty() && LinkPointsAt(port.linkPath, port.devicePath)) {
        unlink(port.linkPath.c_str());
    }
    port.linkPath.clear();
    CloseFd(port.deviceHold);
    CloseFd(port.master);
}

void ClosePtyPort(PtyPort& port) {
    UnplugPtyPort(port);
}

}  // namespace vpanel
}  // namespace tolmar
