// Starting another program on POSIX systems (the window's StartProgram).
#pragma once

#include <string>

namespace tolmar {

// Starts the program named by `file` (a bare name is looked up in PATH), detached from this
// process: in its own process group, never waited for, and never left behind as a zombie. There
// is no portable way to ask for a minimized window here, so none is asked for. Returns at once
// with true when the program was started; false when it could not be (errno tells why).
bool StartProgramDetached(const std::string& file);

}  // namespace tolmar
