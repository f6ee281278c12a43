// zevactl: the agent's interface from the command line. It performs the
// challenge handshake with the machine's ClientKey as a product (--product ID,
// default 900) and runs one method; listen and respond stay registered and
// print the agent's events, answering approval requests when asked.
//
//   zevactl [--product ID] [--json] login-info | agent-info | profile | ap-status
//                                   | network-conf | stop-all
//   zevactl ... policy TYPE [USER]          (0 anonymous, 1 the user's, 2 the logged-in user's)
//   zevactl ... policy-info FILE
//   zevactl ... products FILE
//   zevactl ... network-user [--set USER [--password-file F | --password -]]
//   zevactl ... listen [--count N] [--timeout S] [--respond-auth [--veto]] [--respond-logoff]
//   zevactl ... respond auth|logoff [--veto] [--timeout S]
//   zevactl ... auth [USER] [--password-file F | --no-password] [--session ID] [--notice] [--medium HEX64]
//                    [--remote]
//   zevactl ... unlock [USER] [--password-file F | --no-password] [--session ID] [--medium HEX64] [--remote]
//   zevactl ... login-notify --win-user U [--win-domain D] --session ID [--remote] [--password-file F]
//   zevactl ... login-cancel
//   zevactl ... logout-notify --win-user U [--win-domain D]
//   zevactl ... make-logout [--session ID] [--keep-auth]
//   zevactl ... media add USER NAME --id HEX64 | --from-reader
//   zevactl ... media list USER | media delete USER NAME
//   zevactl ... users | user show USER | user delete USER
//   zevactl ... user sso USER --win-user U --win-domain D [--password-file F]
//   zevactl ... user add USER[<TAB>USER...] --mode N [--password-file F | --no-password] [--policy-file F]
//   zevactl ... passwd USER [--password-file F]   (F: the old password, then the new one, on two lines)
//
// The password of network-user --set, user sso, user add and passwd comes from
// the file F (F = - reads standard input) or, when standard input is a
// terminal, from a prompt without echo; it is never an argument.
//
// Exit codes: 0 done (S_OK), 1 refused (S_FALSE or another refusal), 2 the
// agent cannot be reached, the arguments are wrong or another error ended the command.
#include <CLI/CLI.hpp>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <iostream>
#include <limits>
#include <optional>
#include <string>

#include "Common/ZevaUtil.h"
#include "Platform/Text.h"
#include "SecretInput.h"
#include "ToolArgumentText.h"
#include "ToolCommandLine.h"
#include "ToolMain.h"
#include "ZevactlAdminCommands.h"
#include "ZevactlCommands.h"
#include "ZevactlListener.h"
#include "ZevactlLogonCommands.h"
#include "ZevactlSession.h"

// The trace opens once the command line is known to be good.
extern const bool g_ZevaOpenLogAtStart = false;

namespace {

// The product id zevactl uses when none is given; no product of the suite has it.
constexpr char kToolsProductId[] = "900";

// Time limits in seconds: up to a year (0: none).
const CLI::Range kTimeoutRange(0.0, 365.0 * 24 * 3600);

// Set by the SIGINT and SIGTERM handlers and passed by reference to ZevactlListener; the
// sig_atomic_t type keeps the handler's write well defined.
volatile std::sig_atomic_t g_interrupted = 0;

// Only records the signal, leaving the stopping to the code that reads the flag.
void OnInterrupt(int) {
    g_interrupted = 1;
}

// Converts seconds to milliseconds, truncating toward zero: 1.5 gives 1500 ms and 0.0004 gives 0.
// The kTimeoutRange check keeps the product well within long long.
std::chrono::milliseconds Seconds(double seconds) {
    return std::chrono::milliseconds(static_cast<long long>(seconds * 1000.0));
}

// A password file holds one line; longer ones are not passwords.
constexpr std::size_t kPasswordFileMaxBytes = 4096;

// Prints the message with the zevactl prefix and returns exit code 2, the same code as an
// unreachable agent.
int BadArguments(const std::string& message) {
    std::cerr << "zevactl: " << message << "\n";
    return ZEVACTL_EXIT_UNREACHABLE;
}

// The password of the network user to set, from --password-file, --password -
// or the prompt.
bool ReadNetworkPassword(const std::optional<std::string>& file, const std::string& user,
                         std::string& password, std::string& error) {
    if (!SecretInput::Read(file, "password", "--password-file",
                           "Password of " + ToolArgumentText::Shown(user) + ": ", kPasswordFileMaxBytes,
                           password, error))
        return false;
    // A password from a file must be a single line; a typed password is instead checked to be
    // valid UTF-8. Each failure wipes the password before returning, so no partial secret is left
    // behind.
    if (file && !SecretInput::OneLine(password, error)) {
        SecretInput::Erase(password);
        error = "the password: " + error;
        return false;
    }
    if (!file && !ToolArgumentText::IsUtf8(password)) {
        SecretInput::Erase(password);
        error = "the password typed is not valid UTF-8";
        return false;
    }
    return true;
}

// One password from its file (one line) or the prompt.
bool ReadOnePassword(const std::optional<std::string>& file, const std::string& promptFor,
                     std::string& password, std::string& error) {
    // Unlike ReadNetworkPassword, the one-line check applies to typed and file passwords alike,
    // and there is no UTF-8 check.
    if (!SecretInput::Read(file, "password", "--password-file", promptFor + ": ", kPasswordFileMaxBytes,
                           password, error))
        return false;
    if (!SecretInput::OneLine(password, error)) {
        SecretInput::Erase(password);
        error = "the password: " + error;
        return false;
    }
    return true;
}

// The old and the new password of passwd: two lines of the file, or two prompts.
bool ReadPasswordChange(const std::optional<std::string>& file, const std::string& user,
                        std::string& oldPassword, std::string& newPassword, std::string& error) {
    // Without a file, each password gets its own prompt. If the second read fails, the first
    // password is wiped so that neither survives a failed read.
    if (!file) {
        const std::string shown = ToolArgumentText::Shown(user);
        if (!ReadOnePassword(file, "Old password of " + shown, oldPassword, error))
            return false;
        if (!ReadOnePassword(file, "New password of " + shown, newPassword, error)) {
            SecretInput::Erase(oldPassword);
            return false;
        }
        return true;
    }
    // With a file, both passwords are read in one go and then split at the first newline.
    std::string both;
    if (!SecretInput::Read(file, "password", "--password-file", "", kPasswordFileMaxBytes, both, error))
        return false;
    const std::string::size_type lineEnd = both.find('\n');
    // The new password's line must be there (an empty line is an empty password).
    if (lineEnd == std::string::npos || lineEnd + 1 == both.size()) {
        SecretInput::Erase(both);
        error = "the password file needs the old password on its first line and the new one on its second";
        return false;
    }
    oldPassword = both.substr(0, lineEnd);
    newPassword = both.substr(lineEnd + 1);
    // The combined buffer is wiped as soon as both halves have been copied out.
    SecretInput::Erase(both);
    // Drops a carriage return before the first newline, so a CRLF file gives the same old password
    // as an LF one.
    if (!oldPassword.empty() && oldPassword.back() == '\r')
        oldPassword.pop_back();
    // Both passwords must pass the one-line check. The new one is checked only if the old one
    // passed, so error describes whichever failed first, and both are wiped on failure.
    if (!SecretInput::OneLine(oldPassword, error) || !SecretInput::OneLine(newPassword, error)) {
        SecretInput::Erase(oldPassword);
        SecretInput::Erase(newPassword);
        error = "the passwords: " + error;
        return false;
    }
    return true;
}

// The options of auth and unlock: who, and how the password comes.
struct CredentialOptions {
    std::string userId;
    std::optional<std::string> passwordFile;
    bool noPassword = false;
    std::optional<std::string> medium;
    std::string device;
    std::int32_t sessionId = -1;
    bool remote = false;
    // Set only by auth's --notice; unlock registers no such flag, so it stays false there.
    bool notice = false;
};

// Registers the options that auth and unlock share; --notice is not among them and is added to
// auth alone.
void AddCredentialOptions(CLI::App* command, CredentialOptions& options) {
    command->add_option("user", options.userId,
                        "The product user id; without it the agent looks for a medium or the network user");
    CLI::Option* file = command->add_option(
        "--password-file", options.passwordFile,
        "A file holding the password on one line; - reads standard input. Without it the password is "
        "asked for when standard input is a terminal");
    // --no-password and --password-file cannot be given together; CLI11 rejects the pair while
    // parsing.
    command->add_flag("--no-password", options.noPassword, "Present the user id with an empty password")
        ->excludes(file);
    command->add_option("--medium", options.medium, "The id of the medium presented, 64 hexadecimal digits");
    command->add_option("--device", options.device,
                        "The reader or fingerprint unit the medium was read on (up to 127 bytes)");
    command->add_option("--session", options.sessionId, "The Windows session asking (default -1: not known)");
    command->add_flag("--remote", options.remote, "The session is a remote one");
}

// The request of auth or unlock, with the password read from its file or the prompt.
bool ReadCredentials(const CredentialOptions& options, ZevactlAuthRequest& request, std::string& error) {
    request.userId = options.userId;
    request.sessionId = options.sessionId;
    request.remote = options.remote;
    request.notice = options.notice;
    request.mediumHex = options.medium;
    request.deviceName = options.device;
    // The name needs room for the record's last byte, the same limit FillAuthInfo enforces.
    // Rejecting it here yields a --device message instead of the --medium message that
    // Authenticate and Unlock print when FillAuthInfo fails.
    if (options.device.size() >= sizeof(ZEVAAUTHINFO::deviceName)) {
        error = "--device takes a name of up to " + std::to_string(sizeof(ZEVAAUTHINFO::deviceName) - 1) +
                " bytes";
        return false;
    }
    // Without a user id the agent is left to look for a medium or the network user, and
    // --no-password sends the id with an empty password. In both cases no password is read, and a
    // password file given anyway is an error.
    if (options.userId.empty() || options.noPassword) {
        if (options.passwordFile) {
            error = "--password-file goes with a user id";
            return false;
        }
        return true;
    }
    // Otherwise the password comes from the file, from standard input for "-", or from a prompt
    // that shows the user id.
    if (!SecretInput::Read(options.passwordFile, "password", "--password-file",
                           "Password of " + ToolArgumentText::Shown(options.userId) + ": ",
                           kPasswordFileMaxBytes, request.password, error))
        return false;
    // The password must be a single line; it is wiped before the error is returned.
    if (!SecretInput::OneLine(request.password, error)) {
        SecretInput::Erase(request.password);
        error = "the password: " + error;
        return false;
    }
    return true;
}

// Declared here so that main can call Main before its definition further down.
int Main(int argc, char** argv);

} // namespace

int main(int argc, char** argv) {
    // Main does the work, run through ToolMain::Run, which is given zevactl's message prefix and
    // ZEVACTL_EXIT_UNREACHABLE for both of its codes.
    return ToolMain::Run("zevactl: ", {ZEVACTL_EXIT_UNREACHABLE, ZEVACTL_EXIT_UNREACHABLE}, argc, argv,
                         [&] { return Main(argc, argv); });
}

namespace {

int Main(int argc, char** argv) {
    CLI::App app{"The agent's interface from the command line, as an administrator or as a product."};
    // Exactly one command per run; the dispatch below relies on only one subcommand being chosen.
    app.require_subcommand(1);
    // fallthrough lets top-level options such as --json or --product also follow the subcommand.
    app.fallthrough();

    // Stays "900" unless --product replaces it; an empty replacement is rejected after parsing.
    std::string productId = kToolsProductId;
    bool json = false;
    app.add_option("--product", productId, "The product id to register as (default 900)");
    app.add_flag("--json", json, "Print JSON instead of text");

    CLI::App* loginInfo = app.add_subcommand("login-info", "The current login record");
    CLI::App* agentInfo = app.add_subcommand("agent-info", "The agent settings of the profile");
    CLI::App* profile = app.add_subcommand("profile", "The profile document");
    std::int32_t policyType = 0;
    std::string policyUser;
    CLI::App* policy = app.add_subcommand("policy", "A policy document");
    policy->add_option("type", policyType, "0 anonymous, 1 the user's policy, 2 the logged-in user's")
        ->required();
    policy->add_option("user", policyUser, "The user of type 1");
    // policy-info and products share policyFile, and only one of them runs per invocation.
    std::string policyFile;
    CLI::App* policyInfo = app.add_subcommand("policy-info", "Version and date of a policy file");
    policyInfo->add_option("file", policyFile, "The policy file name")->required();
    CLI::App* products = app.add_subcommand("products", "The products a policy file lists");
    products->add_option("file", policyFile, "The policy file name")->required();
    CLI::App* apStatus = app.add_subcommand("ap-status", "The state of the watched products' services");
    // passwordArgument exists only to accept "--password -"; any other value is rejected after
    // parsing.
    std::string networkUserToSet, passwordArgument;
    std::optional<std::string> passwordFile;
    CLI::App* networkUser = app.add_subcommand("network-user", "Show or set the network user");
    CLI::Option* setOption =
        networkUser->add_option("--set", networkUserToSet, "The user to set (empty: none)");
    CLI::Option* passwordFileOption = networkUser->add_option(
        "--password-file", passwordFile,
        "A file holding the user's password on one line; - reads standard input. Without it the "
        "password is asked for when standard input is a terminal");
    CLI::Option* passwordOption =
        networkUser
            ->add_option("--password", passwordArgument,
                         "Only \"-\": the same as --password-file - (a password is never an argument)")
            ->excludes(passwordFileOption);
    CLI::App* networkConf = app.add_subcommand("network-conf", "The primary key server's settings");
    CLI::App* stopAll = app.add_subcommand("stop-all", "Stop all products (ZEVAStopAllProduct)");

    // listen and respond fill the same ZevactlListenOptions; respond's answer fields are set from
    // its kind after parsing.
    ZevactlListenOptions listenOptions;
    double timeoutSeconds = 0;
    CLI::App* listen = app.add_subcommand("listen", "Print the agent's events as they arrive");
    // The event count is limited to 0 through the largest int at parse time.
    listen->add_option("--count", listenOptions.eventCount, "End after this many events")
        ->check(CLI::Range(0, std::numeric_limits<int>::max()));
    listen->add_option("--timeout", timeoutSeconds, "End after this many seconds")->check(kTimeoutRange);
    listen->add_flag("--respond-auth", listenOptions.answerAuth, "Answer authentication requests (event 1)");
    listen->add_flag("--respond-logoff", listenOptions.answerLogoff, "Answer logoff notifications (event 4)");
    listen->add_flag("--veto", listenOptions.veto, "Refuse the authentications answered");

    std::string respondKind;
    CLI::App* respond = app.add_subcommand("respond", "Wait for one request of the agent and answer it");
    respond->add_option("kind", respondKind, "auth or logoff")
        ->required()
        ->check(CLI::IsMember({"auth", "logoff"}));
    // respond's --veto writes the same flag as listen's; only one of the two commands can be the
    // one chosen.
    respond->add_flag("--veto", listenOptions.veto, "Refuse the authentication");
    respond->add_option("--timeout", timeoutSeconds, "Give up after this many seconds")->check(kTimeoutRange);

    // Separate option sets for the two commands; ReadCredentials reads whichever of auth and
    // unlock was chosen.
    CredentialOptions authOptions, unlockOptions;
    CLI::App* auth = app.add_subcommand("auth", "Authenticate a product user as the logon screen does");
    AddCredentialOptions(auth, authOptions);
    auth->add_flag("--notice", authOptions.notice, "Ask the registered products to approve the logon");
    CLI::App* unlock = app.add_subcommand("unlock", "Authenticate a product user to unlock the workstation");
    AddCredentialOptions(unlock, unlockOptions);

    ZevactlWindowsLogon windowsLogon;
    // login-notify takes its Windows password only from a file. Without --password-file no
    // password is read and the field stays empty.
    std::optional<std::string> windowsPasswordFile;
    CLI::App* loginNotify =
        app.add_subcommand("login-notify", "Tell the agent that Windows logged the authenticated user on");
    loginNotify->add_option("--win-user", windowsLogon.winUser, "The Windows user name")->required();
    loginNotify->add_option("--win-domain", windowsLogon.winDomain, "The Windows domain");
    loginNotify->add_option("--session", windowsLogon.sessionId, "The user's Windows session")->required();
    loginNotify->add_flag("--remote", windowsLogon.remote, "The session is a remote one");
    loginNotify->add_option("--password-file", windowsPasswordFile,
                            "A file holding the Windows password on one line; - reads standard input");
    CLI::App* loginCancel =
        app.add_subcommand("login-cancel", "Tell the agent that the Windows logon did not happen");
    std::string logoutUser, logoutDomain;
    CLI::App* logoutNotify =
        app.add_subcommand("logout-notify", "Tell the agent that a Windows user is logging off");
    logoutNotify->add_option("--win-user", logoutUser, "The Windows user name")->required();
    logoutNotify->add_option("--win-domain", logoutDomain, "The Windows domain");
    // -1 is passed unchanged; the option's help calls it the login's own session.
    std::int32_t logoutSession = -1;
    bool keepAuth = false;
    CLI::App* makeLogout = app.add_subcommand("make-logout", "Ask the agent to log a session off");
    makeLogout->add_option("--session", logoutSession, "The session (default -1: the login's own)");
    makeLogout->add_flag("--keep-auth", keepAuth, "Keep the product authentication for the next logon");

    std::string mediaUser, mediaName, mediaId;
    CLI::App* media = app.add_subcommand("media", "Media of product users");
    media->require_subcommand(1);
    CLI::App* mediaAdd = media->add_subcommand("add", "Register a medium to a user");
    mediaAdd->add_option("user", mediaUser, "The product user id")->required();
    mediaAdd->add_option("name", mediaName, "The user's name for the medium")->required();
    bool mediaFromReader = false;
    // --id and --from-reader exclude each other at parse time; giving neither is rejected after
    // parsing.
    CLI::Option* mediaIdOption =
        mediaAdd->add_option("--id", mediaId, "The medium's id, 64 hexadecimal digits");
    mediaAdd
        ->add_flag("--from-reader", mediaFromReader,
                   "Register the one medium of the user's kind that is at the PC now")
        ->excludes(mediaIdOption);
    CLI::App* mediaList = media->add_subcommand("list", "The names of a user's registered media");
    mediaList->add_option("user", mediaUser, "The product user id")->required();
    CLI::App* mediaDelete = media->add_subcommand("delete", "Remove one of a user's media by its name");
    mediaDelete->add_option("user", mediaUser, "The product user id")->required();
    mediaDelete->add_option("name", mediaName, "The user's name for the medium")->required();

    CLI::App* users = app.add_subcommand("users", "Every product user, in the order of the user file");
    // adminUser serves user show, delete, sso, add and passwd, of which only one runs.
    std::string adminUser, winUser, winDomain, userPolicyFile;
    std::optional<std::string> adminPasswordFile;
    std::int32_t addMode = 0;
    bool addNoPassword = false;
    CLI::App* user = app.add_subcommand("user", "Show, add, delete a product user or set its single sign-on");
    user->require_subcommand(1);
    CLI::App* userShow = user->add_subcommand("show", "A product user's details");
    userShow->add_option("user", adminUser, "The product user id")->required();
    CLI::App* userDelete = user->add_subcommand("delete", "Delete a product user");
    userDelete->add_option("user", adminUser, "The product user id")->required();
    CLI::App* userSso = user->add_subcommand("sso", "Set the Windows account a product user signs on with");
    userSso->add_option("user", adminUser, "The product user id")->required();
    userSso->add_option("--win-user", winUser, "The Windows user name")->required();
    userSso->add_option("--win-domain", winDomain, "The Windows domain")->required();
    userSso->add_option("--password-file", adminPasswordFile,
                        "A file holding the Windows password on one line; - reads standard input. Without it "
                        "the password is asked for when standard input is a terminal");
    CLI::App* userAdd = user->add_subcommand("add", "Add or update product users from a user policy file");
    // Several ids arrive as one argument separated by TAB characters and are handed on unchanged
    // to UserAdd.
    userAdd->add_option("users", adminUser, "A product user id, or several separated by TAB")->required();
    // The mode is limited to 0 through 2 at parse time.
    userAdd->add_option("--mode", addMode, "0 add, 1 add checking the password against the file, 2 update")
        ->required()
        ->check(CLI::Range(0, 2));
    CLI::Option* addPasswordFile = userAdd->add_option(
        "--password-file", adminPasswordFile,
        "A file holding the user's password on one line; - reads standard input. Without it the password is "
        "asked for when standard input is a terminal");
    userAdd->add_flag("--no-password", addNoPassword, "Give no password (updates, or users of the file)")
        ->excludes(addPasswordFile);
    userAdd->add_option("--policy-file", userPolicyFile,
                        "The user policy file, as the agent's machine names it");
    CLI::App* passwd = app.add_subcommand("passwd", "Change a product user's password");
    passwd->add_option("user", adminUser, "The product user id")->required();
    passwd->add_option(
        "--password-file", adminPasswordFile,
        "A file holding the old password on its first line and the new one on its second; - "
        "reads standard input. Without it both are asked for when standard input is a terminal");

    // The help footer lists exit statuses 0, 1 and 2 with the meanings used throughout the tool.
    ToolCommandLine::SetFooter(
        app,
        ToolCommandLine::ExitStatusText(
            {{ZEVACTL_EXIT_OK, "done (the method returned S_OK)"},
             {1, "the agent refused (S_FALSE or another answer), or a time limit ran out"},
             {ZEVACTL_EXIT_UNREACHABLE,
              "the agent cannot be reached, the arguments are wrong, or another error ended the command"}}));
    // A value means parsing has ended the run, with that exit code; an empty result means the run
    // continues.
    if (const std::optional<int> exitCode =
            ToolCommandLine::Parse(app, "zevactl", argc, argv, ZEVACTL_EXIT_UNREACHABLE))
        return *exitCode;
    if (productId.empty())
        return BadArguments("--product needs a product id");
    // --password accepts only "-". It is then turned into passwordFile "-", so ReadNetworkPassword
    // reads standard input.
    if (*passwordOption && passwordArgument != "-")
        return BadArguments("--password takes no password, only \"-\" for standard input: name a file with "
                            "--password-file F or type it at the prompt");
    if (*passwordOption)
        passwordFile = "-";
    // Either password option without --set has nothing to apply to.
    if ((*passwordOption || *passwordFileOption) && !*setOption)
        return BadArguments(std::string(*passwordOption ? "--password" : "--password-file") +
                            " goes with --set");
    // Only authentication requests can be refused. --veto is therefore rejected with "respond
    // logoff", and with listen unless --respond-auth is also given.
    if (*respond && respondKind == "logoff" && listenOptions.veto)
        return BadArguments("a logoff notification cannot be refused");
    if (*listen && listenOptions.veto && !listenOptions.answerAuth)
        return BadArguments("--veto goes with --respond-auth");
    std::string password;
    // Every secret is read before connecting, so a bad password file ends the run with exit code 2
    // before any agent call. Setting an empty network user reads no password.
    if (*setOption && !networkUserToSet.empty()) {
        std::string error;
        if (!ReadNetworkPassword(passwordFile, networkUserToSet, password, error))
            return BadArguments(error);
    }
    ZevactlAuthRequest credentials;
    // Only the chosen command, auth or unlock, fills credentials.
    if (*auth || *unlock) {
        std::string error;
        if (!ReadCredentials(*auth ? authOptions : unlockOptions, credentials, error))
            return BadArguments(error);
    }
    // The Windows password is read from the named file and must be a single line.
    if (*loginNotify && windowsPasswordFile) {
        std::string error;
        if (!SecretInput::Read(windowsPasswordFile, "password", "--password-file", "", kPasswordFileMaxBytes,
                               windowsLogon.winPassword, error) ||
            !SecretInput::OneLine(windowsLogon.winPassword, error))
            return BadArguments("the Windows password: " + error);
    }
    // Covers the case where neither --id nor --from-reader was given, since CLI11 only rejects
    // giving both.
    if (*mediaAdd && !mediaFromReader && mediaId.empty())
        return BadArguments("media add needs --id HEX64 or --from-reader");
    if (*userAdd && adminUser.empty())
        return BadArguments("user add needs a user id");
    std::string adminPassword, newPassword;
    // user sso always reads a Windows password, and user add reads one unless --no-password is
    // given. The prompt names the Windows user or the product user.
    if (*userSso || (*userAdd && !addNoPassword)) {
        std::string error;
        if (!ReadOnePassword(adminPasswordFile,
                             *userSso ? "Windows password of " + winUser : "Password of " + adminUser,
                             adminPassword, error))
            return BadArguments(error);
    }
    // passwd reads the old password into adminPassword and the new one into newPassword.
    if (*passwd) {
        std::string error;
        if (!ReadPasswordChange(adminPasswordFile, adminUser, adminPassword, newPassword, error))
            return BadArguments(error);
    }
    // The trace is opened only now, after the command line and every password have been accepted,
    // in keeping with g_ZevaOpenLogAtStart being false.
    g_ZevaUtil.ReopenLog();
    // The timeout is converted even for commands that do not listen; 0 means no limit.
    listenOptions.timeout = Seconds(timeoutSeconds);
    // respond is listen limited to one answer: its answer flags come from the kind given, and
    // answerCount is set to 1.
    if (*respond) {
        listenOptions.answerAuth = respondKind == "auth";
        listenOptions.answerLogoff = respondKind == "logoff";
        listenOptions.answerCount = 1;
    }

    // Handlers are installed before connecting, so an interrupt during the wait of listen or
    // respond sets g_interrupted instead of ending the process at once.
    std::signal(SIGINT, OnInterrupt);
    std::signal(SIGTERM, OnInterrupt);

    // The session ends through its destructor on every return below. The destructor calls
    // ZEVAInterfaceUnInitialize when the handshake was completed.
    ZevactlSession session(plat::text::FromUtf8(productId));
    std::string error;
    // The event sink is advised only for listen and respond.
    if (const int code = session.Open(*listen || *respond, error); code != ZEVACTL_EXIT_OK) {
        std::cerr << "zevactl: " << error << "\n";
        return code;
    }
    if (*listen || *respond)
        return ZevactlListener(session, json, std::cout, std::cerr, g_interrupted).Run(listenOptions);

    // Commands are tried in three groups. Read commands and media add with --id go to
    // ZevactlCommands, user and media administration to ZevactlAdminCommands, and the logon
    // commands to ZevactlLogonCommands.
    ZevactlCommands commands(session.Agent(), json, std::cout, std::cerr);
    if (*loginInfo)
        return commands.LoginInfo();
    if (*agentInfo)
        return commands.AgentInfo();
    if (*profile)
        return commands.Profile();
    if (*policy)
        return commands.Policy(policyType, policyUser);
    if (*policyInfo)
        return commands.PolicyInfo(policyFile);
    if (*products)
        return commands.Products(policyFile);
    if (*apStatus)
        return commands.ApStatus();
    if (*networkUser) {
        if (!*setOption)
            return commands.NetworkUser();
        // The network user's password is wiped right after the call, whatever its result.
        const int exitCode = commands.SetNetworkUser(networkUserToSet, password);
        SecretInput::Erase(password);
        return exitCode;
    }
    if (*networkConf)
        return commands.NetworkConf();
    if (*stopAll)
        return commands.StopAll();
    // media add with --id is handled here; with --from-reader it falls through to the admin group.
    if (*mediaAdd && !mediaFromReader)
        return commands.AddMedia(mediaUser, mediaName, mediaId);

    ZevactlAdminCommands admin(session.Agent(), json, std::cout, std::cerr);
    // Wraps the commands that took passwords, so both buffers are wiped after the call whatever it
    // returned.
    const auto erased = [&](int exitCode) {
        SecretInput::Erase(adminPassword);
        SecretInput::Erase(newPassword);
        return exitCode;
    };
    if (*mediaAdd)
        return admin.MediaAddFromReader(mediaUser, mediaName);
    if (*mediaList)
        return admin.MediaList(mediaUser);
    if (*mediaDelete)
        return admin.MediaDelete(mediaUser, mediaName);
    if (*users)
        return admin.Users();
    if (*userShow)
        return admin.UserShow(adminUser);
    if (*userDelete)
        return admin.UserDelete(adminUser);
    if (*userSso)
        return erased(admin.UserSso(adminUser, winUser, winDomain, adminPassword));
    if (*userAdd)
        return erased(admin.UserAdd(adminUser, addMode, adminPassword, userPolicyFile));
    if (*passwd)
        return erased(admin.Passwd(adminUser, adminPassword, newPassword));

    ZevactlLogonCommands logon(session.Agent(), json, std::cout, std::cerr);
    // Every branch that reaches the wipe below assigns this value; the final else returns
    // directly.
    int exitCode = ZEVACTL_EXIT_UNREACHABLE;
    if (*auth)
        exitCode = logon.Authenticate(credentials);
    else if (*unlock)
        exitCode = logon.Unlock(credentials);
    else if (*loginNotify)
        exitCode = logon.LoginNotify(windowsLogon);
    else if (*loginCancel)
        exitCode = logon.LoginCancel();
    else if (*logoutNotify)
        exitCode = logon.LogoutNotify(logoutDomain, logoutUser);
    else if (*makeLogout)
        exitCode = logon.MakeLogout(logoutSession, keepAuth);
    else
        return BadArguments("no command");
    // The authentication and Windows passwords are wiped after the logon command; either may be
    // empty when the command read none.
    SecretInput::Erase(credentials.password);
    SecretInput::Erase(windowsLogon.winPassword);
    return exitCode;
}

} // namespace
