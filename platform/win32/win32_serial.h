// A panel's serial link on Windows: "\\.\COMn" through the communications API. Reads return at
// once with what has arrived; WaitForInput blocks on the line for a bounded time.
#pragma once

#include <cstdint>
#include <string>

#include "platform/serial_port.h"

namespace tolmar {

// The line settings of a Settings text such as "9600,N,8,1".
struct LineSettings {
    std::uint32_t baud = 9600;
    char parity = 'N';           // N, E, O, M or S
    std::uint8_t dataBits = 8;   // 4 to 8
    std::uint8_t stopBits = 10;  // stop bits times ten: 10, 15 or 20
};

// Parses "baud,parity,data,stop" (for example "9600,N,8,1" or "19200,e,7,1.5"). False for any
// other form; `out` is then unchanged.
bool ParseLineSettings(const std::string& text, LineSettings& out);

class Win32SerialPort : public SerialPort {
public:
    Win32SerialPort() = default;
    ~Win32SerialPort() override;
    Win32SerialPort(const Win32SerialPort&) = delete;
    Win32SerialPort& operator=(const Win32SerialPort&) = delete;

    bool SetCommPort(std::int16_t number) override;
    std::int16_t CommPort() const override { return port_; }
    bool SetSettings(const std::string& settings) override;
    bool SetInputLen(std::int16_t length) override;
    bool PortOpen() const override { return handle_ != nullptr; }
    bool SetPortOpen(bool open) override;
    bool Output(const std::string& bytes) override;
    bool Input(std::string& received) override;
    bool WaitForInput(int timeoutMs) override;
    std::int32_t GetDefaultCommConfigA(const char* name, void* config,
                                       std::uint32_t* size) override;
    int LastError() const override { return static_cast<int>(lastError_); }

private:
    bool Open();
    void Close();
    bool ApplyLineSettings();
    bool SetReadWait(std::uint32_t waitMs);
    bool ReadAvailable(std::string& into, std::size_t limit);
    bool Fail();  // keeps GetLastError and reports failure

    void* handle_ = nullptr;  // the open device; null while closed
    std::int16_t port_ = 0;
    LineSettings settings_;
    std::int16_t inputLen_ = 0;
    std::string pending_;  // bytes that WaitForInput took off the line, handed out by Input
    std::uint32_t lastError_ = 0;
};

}  // namespace tolmar
