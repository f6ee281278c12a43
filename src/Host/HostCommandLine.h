// The command-line face of the machine: `zevahost boot|shutdown|status`,
// `service`, `eventlog`, `session`, `device`, `clock`, `media`, `fpu`, `account`,
// `domain` and `computer`. Exit codes: 0 done,
// 1 refused or failed (with a message on standard error), 2 bad usage,
// 3 `status` of a machine that is not running.
#pragma once

namespace zevahost {

class HostCommandLine {
public:
    static int Run(int argc, char** argv);
};

} // namespace zevahost
