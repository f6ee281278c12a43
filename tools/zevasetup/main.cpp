// zevasetup: installs the agent into a machine, imports user policy files and
// removes the agent again.
//
//   zevasetup install --root DIR [--import FILE] [--windows-version 6.1]
//                     [--install-mode 0] [--product ID,Name,Service,Watch,Manage[,Timeout]]...
//                     [--agent PATH] [--provider PATH | --no-provider]
//                     [--product-version 1.4.3.0]
//                     [--agent-version X] [--provider-version Y] [--fingerprint-runtime]
//   zevasetup import --root DIR FILE
//   zevasetup seal-import --root DIR --in XML --out FILE
//   zevasetup uninstall --root DIR
//
// Every argument is checked before the machine is touched: a command line
// that is refused writes nothing into it. Exit statuses: 0 done, 1 failed,
// 2 the arguments are wrong.
#include <CLI/CLI.hpp>

#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "AgentInstaller.h"
#include "Common/ZevaUtil.h"
#include "ImportFileSealer.h"
#include "Platform/Text.h"
#include "PolicyImporter.h"
#include "ProviderInstaller.h"
#include "SetupOptions.h"
#include "ToolArgumentText.h"
#include "ToolCommandLine.h"
#include "ToolMain.h"

// The trace opens in the machine the command line names, once it is known to be good.
extern const bool g_ZevaOpenLogAtStart = false;

namespace {

constexpr int kExitFailed = 1;
// Returned for arguments refused before the machine root is used; kExitFailed above covers a
// command that ran and failed, and also an unreadable file named on the command line.
constexpr int kExitUsage = 2;

// Makes the given folder the machine of this process. The trace settings are read
// again from that machine.
bool UseMachineRoot(std::string& root) {
    // --root wins, and ZEVA_ROOT is read only when the option was not given or was empty.
    if (root.empty()) {
        const char* env = std::getenv("ZEVA_ROOT");
        root = env ? env : "";
    }
    if (root.empty()) {
        std::cerr << "zevasetup: no machine given (--root DIR or ZEVA_ROOT)\n";
        return false;
    }
    std::error_code ec;
    // The folder is made absolute and created if it is missing; a path that exists but is not a
    // folder is refused with not_a_directory.
    std::filesystem::path absolute = std::filesystem::absolute(root, ec);
    if (!ec)
        std::filesystem::create_directories(absolute, ec);
    if (!ec && !std::filesystem::is_directory(absolute, ec))
        ec = std::make_error_code(std::errc::not_a_directory);
    if (ec) {
        std::cerr << "zevasetup: cannot use \"" << ToolArgumentText::Shown(root)
                  << "\" as the machine root: " << ec.message() << "\n";
        return false;
    }
    // The path is normalised and loses a trailing slash, except for "/" itself; "m/./x/" run from
    // /w becomes "/w/m/x".
    root = absolute.lexically_normal().string();
    if (!root.empty() && root.back() == '/' && root.size() > 1)
        root.pop_back();
    // setenv comes before ReopenLog, so the log reopens only after the resolved root is in the
    // environment.
    setenv("ZEVA_ROOT", root.c_str(), 1);
    g_ZevaUtil.ReopenLog();
    return true;
}

// Only these four exact strings are accepted; "6.10" or " 6.1" are refused.
bool ValidVersion(const std::string& version) {
    return version == "5.0" || version == "5.1" || version == "6.0" || version == "6.1";
}

// A file named on the command line that the command will read.
bool ReadableFile(const char* option, const std::string& path) {
    // is_regular_file gives false without an error for a missing path, hence the "no such file"
    // fallback; a folder is refused with that message too.
    std::error_code ec;
    if (std::filesystem::is_regular_file(path, ec))
        return true;
    std::cerr << "zevasetup: " << option << " \"" << ToolArgumentText::Shown(path)
              << "\": " << (ec ? ec.message() : std::string("no such file")) << "\n";
    return false;
}

// Declared here so main can hand it to ToolMain::Run; it is defined after main.
int Main(int argc, char** argv);

} // namespace

int main(int argc, char** argv) {
    return ToolMain::Run("zevasetup: ", {kExitUsage, kExitFailed}, argc, argv,
                         [&] { return Main(argc, argv); });
}

namespace {

int Main(int argc, char** argv) {
    CLI::App app{"Installs the agent into a machine and imports user policy files."};
    // Exactly one subcommand must be given, so Main can treat the last case as uninstall without
    // testing for it.
    app.require_subcommand(1);

    // Values are parsed into plain strings first and converted after parsing, where each gets its
    // own check and message.
    SetupOptions options;
    std::string version = "6.1";
    std::vector<std::string> products;
    CLI::App* install = app.add_subcommand("install", "Create or update a machine with the agent installed");
    install->add_option("--root", options.root, "The machine root folder (default: ZEVA_ROOT)");
    install->add_option("--import", options.importFile,
                        "A user policy import file to import after installing");
    install->add_option("--windows-version", version,
                        "The Windows version the machine plays: 5.0, 5.1, 6.0, 6.1");
    install->add_option("--install-mode", options.installMode,
                        "Registry value Install (non-zero: install mode)");
    install->add_option("--product", products,
                        "A product: ID,DisplayName,ServiceName,ServiceWatch,ResponseManage"
                        "[,ResponseTimeout]");
    install->add_option("--agent", options.agentPath,
                        "The agent program to install (default: beside zevasetup)");
    std::string providerPath;
    // --provider and --no-provider exclude each other; an empty providerPath lets
    // ProviderInstaller pick the library of the build.
    bool noProvider = false;
    CLI::Option* providerOption = install->add_option(
        "--provider", providerPath, "The credential provider library to install (default: the build's)");
    install->add_flag("--no-provider", noProvider, "Install the agent alone, without the credential provider")
        ->excludes(providerOption);
    // The two file versions stay empty unless given; empty means the versions as built, and
    // IsFileVersionText is applied only to text that is not empty.
    std::string productVersion = "1.4.3.0", agentVersion, providerVersion;
    install->add_option("--product-version", productVersion,
                        "The installed product's version, registry value Version (default 1.4.3.0)");
    install->add_option("--agent-version", agentVersion,
                        "The file version the installed agent reports (default: as built), "
                        "e.g. 1.43.1115.0 for the release before the patch");
    install->add_option("--provider-version", providerVersion,
                        "The file version the installed credential provider reports (default: as built)");
    install->add_flag("--fingerprint-runtime", options.fingerprintRuntime,
                      "Also install the fingerprint runtime (FpuRT11.dll in the system folder and its "
                      "registry marker): the agent then runs in fingerprint mode");

    std::string importRoot, importFile;
    CLI::App* import =
        app.add_subcommand("import", "Import a user policy import file into an installed agent");
    import->add_option("--root", importRoot, "The machine root folder (default: ZEVA_ROOT)");
    import->add_option("file", importFile, "The sealed import file")->required();

    std::string sealRoot, sealIn, sealOut;
    CLI::App* seal =
        app.add_subcommand("seal-import", "Seal a readable import file with the machine's ComKey");
    seal->add_option("--root", sealRoot, "The machine root folder (default: ZEVA_ROOT)");
    seal->add_option("--in", sealIn, "The import file as UTF-8 XML text")->required();
    seal->add_option("--out", sealOut, "The sealed import file to write")->required();

    std::string uninstallRoot;
    CLI::App* uninstall = app.add_subcommand("uninstall", "Remove the agent from a machine");
    uninstall->add_option("--root", uninstallRoot, "The machine root folder (default: ZEVA_ROOT)");

    ToolCommandLine::SetFooter(app, ToolCommandLine::ExitStatusText({{0, "done"},
                                                                     {1, "the command failed"},
                                                                     {2, "the arguments are wrong; nothing "
                                                                         "was written"}}));
    // A returned value ends the program with that status, and kExitUsage is the status for refused
    // arguments.
    if (const std::optional<int> exitCode = ToolCommandLine::Parse(app, "zevasetup", argc, argv, kExitUsage))
        return *exitCode;

    if (*install) {
        // All argument checks come before UseMachineRoot, which is the first step here that
        // creates or changes the machine folder.
        if (!ValidVersion(version)) {
            std::cerr << "zevasetup: --windows-version is one of 5.0, 5.1, 6.0, 6.1\n";
            return kExitUsage;
        }
        options.windowsVersion = plat::text::FromUtf8(version);
        // An empty text skips the check; --product-version is empty only when given as an empty
        // string.
        for (const auto& [option, text] : {std::pair<const char*, const std::string*>{"--product-version", &productVersion},
                                           {"--agent-version", &agentVersion},
                                           {"--provider-version", &providerVersion}}) {
            if (!text->empty() && !IsFileVersionText(*text)) {
                std::cerr << "zevasetup: " << option << " is four numbers separated by dots, such as 1.43.1115.0\n";
                return kExitUsage;
            }
        }
        options.productVersion = plat::text::FromUtf8(productVersion);
        options.agentVersion = plat::text::FromUtf8(agentVersion);
        options.providerVersion = plat::text::FromUtf8(providerVersion);
        // Each --product text is parsed and added in order; a repeated id, compared without case,
        // stops the command with kExitUsage.
        for (const auto& text : products) {
            ProductOption product;
            std::string error;
            if (!ParseProductOption(text, product, error) ||
                !AddProductOption(options.products, product, error)) {
                std::cerr << "zevasetup: " << error << "\n";
                return kExitUsage;
            }
        }
        // Named files are checked before the machine root is used; an unreadable one exits with
        // kExitFailed, not kExitUsage.
        if ((!options.importFile.empty() && !ReadableFile("--import", options.importFile)) ||
            (!options.agentPath.empty() && !ReadableFile("--agent", options.agentPath)) ||
            (!providerPath.empty() && !ReadableFile("--provider", providerPath)))
            return kExitFailed;
        if (!UseMachineRoot(options.root))
            return kExitFailed;
        // Steps run as agent, provider, SetInstalledVersions, then import, which needs the agent's
        // configuration in place; a failing step stops the rest and leaves the earlier steps done.
        if (AgentInstaller(std::cout, std::cerr).Install(options) != 0)
            return kExitFailed;
        if (!noProvider && !ProviderInstaller(std::cout, std::cerr).Install(providerPath))
            return kExitFailed;
        if (!AgentInstaller(std::cout, std::cerr).SetInstalledVersions(options))
            return kExitFailed;
        if (!options.importFile.empty() &&
            PolicyImporter(std::cout, std::cerr).Import(options.importFile) != 0)
            return kExitFailed;
        std::cout << "Installed.\n";
        return 0;
    }
    if (*import) {
        // The import file is checked before the machine root is created or used.
        if (!ReadableFile("the import file", importFile))
            return kExitFailed;
        if (!UseMachineRoot(importRoot))
            return kExitFailed;
        return PolicyImporter(std::cout, std::cerr).Import(importFile) == 0 ? 0 : kExitFailed;
    }
    if (*seal) {
        if (!ReadableFile("--in", sealIn))
            return kExitFailed;
        if (!UseMachineRoot(sealRoot))
            return kExitFailed;
        // The sealer gets only the error stream and reports its own messages.
        return ImportFileSealer(std::cerr).Seal(sealIn, sealOut) ? 0 : kExitFailed;
    }
    // Uninstall removes the agent before the provider; a failed agent removal returns at once and
    // leaves the provider installed.
    if (!UseMachineRoot(uninstallRoot))
        return kExitFailed;
    if (AgentInstaller(std::cout, std::cerr).Uninstall() != 0)
        return kExitFailed;
    return ProviderInstaller(std::cout, std::cerr).Uninstall() ? 0 : kExitFailed;
}

} // namespace
