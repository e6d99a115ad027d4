// The serial links on Linux: COM n is a terminal device, raw at 9600,N,8,1 without flow control.
//
// Which device is COM n: when the ports folder ${XDG_CONFIG_HOME:-$HOME/.config}/tolmar/ports
// exists, COM n is whatever its entry com<n> links to (like Wine's dosdevices), and only those
// entries are COM ports; without the folder, COM n is /dev/ttyS<n-1>. A port exists when its
// device exists and is a character device. An open port is locked (flock), so a port held by one
// link cannot be opened by the other, root or not.
#pragma once

#include <string>

#include "platform/serial_port.h"

namespace tolmar {

// The ports folder, whether or not it exists.
std::string ComPortsFolder();
// The device path of COM n ("" for n < 1).
std::string ComDevicePath(int number);

class PosixSerialPort : public SerialPort {
public:
    PosixSerialPort() = default;
    ~PosixSerialPort() override;
    PosixSerialPort(const PosixSerialPort&) = delete;
    PosixSerialPort& operator=(const PosixSerialPort&) = delete;

    bool SetCommPort(std::int16_t number) override;
    std::int16_t CommPort() const override { return port_; }
    bool SetSettings(const std::string& settings) override;
    bool SetInputLen(std::int16_t length) override;
    bool PortOpen() const override { return fd_ >= 0; }
    bool SetPortOpen(bool open) override;
    bool Output(const std::string& bytes) override;
    bool Input(std::string& received) override;
    bool WaitForInput(int timeoutMs) override;
    std::int32_t GetDefaultCommConfigA(const char* name, void* config,
                                       std::uint32_t* size) override;
    int LastError() const override { return lastError_; }

private:
    bool Fail(int error);
    bool ApplySettings();

    int fd_ = -1;
    std::int16_t port_ = 0;  // no port until one is given
    std::string settings_ = "9600,N,8,1";
    std::int16_t inputLen_ = 0;
    int lastError_ = 0;
};

}  // namespace tolmar
