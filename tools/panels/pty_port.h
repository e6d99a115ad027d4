// A virtual COM port: a pseudo-terminal whose device is linked into the ports folder as
// com<n>, so that TOLMAR opens it as COM n. A panel (or nothing, for a silent port) sits on its
// master side.
#pragma once

#include <string>
#include <vector>

#include "tools/panels/virtual_panel.h"

namespace tolmar {
namespace vpanel {

struct PtyPort {
    int number = 0;         // the COM number
    bool hasPanel = false;  // false: a silent port that takes everything and answers nothing
    VirtualPanel panel;
    int master = -1;
    // The tool holds the device side open too, so that the master never reads as hung up while
    // no program has the port open (a hung-up master would wake poll() without end).
    int deviceHold = -1;
    std::string devicePath;  // /dev/pts/N
    std::string linkPath;    // <ports folder>/com<n>
    int lastError = 0;       // errno of the last failed step
};

// Creates the folder and its parents as needed; true when it had to create the folder itself.
bool MakePortsFolder(const std::string& folder, bool& created, std::string& error);

// Opens a pseudo-terminal in raw mode and links it as <folder>/com<number> (a link left there
// earlier is replaced; anything else there is an error).
bool OpenPtyPort(PtyPort& port, const std::string& folder, int number, bool hasPanel,
                 PanelKind kind, std::string& error);

// Takes what the program has written (without waiting), lets the panel answer it and writes the
// answer. False when the pseudo-terminal failed (lastError says why).
bool PumpPtyPort(PtyPort& port, std::vector<PanelEvent>& events);

// Writes bytes to the program as the panel's line would; false when it could not.
bool SendToProgram(PtyPort& port, const std::string& bytes);

// Pulls the plug: closes the pseudo-terminal, so that the program's port fails from now on, and
// removes the link, so that the port no longer exists.
void UnplugPtyPort(PtyPort& port);

// Same as unplugging; the link is removed only if it still points at this port's device.
void ClosePtyPort(PtyPort& port);

}  // namespace vpanel
}  // namespace tolmar
