// One serial link to a panel, shaped after the serial-port control the program was designed
// around: a port number, a settings text, an input length, an open flag, output and input.
// Every operation reports failure by its result; nothing is thrown.
#pragma once

#include <cstdint>
#include <string>

namespace tolmar {

class SerialPort {
public:
    virtual ~SerialPort() = default;

    // CommPort: the COM number the next open uses; 0 (no port) until one is given, so that
    // nothing is opened before "Connect" has chosen a port. Refused while the port is open.
    virtual bool SetCommPort(std::int16_t number) = 0;
    virtual std::int16_t CommPort() const = 0;
    // Settings: only "9600,N,8,1" is ever given.
    virtual bool SetSettings(const std::string& settings) = 0;
    // InputLen 0: one Input takes everything waiting.
    virtual bool SetInputLen(std::int16_t length) = 0;

    // PortOpen: is the link open; opening fails when the port is gone or held by another link.
    virtual bool PortOpen() const = 0;
    virtual bool SetPortOpen(bool open) = 0;

    // Output: writes the bytes (each char one byte, NULs included) in one write.
    virtual bool Output(const std::string& bytes) = 0;
    // Input: takes everything that has arrived, possibly nothing, without waiting. Fails when the
    // port is not open or the device has gone (unplugged: EIO).
    virtual bool Input(std::string& received) = 0;

    // Blocks until input is waiting or timeoutMs has passed; true when input is waiting (or the
    // line has failed or hung up, which the next Input then reports).
    // A pass of the event loop takes no time here, so gathering waits on the line instead.
    virtual bool WaitForInput(int timeoutMs) = 0;

    // The existence test by device name ("COM3"), as GetDefaultCommConfigA: > 0 when it exists.
    virtual std::int32_t GetDefaultCommConfigA(const char* name, void* config,
                                               std::uint32_t* size) = 0;

    // The operating system's error of the last failed operation (errno, GetLastError).
    virtual int LastError() const = 0;
};

}  // namespace tolmar
