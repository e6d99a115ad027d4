// Starting another program on POSIX systems (the window's StartProgram).
#pragma once

#include <string>

namespace tolmar {

// Starts the program named by `file` (a bare name is looked up as the platform looks up
// programs), detached, with its window minimized where the platform has windows, and returns
// at once without waiting for it. False when it could not be started.
bool StartProgramDetached(const std::string& file);

}  // namespace tolmar
