/*
 * Installs and removes the agent on a machine whose Windows paths are turned into host paths by
 * plat::fs::MapPath. Install first checks that the agent service is not running. It then prepares
 * the machine's folders and Windows version, keeps or generates the sealed keys, writes the
 * product configuration, and copies the program and its libraries. It optionally adds the
 * fingerprint runtime, and last runs the installed agent with -Service. The first failing step
 * ends it with exit code 1, and writes made by earlier steps stay in place. Uninstall runs the
 * agent's own unregistration, clears whatever registration is left, then deletes the registry
 * values and the install folder.
 */
#include "AgentInstaller.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "Common/ZevaUtil.h"
#include "Platform/Fs.h"
#include "Platform/LastError.h"
#include "Platform/Registry.h"
#include "Platform/Resources.h"
#include "Platform/Services.h"
#include "Platform/Text.h"
#include "Service/ZevaAgentRegistration.h"
#include "Service/ZevaComManager.h"
#include "Service/ZevaWinlogon.h"
#include "Store/ZevaDataStore.h"

// Passed to posix_spawn so that the agent inherits this process's environment.
extern char** environ;

namespace {

namespace stdfs = std::filesystem;
using plat::reg::Hive;

// Key whose CurrentVersion value PrepareMachine sets to the Windows version given in the options.
constexpr char16_t kVersionKey[] = u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
constexpr char16_t kAgentFileName[] = u"zevaClientAgent.exe";
constexpr char16_t kProviderPath[] = u"C:\\Windows\\System32\\ZevaProvider.dll";
// Entry of the version resource that SetInstalledVersions rewrites in both the agent and the
// provider.
constexpr char16_t kFileVersionValue[] = u"\\StringFileInfo\\041104b0\\FileVersion";
// The fingerprint runtime: the build's library and its Windows name in the system folder.
constexpr char kFpuRuntimeLibrary[] = "libFpuRT11.so";
constexpr char16_t kFpuRuntimeName[] = u"FpuRT11.dll";
// Key that receives the FngKeyData marker once the runtime has been copied.
constexpr char16_t kFpuRuntimeKey[] = u"SOFTWARE\\VRO\\Tactora\\Fpu Runtime";

// Uses the install folder recorded under InstallDirPath by an earlier install. It falls back to
// the built-in folder when the key or value is missing or the value is empty, so Uninstall still
// has a folder to remove after a partial install.
std::u16string InstallDir() {
    plat::reg::Key key;
    std::u16string path;
    if (key.Open(Hive::LocalMachine, REG_ZE_CLIENT_KEY) == ERROR_SUCCESS &&
        key.QueryString(u"InstallDirPath", path) == ERROR_SUCCESS && !path.empty())
        return path;
    return ZEVA_SETUP_INSTALL_DIR;
}

// Host file-system path for a Windows path; every file operation on the machine's drive goes
// through it.
stdfs::path HostPath(const std::u16string& machinePath) {
    return stdfs::path(plat::fs::MapPath(machinePath));
}

// Writes the value only when it cannot be read, so a reinstall keeps any value already present and
// returns success without writing.
LONG SetDwordIfMissing(plat::reg::Key& key, const char16_t* name, DWORD value) {
    DWORD existing = 0;
    if (key.QueryDword(name, existing) == ERROR_SUCCESS)
        return ERROR_SUCCESS;
    return key.SetDword(name, value);
}

// Copies a file through a temporary name so that a running copy of the target
// is replaced, not overwritten.
bool CopyReplacing(const stdfs::path& from, const stdfs::path& to, std::error_code& ec) {
    // The temporary name is the full target name plus .new, for example zevaClientAgent.exe.new.
    // It stays in the target's folder, so the rename never crosses folders.
    stdfs::path temp = to;
    temp += ".new";
    stdfs::copy_file(from, temp, stdfs::copy_options::overwrite_existing, ec);
    // The copy keeps the program's permissions for its owner alone.
    if (!ec)
        stdfs::permissions(temp, stdfs::status(from, ec).permissions() & stdfs::perms::owner_all, ec);
    // The rename runs only when the copy and the permission change both succeeded; otherwise the
    // target is left as it was.
    if (!ec)
        stdfs::rename(temp, to, ec);
    return !ec;
}

} // namespace

// Prefixes each message with the tool's name and returns false, so callers can write return
// Fail(...).
bool AgentInstaller::Fail(const std::string& message) {
    m_err << "zevasetup: " << message << "\n";
    return false;
}

// True only when the service opens, its status can be read, and it is not stopped. A missing
// service or a failed query counts as not running, so install and uninstall go ahead.
bool AgentInstaller::AgentIsRunning() {
    plat::svc::ScHandle scm = plat::svc::OpenSCManager();
    plat::svc::ScHandle service = plat::svc::OpenService(scm, ZEVA_AGENT_SERVICE_NAME);
    plat::svc::SERVICE_STATUS status;
    return service && plat::svc::QueryServiceStatus(service, status) &&
           status.dwCurrentState != plat::svc::SERVICE_STOPPED;
}

// The steps depend on each other in this order: the keys and configuration go into keys the
// machine preparation made, and the fingerprint runtime and registration need the copied program.
// A failing step skips all later ones.
int AgentInstaller::Install(const SetupOptions& options) {
    if (AgentIsRunning()) {
        Fail("the agent service is running; shut the machine down first (zevahost shutdown)");
        return 1;
    }
    // Filled by CopyProgram with the host path of the copied agent; the fingerprint runtime and
    // the service registration both work from it.
    std::string installedAgent;
    if (!PrepareMachine(options) || !WriteKeys() || !WriteConfiguration(options) ||
        !CopyProgram(options, installedAgent))
        return 1;
    if (options.fingerprintRuntime && !InstallFingerprintRuntime(installedAgent))
        return 1;
    m_out << "Registering the agent service: " << installedAgent << " -Service\n";
    // A nonzero exit of the agent fails the install even though every file and key is already in
    // place.
    if (!RunAgent(installedAgent, "-Service"))
        return 1;
    return 0;
}

bool AgentInstaller::PrepareMachine(const SetupOptions& options) {
    // Each system folder is made under its mapped host path; the first one that cannot be made
    // stops the install.
    for (const char16_t* folder : {u"C:\\Windows\\System32", u"C:\\Program Files", u"C:\\ProgramData"}) {
        if (!plat::fs::CreateDirectories(folder))
            return Fail("cannot create " + plat::fs::MapPath(std::u16string(folder)));
    }
    std::error_code ec;
    // options.root is used as a host path directly, not through MapPath.
    stdfs::create_directories(stdfs::path(options.root) / "run", ec);
    if (ec)
        return Fail("cannot create the run folder: " + ec.message());

    plat::reg::Key version;
    plat::reg::Key winlogon;
    // The Winlogon key is only created here, not filled. A failure of any of the three calls gives
    // the same message.
    if (version.Create(Hive::LocalMachine, kVersionKey) != ERROR_SUCCESS ||
        version.SetString(u"CurrentVersion", options.windowsVersion) != ERROR_SUCCESS ||
        winlogon.Create(Hive::LocalMachine, REG_ZE_WINLOGON_KEY) != ERROR_SUCCESS)
        return Fail("cannot write the machine's Windows version");
    m_out << "Machine " << options.root << " plays Windows " << plat::text::ToUtf8(options.windowsVersion)
          << "\n";
    return true;
}

bool AgentInstaller::WriteKeys() {
    CZevaComManager keyHolder;
    BYTE clientKey[32];
    BYTE comKey[32];
    // Both keys must open. If either is missing or fails, both are regenerated below, so the pair
    // is always written together.
    const bool kept =
        keyHolder.OpenSealedKey(u"ClientKey", clientKey) == CZevaComManager::SealedKeyResult::Ok &&
        keyHolder.OpenSealedKey(u"ComKey", comKey) == CZevaComManager::SealedKeyResult::Ok;
    if (kept) {
        // A reinstallation keeps the keys, or the sealed files could no longer be opened.
        m_out << "Keeping the installed ClientKey and ComKey\n";
        OPENSSL_cleanse(clientKey, sizeof clientKey);
        OPENSSL_cleanse(comKey, sizeof comKey);
        return true;
    }
    // RAND_bytes returns 1 on success; any other result means it could not supply the bytes.
    if (RAND_bytes(clientKey, sizeof clientKey) != 1 || RAND_bytes(comKey, sizeof comKey) != 1)
        return Fail("the random number generator failed");

    std::vector<BYTE> sealedClient;
    std::vector<BYTE> sealedCom;
    // Both keys are sealed under the built-in key before anything is written, so a sealing failure
    // leaves the registry unchanged.
    bool sealed =
        g_ZevaUtil.CZESealData(keyHolder.GetBuiltinKey(), clientKey, 32, sealedClient) == ZEVA_SEAL_OK &&
        g_ZevaUtil.CZESealData(keyHolder.GetBuiltinKey(), comKey, 32, sealedCom) == ZEVA_SEAL_OK;
    // The plain keys are wiped before the result is checked, so neither return path leaves them on
    // the stack.
    OPENSSL_cleanse(clientKey, sizeof clientKey);
    OPENSSL_cleanse(comKey, sizeof comKey);
    if (!sealed)
        return Fail("cannot seal the keys");
    plat::reg::Key common;
    if (common.Create(Hive::LocalMachine, REG_ZE_COMMON_KEY) != ERROR_SUCCESS ||
        common.SetBinary(u"ClientKey", sealedClient) != ERROR_SUCCESS ||
        common.SetBinary(u"ComKey", sealedCom) != ERROR_SUCCESS)
        return Fail("cannot write the keys to the registry");
    m_out << "Generated and sealed a new ClientKey and ComKey\n";
    return true;
}

bool AgentInstaller::WriteConfiguration(const SetupOptions& options) {
    plat::reg::Key common, client, config, appCommon, products;
    // Install and Version are overwritten on every install. The media waits and lockout counters
    // go through SetDwordIfMissing, so a reinstall keeps their current values. InstallDirPath
    // always records the built-in folder, and InstallDir reads it back at uninstall.
    if (common.Create(Hive::LocalMachine, REG_ZE_COMMON_KEY) != ERROR_SUCCESS ||
        common.SetDword(u"Install", options.installMode) != ERROR_SUCCESS ||
        common.SetString(u"Version", options.productVersion) != ERROR_SUCCESS ||
        client.Create(Hive::LocalMachine, REG_ZE_CLIENT_KEY) != ERROR_SUCCESS ||
        client.SetString(u"InstallDirPath", ZEVA_SETUP_INSTALL_DIR) != ERROR_SUCCESS ||
        config.Create(Hive::LocalMachine, REG_ZE_CONFIG_KEY) != ERROR_SUCCESS ||
        SetDwordIfMissing(config, u"UsbWait", ZEVA_DEFAULT_MEDIA_WAIT) != ERROR_SUCCESS ||
        SetDwordIfMissing(config, u"IcWait", ZEVA_DEFAULT_MEDIA_WAIT) != ERROR_SUCCESS ||
        // The logon tile's failure counters start at zero (an unreadable one locks out).
        SetDwordIfMissing(config, u"LockOutCount", 0) != ERROR_SUCCESS ||
        SetDwordIfMissing(config, u"RemoteLockOutCount", 0) != ERROR_SUCCESS ||
        appCommon.Create(Hive::LocalMachine, REG_ZE_APCOMMON_KEY) != ERROR_SUCCESS ||
        products.Create(Hive::LocalMachine, REG_ZE_PRODUCTS_KEY) != ERROR_SUCCESS)
        return Fail("cannot write the product's configuration");

    // No network user until one is registered; an existing one is kept.
    std::u16string networkUser;
    // An empty name is written only when the value cannot be read.
    if (config.QueryString(u"NetworkUser", networkUser) != ERROR_SUCCESS &&
        config.SetString(u"NetworkUser", u"") != ERROR_SUCCESS)
        return Fail("cannot write the network user");

    // Each product gets its own subkey under the products key. The first failing write stops the
    // loop, and products written before it stay registered. ResponseTimeout is written only when
    // the options supply one.
    for (const ProductOption& product : options.products) {
        plat::reg::Key key;
        std::u16string subKey = std::u16string(REG_ZE_PRODUCTS_KEY) + u"\\" + product.productId;
        LONG lRet = key.Create(Hive::LocalMachine, subKey);
        if (lRet == ERROR_SUCCESS)
            lRet = key.SetString(u"DisplayName", product.displayName);
        if (lRet == ERROR_SUCCESS)
            lRet = key.SetString(u"ServiceName", product.serviceName);
        if (lRet == ERROR_SUCCESS)
            lRet = key.SetDword(u"ServiceWatch", product.serviceWatch);
        if (lRet == ERROR_SUCCESS)
            lRet = key.SetDword(u"ResponseManage", product.responseManage);
        if (lRet == ERROR_SUCCESS && product.hasResponseTimeout)
            lRet = key.SetDword(u"ResponseTimeout", product.responseTimeout);
        if (lRet != ERROR_SUCCESS)
            return Fail("cannot register product " + plat::text::ToUtf8(product.productId));
        m_out << "Registered product " << plat::text::ToUtf8(product.productId) << " ("
              << plat::text::ToUtf8(product.displayName) << ")\n";
    }
    return true;
}

bool AgentInstaller::CopyProgram(const SetupOptions& options, std::string& installedAgent) {
    const std::u16string installDir = ZEVA_SETUP_INSTALL_DIR;
    // Creating bin\data\policy also creates bin, where the agent is copied.
    for (const char16_t* folder : {u"\\bin\\data\\policy", u"\\lib"}) {
        if (!plat::fs::CreateDirectories(installDir + folder))
            return Fail("cannot create " + plat::fs::MapPath(installDir + folder));
    }

    // Without an explicit path, the agent is taken from beside this tool's own executable: a tool
    // at build/bin/zevasetup uses build/bin/zevaClientAgent.
    stdfs::path source =
        options.agentPath.empty()
            ? stdfs::path(plat::text::ToUtf8(plat::fs::GetModuleFileName())).parent_path() / "zevaClientAgent"
            : stdfs::path(options.agentPath);
    std::error_code ec;
    if (!stdfs::is_regular_file(source, ec))
        return Fail("the agent program " + source.string() + " does not exist");
    // The host file takes the Windows name with its .exe suffix.
    stdfs::path target = HostPath(installDir + u"\\bin\\" + kAgentFileName);
    if (!CopyReplacing(source, target, ec))
        return Fail("cannot copy the agent to " + target.string() + ": " + ec.message());

    // The program finds its shared libraries in ../lib, as in the build.
    stdfs::path libSource = source.parent_path().parent_path() / "lib";
    stdfs::path libTarget = HostPath(installDir + u"\\lib");
    int copied = 0;
    // Any name containing .so is matched, so versioned names such as libx.so.1 are included as
    // well.
    for (const auto& entry : stdfs::directory_iterator(libSource, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.find(".so") == std::string::npos)
            continue;
        // Symlinks are recreated as links rather than followed. The old entry is removed first
        // because copy_symlink does not replace an existing name.
        if (entry.is_symlink()) {
            stdfs::remove(libTarget / name, ec);
            stdfs::copy_symlink(entry.path(), libTarget / name, ec);
        } else if (entry.is_regular_file()) {
            CopyReplacing(entry.path(), libTarget / name, ec);
        }
        if (ec)
            return Fail("cannot copy " + entry.path().string() + ": " + ec.message());
        ++copied;
    }
    // Copy errors have already returned, so here ec can only hold an error of the directory
    // iteration, such as a missing lib folder.
    if (ec)
        return Fail("cannot read the library folder " + libSource.string() + ": " + ec.message());
    m_out << "Installed " << target.string() << " with " << copied << " libraries\n";
    // Stored as a host path; InstallFingerprintRuntime and RunAgent use it as it is.
    installedAgent = target.string();
    return true;
}

bool AgentInstaller::InstallFingerprintRuntime(const std::string& installedAgent) {
    // The runtime was installed with the agent's libraries, in ../lib of the program.
    const stdfs::path source = stdfs::path(installedAgent).parent_path().parent_path() / "lib" / kFpuRuntimeLibrary;
    std::error_code ec;
    if (!stdfs::is_regular_file(source, ec))
        return Fail("the fingerprint runtime " + source.string() + " does not exist");
    // The system folder comes from the platform layer and is mapped to the host like every other
    // Windows path.
    const stdfs::path target = HostPath(plat::fs::GetSystemDirectory() + u"\\" + kFpuRuntimeName);
    if (!CopyReplacing(source, target, ec))
        return Fail("cannot copy the fingerprint runtime to " + target.string() + ": " + ec.message());

    plat::reg::Key key;
    if (key.Create(Hive::LocalMachine, kFpuRuntimeKey) != ERROR_SUCCESS ||
        key.SetBinary(u"FngKeyData", CZevaUtil::FingerRegistryMarker()) != ERROR_SUCCESS)
        return Fail("cannot write the fingerprint runtime's registry marker");
    m_out << "Installed the fingerprint runtime " << target.string() << "\n";
    return true;
}

bool AgentInstaller::SetInstalledVersions(const SetupOptions& options) {
    // Pairs each requested version with the file it applies to. An empty version leaves that file
    // as it is, and the first file that is missing or cannot be changed stops the loop.
    const std::pair<const std::u16string*, std::u16string> files[] = {
        {&options.agentVersion, std::u16string(ZEVA_SETUP_INSTALL_DIR) + u"\\bin\\" + kAgentFileName},
        {&options.providerVersion, kProviderPath}};
    for (const auto& [version, path] : files) {
        if (version->empty())
            continue;
        if (!plat::fs::FileExists(path))
            return Fail(plat::fs::MapPath(path) + " is not installed; its version cannot be set");
        if (!plat::res::SetFileVersionValue(path, kFileVersionValue, *version))
            return Fail("cannot set the version of " + plat::fs::MapPath(path) + " (error " +
                        std::to_string(plat::GetLastError()) + ")");
        m_out << "Installed " << plat::fs::MapPath(path) << " as version " << plat::text::ToUtf8(*version) << "\n";
    }
    return true;
}

bool AgentInstaller::RunAgent(const std::string& agent, const std::string& option) {
    // argStore owns the strings the argv pointers refer to and keeps them alive through the spawn;
    // the trailing nullptr ends the argument list.
    std::vector<std::string> argStore{agent, option};
    std::vector<char*> argv{argStore[0].data(), argStore[1].data(), nullptr};
    pid_t pid = 0;
    // posix_spawn returns its error number instead of setting errno, which is why rc goes to
    // strerror.
    int rc = posix_spawn(&pid, agent.c_str(), nullptr, nullptr, argv.data(), environ);
    if (rc != 0)
        return Fail("cannot run " + agent + ": " + std::strerror(rc));
    int status = 0;
    // Retries the wait when a signal interrupts it; any other error gives up without an exit
    // status.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return Fail("cannot wait for " + agent + ": " + std::strerror(errno));
    }
    // A nonzero exit and termination by a signal both count as failure; the raw wait status is
    // printed.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return Fail(agent + " " + option + " failed (status " + std::to_string(status) + ")");
    return true;
}

int AgentInstaller::Uninstall() {
    if (AgentIsRunning()) {
        Fail("the agent service is running; shut the machine down first (zevahost shutdown)");
        return 1;
    }
    // Read from the registry, so a folder recorded by an earlier install is the one removed.
    const std::u16string installDir = InstallDir();
    stdfs::path agent = HostPath(installDir + u"\\bin\\" + kAgentFileName);
    std::error_code ec;
    // The agent runs while its files still exist. Its result is ignored because the steps that
    // follow remove any registration it leaves.
    if (stdfs::exists(agent, ec)) {
        m_out << "Unregistering the agent: " << agent.string() << " -UnregServer\n";
        RunAgent(agent.string(), "-UnregServer");
    }

    // The agent leaves its registration in place when its configuration does not
    // load; remove what is left so that nothing points at removed files.
    plat::svc::ScHandle scm = plat::svc::OpenSCManager();
    if (plat::svc::ScHandle service = plat::svc::OpenService(scm, ZEVA_AGENT_SERVICE_NAME)) {
        m_out << "Removing the service entry the agent left behind\n";
        plat::svc::DeleteService(service);
    }
    // These run whether or not the agent's own unregistration succeeded.
    UnregisterAgentAppId();
    UnregisterAgentClass();
    UnregisterAgentTypeLib();

    // The product's subtree is deleted entirely. The common key itself stays, with only the four
    // values install wrote to it removed.
    plat::reg::DeleteTree(Hive::LocalMachine, u"SOFTWARE\\VRO\\ZEZODIVIZ\\Zeva");
    plat::reg::Key common;
    if (common.Open(Hive::LocalMachine, REG_ZE_COMMON_KEY) == ERROR_SUCCESS) {
        for (const char16_t* value : {u"ClientKey", u"ComKey", u"Install", u"Version"})
            common.DeleteValue(value);
    }
    // The files go last so that the agent could still run its unregistration above.
    stdfs::remove_all(HostPath(installDir), ec);
    if (ec) {
        Fail("cannot remove " + HostPath(installDir).string() + ": " + ec.message());
        return 1;
    }
    m_out << "Removed " << HostPath(installDir).string() << "\n";
    return 0;
}
