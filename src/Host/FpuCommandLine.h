// `zevahost fpu`: a person at the PC plugging fingerprint units in and out.
//   fpu attach NAME        plug a unit in (a USB device arrives)
//   fpu detach NAME        pull it out (the USB device is removed)
//   fpu fail NAME [--rc N] [--core N] [--detail1 N] [--detail2 N]
//                          what the unit's captures answer from now on
//                          (all 0, the default of each option: a good capture)
//   fpu list
// Exit codes: 0 done, 1 refused or failed (a name taken, a unit not attached,
// no machine), 2 bad usage (a name that is not 1 to 63 printable ASCII
// characters, a number that is not a 32-bit integer, an argument that is not
// UTF-8).
#pragma once

#include <string>

namespace CLI {
class App;
}

namespace zevahost {

class FpuCommandLine {
public:
    // Adds the `fpu` subcommand and its own subcommands to the application.
    explicit FpuCommandLine(CLI::App& app);

    // After parsing: whether `fpu` was given, and carrying it out.
    bool Chosen() const;
    int Run() const;

private:
    int Change(bool attach) const;
    int Fail() const;
    int List() const;

    CLI::App* m_fpu = nullptr;
    CLI::App* m_attach = nullptr;
    CLI::App* m_detach = nullptr;
    CLI::App* m_fail = nullptr;
    CLI::App* m_list = nullptr;
    std::string m_name;
    std::string m_rc = "0";
    std::string m_core = "0";
    std::string m_detail1 = "0";
    std::string m_detail2 = "0";
};

} // namespace zevahost
