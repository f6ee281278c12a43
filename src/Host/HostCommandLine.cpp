/*
 * Defines the `zevahost` command line. It builds one CLI11 tree of subcommands, parses it once,
 * then tests which subcommand was parsed and runs that one handler. Boot, shutdown and reboot go
 * to HostBootstrap. The service, event log, session, device, status and clock handlers here call
 * the platform layer or the daemon directly. The media, account and fpu subtrees belong to their
 * own classes, which add themselves to the same app and are asked afterwards whether they were
 * chosen. Handlers print results to stdout and errors to stderr, and return 0, 1 on failure, 2 on
 * bad usage, or 3 when status finds no machine.
 */
#include "HostCommandLine.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "AccountCommandLine.h"
#include "HostBootstrap.h"
#include "HostDaemon.h"
#include "HostErrorText.h"
#include "FpuCommandLine.h"
#include "HostLog.h"
#include "MediaCommandLine.h"
#include "Platform/ClockOffsetFile.h"
#include "Platform/Devices.h"
#include "Platform/EventLog.h"
#include "Platform/Fs.h"
#include "Platform/HostClient.h"
#include "Platform/HostWire.h"
#include "Platform/LastError.h"
#include "Platform/Services.h"
#include "Platform/Sessions.h"
#include "Platform/Text.h"
#include "Platform/Time.h"
#include "ToolCommandLine.h"

namespace zevahost {

using namespace plat::svc;

namespace {

// These values also appear in the help footer built in Run, so changing one changes what the help
// text promises.
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitNotRunning = 3;

std::u16string Wide(const std::string& text) {
    return plat::text::FromUtf8(text);
}

int Failed(const std::string& what, DWORD error) {
    std::fprintf(stderr, "zevahost: %s: %s\n", what.c_str(), ErrorText(error).c_str());
    return kExitFailed;
}

int Usage(const std::string& message) {
    std::fprintf(stderr, "zevahost: %s\n", message.c_str());
    return kExitUsage;
}

// The format yields 19 characters, which fits the 32-byte buffer with its terminator.
std::string LocalTimeText(std::time_t t) {
    std::tm parts{};
    localtime_r(&t, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
    return text;
}

// State values not listed print as "UNKNOWN", so an unexpected value still prints instead of
// failing.
const char* StateName(DWORD state) {
    switch (state) {
    case SERVICE_STOPPED:
        return "STOPPED";
    case SERVICE_START_PENDING:
        return "START_PENDING";
    case SERVICE_STOP_PENDING:
        return "STOP_PENDING";
    case SERVICE_RUNNING:
        return "RUNNING";
    case SERVICE_CONTINUE_PENDING:
        return "CONTINUE_PENDING";
    case SERVICE_PAUSE_PENDING:
        return "PAUSE_PENDING";
    case SERVICE_PAUSED:
        return "PAUSED";
    default:
        return "UNKNOWN";
    }
}

const char* StartTypeName(DWORD start) {
    switch (start) {
    case SERVICE_BOOT_START:
        return "BOOT_START";
    case SERVICE_SYSTEM_START:
        return "SYSTEM_START";
    case SERVICE_AUTO_START:
        return "AUTO_START";
    case SERVICE_DEMAND_START:
        return "DEMAND_START";
    case SERVICE_DISABLED:
        return "DISABLED";
    default:
        return "UNKNOWN";
    }
}

// Only the four named bits are reported; other bits are ignored. For example, STOP and SHUTDOWN
// together give "STOP SHUTDOWN", and no known bit gives "none".
std::string AcceptedText(DWORD accepted) {
    std::string text;
    const std::pair<DWORD, const char*> names[] = {{SERVICE_ACCEPT_STOP, "STOP"},
                                                   {SERVICE_ACCEPT_PAUSE_CONTINUE, "PAUSE_CONTINUE"},
                                                   {SERVICE_ACCEPT_SHUTDOWN, "SHUTDOWN"},
                                                   {SERVICE_ACCEPT_SESSIONCHANGE, "SESSIONCHANGE"}};
    for (const auto& [bit, name] : names) {
        if (accepted & bit) {
            text += text.empty() ? "" : " ";
            text += name;
        }
    }
    return text.empty() ? "none" : text;
}

// The names match without regard to letter case, so "Auto" and "AUTO" both give
// SERVICE_AUTO_START. Anything else is left to the caller to report as usage.
bool ParseStartType(const std::string& text, DWORD& start) {
    const std::pair<const char*, DWORD> names[] = {{"boot", SERVICE_BOOT_START},
                                                   {"system", SERVICE_SYSTEM_START},
                                                   {"auto", SERVICE_AUTO_START},
                                                   {"demand", SERVICE_DEMAND_START},
                                                   {"disabled", SERVICE_DISABLED}};
    for (const auto& [name, value] : names) {
        if (plat::text::EqualsNoCase(Wide(text), Wide(name))) {
            start = value;
            return true;
        }
    }
    return false;
}

// --since: seconds since the epoch, or a local "YYYY-MM-DD[ HH:MM[:SS]]" (also with 'T').
bool ParseSince(const std::string& text, std::time_t& since) {
    // All-digit text is taken as epoch seconds, so "86400" gives 86400. std::stoll throws for a
    // number beyond long long, and that throw becomes a false result.
    if (!text.empty() && text.find_first_not_of("0123456789") == std::string::npos) {
        try {
            since = static_cast<std::time_t>(std::stoll(text));
            return true;
        } catch (const std::exception&) {
            return false;
        }
    }
    std::tm parts{};
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    char separator = ' ';
    char rest = 0;
    // The number of matched fields tells the forms apart. Three means a date alone, six means a
    // date with hour and minute, and seven adds seconds. Eight means characters followed the
    // seconds, and four or five mean an incomplete time; all of these are refused.
    const int fields = std::sscanf(text.c_str(), "%4d-%2d-%2d%c%2d:%2d:%2d%c", &year, &month, &day,
                                   &separator, &hour, &minute, &second, &rest);
    if (!(fields == 3 || fields == 6 || fields == 7) || (fields > 3 && separator != ' ' && separator != 'T'))
        return false;
    // A second of 60 is allowed for a leap second. Day 31 is accepted for every month, and mktime
    // normalizes a day past a month's end into the next month.
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60)
        return false;
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_sec = second;
    // A value of -1 lets mktime decide whether daylight saving applies at that local time, rather
    // than forcing either choice.
    parts.tm_isdst = -1;
    since = std::mktime(&parts);
    // mktime returns -1 when the time cannot be represented, which is treated as a parse failure.
    return since != static_cast<std::time_t>(-1);
}

std::string JsonString(const std::string& utf8) {
    return plat::text::JsonQuote(utf8);
}

// The result tells only whether a service handle was obtained. On false, callers read
// plat::GetLastError for the reason.
bool OpenServiceHandle(const std::string& name, ScHandle& service) {
    ScHandle scm = OpenSCManager();
    service = OpenService(scm, Wide(name));
    return static_cast<bool>(service);
}

// The daemon replies with a count, then for each service its name, pid and status. A malformed
// entry fails the whole call, but entries already appended stay in `services`.
bool RunningServices(
    std::vector<std::pair<std::u16string, std::pair<std::int64_t, SERVICE_STATUS>>>& services) {
    plat::host::HostMessageReader reply;
    std::uint32_t count = 0;
    if (!plat::host::CallHost(plat::host::HostRequest::ServiceList, plat::host::HostMessageWriter(), reply) ||
        !reply.GetU32(count))
        return false;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::u16string name;
        std::int64_t pid = 0;
        SERVICE_STATUS status;
        if (!reply.GetText(name) || !reply.GetI64(pid) || !plat::host::GetServiceStatus(reply, status))
            return false;
        services.push_back({name, {pid, status}});
    }
    return true;
}

// ---- service ----

struct ServiceOptions {
    // One struct serves every service subcommand. The defaults give demand start, the LocalSystem
    // account and a 30000 ms stop timeout.
    std::string name;
    std::string binaryPath;
    std::string startType = "demand";
    std::vector<std::string> dependencies;
    std::string displayName;
    std::string account = "LocalSystem";
    std::vector<unsigned> restartDelays;
    unsigned resetPeriod = 0;
    std::string failureCommand;
    std::vector<std::string> startArgs;
    bool force = false;
    unsigned timeoutMs = 30000;
};

int ServiceCreate(const ServiceOptions& options) {
    ServiceConfig config;
    // The start type is checked before the service manager is opened, so a bad --start exits 2
    // without touching the database.
    if (!ParseStartType(options.startType, config.dwStartType))
        return Usage("--start must be boot, system, auto, demand or disabled");
    config.binaryPathName = Wide(options.binaryPath);
    for (const auto& dependency : options.dependencies)
        config.dependencies.push_back(Wide(dependency));
    // Without --display, the display name falls back to the service name.
    config.displayName = Wide(options.displayName.empty() ? options.name : options.displayName);
    config.serviceStartName = Wide(options.account);
    ScHandle scm = OpenSCManager();
    ScHandle service = CreateService(scm, Wide(options.name), config);
    if (!service)
        return Failed("service create " + options.name, plat::GetLastError());
    // Failure actions are set only when delays or a command were given. Each --restart-ms becomes
    // a restart action, in the order given, and a command is appended last. For example, delays
    // 1000 and 5000 with a command give three actions.
    if (!options.restartDelays.empty() || !options.failureCommand.empty()) {
        SERVICE_FAILURE_ACTIONS actions;
        actions.dwResetPeriod = options.resetPeriod;
        actions.lpCommand = Wide(options.failureCommand);
        for (const unsigned delay : options.restartDelays)
            actions.actions.push_back(SC_ACTION{SC_ACTION_RESTART, delay});
        if (!options.failureCommand.empty())
            actions.actions.push_back(SC_ACTION{SC_ACTION_RUN_COMMAND, 0});
        // If this step fails, the service created above stays in the database while the command
        // exits 1.
        if (!ChangeServiceFailureActions(service, actions))
            return Failed("service create " + options.name + ": failure actions", plat::GetLastError());
    }
    std::printf("service %s created\n", options.name.c_str());
    return 0;
}

int ServiceDelete(const ServiceOptions& options) {
    ScHandle service;
    if (!OpenServiceHandle(options.name, service) || !DeleteService(service))
        return Failed("service delete " + options.name, plat::GetLastError());
    std::printf("service %s deleted\n", options.name.c_str());
    return 0;
}

int ServiceStart(const ServiceOptions& options) {
    ScHandle service;
    std::vector<std::u16string> args;
    for (const auto& arg : options.startArgs)
        args.push_back(Wide(arg));
    if (!OpenServiceHandle(options.name, service) || !StartService(service, args))
        return Failed("service start " + options.name, plat::GetLastError());
    SERVICE_STATUS status;
    // The state printed is the one reported right after StartService returns, which may still be a
    // pending state.
    QueryServiceStatus(service, status);
    std::printf("service %s: %s\n", options.name.c_str(), StateName(status.dwCurrentState));
    return 0;
}

int ServiceStop(const ServiceOptions& options) {
    ScHandle service;
    if (!OpenServiceHandle(options.name, service))
        return Failed("service stop " + options.name, plat::GetLastError());
    SERVICE_STATUS status;
    if (!QueryServiceStatus(service, status))
        return Failed("service stop " + options.name, plat::GetLastError());
    // Without --force, a stopped service is reported as ERROR_SERVICE_NOT_ACTIVE and the command
    // exits 1.
    if (status.dwCurrentState == SERVICE_STOPPED) {
        // Forced, it also cancels a restart the failure actions have scheduled.
        if (!options.force)
            return Failed("service stop " + options.name, ERROR_SERVICE_NOT_ACTIVE);
        if (!TerminateService(service))
            return Failed("service stop " + options.name, plat::GetLastError());
        std::printf("service %s: STOPPED (its pending restart is cancelled)\n", options.name.c_str());
        return 0;
    }
    // This lambda serves the three later paths where --force ends the process instead of failing.
    // `why` names the path in the output.
    const auto forceEnd = [&](const char* why) {
        if (!TerminateService(service))
            return Failed("service stop " + options.name + " --force", plat::GetLastError());
        std::printf("service %s: process ended (%s)\n", options.name.c_str(), why);
        return 0;
    };
    // Without --force, a service that does not accept stop is refused with exit 1, and the
    // controls it does accept are listed.
    if (!(status.dwControlsAccepted & SERVICE_ACCEPT_STOP)) {
        if (options.force)
            return forceEnd("it does not accept stop");
        std::fprintf(
            stderr,
            "zevahost: service %s does not accept stop (accepted controls: %s); use --force to end its "
            "process\n",
            options.name.c_str(), AcceptedText(status.dwControlsAccepted).c_str());
        return kExitFailed;
    }
    if (!ControlService(service, SERVICE_CONTROL_STOP, status)) {
        const DWORD error = plat::GetLastError();
        // The error is read before forceEnd can call anything that would replace it.
        return options.force ? forceEnd("the stop control failed")
                             : Failed("service stop " + options.name, error);
    }
    // Waits up to --timeout milliseconds, 30000 by default, for the STOPPED state.
    if (!WaitServiceState(service, SERVICE_STOPPED, options.timeoutMs, status)) {
        const DWORD error = plat::GetLastError();
        return options.force ? forceEnd("it did not stop in time")
                             : Failed("service stop " + options.name, error);
    }
    std::printf("service %s: STOPPED\n", options.name.c_str());
    return 0;
}

int ServiceQuery(const ServiceOptions& options) {
    ScHandle service;
    ServiceConfig config;
    SERVICE_STATUS status;
    if (!OpenServiceHandle(options.name, service) || !QueryServiceConfig(service, config) ||
        !QueryServiceStatus(service, status))
        return Failed("service query " + options.name, plat::GetLastError());
    // The pid comes from the daemon's running list, matched by name without regard to letter case.
    // It stays 0 when the service is absent or the list call fails, and the query still succeeds.
    std::int64_t pid = 0;
    std::vector<std::pair<std::u16string, std::pair<std::int64_t, SERVICE_STATUS>>> running;
    if (RunningServices(running))
        for (const auto& [name, detail] : running)
            if (plat::text::EqualsNoCase(name, Wide(options.name)))
                pid = detail.first;
    std::string dependencies;
    for (const auto& dependency : config.dependencies)
        dependencies += (dependencies.empty() ? "" : ", ") + Utf8(dependency);
    std::printf("SERVICE_NAME: %s\n", options.name.c_str());
    std::printf("STATE: %u %s\n", status.dwCurrentState, StateName(status.dwCurrentState));
    std::printf("PID: %lld\n", static_cast<long long>(pid));
    std::printf("ACCEPTS: %s\n", AcceptedText(status.dwControlsAccepted).c_str());
    std::printf("WIN32_EXIT_CODE: %u\n", status.dwWin32ExitCode);
    std::printf("SERVICE_EXIT_CODE: %u\n", status.dwServiceSpecificExitCode);
    std::printf("START_TYPE: %u %s\n", config.dwStartType, StartTypeName(config.dwStartType));
    std::printf("BINARY_PATH_NAME: %s\n", Utf8(config.binaryPathName).c_str());
    std::printf("DEPENDENCIES: %s\n", dependencies.c_str());
    std::printf("SERVICE_START_NAME: %s\n", Utf8(config.serviceStartName).c_str());
    return 0;
}

// ---- event log ----

int EventLogCommand(const std::string& source, const std::string& sinceText, bool json) {
    plat::evt::EventFilter filter;
    filter.source = Wide(source);
    // An empty --since means no time filter, so every record of the source is read.
    if (!sinceText.empty() && !ParseSince(sinceText, filter.since))
        return Usage("--since takes seconds since the epoch or a local time \"YYYY-MM-DD[ HH:MM[:SS]]\"");
    std::vector<plat::evt::EventRecord> records;
    if (!plat::evt::ReadEventLog(filter, records))
        return Failed("eventlog", plat::GetLastError());
    // Each element is printed with a leading "," except the first, so the array stays valid. An
    // empty result prints "[]".
    if (json)
        std::printf("[");
    bool first = true;
    for (const auto& record : records) {
        const std::string message = Utf8(plat::evt::FormatEventMessage(record));
        const DWORD shownId = record.eventId & 0xFFFFu; // the id as the platform's viewer shows it
        if (!json) {
            std::printf("%s %s %s %u: %s\n", LocalTimeText(record.timeWritten).c_str(),
                        plat::evt::EventTypeName(record.type), Utf8(record.source).c_str(), shownId,
                        message.c_str());
            continue;
        }
        std::string strings;
        for (const auto& s : record.strings)
            strings += (strings.empty() ? "" : ",") + JsonString(Utf8(s));
        // Numbers are printed unquoted, and all text goes through JsonQuote. "eventId" is the full
        // value and "id" its low 16 bits. For example, eventId 0xC0000064 gives id 100.
        std::printf(
            "%s\n {\"record\":%lld,\"time\":%lld,\"timeText\":%s,\"type\":%s,\"source\":%s,\"category\":%u,"
            "\"eventId\":%u,\"id\":%u,\"strings\":[%s],\"message\":%s}",
            first ? "" : ",", record.recordNumber, static_cast<long long>(record.timeWritten),
            JsonString(LocalTimeText(record.timeWritten)).c_str(),
            JsonString(plat::evt::EventTypeName(record.type)).c_str(),
            JsonString(Utf8(record.source)).c_str(), record.category, record.eventId, shownId,
            strings.c_str(), JsonString(message).c_str());
        first = false;
    }
    if (json)
        std::printf("%s]\n", records.empty() ? "" : "\n");
    return 0;
}

// ---- sessions ----

void PrintSession(const plat::wts::SessionDetails& session) {
    // Session 0 has no user, so only its id and station name are printed.
    if (session.sessionId == 0) {
        std::printf("%u %s\n", session.sessionId, Utf8(session.winStationName).c_str());
        return;
    }
    const std::string user = session.domainName.empty()
                                 ? Utf8(session.userName)
                                 : Utf8(session.domainName) + "\\" + Utf8(session.userName);
    std::printf("%u %s %s %s %s\n", session.sessionId, Utf8(session.winStationName).c_str(), user.c_str(),
                session.remote ? "remote" : "local", session.locked ? "locked" : "unlocked");
}

bool ParseSessionId(const std::string& text, DWORD& id) {
    // The digit filter keeps out signs and spaces, and the cap of ten digits keeps std::stoull
    // from overflowing or throwing.
    if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const unsigned long long value = std::stoull(text);
    // Values at or above WTS_CURRENT_SESSION are refused, so that value can never be passed as a
    // session id.
    if (value >= plat::wts::WTS_CURRENT_SESSION)
        return false;
    id = static_cast<DWORD>(value);
    return true;
}

// ---- status ----

int StatusCommand() {
    const std::string root = plat::fs::MachineRoot();
    // Exit 3 lets scripts tell "not running" apart from a failed command.
    if (!plat::host::IsHostRunning()) {
        std::printf("machine %s: not running\n", root.c_str());
        return kExitNotRunning;
    }
    std::string pid = "?";
    // The pid is the first line of the pid file, without its newline. It stays "?" when the file
    // cannot be read.
    if (FILE* file = std::fopen(HostDaemon::PidFilePath().c_str(), "r")) {
        char line[32] = {};
        if (std::fgets(line, sizeof line, file))
            pid = std::string(line).substr(0, std::string(line).find('\n'));
        std::fclose(file);
    }
    std::printf("machine %s: running (pid %s)\n", root.c_str(), pid.c_str());
    std::printf("clock offset: %lld s\n", plat::time::ClockOffset());

    std::vector<std::pair<std::u16string, std::pair<std::int64_t, SERVICE_STATUS>>> services;
    std::printf("services:\n");
    // Only a failed service list aborts status, with exit 1 after the headers already printed.
    // Failures of the session or device list just leave those sections empty.
    if (!RunningServices(services))
        return Failed("status", plat::GetLastError());
    for (const auto& [name, detail] : services) {
        const auto& [servicePid, status] = detail;
        std::printf("  %s %s pid %lld accepts %s\n", Utf8(name).c_str(), StateName(status.dwCurrentState),
                    static_cast<long long>(servicePid), AcceptedText(status.dwControlsAccepted).c_str());
    }
    std::vector<plat::wts::SessionDetails> sessions;
    std::printf("sessions:\n");
    if (plat::wts::ListSessions(sessions)) {
        for (const auto& session : sessions) {
            std::printf("  ");
            PrintSession(session);
        }
    }
    std::vector<plat::dev::DeviceInfo> devices;
    std::printf("devices:\n");
    if (plat::dev::ListDevices(devices))
        for (const auto& device : devices)
            std::printf("  %lld %s %s\n", device.deviceId, Utf8(device.deviceClass).c_str(),
                        Utf8(device.name).c_str());
    plat::wts::ExitRequest request;
    // An exit request is shown only when the query succeeds and reports one as requested.
    if (plat::wts::QueryExitRequest(request) && request.requested)
        std::printf("exit request: flags 0x%x reason 0x%x at %s\n", request.flags, request.reason,
                    LocalTimeText(request.time).c_str());
    else
        std::printf("exit request: none\n");
    return 0;
}

} // namespace

int HostCommandLine::Run(int argc, char** argv) {
    CLI::App app{"zevahost: the machine the deliverables run on"};
    // Exactly one top-level subcommand must be given. Several subtrees below add the same rule for
    // their own children.
    app.require_subcommand(1, 1);

    auto* boot =
        app.add_subcommand("boot", "start the daemon, carry out pending file operations, start services");
    auto* shutdown = app.add_subcommand("shutdown", "stop the services and end the daemon");
    auto* reboot = app.add_subcommand(
        "reboot", "restart the machine: shut down, then boot (pending file operations, then services)");
    auto* status = app.add_subcommand("status", "show the daemon, services, sessions and devices");

    // Every service child binds into this one struct. Only one child is parsed per run, so shared
    // fields such as `name` never collide.
    ServiceOptions serviceOptions;
    auto* service = app.add_subcommand("service", "the service manager");
    service->require_subcommand(1, 1);
    auto* serviceCreate = service->add_subcommand("create", "add a service to the service database");
    serviceCreate->add_option("name", serviceOptions.name)->required();
    serviceCreate->add_option("--binpath", serviceOptions.binaryPath, "command line (a path of the machine)")
        ->required();
    serviceCreate->add_option("--start", serviceOptions.startType, "boot|system|auto|demand|disabled");
    serviceCreate->add_option("--depend", serviceOptions.dependencies,
                              "a service this one needs (repeatable)");
    serviceCreate->add_option("--display", serviceOptions.displayName);
    serviceCreate->add_option("--account", serviceOptions.account);
    serviceCreate->add_option("--restart-ms", serviceOptions.restartDelays,
                              "failure action: restart after this many ms (repeatable, in failure order)");
    serviceCreate->add_option("--reset-period", serviceOptions.resetPeriod,
                              "seconds without failure that reset the count");
    serviceCreate->add_option("--failure-command", serviceOptions.failureCommand,
                              "failure action: run this command");
    auto* serviceDelete = service->add_subcommand("delete", "remove a service");
    serviceDelete->add_option("name", serviceOptions.name)->required();
    auto* serviceStart = service->add_subcommand("start", "start a service");
    serviceStart->add_option("name", serviceOptions.name)->required();
    serviceStart->add_option("args", serviceOptions.startArgs, "arguments for ServiceMain");
    auto* serviceStop = service->add_subcommand("stop", "stop a service and wait until it stopped");
    serviceStop->add_option("name", serviceOptions.name)->required();
    serviceStop->add_flag("--force", serviceOptions.force,
                          "end the process when the service does not stop; a stopped service's pending "
                          "restart is cancelled");
    serviceStop->add_option("--timeout", serviceOptions.timeoutMs, "ms to wait for the stop (default 30000)");
    auto* serviceQuery = service->add_subcommand("query", "show a service's state and configuration");
    serviceQuery->add_option("name", serviceOptions.name)->required();

    std::string eventSource, eventSince;
    bool eventJson = false;
    auto* eventlog = app.add_subcommand("eventlog", "print the event log");
    eventlog->add_option("--source", eventSource);
    eventlog->add_option("--since", eventSince, "seconds since the epoch or \"YYYY-MM-DD[ HH:MM[:SS]]\"");
    eventlog->add_flag("--json", eventJson);

    std::string sessionUser, sessionDomain, sessionStation, sessionClient, sessionIdText;
    bool sessionRemote = false;
    auto* session = app.add_subcommand("session", "the session table");
    session->require_subcommand(1, 1);
    auto* sessionLogon = session->add_subcommand("logon", "log a user on; prints the new session id");
    sessionLogon->add_option("user", sessionUser)->required();
    sessionLogon->add_option("--domain", sessionDomain);
    sessionLogon->add_flag("--remote", sessionRemote);
    sessionLogon->add_option("--station", sessionStation, "WinStation name");
    sessionLogon->add_option("--client", sessionClient, "client computer name");
    auto* sessionLogoff = session->add_subcommand("logoff", "log a session off");
    sessionLogoff->add_option("id", sessionIdText)->required();
    auto* sessionList = session->add_subcommand("list", "list the sessions");
    auto* sessionLock = session->add_subcommand("lock", "lock a session's desktop");
    sessionLock->add_option("id", sessionIdText)->required();
    auto* sessionUnlock = session->add_subcommand("unlock", "unlock a session's desktop");
    sessionUnlock->add_option("id", sessionIdText)->required();

    std::string deviceClass, deviceName;
    auto* device = app.add_subcommand("device", "devices arriving and being removed");
    device->require_subcommand(1, 1);
    auto* deviceArrive = device->add_subcommand("arrive", "plug a device in");
    deviceArrive->add_option("class", deviceClass, "usb")->required();
    deviceArrive->add_option("--name", deviceName);
    auto* deviceRemove = device->add_subcommand("remove", "pull a device out");
    deviceRemove->add_option("class", deviceClass, "usb")->required();
    deviceRemove->add_option("--name", deviceName);
    auto* deviceList = device->add_subcommand("list", "list the present devices");

    MediaCommandLine media(app);
    AccountCommandLine accounts(app);
    FpuCommandLine fpu(app);

    long long clockOffset = 0;
    auto* clock = app.add_subcommand("clock", "show or shift the machine's clock");
    // CLI11 rejects an offset outside plus or minus kMaxOffsetSeconds during parsing, before
    // SetClockOffset is ever called.
    auto* clockOffsetOption =
        clock->add_option("--offset", clockOffset, "seconds added to the machine's clock")
            ->check(CLI::Range(-plat::time::ClockOffsetFile::kMaxOffsetSeconds,
                               plat::time::ClockOffsetFile::kMaxOffsetSeconds));

    ToolCommandLine::SetFooter(app, ToolCommandLine::ExitStatusText({{0, "done"},
                                                                     {kExitFailed, "refused or failed"},
                                                                     {kExitUsage, "the arguments are wrong"},
                                                                     {kExitNotRunning, "status: the machine "
                                                                                       "is not running"}}));
    // A value here ends the run with that code before any handler runs. No value means the command
    // line parsed and dispatch continues.
    if (const std::optional<int> exitCode = ToolCommandLine::Parse(app, "zevahost", argc, argv, kExitUsage))
        return *exitCode;

    // Each pointer tests true only for the subcommand that was parsed. The first handler that
    // matches returns, so at most one runs.
    if (*boot)
        return HostBootstrap::Boot();
    if (*shutdown)
        return HostBootstrap::Shutdown();
    if (*reboot)
        return HostBootstrap::Reboot();
    if (*status)
        return StatusCommand();
    if (*serviceCreate)
        return ServiceCreate(serviceOptions);
    if (*serviceDelete)
        return ServiceDelete(serviceOptions);
    if (*serviceStart)
        return ServiceStart(serviceOptions);
    if (*serviceStop)
        return ServiceStop(serviceOptions);
    if (*serviceQuery)
        return ServiceQuery(serviceOptions);
    if (*eventlog)
        return EventLogCommand(eventSource, eventSince, eventJson);

    // The id is parsed once for logoff, lock and unlock. Logon and list take no id and skip this
    // check.
    DWORD sessionId = 0;
    if ((*sessionLogoff || *sessionLock || *sessionUnlock) && !ParseSessionId(sessionIdText, sessionId))
        return Usage("a session id is a number");
    if (*sessionLogon) {
        DWORD id = 0;
        if (!plat::wts::CreateSession(Wide(sessionUser), Wide(sessionDomain), sessionRemote,
                                      Wide(sessionStation), Wide(sessionClient), id))
            return Failed("session logon", plat::GetLastError());
        std::printf("%u\n", id);
        return 0;
    }
    if (*sessionLogoff) {
        if (!plat::wts::WTSLogoffSession(sessionId, true))
            return Failed("session logoff " + sessionIdText, plat::GetLastError());
        return 0;
    }
    if (*sessionLock || *sessionUnlock) {
        const bool ok =
            *sessionLock ? plat::wts::LockSession(sessionId) : plat::wts::UnlockSession(sessionId);
        if (!ok)
            return Failed(std::string(*sessionLock ? "session lock " : "session unlock ") + sessionIdText,
                          plat::GetLastError());
        return 0;
    }
    if (*sessionList) {
        std::vector<plat::wts::SessionDetails> sessions;
        if (!plat::wts::ListSessions(sessions))
            return Failed("session list", plat::GetLastError());
        for (const auto& s : sessions)
            PrintSession(s);
        return 0;
    }

    if (*deviceArrive || *deviceRemove) {
        GUID interfaceClass;
        // An unknown class is a usage error, exit 2, found before the arrive or remove call is
        // made.
        if (!plat::dev::InterfaceClassOf(Wide(deviceClass), interfaceClass))
            return Usage("unknown device class \"" + deviceClass + "\" (known: usb)");
        plat::dev::DeviceInfo info;
        DWORD notified = 0;
        const bool ok = *deviceArrive
                            ? plat::dev::ArriveDevice(Wide(deviceClass), Wide(deviceName), info, notified)
                            : plat::dev::RemoveDevice(Wide(deviceClass), Wide(deviceName), info, notified);
        if (!ok)
            return Failed(std::string("device ") + (*deviceArrive ? "arrive" : "remove"),
                          plat::GetLastError());
        // The name printed is the one the platform call filled into `info`, which may differ from
        // the --name given.
        std::printf("%s %s: %u service(s) notified\n", Utf8(info.name).c_str(),
                    *deviceArrive ? "arrived" : "removed", notified);
        return 0;
    }
    if (*deviceList) {
        std::vector<plat::dev::DeviceInfo> devices;
        if (!plat::dev::ListDevices(devices))
            return Failed("device list", plat::GetLastError());
        for (const auto& d : devices)
            std::printf("%lld %s %s\n", d.deviceId, Utf8(d.deviceClass).c_str(), Utf8(d.name).c_str());
        return 0;
    }

    // Each of these classes reports whether its own subcommand was parsed. They are asked only
    // after every built-in subcommand has been ruled out.
    if (media.Chosen())
        return media.Run();
    if (accounts.Chosen())
        return accounts.Run();
    if (fpu.Chosen())
        return fpu.Run();

    if (*clock) {
        // count() tells an omitted --offset from "--offset 0". `clock` alone only shows the
        // offset, while "--offset 0" sets it to zero.
        if (clockOffsetOption->count() > 0 && !plat::time::SetClockOffset(clockOffset))
            return Failed("clock --offset", plat::GetLastError());
        std::printf("clock offset: %lld s\n", plat::time::ClockOffset());
        return 0;
    }
    // Reached only when a parsed subcommand has no handler above, since parsing already requires
    // one.
    return Usage("nothing to do");
}

} // namespace zevahost
