#include "simlink/simlink.h"

namespace tolmar {

namespace {
LinkState gLink;
LinkSystem* gSystem = nullptr;
}  // namespace

const std::array<const char*, 16> kResultTexts = {
    "Okay",
    "Attempt to Open when already Open",
    "Cannot link to FSUIPC or WideClient",
    "Failed to Register common message with Windows",
    "Failed to create Atom for mapping filename",
    "Failed to create a file mapping object",
    "Failed to open a view to the file map",
    "Incorrect version of FSUIPC, or not FSUIPC",
    "Sim is not version requested",
    "Call cannot execute, link not Open",
    "Call cannot execute: no requests accumulated",
    "IPC timed out all retries",
    "IPC sendmessage failed all retries",
    "IPC request contains bad data",
    "Maybe running on WideClient, but FS not running on Server, or wrong FSUIPC",
    "Read or Write request cannot be added, memory for Process is full",
};

const std::array<const char*, 9> kSimNames = {"Any",  "FS98",   "FS2K", "CFS2", "CFS1",
                                              "FLY",  "FS2002", "FS9",  "FSX"};

LinkState& Link() { return gLink; }
void SetLinkSystem(LinkSystem* system) { gSystem = system; }
LinkSystem& LinkSys() { return *gSystem; }

void ResetLink() {}
bool OpenLink(std::int32_t, std::int32_t& result) {
    result = 2;
    return false;
}
void CloseLink() {}
bool QueueRead(std::int32_t, std::int32_t, void*, std::int32_t& result) {
    result = 9;
    return false;
}
bool QueueWrite(std::int32_t, std::int32_t, const void*, std::int32_t& result) {
    result = 9;
    return false;
}
bool ExecuteBatch(std::int32_t& result) {
    result = 9;
    return false;
}

}  // namespace tolmar
