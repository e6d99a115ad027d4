// TODO(lead): delete once PosixSerialPort is bound in main.cpp. A serial link on which no COM
// port exists, so "Connect" finds no panel and nothing is ever opened.
#pragma once

#include <cerrno>

#include "platform/serial_port.h"

namespace tolmar {

class TemporaryClosedPort : public SerialPort {
public:
    bool SetCommPort(std::int16_t number) override {
        port_ = number;
        return true;
    }
    std::int16_t CommPort() const override { return port_; }
    bool SetSettings(const std::string&) override { return true; }
    bool SetInputLen(std::int16_t) override { return true; }
    bool PortOpen() const override { return false; }
    bool SetPortOpen(bool open) override { return !open; }
    bool Output(const std::string&) override { return false; }
    bool Input(std::string& received) override {
        received.clear();
        return false;
    }
    bool WaitForInput(int) override { return false; }
    std::int32_t GetDefaultCommConfigA(const char*, void*, std::uint32_t*) override { return 0; }
    int LastError() const override { return ENOENT; }

private:
    std::int16_t port_ = 1;
};

}  // namespace tolmar
