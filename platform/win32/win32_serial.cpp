#include "platform/win32/win32_serial.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cctype>
#include <set>
#include <vector>

namespace tolmar {

namespace {

// COM numbers held open by a link of this process. Windows refuses a second open of a port by
// itself, but not every system does (Wine lets it succeed), and a second open would let the
// radio probe write its identify code into the AP panel's line.
std::set<int>& HeldPorts() {
    static std::set<int> held;
    return held;
}

// A write of one frame takes about 17 ms at 9600 baud; a line that does not take the bytes
// within this bound is treated as failed rather than holding the window.
constexpr DWORD kWriteTimeoutMs = 1000;

std::vector<std::string> SplitFields(const std::string& text) {
    std::vector<std::string> fields(1);
    for (char c : text) {
        if (c == ',')
            fields.emplace_back();
        else
            fields.back() += c;
    }
    return fields;
}

bool AllDigits(const std::string& text) {
    if (text.empty() || text.size() > 7) return false;
    for (char c : text)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

HANDLE AsHandle(void* handle) {
    return static_cast<HANDLE>(handle);
}

}  // namespace

bool ParseLineSettings(const std::string& text, LineSettings& out) {
    const std::vector<std::string> fields = SplitFields(text);
    if (fields.size() != 4) return false;
    LineSettings parsed;
    if (!AllDigits(fields[0])) return false;
    parsed.baud = static_cast<std::uint32_t>(std::stoul(fields[0]));
    if (parsed.baud == 0) return false;

    if (fields[1].size() != 1) return false;
    parsed.parity = static_cast<char>(std::toupper(static_cast<unsigned char>(fields[1][0])));
    if (std::string("NEOMS").find(parsed.parity) == std::string::npos) return false;

    if (fields[2].size() != 1 || fields[2][0] < '4' || fields[2][0] > '8') return false;
    parsed.dataBits = static_cast<std::uint8_t>(fields[2][0] - '0');

    if (fields[3] == "1")
        parsed.stopBits = 10;
    else if (fields[3] == "1.5")
        parsed.stopBits = 15;
    else if (fields[3] == "2")
        parsed.stopBits = 20;
    else
        return false;
    out = parsed;
    return true;
}

Win32SerialPort::~Win32SerialPort() {
    Close();
}

bool Win32SerialPort::Fail() {
    lastError_ = ::GetLastError();
    return false;
}

bool Win32SerialPort::SetCommPort(std::int16_t number) {
    if (PortOpen()) {  // as the control: the number cannot change while the port is open
        lastError_ = ERROR_BUSY;
        return false;
    }
    port_ = number;
    return true;
}

bool Win32SerialPort::SetSettings(const std::string& text) {
    LineSettings parsed;
    if (!ParseLineSettings(text, parsed)) {
        lastError_ = ERROR_INVALID_PARAMETER;
        return false;
    }
    settings_ = parsed;
    return !PortOpen() || ApplyLineSettings();
}

bool Win32SerialPort::SetInputLen(std::int16_t length) {
    if (length < 0) {
        lastError_ = ERROR_INVALID_PARAMETER;
        return false;
    }
    inputLen_ = length;
    return true;
}

bool Win32SerialPort::SetPortOpen(bool open) {
    if (!open) {
        Close();
        return true;
    }
    return PortOpen() || Open();
}

bool Win32SerialPort::Open() {
    if (port_ < 1) {
        lastError_ = ERROR_FILE_NOT_FOUND;
        return false;
    }
    if (HeldPorts().count(port_)) {
        lastError_ = ERROR_ACCESS_DENIED;  // what Windows itself answers for a port in use
        return false;
    }
    const std::string device = "\\\\.\\COM" + std::to_string(port_);
    HANDLE handle = ::CreateFileA(device.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return Fail();
    handle_ = handle;
    if (!ApplyLineSettings() || !SetReadWait(0)) {
        const DWORD error = lastError_;
        Close();
        lastError_ = error;
        return false;
    }
    // A freshly opened port holds no old input, as on a port the driver has just opened.
    ::PurgeComm(handle, PURGE_RXCLEAR | PURGE_TXCLEAR);
    pending_.clear();
    HeldPorts().insert(port_);
    return true;
}

void Win32SerialPort::Close() {
    if (!handle_) return;
    ::CloseHandle(AsHandle(handle_));
    handle_ = nullptr;
    HeldPorts().erase(port_);
    pending_.clear();
}

bool Win32SerialPort::ApplyLineSettings() {
    DCB dcb;
    ZeroMemory(&dcb, sizeof dcb);
    dcb.DCBlength = sizeof dcb;
    if (!::GetCommState(AsHandle(handle_), &dcb)) return Fail();
    dcb.BaudRate = settings_.baud;
    dcb.ByteSize = settings_.dataBits;
    switch (settings_.parity) {
        case 'E':
            dcb.Parity = EVENPARITY;
            break;
        case 'O':
            dcb.Parity = ODDPARITY;
            break;
        case 'M':
            dcb.Parity = MARKPARITY;
            break;
        case 'S':
            dcb.Parity = SPACEPARITY;
            break;
        default:
            dcb.Parity = NOPARITY;
            break;
    }
    dcb.StopBits = settings_.stopBits == 20   ? TWOSTOPBITS
                   : settings_.stopBits == 15 ? ONE5STOPBITS
                                              : ONESTOPBIT;
    dcb.fBinary = TRUE;
    dcb.fParity = settings_.parity != 'N';
    // No handshake of any kind. DTR and RTS are raised while the port is open, as a freshly
    // opened port has them on other systems too; the panels do not look at them.
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    // Every byte travels as it is: NULs are kept, nothing is replaced, errors do not stop I/O.
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    dcb.fAbortOnError = FALSE;
    if (!::SetCommState(AsHandle(handle_), &dcb)) return Fail();
    return true;
}

// waitMs 0: a read returns at once with what has arrived. Otherwise a read of one byte waits
// for it up to waitMs (WaitForInput reads one byte only: a longer read would wait for the whole
// count on some systems, Wine among them).
bool Win32SerialPort::SetReadWait(std::uint32_t waitMs) {
    COMMTIMEOUTS timeouts;
    ZeroMemory(&timeouts, sizeof timeouts);
    if (waitMs > 0)
        timeouts.ReadTotalTimeoutConstant = waitMs;
    else
        timeouts.ReadIntervalTimeout = MAXDWORD;
    timeouts.WriteTotalTimeoutConstant = kWriteTimeoutMs;
    if (!::SetCommTimeouts(AsHandle(handle_), &timeouts)) return Fail();
    return true;
}

bool Win32SerialPort::ReadAvailable(std::string& into, std::size_t limit) {
    char buffer[512];
    while (limit > 0) {
        const DWORD want = static_cast<DWORD>(limit < sizeof buffer ? limit : sizeof buffer);
        DWORD got = 0;
        if (!::ReadFile(AsHandle(handle_), buffer, want, &got, nullptr)) return Fail();
        into.append(buffer, got);
        limit -= got;
        if (got < want) break;  // the line has nothing more just now
    }
    return true;
}

bool Win32SerialPort::Output(const std::string& bytes) {
    if (!PortOpen()) {
        lastError_ = ERROR_INVALID_HANDLE;
        return false;
    }
    DWORD written = 0;
    if (!::WriteFile(AsHandle(handle_), bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                     nullptr))
        return Fail();
    if (written != bytes.size()) {
        lastError_ = ERROR_TIMEOUT;
        return false;
    }
    return true;
}

bool Win32SerialPort::Input(std::string& received) {
    received.clear();
    if (!PortOpen()) {
        lastError_ = ERROR_INVALID_HANDLE;
        return false;
    }
    const std::size_t limit = inputLen_ > 0 ? static_cast<std::size_t>(inputLen_) : SIZE_MAX;
    received.swap(pending_);
    if (received.size() > limit) {
        pending_ = received.substr(limit);
        received.resize(limit);
        return true;
    }
    return ReadAvailable(received, limit - received.size());
}

bool Win32SerialPort::WaitForInput(int timeoutMs) {
    if (!PortOpen()) return false;
    if (!pending_.empty()) return true;
    if (timeoutMs <= 0) return ReadAvailable(pending_, 1) && !pending_.empty();
    if (!SetReadWait(static_cast<std::uint32_t>(timeoutMs))) return false;
    char byte = 0;
    DWORD got = 0;
    if (!::ReadFile(AsHandle(handle_), &byte, 1, &got, nullptr)) Fail();
    SetReadWait(0);
    if (got == 1) pending_.push_back(byte);
    return !pending_.empty();
}

std::int32_t Win32SerialPort::GetDefaultCommConfigA(const char* name, void* config,
                                                    std::uint32_t* size) {
    DWORD length = size ? *size : 0;
    const BOOL exists = ::GetDefaultCommConfigA(name, static_cast<LPCOMMCONFIG>(config), &length);
    if (size) *size = length;
    if (!exists) lastError_ = ::GetLastError();
    return exists;
}

}  // namespace tolmar
