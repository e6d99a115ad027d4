#include "platform/linux/posix_process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace tolmar {

namespace {

// Runs in the short-lived middle process: starts the program and exits at once, so that the
// program is handed to the system's reaper. Exits with 0 or the errno of the failed start.
[[noreturn]] void SpawnAndExit(char* const argv[]) {
    posix_spawnattr_t attributes;
    int error = posix_spawnattr_init(&attributes);
    if (error == 0) {
        sigset_t none;
        sigset_t all;
        sigemptyset(&none);
        sigfillset(&all);
        // Its own process group (a Ctrl-C meant for us does not reach it), no blocked signals
        // and default handlers, whatever this process had.
        error = posix_spawnattr_setflags(
            &attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        if (error == 0) error = posix_spawnattr_setpgroup(&attributes, 0);
        if (error == 0) error = posix_spawnattr_setsigmask(&attributes, &none);
        if (error == 0) error = posix_spawnattr_setsigdefault(&attributes, &all);
        pid_t program = 0;
        if (error == 0)
            error = posix_spawnp(&program, argv[0], nullptr, &attributes, argv, environ);
    }
    _exit(error > 0 && error < 256 ? error : (error == 0 ? 0 : EIO));
}

}  // namespace

bool StartProgramDetached(const std::string& file) {
    if (file.empty()) {
        errno = ENOENT;
        return false;
    }
    char* argv[] = {const_cast<char*>(file.c_str()), nullptr};

    // Start it from a middle process that exits at once: the program is then nobody's child
    // here, so nothing has to wait for it and SIGCHLD's disposition stays as it is.
    const pid_t middle = fork();
    if (middle < 0) return false;  // errno from fork
    if (middle == 0) SpawnAndExit(argv);

    int status = 0;
    pid_t waited = 0;
    do {
        waited = waitpid(middle, &status, 0);
    } while (waited < 0 && errno == EINTR);
    if (waited < 0) {
        // SIGCHLD ignored by someone else: the middle process was reaped for us, and whether
        // the program started is unknown; assume it did, as a plain start would.
        return errno == ECHILD;
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
    errno = WIFEXITED(status) ? WEXITSTATUS(status) : EIO;
    return false;
}

}  // namespace tolmar
