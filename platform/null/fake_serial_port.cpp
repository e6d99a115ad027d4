/*
 * Implements the fake link on a shared FakeComBus: each call looks up the link's device by port
 * number, so Unplug's erase of the device makes later Output, Input and WaitForInput fail. The
 * bus's holders map records which link has each port open. Opening is refused while another link
 * holds the port, and closing releases the hold only when this link is the holder. Every open,
 * refusal, close and write is logged on the bus. Input drains the device's waiting bytes in one
 * swap.
 */
#include "platform/null/fake_serial_port.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace tolmar {

// Null when the bus has no device at the current port number, as after Unplug.
FakeComDevice* FakeSerialPort::Device() {
    auto it = bus_.devices.find(port_);
    return it == bus_.devices.end() ? nullptr : &it->second;
}

bool FakeSerialPort::SetCommPort(std::int16_t number) {
    if (open_) {  // as the control, the number cannot change while the port is open
        lastError_ = EBUSY;
        return false;
    }
    port_ = number;
    return true;
}

bool FakeSerialPort::SetSettings(const std::string& text) {
    settings = text;
    return true;
}

bool FakeSerialPort::SetInputLen(std::int16_t length) {
    inputLen = length;
    return true;
}

bool FakeSerialPort::SetPortOpen(bool open) {
    const std::string n = std::to_string(port_);
    // Closing succeeds even when not open and clears unplugged_, so a later open fails only if no
    // device is back at the port.
    if (!open) {
        if (open_) {
            bus_.log.push_back("close " + n);
            // The hold is erased only if it is this link's, so a close never frees a port that
            // another link holds.
            if (bus_.holders[port_] == this) bus_.holders.erase(port_);
        }
        open_ = false;
        unplugged_ = false;
        return true;
    }
    // Reopening an open link succeeds without logging and keeps any waiting input.
    if (open_) return true;
    FakeComDevice* device = Device();
    auto held = bus_.holders.find(port_);
    if (!device || device->refuseOpen || (held != bus_.holders.end() && held->second != this)) {
        bus_.log.push_back("refused " + n);
        // ENOENT when the port has no device; EBUSY when the device refuses or another link holds
        // the port.
        lastError_ = device ? EBUSY : ENOENT;
        return false;
    }
    bus_.log.push_back("open " + n);
    // Drops bytes that arrived while no link had the port open.
    device->toProgram.clear();
    bus_.holders[port_] = this;
    open_ = true;
    return true;
}

bool FakeSerialPort::Output(const std::string& bytes) {
    FakeComDevice* device = Device();
    if (!open_ || unplugged_ || !device || device->failOutput) {
        lastError_ = EIO;
        return false;
    }
    bus_.log.push_back("write " + std::to_string(port_) + " " + std::to_string(bytes.size()));
    device->fromProgram += bytes;
    // Bytes are appended before the hook runs, so a reply it adds to toProgram is there for the
    // next Input.
    if (device->onWrite) device->onWrite(*device, bytes);
    return true;
}

bool FakeSerialPort::Input(std::string& received) {
    received.clear();
    FakeComDevice* device = Device();
    if (!open_ || unplugged_ || !device || device->failInput) {
        lastError_ = EIO;
        return false;
    }
    // received was cleared above, so the swap leaves the device's toProgram empty.
    received.swap(device->toProgram);
    return true;
}

bool FakeSerialPort::WaitForInput(int) {
    FakeComDevice* device = Device();
    return open_ && !unplugged_ && device && !device->toProgram.empty();
}

std::int32_t FakeSerialPort::GetDefaultCommConfigA(const char* name, void* config,
                                                   std::uint32_t* size) {
    existenceQueries.emplace_back(name);
    existenceSizes.push_back(size ? *size : 0);
    const unsigned char* bytes = static_cast<const unsigned char*>(config);
    // One nonzero byte in any query clears the flag for good; a null size or buffer skips the
    // check.
    for (std::uint32_t i = 0; size && bytes && i < *size; ++i) {
        if (bytes[i] != 0) existenceBuffersZeroed = false;
    }
    // For "COM3", atoi reads 3, and the answer is 1 only if the bus has device 3; the query is
    // recorded even for other names.
    if (std::strncmp(name, "COM", 3) != 0) return 0;
    return bus_.devices.count(std::atoi(name + 3)) ? 1 : 0;
}

void FakeSerialPort::Unplug() {
    unplugged_ = true;
    bus_.devices.erase(port_);
}

}  // namespace tolmar
