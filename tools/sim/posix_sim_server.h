// The simulator emulator as a POSIX server: it listens where the link's Linux transport looks
// for the server window, serves any number of clients from its own thread, and handles their
// batches with the portable part (sim_core.h). Tests run it in-process:
//
//     SimServerPtr sim(SimStart(SimOptions{}, &error));   // listens as "UIPCMAIN"
//     SimPokeValue<std::uint16_t>(*sim, 0x07CC, 16384);    // what the program will read
//     SimSetFault(*sim, {SimFaultKind::NoAnswer, 0, 1});   // the next request goes unanswered
//     ... run the program's link against it ...
//     EXPECT_EQ(SimPeekValue<std::uint16_t>(*sim, 0x07CC), 16384);   // what it wrote
//     sim.reset();                                          // stops it
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tools/sim/sim_core.h"

namespace tolmar {

struct SimServer;

// Starts listening at LinkSocketPath(options.className) and serving from a thread of its own.
// Null on failure, with the reason (and the system's error text) in *error. Fails when another
// server already listens there; replaces a socket left behind by a server that has died.
SimServer* SimStart(const SimOptions& options, std::string* error = nullptr);
// Stops serving, closes every connection, removes the socket and frees the server. Null is fine.
void SimStop(SimServer* server);

struct SimStopper {
    void operator()(SimServer* server) const { SimStop(server); }
};
using SimServerPtr = std::unique_ptr<SimServer, SimStopper>;

// The portable state behind the server, for the procedures of sim_core.h.
SimCore& SimCoreOf(SimServer& server);
std::string SimSocketPath(SimServer& server);

void SimPoke(SimServer& server, std::int32_t offset, const void* bytes, std::int32_t size);
void SimPeek(SimServer& server, std::int32_t offset, void* bytes, std::int32_t size);
void SimSetFault(SimServer& server, const SimFault& fault);
std::vector<SimBatch> SimTakeBatches(SimServer& server);

template <typename T>
void SimPokeValue(SimServer& server, std::int32_t offset, T value) {
    std::uint8_t bytes[sizeof(T)];
    for (std::size_t i = 0; i < sizeof(T); ++i) {
        bytes[i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(value) >> (8 * i));
    }
    SimPoke(server, offset, bytes, static_cast<std::int32_t>(sizeof(T)));
}

template <typename T>
T SimPeekValue(SimServer& server, std::int32_t offset) {
    std::uint8_t bytes[sizeof(T)];
    SimPeek(server, offset, bytes, static_cast<std::int32_t>(sizeof(T)));
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) value |= std::uint64_t{bytes[i]} << (8 * i);
    return static_cast<T>(value);
}

// Connected clients right now.
int SimClientCount(SimServer& server);
// Blocks until exactly `count` clients are connected, or `timeoutMs` passes (then false).
bool SimWaitClients(SimServer& server, int count, int timeoutMs);
// Blocks until the server has taken and dealt with `count` datagrams since it started (garbage
// included), or `timeoutMs` passes (then false).
bool SimWaitRequests(SimServer& server, std::uint64_t count, int timeoutMs);
// Blocks until no answer held back by the delay fault is waiting to be sent, or `timeoutMs`
// passes (then false).
bool SimWaitAnswersSent(SimServer& server, int timeoutMs);
// True once the server has gone away (fault away); it then serves nobody until stopped.
bool SimGone(SimServer& server);

}  // namespace tolmar
