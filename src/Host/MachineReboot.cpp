/*
 * Restarts the machine by spawning this same program with the argument "reboot" as a process in a
 * new session. The path comes from /proc/self/exe, so the child runs the same binary the daemon
 * was started from. Start returns once the spawn succeeds and does not wait for the child.
 */
#include "MachineReboot.h"

#include <spawn.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>

#include "HostLog.h"

extern char** environ;

namespace zevahost {

bool MachineReboot::Start() {
    char self[PATH_MAX];
    // readlink does not add a terminating zero, so one byte is left free for the '\0' written
    // below; 0 or -1 means the path could not be read.
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) {
        HostLog("reboot: cannot find the daemon's own program");
        return false;
    }
    self[n] = '\0';
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Its own session: the restart outlives the daemon it shuts down.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    std::string program(self);
    std::string command("reboot");
    char* argv[] = {program.data(), command.data(), nullptr};
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, self, nullptr, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    if (rc != 0) {
        HostLog("reboot: cannot start \"{} reboot\": {}", program, std::strerror(rc));
        return false;
    }
    HostLog("reboot: restarting the machine (process {})", pid);
    return true;
}

} // namespace zevahost
