#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <csignal>

#include "platform/linux/posix_process.h"

extern char** environ;

namespace tolmar {

bool StartProgramDetached(const std::string& file) {
    // The child is never waited for; let the system reap it.
    std::signal(SIGCHLD, SIG_IGN);
    pid_t pid = 0;
    char* argv[] = {const_cast<char*>(file.c_str()), nullptr};
    return posix_spawnp(&pid, file.c_str(), nullptr, nullptr, argv, environ) == 0;
}

}  // namespace tolmar
