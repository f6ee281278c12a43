// zevahost's command line run as a program over command lines it must refuse
// cleanly; none of them needs a running machine.
#include <gtest/gtest.h>

#include "CommandLineCases.h"

namespace {

using zevatest::CommandLineCase;
using zevatest::HugeArgument;
using zevatest::LongName;
using zevatest::NotUtf8;

// Expected statuses in the table: 2 for every refused argument, 1 for the two over-long service
// names, 3 for status where no machine runs, and 0 for both help cases and for the huge event
// source, whose expected message is empty. The help case checks that the printed list of exit
// statuses explains 3 with the same words the status case expects.
TEST(ZevahostCommandLineTest, BadCommandLinesEndWithStatusAndMessage) {
    // root stays in scope until the test returns, so every run in the loop below happens while it
    // exists.
    zevatest::MachineRoot root;
    // Argument positions in the UTF-8 messages count from 1 with the command itself first: in
    // service create NAME the name is argument 3, and after --binpath x --display the display name
    // is argument 7. Number limits are tested at the edge: 4294967296 is one more than the largest
    // 32-bit unsigned value, 99999999999 is above it too, and 99999999999999999999 is larger than
    // any 64-bit value. When an unknown option comes before an unknown command, the expected
    // message names frobnicate and not --bogus=1.
    const std::vector<CommandLineCase> cases = {
        {"no argument", {}, 2, "zevahost: a command is required (commands: boot, shutdown, reboot, status,"},
        {"unknown command", {"frobnicate"}, 2, "zevahost: unknown command 'frobnicate'"},
        {"unknown command after an option",
         {"service", "--bogus=1", "frobnicate"},
         2,
         "zevahost service: unknown command 'frobnicate' (commands: create, delete, start, stop, query)"},
        {"unknown service command",
         {"service", "frobnicate"},
         2,
         "zevahost service: unknown command 'frobnicate'"},
        {"no service command", {"service"}, 2, "zevahost service: a command is required"},
        {"unknown option", {"status", "--bogus"}, 2, "--bogus"},
        {"missing value of --binpath", {"service", "create", "svc", "--binpath"}, 2, "--binpath"},
        {"missing --binpath", {"service", "create", "svc"}, 2, "--binpath is required"},
        {"missing session id", {"session", "logoff"}, 2, "id is required"},
        {"non-UTF-8 service name",
         {"service", "create", NotUtf8("svc"), "--binpath", "x"},
         2,
         "argument 3 is not valid UTF-8: \"svc\\xFF\\xFEsvc\""},
        {"non-UTF-8 command line",
         {"service", "create", "svc", "--binpath", NotUtf8("C:\\")},
         2,
         "argument 5 is not valid UTF-8"},
        {"non-UTF-8 display name",
         {"service", "create", "svc", "--binpath", "x", "--display", NotUtf8()},
         2,
         "argument 7 is not valid UTF-8"},
        {"non-UTF-8 dependency",
         {"service", "create", "svc", "--binpath", "x", "--depend", NotUtf8()},
         2,
         "argument 7 is not valid UTF-8"},
        {"non-UTF-8 user", {"session", "logon", NotUtf8()}, 2, "argument 3 is not valid UTF-8"},
        {"non-UTF-8 domain",
         {"session", "logon", "alice", "--domain", NotUtf8()},
         2,
         "argument 5 is not valid UTF-8"},
        {"non-UTF-8 event source", {"eventlog", "--source", NotUtf8()}, 2, "argument 3 is not valid UTF-8"},
        {"non-UTF-8 device name",
         {"device", "arrive", "usb", "--name", NotUtf8()},
         2,
         "argument 5 is not valid UTF-8"},
        {"non-UTF-8 command", {NotUtf8()}, 2, "argument 1 is not valid UTF-8"},
        {"negative reset period",
         {"service", "create", "svc", "--binpath", "x", "--reset-period", "-5"},
         2,
         "--reset-period"},
        {"restart delay not a number",
         {"service", "create", "svc", "--binpath", "x", "--restart-ms", "soon"},
         2,
         "--restart-ms"},
        {"stop time-out over 32 bits", {"service", "stop", "svc", "--timeout", "4294967296"}, 2, "--timeout"},
        {"session id not a number", {"session", "logoff", "abc"}, 2, "a session id is a number"},
        {"session id over 32 bits", {"session", "lock", "99999999999"}, 2, "a session id is a number"},
        {"clock offset as a fraction", {"clock", "--offset", "1.5"}, 2, "--offset"},
        {"clock offset beyond any clock", {"clock", "--offset", "99999999999999999999"}, 2, "--offset"},
        {"unreadable --since", {"eventlog", "--since", "yesterday"}, 2, "--since takes seconds"},
        {"unknown device class", {"device", "arrive", "firewire"}, 2, "unknown device class \"firewire\""},
        {"service name of 300 characters",
         {"service", "query", LongName()},
         1,
         "zevahost: service query nnn"},
        {"huge service name",
         {"service", "create", HugeArgument(), "--binpath", "x"},
         1,
         "zevahost: service create hhh"},
        {"huge event source", {"eventlog", "--source", HugeArgument()}, 0, ""},
        {"status of a machine that is not running", {"status"}, 3, "not running"},
        {"help", {"--help"}, 0, "3  status: the machine is not running"},
        {"help of a command", {"service", "create", "--help"}, 0, "Exit status:"},
    };
    // The cases share the one root declared above, so the status case can expect 3 only because no
    // earlier case starts a machine on it.
    for (const CommandLineCase& c : cases)
        zevatest::RunCase("zevahost", c);
}

} // namespace
