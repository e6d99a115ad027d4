// Fake COM ports for tests: a bus of numbered ports with a scripted device behind each, and
// links (`FakeSerialPort`) that open them. Nothing waits: WaitForInput answers at once.
// As with a real port, opening starts with an empty input: bytes a device sent while no link
// had its port open are dropped at the open.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/serial_port.h"

namespace tolmar {

class FakeSerialPort;

struct FakeComDevice {
    bool refuseOpen = false;  // opening fails (gone, or held by another program)
    bool failOutput = false;  // writes fail
    bool failInput = false;   // reads fail
    std::string toProgram;    // bytes that have arrived and wait for Input
    std::string fromProgram;  // everything the program wrote, in order
    // Called after each write with the bytes written; a device answers by appending to
    // toProgram (or by any other change to itself).
    std::function<void(FakeComDevice&, const std::string&)> onWrite;
};

struct FakeComBus {
    std::map<int, FakeComDevice> devices;  // the ports that exist
    std::vector<std::string> log;          // "open 3", "refused 3", "close 3", "write 3 <n>"
    std::map<int, const FakeSerialPort*> holders;  // which link holds each open port

    FakeComDevice& operator[](int port) { return devices[port]; }
};

class FakeSerialPort : public SerialPort {
public:
    explicit FakeSerialPort(FakeComBus& bus) : bus_(bus) {}

    bool SetCommPort(std::int16_t number) override;
    std::int16_t CommPort() const override { return port_; }
    bool SetSettings(const std::string& settings) override;
    bool SetInputLen(std::int16_t length) override;
    bool PortOpen() const override { return open_; }
    bool SetPortOpen(bool open) override;
    bool Output(const std::string& bytes) override;
    bool Input(std::string& received) override;
    bool WaitForInput(int timeoutMs) override;
    std::int32_t GetDefaultCommConfigA(const char* name, void* config,
                                       std::uint32_t* size) override;
    int LastError() const override { return lastError_; }

    std::string settings;
    std::int16_t inputLen = -1;
    std::vector<std::string> existenceQueries;  // names given to GetDefaultCommConfigA
    // Every existence query so far came with a zeroed configuration buffer of the size given,
    // and that size was the one in existenceSizes.
    bool existenceBuffersZeroed = true;
    std::vector<std::uint32_t> existenceSizes;

    // Simulates an unplugged adapter: the device vanishes and the open link fails from now on.
    void Unplug();

private:
    FakeComDevice* Device();
    FakeComBus& bus_;
    std::int16_t port_ = 0;
    bool open_ = false;
    bool unplugged_ = false;
    int lastError_ = 0;
};

}  // namespace tolmar
