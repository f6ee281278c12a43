// Starts the process of a service (or a failure command) from a command line
// of the machine: the program path is mapped to its file, a path ending in
// ".exe" that does not exist is tried without it, and the process gets its own
// session, the system folder as working folder, /dev/null as input and
// run/services/<log name>.log as output. The environment is the daemon's with
// ZEVA_ROOT set to the machine root and, for a service, ZEVA_SERVICE_NAME.
#pragma once

#include <sys/types.h>

#include <string>

#include "Platform/Types.h"

namespace zevahost {

class ServiceProcessLauncher {
public:
    // serviceName empty: a plain program (no ZEVA_SERVICE_NAME). Returns
    // ERROR_SUCCESS with the pid, or the platform error of the failure
    // (ERROR_FILE_NOT_FOUND when the program does not exist).
    static DWORD Launch(const std::u16string& commandLine, const std::u16string& serviceName,
                        const std::string& logName, pid_t& pid);
};

} // namespace zevahost
