// Bringing the machine up and down from the command line. Boot starts the
// daemon in the background (double fork, new session, output to
// run/zevahost.log), waits until it listens, then asks it to boot: pending
// file operations, then the automatic services. Shutdown asks the daemon to
// stop and returns once its process is gone.
#pragma once

namespace zevahost {

class HostBootstrap {
public:
    // Exit codes: 0 up (also when a service failed: the machine runs), 1 when
    // the daemon could not start or already runs.
    static int Boot();
    // 0 when the machine is down afterwards (or was not running), 1 otherwise.
    static int Shutdown();
    // Shuts the machine down when it runs, then boots it: 0 when it is up again.
    static int Reboot();

private:
    static int RunDaemon(int readyFd);
};

} // namespace zevahost
