/*
 * Points standard input, output and error at /dev/null, reporting a failure through the last-error
 * value and returning false.
 */
#include "Console.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "LastError.h"

namespace plat {

bool FreeConsole() {
    // Flushed first, so text still buffered is written to the old terminal and not later to the
    // null device.
    std::fflush(stdout);
    std::fflush(stderr);
    const int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (devNull < 0) {
        SetLastError(ErrorFromErrno(errno));
        return false;
    }
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (dup2(devNull, fd) < 0) {
            SetLastError(ErrorFromErrno(errno));
            close(devNull);
            return false;
        }
    }
    close(devNull);
    return true;
}

} // namespace plat
