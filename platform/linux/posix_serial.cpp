#include "platform/linux/posix_serial.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tolmar {

namespace {

// The size of the configuration record the existence test is given.
constexpr std::uint32_t kCommConfigBytes = 52;
// How long a write may wait for room in the driver's buffer. At 9600 baud without flow control
// the line drains about 960 bytes a second, so a full buffer that does not move for this long
// means the device is stuck or gone.
constexpr int kWriteBoundMs = 1000;

struct LineSettings {
    speed_t speed;
    tcflag_t parity;  // 0, PARENB, or PARENB | PARODD
    tcflag_t dataBits;
    tcflag_t stopBits;  // 0 or CSTOPB
};

bool ParseSettings(const std::string& text, LineSettings& line) {
    static const struct {
        long baud;
        speed_t speed;
    } kSpeeds[] = {{110, B110},     {300, B300},     {600, B600},      {1200, B1200},
                   {2400, B2400},   {4800, B4800},   {9600, B9600},    {19200, B19200},
                   {38400, B38400}, {57600, B57600}, {115200, B115200}};
    char parity = 0;
    long baud = 0;
    int data = 0;
    int stop = 0;
    char end = 0;
    if (std::sscanf(text.c_str(), "%ld,%c,%d,%d%c", &baud, &parity, &data, &stop, &end) != 4) {
        return false;
    }
    const auto speed = std::find_if(std::begin(kSpeeds), std::end(kSpeeds),
                                    [baud](const auto& s) { return s.baud == baud; });
    if (speed == std::end(kSpeeds)) return false;
    line.speed = speed->speed;
    switch (parity) {
        case 'N':
        case 'n':
            line.parity = 0;
            break;
        case 'E':
        case 'e':
            line.parity = PARENB;
            break;
        case 'O':
        case 'o':
            line.parity = PARENB | PARODD;
            break;
        default:
            return false;
    }
    switch (data) {
        case 5:
            line.dataBits = CS5;
            break;
        case 6:
            line.dataBits = CS6;
            break;
        case 7:
            line.dataBits = CS7;
            break;
        case 8:
            line.dataBits = CS8;
            break;
        default:
            return false;
    }
    if (stop != 1 && stop != 2) return false;
    line.stopBits = stop == 2 ? CSTOPB : 0;
    return true;
}

// Raw: no line editing, no echo, no signals, no character translation either way, no software
// or hardware flow control, so every byte value (NUL, CR, XON, XOFF, ^C) travels unchanged.
// The modem lines are left as the driver sets them. A read takes what has arrived.
bool ConfigureLine(int fd, const LineSettings& line) {
    termios tio{};
    if (tcgetattr(fd, &tio) != 0) return false;
    tio.c_iflag = 0;
    tio.c_oflag = 0;
    tio.c_lflag = 0;
    tio.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    tio.c_cflag |= line.dataBits | line.parity | line.stopBits | CLOCAL | CREAD;
    if (line.parity) tio.c_iflag |= INPCK;
    tio.c_cc[VMIN] = 1;  // with O_NONBLOCK: no input gives EAGAIN, and 0 means hung up
    tio.c_cc[VTIME] = 0;
    if (cfsetispeed(&tio, line.speed) != 0 || cfsetospeed(&tio, line.speed) != 0) return false;
    if (tcsetattr(fd, TCSANOW, &tio) != 0) return false;
    // tcsetattr succeeds when any part was taken: read back what the driver really does.
    termios taken{};
    if (tcgetattr(fd, &taken) != 0) return false;
    const tcflag_t frameBits = CSIZE | PARENB | PARODD | CSTOPB;
    if ((taken.c_cflag & frameBits) != (tio.c_cflag & frameBits) ||
        cfgetospeed(&taken) != line.speed || cfgetispeed(&taken) != line.speed) {
        errno = EINVAL;
        return false;
    }
    return true;
}

bool IsDirectory(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// "COM3" (any letter case) -> 3; 0 when the name is not a COM port's.
int ComNumberFromName(const char* name) {
    if (!name || strncasecmp(name, "COM", 3) != 0) return 0;
    const char* digits = name + 3;
    const std::size_t count = std::strlen(digits);
    if (count == 0 || count > 3 || std::strspn(digits, "0123456789") != count) return 0;
    return std::atoi(digits);
}

// Rounded up, so that a wait of n ms lasts at least n ms.
int MillisecondsLeft(std::chrono::steady_clock::time_point deadline) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<long long>(0, left.count()));
}

}  // namespace

std::string ComPortsFolder() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    std::string base;
    if (config && config[0] == '/') {
        base = config;
    } else {
        const char* home = std::getenv("HOME");
        if (home && *home) {
            base = home;
        } else if (const passwd* user = getpwuid(getuid())) {
            base = user->pw_dir;
        }
        base += "/.config";
    }
    return base + "/tolmar/ports";
}

std::string ComDevicePath(int number) {
    if (number < 1) return std::string();
    const std::string folder = ComPortsFolder();
    if (IsDirectory(folder)) return folder + "/com" + std::to_string(number);
    return "/dev/ttyS" + std::to_string(number - 1);
}

PosixSerialPort::~PosixSerialPort() {
    if (fd_ >= 0) close(fd_);
}

bool PosixSerialPort::Fail(int error) {
    lastError_ = error;
    return false;
}

bool PosixSerialPort::SetCommPort(std::int16_t number) {
    if (fd_ >= 0) return Fail(EBUSY);  // as the control: not while the port is open
    port_ = number;
    return true;
}

bool PosixSerialPort::SetSettings(const std::string& settings) {
    LineSettings line{};
    if (!ParseSettings(settings, line)) return Fail(EINVAL);
    if (fd_ >= 0 && !ConfigureLine(fd_, line)) return Fail(errno);
    settings_ = settings;
    return true;
}

bool PosixSerialPort::SetInputLen(std::int16_t length) {
    if (length < 0) return Fail(EINVAL);
    inputLen_ = length;
    return true;
}

bool PosixSerialPort::SetPortOpen(bool open) {
    if (!open) {
        if (fd_ >= 0 && close(fd_) != 0) lastError_ = errno;  // the descriptor is gone anyway
        fd_ = -1;
        return true;
    }
    if (fd_ >= 0) return true;
    const std::string path = ComDevicePath(port_);
    if (path.empty()) return Fail(ENOENT);
    LineSettings line{};
    if (!ParseSettings(settings_, line)) return Fail(EINVAL);

    // O_NONBLOCK: the open does not wait for a carrier, and reads return at once.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return Fail(errno);
    // The lock keeps the other link (and any other program that locks) off the port; unlike
    // TIOCEXCL it holds for root as well.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0 || !ConfigureLine(fd, line) ||
        tcflush(fd, TCIFLUSH) != 0) {
        const int error = errno;
        close(fd);
        return Fail(error);
    }
    fd_ = fd;
    return true;
}

bool PosixSerialPort::Output(const std::string& bytes) {
    if (fd_ < 0) return Fail(EBADF);
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kWriteBoundMs);
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = write(fd_, bytes.data() + sent, bytes.size() - sent);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) return Fail(errno);
        if (n == 0) return Fail(EIO);
        // The driver's buffer is full: wait for room, within the bound.
        pollfd room{fd_, POLLOUT, 0};
        const int ready = poll(&room, 1, MillisecondsLeft(deadline));
        if (ready < 0 && errno != EINTR) return Fail(errno);
        if (ready == 0) return Fail(ETIMEDOUT);
        if (room.revents & (POLLERR | POLLHUP | POLLNVAL)) return Fail(EIO);
    }
    return true;
}

bool PosixSerialPort::Input(std::string& received) {
    received.clear();
    if (fd_ < 0) return Fail(EBADF);
    char buffer[4096];
    for (;;) {
        std::size_t room = sizeof buffer;
        if (inputLen_ > 0) {
            const std::size_t wanted = static_cast<std::size_t>(inputLen_) - received.size();
            if (wanted == 0) return true;
            room = std::min(room, wanted);
        }
        const ssize_t n = read(fd_, buffer, room);
        if (n > 0) {
            received.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) return true;
        // Hung up (end of file) or failed: what arrived before still counts; the failure shows
        // at the next read.
        if (!received.empty()) return true;
        return Fail(n == 0 ? EIO : errno);
    }
}

bool PosixSerialPort::WaitForInput(int timeoutMs) {
    if (fd_ < 0) return false;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(0, timeoutMs));
    for (;;) {
        pollfd input{fd_, POLLIN, 0};
        const int ready = poll(&input, 1, MillisecondsLeft(deadline));
        if (ready > 0) return true;  // input, or a hang-up that the next Input reports
        if (ready == 0) return false;
        if (errno != EINTR) return Fail(errno);
    }
}

std::int32_t PosixSerialPort::GetDefaultCommConfigA(const char* name, void* config,
                                                    std::uint32_t* size) {
    if (!config || !size || *size < kCommConfigBytes) {
        if (size) *size = kCommConfigBytes;
        lastError_ = EINVAL;
        return 0;
    }
    const int number = ComNumberFromName(name);
    if (number < 1) {
        lastError_ = ENOENT;
        return 0;
    }
    struct stat info {};
    if (stat(ComDevicePath(number).c_str(), &info) != 0) {
        lastError_ = errno;
        return 0;
    }
    if (!S_ISCHR(info.st_mode)) {
        lastError_ = ENODEV;
        return 0;
    }
    return 1;
}

}  // namespace tolmar
