// A restart of the machine that a program asked for (ExitWindowsEx with
// EWX_REBOOT): the daemon starts "zevahost reboot" in a session of its own,
// which shuts the machine down (services in order, then the daemon), and boots
// it again (pending file operations, then the automatic services).
#pragma once

namespace zevahost {

class MachineReboot {
public:
    // Starts the restart in the background; false when the process could not start.
    static bool Start();
};

} // namespace zevahost
