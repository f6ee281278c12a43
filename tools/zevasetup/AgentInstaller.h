// Installs the agent into a machine and removes it again: the machine's base
// settings, the product's registry tree with freshly generated sealed keys, the
// program with its libraries in the install folder, and its registration.
#pragma once

#include <ostream>
#include <string>

#include "SetupOptions.h"

// Where the product is installed on drive C:.
inline constexpr char16_t ZEVA_SETUP_INSTALL_DIR[] = u"C:\\Program Files\\VRO\\ZEZODIVIZ\\Client";

class AgentInstaller {
public:
    AgentInstaller(std::ostream& out, std::ostream& err) : m_out(out), m_err(err) {}

    // 0 on success, 1 with a message on failure.
    int Install(const SetupOptions& options);
    int Uninstall();
    // Rewrites the version resource of the installed agent and provider when asked
    // (--agent-version, --provider-version), to make a machine of an older release.
    // Called once both are installed.
    bool SetInstalledVersions(const SetupOptions& options);

private:
    bool AgentIsRunning();
    bool PrepareMachine(const SetupOptions& options);
    bool WriteKeys();
    bool WriteConfiguration(const SetupOptions& options);
    bool CopyProgram(const SetupOptions& options, std::string& installedAgent);
    // The fingerprint runtime from the agent's library folder into the system
    // folder under its Windows name, and the registry marker of its installation.
    bool InstallFingerprintRuntime(const std::string& installedAgent);
    // Runs the installed agent with one switch; false when it could not run or failed.
    bool RunAgent(const std::string& agent, const std::string& option);
    bool Fail(const std::string& message);

    std::ostream& m_out;
    std::ostream& m_err;
};
