/*
 * Runs services as child processes and tracks each one in a ServiceRuntime in m_services, keyed by
 * lower-case name. Start reads the configuration, starts dependencies first and launches the
 * process. The process's dispatcher then calls Attach and Attached to hand over its control socket
 * and ReportStatus to publish its state, while Deliver sends controls over that socket one at a
 * time. A watcher thread per process reaps it, records the stop and runs the failure actions,
 * which may schedule a restart on another thread. Shared state is guarded by m_mutex; each change
 * is stored in service_state and announced through m_changed, which all the waits here depend on.
 */
#include "ServiceManager.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>
#include <utility>

#include "HostLog.h"
#include "Platform/EventLog.h"
#include "Platform/HostFrame.h"
#include "Platform/HostMessageReader.h"
#include "Platform/HostMessageWriter.h"
#include "Platform/Registry.h"
#include "Platform/Text.h"
#include "Platform/Time.h"
#include "ServiceEventMessages.h"
#include "ServiceProcessLauncher.h"

namespace zevahost {

using namespace plat::svc;

namespace {

using Clock = std::chrono::steady_clock;

// Every timeout below goes through Scaled, so it follows the machine's time scale;
// kLaunchRecordTimeout does not.
constexpr DWORD kControlTimeoutMs = 30000;
constexpr DWORD kConnectTimeoutMs = 30000;
constexpr DWORD kStartTimeoutMs = 30000;
constexpr DWORD kShutdownTimeoutMs = 20000;
constexpr DWORD kExitAfterKillTimeoutMs = 10000;
// How long a dispatcher or a forced stop waits for a process being created to
// be recorded (real time: creating a process is not part of the machine's clock).
constexpr auto kLaunchRecordTimeout = std::chrono::seconds(10);
// The least time between a restart that could not start the service and the next.
constexpr DWORD kRetryAfterFailedStartMs = 1000;
constexpr std::u16string_view kServicesKey = u"SYSTEM\\CurrentControlSet\\Services";

// Services the machine provides itself; a dependency on one always holds.
constexpr std::u16string_view kMachineServices[] = {u"RPCSS", u"EventLog", u"PlugPlay", u"TermService",
                                                    u"SamSs"};

// Names that differ only in case share one runtime, whose name keeps the spelling used when it was
// created.
std::u16string KeyOf(const std::u16string& name) {
    return plat::text::ToLower(name);
}

// Converts a duration in machine milliseconds into the steady_clock duration that the
// condition-variable waits use.
Clock::duration Scaled(DWORD ms) {
    return std::chrono::milliseconds(plat::time::ScaleMs(ms));
}

bool IsMachineService(const std::u16string& name) {
    return std::any_of(std::begin(kMachineServices), std::end(kMachineServices),
                       [&](std::u16string_view builtin) { return plat::text::EqualsNoCase(builtin, name); });
}

// Reads the configuration through the service-control calls and, separately, the DeleteFlag value
// under the service's key. A missing key or value just means not marked, but failing to open or
// query the service gives ERROR_SERVICE_DOES_NOT_EXIST.
DWORD ReadConfig(const std::u16string& name, ServiceConfig& config, bool& markedForDelete) {
    ScHandle scm = OpenSCManager();
    ScHandle service = OpenService(scm, name);
    if (!service || !QueryServiceConfig(service, config))
        return ERROR_SERVICE_DOES_NOT_EXIST;
    plat::reg::Key key;
    DWORD flag = 0;
    markedForDelete = key.Open(plat::reg::Hive::LocalMachine, std::u16string(kServicesKey) + u"\\" + name) ==
                          ERROR_SUCCESS &&
                      key.QueryDword(u"DeleteFlag", flag) == ERROR_SUCCESS && flag != 0;
    return ERROR_SUCCESS;
}

bool IsMarkedForDelete(const std::u16string& name) {
    ServiceConfig config;
    bool marked = false;
    return ReadConfig(name, config, marked) == ERROR_SUCCESS && marked;
}

// The handler receives the notification structure as raw bytes.
std::string SessionChangeData(DWORD sessionId) {
    WTSSESSION_NOTIFICATION notification{sizeof(WTSSESSION_NOTIFICATION), sessionId};
    return std::string(reinterpret_cast<const char*>(&notification), sizeof notification);
}

// Builds a DEV_BROADCAST_DEVICEINTERFACE with the name at dbcc_name followed by a terminating
// zero. The buffer is zero-filled and never smaller than the structure, e.g. a 10-unit name gives
// nameOffset + 22 bytes, the last two being zero.
std::string DeviceEventData(const GUID& interfaceClass, const std::u16string& deviceName) {
    constexpr std::size_t nameOffset = offsetof(DEV_BROADCAST_DEVICEINTERFACE, dbcc_name);
    const std::size_t size = nameOffset + (deviceName.size() + 1) * sizeof(WCHAR);
    std::string data(std::max(size, sizeof(DEV_BROADCAST_DEVICEINTERFACE)), '\0');
    DEV_BROADCAST_DEVICEINTERFACE header{};
    header.dbcc_size = static_cast<DWORD>(data.size());
    header.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    header.dbcc_classguid = interfaceClass;
    // Only the header fields before dbcc_name are copied; the name is written in place right after
    // them.
    std::memcpy(data.data(), &header, nameOffset);
    std::memcpy(data.data() + nameOffset, deviceName.data(), deviceName.size() * sizeof(WCHAR));
    return data;
}

std::u16string Decimal(DWORD value) {
    return plat::text::IntToText(value);
}

// Tests widen the moment between creating a service process and recording it
// (as a busy machine does) with ZEVA_HOST_LAUNCH_PAUSE_MS; real time, not scaled.
DWORD LaunchPauseFromEnvironment() {
    // Anything other than a plain decimal number up to 60000 gives no pause, e.g. "250ms" or
    // "70000" both give 0.
    const char* text = std::getenv("ZEVA_HOST_LAUNCH_PAUSE_MS");
    if (!text || !*text)
        return 0;
    char* end = nullptr;
    const unsigned long value = std::strtoul(text, &end, 10);
    return *end == '\0' && value <= 60000 ? static_cast<DWORD>(value) : 0;
}

} // namespace

// The pause is read once, when the manager is built.
ServiceManager::ServiceManager() : m_launchPauseMs(LaunchPauseFromEnvironment()) {}

// Rows from an earlier run are deleted, because none of their processes is tracked by this
// manager.
bool ServiceManager::Open() {
    Lock lock(m_mutex);
    return m_db.Open() && m_db.Execute("DELETE FROM service_state");
}

// Services are stopped first; JoinAll then waits for the watcher and restart threads, which use
// this object.
ServiceManager::~ServiceManager() {
    Shutdown();
    m_threads.JoinAll();
}

// Looks up a runtime without creating one; Runtime creates it instead.
ServiceRuntime* ServiceManager::Find(const std::u16string& name) {
    auto it = m_services.find(KeyOf(name));
    return it == m_services.end() ? nullptr : it->second.get();
}

// Creates the entry on first use. Each runtime is a separate heap object, so the raw pointers held
// by watcher and restart threads keep pointing at it when the map changes.
ServiceRuntime& ServiceManager::Runtime(const std::u16string& name) {
    auto& slot = m_services[KeyOf(name)];
    if (!slot) {
        slot = std::make_unique<ServiceRuntime>();
        slot->name = name;
    }
    return *slot;
}

// Requires m_mutex to be held. It stamps lastChange, which WaitStartOutcome measures its deadline
// from, stores the row when the database is open, and wakes every waiter.
void ServiceManager::Changed(ServiceRuntime& runtime) {
    runtime.lastChange = Clock::now();
    if (m_db.IsOpen()) {
        auto update = m_db.Prepare("INSERT OR REPLACE INTO service_state "
                                   "(name, pid, state, accepted, exit_code, specific_exit_code, updated) "
                                   "VALUES (?, ?, ?, ?, ?, ?, ?)");
        update.BindText(1, runtime.name)
            .BindInt(2, runtime.pid)
            .BindInt(3, runtime.status.dwCurrentState)
            .BindInt(4, runtime.status.dwControlsAccepted)
            .BindInt(5, runtime.status.dwWin32ExitCode)
            .BindInt(6, runtime.status.dwServiceSpecificExitCode)
            .BindInt(7, static_cast<std::int64_t>(plat::time::Now()));
        update.Run();
    }
    m_changed.notify_all();
}

DWORD ServiceManager::Start(const std::u16string& name, const std::vector<std::u16string>& args) {
    // One visiting set serves the whole chain of dependency starts begun here.
    std::set<std::u16string> visiting;
    return StartWithDependencies(name, args, visiting);
}

DWORD ServiceManager::StartWithDependencies(const std::u16string& name,
                                            const std::vector<std::u16string>& args,
                                            std::set<std::u16string>& visiting) {
    {
        Lock lock(m_mutex);
        // Checked briefly under the lock; the configuration is read afterwards without it.
        if (m_shuttingDown)
            return ERROR_SHUTDOWN_IN_PROGRESS;
    }
    ServiceConfig config;
    bool markedForDelete = false;
    if (const DWORD error = ReadConfig(name, config, markedForDelete); error != ERROR_SUCCESS)
        return error;
    if (markedForDelete)
        return ERROR_SERVICE_MARKED_FOR_DELETE;
    if (config.dwStartType == SERVICE_DISABLED)
        return ERROR_SERVICE_DISABLED;
    // Example: with A depending on B and B on A, starting A visits A, then B, then A again. The
    // innermost start returns ERROR_CIRCULAR_DEPENDENCY, which the enclosing starts report as
    // ERROR_SERVICE_DEPENDENCY_FAIL.
    if (!visiting.insert(KeyOf(name)).second)
        return ERROR_CIRCULAR_DEPENDENCY;
    for (const auto& dependency : config.dependencies) {
        if (dependency.empty() || dependency[0] == u'+' || IsMachineService(dependency))
            continue; // load-order groups and the machine's own services are always there
        if (const DWORD error = StartDependency(dependency, visiting); error != ERROR_SUCCESS) {
            HostLog("service {}: dependency {} failed ({})", Utf8(name), Utf8(dependency), error);
            // A dependency that does not exist is reported as deleted; every other failure is
            // reported as a failed dependency.
            return error == ERROR_SERVICE_DOES_NOT_EXIST ? ERROR_SERVICE_DEPENDENCY_DELETED
                                                         : ERROR_SERVICE_DEPENDENCY_FAIL;
        }
    }
    return LaunchProcess(name, config, args);
}

// A dependency that is already running counts as started. Either way the call then waits out the
// start-pending phase and succeeds only if the dependency ends up RUNNING.
DWORD ServiceManager::StartDependency(const std::u16string& name, std::set<std::u16string>& visiting) {
    DWORD error = StartWithDependencies(name, {}, visiting);
    if (error == ERROR_CIRCULAR_DEPENDENCY)
        return error;
    if (error != ERROR_SUCCESS && error != ERROR_SERVICE_ALREADY_RUNNING)
        return error;
    Lock lock(m_mutex);
    ServiceRuntime& runtime = Runtime(name);
    // The generation is taken under the lock so that WaitStartOutcome can tell whether a later
    // launch replaced this one.
    const std::uint64_t generation = runtime.generation;
    lock.unlock();
    if (!WaitStartOutcome(runtime, generation))
        return ERROR_SERVICE_REQUEST_TIMEOUT;
    lock.lock();
    return runtime.status.dwCurrentState == SERVICE_RUNNING ? ERROR_SUCCESS : ERROR_SERVICE_DEPENDENCY_FAIL;
}

DWORD ServiceManager::LaunchProcess(const std::u16string& name, const ServiceConfig& config,
                                    const std::vector<std::u16string>& args) {
    Lock lock(m_mutex);
    ServiceRuntime& runtime = Runtime(name);
    // starting covers a launch in progress while the lock is released; with IsActive it keeps two
    // callers from launching the same service.
    if (runtime.starting || runtime.IsActive())
        return ERROR_SERVICE_ALREADY_RUNNING;
    // A process that reported STOPPED may still be on its way out.
    if (runtime.pid != 0 && !m_changed.wait_for(lock, Scaled(kExitAfterKillTimeoutMs),
                                                [&] { return runtime.pid == 0 || m_shuttingDown; }))
        return ERROR_SERVICE_ALREADY_RUNNING;
    // The wait above released the lock, so shutdown and a concurrent start are checked again.
    if (m_shuttingDown)
        return ERROR_SHUTDOWN_IN_PROGRESS;
    if (runtime.starting || runtime.IsActive())
        return ERROR_SERVICE_ALREADY_RUNNING;
    // Attach and Terminate wait on this flag while the process is being created.
    runtime.starting = true;
    lock.unlock();

    pid_t pid = 0;
    // The launch runs without the lock, because creating a process can take a while.
    const DWORD error = ServiceProcessLauncher::Launch(config.binaryPathName, name, Utf8(name), pid);
    if (error == ERROR_SUCCESS && m_launchPauseMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(m_launchPauseMs));

    lock.lock();
    runtime.starting = false;
    if (error != ERROR_SUCCESS) {
        HostLog("service {}: cannot run \"{}\" ({})", Utf8(name), Utf8(config.binaryPathName), error);
        // A launch that fails leaves the state as it was and records the error as the exit code.
        runtime.status.dwWin32ExitCode = error;
        Changed(runtime);
        return error;
    }
    runtime.pid = pid;
    // Each successful launch gets a new generation. attachedGeneration and exitedGeneration are
    // compared with it to tell this process apart from earlier ones.
    const std::uint64_t generation = ++runtime.generation;
    m_changed.notify_all(); // a dispatcher that was quicker than this thread waits in Attach
    // The watcher starts before the shutdown check, so even a process killed straight away is
    // reaped and recorded.
    m_threads.Spawn(
        [this, runtimePtr = &runtime, pid, generation] { WatchProcess(runtimePtr, pid, generation); });
    if (m_shuttingDown) {
        // Shutdown began while the process was being created: it does not get to run.
        runtime.terminateRequested = true;
        kill(pid, SIGKILL);
        return ERROR_SHUTDOWN_IN_PROGRESS;
    }
    // A fresh status, so the previous run's exit code and accepted controls do not carry over.
    runtime.status = SERVICE_STATUS{};
    runtime.status.dwServiceType = config.dwServiceType;
    runtime.status.dwCurrentState = SERVICE_START_PENDING;
    runtime.reportedStopped = false;
    runtime.terminateRequested = false;
    runtime.startArgs = args;
    Changed(runtime);
    HostLog("service {}: started process {}", Utf8(name), pid);

    // Waits for Attached or for this generation's exit record. The start succeeds once the
    // dispatcher connects, not once the service reports running.
    const bool settled = m_changed.wait_for(lock, Scaled(kConnectTimeoutMs), [&] {
        return runtime.attachedGeneration == generation || runtime.exitedGeneration == generation;
    });
    if (runtime.attachedGeneration == generation)
        return ERROR_SUCCESS;
    // The wait ended without a connection, so the process exited before its dispatcher attached.
    if (settled)
        return ERROR_PROCESS_ABORTED;
    HostLog("service {}: process {} did not connect in time, ending it", Utf8(name), pid);
    // Marks the end as requested before the kill that the watcher will record.
    runtime.terminateRequested = true;
    kill(pid, SIGKILL);
    return ERROR_SERVICE_REQUEST_TIMEOUT;
}

// Returns true once the state leaves START_PENDING, a later launch replaces this one, or shutdown
// begins. Returns false when no status change arrives within the limit. Because the deadline runs
// from lastChange, each report restarts it: a wait hint of 60000 ms gives 60 s, while a hint of
// 5000 ms still gives 30 s.
bool ServiceManager::WaitStartOutcome(ServiceRuntime& runtime, std::uint64_t generation) {
    Lock lock(m_mutex);
    for (;;) {
        if (runtime.generation != generation || runtime.status.dwCurrentState != SERVICE_START_PENDING ||
            m_shuttingDown)
            return true;
        // A service that keeps reporting progress gets its wait hint each time.
        const auto limit = Scaled(std::max(kStartTimeoutMs, runtime.status.dwWaitHint));
        const auto deadline = runtime.lastChange + limit;
        if (Clock::now() >= deadline)
            return false;
        // Wakes without a predicate; the loop checks everything again on each wakeup.
        m_changed.wait_until(lock, deadline);
    }
}

void ServiceManager::WatchProcess(ServiceRuntime* runtime, pid_t pid, std::uint64_t generation) {
    int status = 0;
    // waitpid is repeated when a signal interrupts it.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    OnProcessExit(*runtime, pid, generation, status);
}

void ServiceManager::OnProcessExit(ServiceRuntime& runtime, pid_t pid, std::uint64_t generation,
                                   int waitStatus) {
    {
        // The socket is closed under controlMutex, so this waits for any Deliver that is reading
        // or writing on it.
        std::lock_guard control(runtime.controlMutex);
        if (runtime.controlFd >= 0)
            close(runtime.controlFd);
        runtime.controlFd = -1;
    }
    Lock lock(m_mutex);
    // A different pid means a later launch replaced this process, and its exit is not recorded.
    if (runtime.pid != pid)
        return;
    runtime.pid = 0;
    // Lets LaunchProcess's wait for this generation end without an attach.
    runtime.exitedGeneration = generation;
    runtime.devices.clear();
    const bool ranAsService = runtime.attachedGeneration == generation;
    // Counted as a failure only when the process's dispatcher had connected and the end was
    // neither reported as stopped nor requested.
    const bool failed = !runtime.reportedStopped && !runtime.terminateRequested && ranAsService;
    if (WIFSIGNALED(waitStatus))
        HostLog("service {}: process {} ended by signal {}", Utf8(runtime.name), pid, WTERMSIG(waitStatus));
    else
        HostLog("service {}: process {} exited with {}", Utf8(runtime.name), pid, WEXITSTATUS(waitStatus));
    // An unreported end is recorded as STOPPED with ERROR_PROCESS_ABORTED; a reported STOPPED
    // keeps the service's own exit code.
    if (!runtime.reportedStopped) {
        runtime.status.dwCurrentState = SERVICE_STOPPED;
        runtime.status.dwWin32ExitCode = ERROR_PROCESS_ABORTED;
    }
    runtime.status.dwControlsAccepted = 0;
    runtime.status.dwCheckPoint = 0;
    runtime.status.dwWaitHint = 0;
    Changed(runtime);

    // A service marked for delete has its key removed once its process is gone, and no failure
    // action runs.
    if (IsMarkedForDelete(runtime.name)) {
        plat::reg::DeleteTree(plat::reg::Hive::LocalMachine,
                              std::u16string(kServicesKey) + u"\\" + runtime.name);
        HostLog("service {}: deleted now that it stopped", Utf8(runtime.name));
    } else if (failed && !m_shuttingDown) {
        RunFailureActions(runtime, generation, lock);
    }
}

// Called with m_mutex held through lock, which is released while a failure command is launched.
// failedStartError is taken and cleared, so only this call reports it.
void ServiceManager::RunFailureActions(ServiceRuntime& runtime, std::uint64_t generation, Lock& lock) {
    const DWORD startError = std::exchange(runtime.failedStartError, ERROR_SUCCESS);
    SERVICE_FAILURE_ACTIONS actions;
    ScHandle scm = OpenSCManager();
    ScHandle service = OpenService(scm, runtime.name);
    if (!service || !QueryServiceFailureActions(service, actions)) {
        HostLog("service {}: failure actions cannot be read; none taken", Utf8(runtime.name));
        ReportFailureEvent(runtime, u"none", startError);
        return;
    }
    const auto now = Clock::now();
    // The reset period is in seconds times the time scale. Example: a 60 s period with the
    // previous failure 90 s ago resets the count, so this failure becomes number 1.
    if (actions.dwResetPeriod != INFINITE &&
        now - runtime.lastFailure >
            std::chrono::seconds(static_cast<long long>(actions.dwResetPeriod * plat::time::TimeScale())))
        runtime.failureCount = 0;
    ++runtime.failureCount;
    runtime.lastFailure = now;
    if (actions.actions.empty()) {
        ReportFailureEvent(runtime, u"none", startError);
        return;
    }
    // The Nth failure takes the Nth action; the last one repeats.
    const SC_ACTION action =
        actions.actions[std::min<std::size_t>(runtime.failureCount, actions.actions.size()) - 1];
    switch (action.Type) {
    case SC_ACTION_RESTART: {
        // After a restart that could not start the service at all, the next
        // one waits at least a moment, so that a service that cannot start
        // is not tried again and again without a pause.
        const DWORD delay =
            startError != ERROR_SUCCESS ? std::max(action.Delay, kRetryAfterFailedStartMs) : action.Delay;
        ReportFailureEvent(runtime, u"restart the service after " + Decimal(delay) + u" ms", startError);
        ScheduleRestart(&runtime, generation, delay);
        break;
    }
    case SC_ACTION_RUN_COMMAND:
        ReportFailureEvent(runtime, u"run \"" + actions.lpCommand + u"\"", startError);
        // The lock is released while the command is launched, since that runs a process.
        lock.unlock();
        RunFailureCommand(runtime.name, actions.lpCommand);
        lock.lock();
        break;
    case SC_ACTION_REBOOT:
        // Restarting the machine is the administrator's call here: noted, not done.
        ReportFailureEvent(runtime, u"restart the machine (not carried out)", startError);
        break;
    default:
        ReportFailureEvent(runtime, u"none", startError);
        break;
    }
}

// pendingRestarts lets Terminate report a waiting restart as cancelled. The stopRequests snapshot
// means any Terminate after this moment cancels the restart.
void ServiceManager::ScheduleRestart(ServiceRuntime* runtime, std::uint64_t generation, DWORD delayMs) {
    HostLog("service {}: restart in {} ms", Utf8(runtime->name), delayMs);
    ++runtime->pendingRestarts;
    const std::uint64_t stopRequests = runtime->stopRequests;
    m_threads.Spawn([this, runtime, generation, delayMs, stopRequests] {
        Lock lock(m_mutex);
        // Done undoes the increment above on every return of the thread.
        struct Done {
            ServiceRuntime* runtime;
            ~Done() { --runtime->pendingRestarts; } // under m_mutex: every return below holds it
        } done{runtime};
        const auto stoppedOnRequest = [&] { return runtime->stopRequests != stopRequests; };
        const auto deadline = Clock::now() + Scaled(delayMs);
        // Wakes early on shutdown, a new launch or a stop request; otherwise it waits out the
        // delay.
        m_changed.wait_until(lock, deadline, [&] {
            return m_shuttingDown || runtime->generation != generation || stoppedOnRequest();
        });
        if (m_shuttingDown || runtime->generation != generation || stoppedOnRequest() || runtime->pid != 0)
            return; // shut down, stopped on request, or started again by someone meanwhile
        const std::u16string name = runtime->name;
        const std::vector<std::u16string> args = runtime->startArgs;
        lock.unlock();
        // Start takes m_mutex itself, so the lock is released around it.
        const DWORD error = Start(name, args);
        HostLog("service {}: restart {}", Utf8(name),
                error == ERROR_SUCCESS ? std::string("done") : fmt::format("failed ({})", error));
        lock.lock();
        if (error == ERROR_SUCCESS) {
            // A stop request that came in while Start ran removes the process Start just brought
            // up.
            if (stoppedOnRequest() && runtime->pid != 0) {
                // Stopped on request while it was being started: it does not stay.
                runtime->terminateRequested = true;
                HostLog("service {}: ending process {} on request", Utf8(name), runtime->pid);
                kill(runtime->pid, SIGKILL);
            }
            return;
        }
        // A process that did not connect in time was ended: its exit comes first.
        const std::uint64_t launched = runtime->generation;
        m_changed.wait_for(lock, Scaled(kExitAfterKillTimeoutMs), [&] {
            return runtime->pid == 0 || runtime->generation != launched || m_shuttingDown;
        });
        // A restart that did not bring the service up is one more failure of
        // it, and the failure actions say what comes next; a start that found
        // the service running, disabled or deleted, a stop on request and the
        // machine's shutdown end the recovery.
        const bool notAFailure = error == ERROR_SERVICE_ALREADY_RUNNING ||
                                 error == ERROR_SHUTDOWN_IN_PROGRESS || error == ERROR_SERVICE_DISABLED ||
                                 error == ERROR_SERVICE_MARKED_FOR_DELETE ||
                                 error == ERROR_SERVICE_DOES_NOT_EXIST;
        // Nothing counts as a new failure once the service is running again or the recovery is no
        // longer wanted.
        if (notAFailure || m_shuttingDown || stoppedOnRequest() || runtime->pid != 0)
            return;
        runtime->failedStartError = error;
        // The next action runs with the start error recorded, so its event is the restart-failed
        // one and failureCount advances as for any failure.
        RunFailureActions(*runtime, runtime->generation, lock);
    });
}

// The command runs as its own process, labelled with the service name plus ".failure". Its pid
// stays in m_commandPids until it exits, so Shutdown can kill it, and a thread reaps it.
void ServiceManager::RunFailureCommand(const std::u16string& name, const std::u16string& command) {
    if (command.empty()) {
        HostLog("service {}: no failure command to run", Utf8(name));
        return;
    }
    pid_t pid = 0;
    const DWORD error = ServiceProcessLauncher::Launch(command, u"", Utf8(name) + ".failure", pid);
    if (error != ERROR_SUCCESS) {
        HostLog("service {}: failure command \"{}\" cannot run ({})", Utf8(name), Utf8(command), error);
        return;
    }
    {
        Lock lock(m_mutex);
        m_commandPids.insert(pid);
    }
    m_threads.Spawn([this, pid] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        Lock lock(m_mutex);
        m_commandPids.erase(pid);
    });
}

// A start error selects the restart-failed event with four strings; otherwise the terminated event
// with three is written. If the source cannot be registered, only the log line is written.
void ServiceManager::ReportFailureEvent(const ServiceRuntime& runtime, const std::u16string& action,
                                        DWORD startError) {
    if (startError != ERROR_SUCCESS)
        HostLog("service {}: could not be started again ({}) (failure {}); action: {}", Utf8(runtime.name),
                startError, runtime.failureCount, Utf8(action));
    else
        HostLog("service {}: ended without reporting stopped (failure {}); action: {}", Utf8(runtime.name),
                runtime.failureCount, Utf8(action));
    if (auto source = plat::evt::RegisterEventSource(kServiceControlManagerSource)) {
        if (startError != ERROR_SUCCESS)
            plat::evt::ReportEvent(
                source, plat::evt::EVENTLOG_ERROR_TYPE, 0, kServiceRestartFailedEventId,
                {runtime.name, Decimal(startError), Decimal(runtime.failureCount), action});
        else
            plat::evt::ReportEvent(source, plat::evt::EVENTLOG_ERROR_TYPE, 0, kServiceTerminatedEventId,
                                   {runtime.name, Decimal(runtime.failureCount), action});
        plat::evt::DeregisterEventSource(source);
    }
}

// The first call from a new process's dispatcher. It succeeds only for the current launch's pid
// and only before Attached has run for this generation, and it returns the start arguments.
DWORD ServiceManager::Attach(const std::u16string& name, pid_t pid, std::vector<std::u16string>& args) {
    Lock lock(m_mutex);
    ServiceRuntime* runtime = Find(name);
    // A new process can reach its dispatcher before the thread that created
    // it has recorded it (that thread was not scheduled, or waited for this
    // lock): it is told apart from a stranger once the launch is recorded.
    if (runtime && pid != 0 && runtime->pid != pid && runtime->starting)
        m_changed.wait_for(lock, kLaunchRecordTimeout, [&] { return !runtime->starting || m_shuttingDown; });
    // A second Attach after Attached for the same generation is refused, as is a call from any
    // other pid.
    if (!runtime || pid == 0 || runtime->pid != pid || runtime->attachedGeneration == runtime->generation)
        return ERROR_SERVICE_DOES_NOT_EXIST;
    args = runtime->startArgs;
    return ERROR_SUCCESS;
}

// m_mutex is released before controlMutex is taken, then taken again inside it, so the pid is
// checked again: the process may have exited in between. A second connection is refused while one
// is open.
bool ServiceManager::Attached(const std::u16string& name, pid_t pid, int fd) {
    ServiceRuntime* runtime = nullptr;
    {
        Lock lock(m_mutex);
        runtime = Find(name);
        if (!runtime || runtime->pid != pid)
            return false;
    }
    std::lock_guard control(runtime->controlMutex);
    Lock lock(m_mutex);
    if (runtime->pid != pid || runtime->controlFd >= 0)
        return false;
    runtime->controlFd = fd;
    // From here LaunchProcess's wait sees this process as connected.
    runtime->attachedGeneration = runtime->generation;
    HostLog("service {}: dispatcher of process {} connected", Utf8(runtime->name), pid);
    Changed(*runtime);
    return true;
}

// Accepted only from the current process, and states outside STOPPED to PAUSED are refused. A
// STOPPED report marks the end as reported, so the later exit is not a failure, and it clears the
// accepted controls.
DWORD ServiceManager::ReportStatus(const std::u16string& name, pid_t pid, const SERVICE_STATUS& status) {
    Lock lock(m_mutex);
    ServiceRuntime* runtime = Find(name);
    if (!runtime || pid == 0 || runtime->pid != pid)
        return ERROR_INVALID_HANDLE;
    if (status.dwCurrentState < SERVICE_STOPPED || status.dwCurrentState > SERVICE_PAUSED)
        return ERROR_INVALID_PARAMETER;
    if (status.dwCurrentState != runtime->status.dwCurrentState)
        HostLog("service {}: state {}", Utf8(runtime->name), status.dwCurrentState);
    runtime->status = status;
    if (status.dwCurrentState == SERVICE_STOPPED) {
        runtime->reportedStopped = true;
        runtime->status.dwControlsAccepted = 0;
    }
    Changed(*runtime);
    return ERROR_SUCCESS;
}

// Sends one control at a time per service under controlMutex, and one deadline covers waiting for
// the mutex, writing and reading. Each message carries a sequence number; replies with another
// number answer an earlier control that timed out and are skipped, so a late reply is never taken
// for this one.
DWORD ServiceManager::Deliver(ServiceRuntime& runtime, DWORD control, DWORD eventType,
                              const std::string& eventData, DWORD& handlerResult) {
    const auto deadline = Clock::now() + Scaled(kControlTimeoutMs);
    std::unique_lock channel(runtime.controlMutex, std::defer_lock);
    if (!channel.try_lock_until(deadline))
        return ERROR_SERVICE_REQUEST_TIMEOUT; // the handler is still busy with an earlier control
    if (runtime.controlFd < 0)
        return ERROR_SERVICE_NOT_ACTIVE;
    const std::uint32_t sequence = runtime.nextControlSequence++;
    plat::host::HostMessageWriter message;
    message.PutU32(sequence).PutU32(control).PutU32(eventType).PutBytes(eventData);
    // The time left in ms, never negative: 0 once the deadline has passed.
    const auto left = [&] {
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        return static_cast<DWORD>(std::max<long long>(ms, 0));
    };
    if (plat::host::WriteFrame(runtime.controlFd, plat::host::kControlKind, message.Data(), left()) !=
        plat::host::FrameResult::Ok)
        return ERROR_SERVICE_NOT_ACTIVE;
    for (;;) {
        std::uint16_t kind = 0;
        std::string payload;
        const auto result = plat::host::ReadFrame(runtime.controlFd, kind, payload, left());
        if (result == plat::host::FrameResult::TimedOut)
            return ERROR_SERVICE_REQUEST_TIMEOUT;
        if (result != plat::host::FrameResult::Ok || kind != plat::host::kReplyKind) {
            // A dispatcher that breaks the protocol loses its connection; its
            // process is left to end or be ended.
            shutdown(runtime.controlFd, SHUT_RDWR);
            // The reply frame was not read successfully, or was not a reply.
            return ERROR_SERVICE_NOT_ACTIVE;
        }
        plat::host::HostMessageReader reply(std::move(payload));
        std::uint32_t answered = 0, value = 0;
        if (!reply.GetU32(answered) || !reply.GetU32(value)) {
            shutdown(runtime.controlFd, SHUT_RDWR);
            return ERROR_SERVICE_NOT_ACTIVE;
        }
        // Only a reply carrying this control's sequence number ends the loop.
        if (answered == sequence) {
            handlerResult = value;
            return ERROR_SUCCESS;
        }
        // An answer to a control we gave up on: skip it.
    }
}

// Only stop, pause, continue, interrogate and user controls 128 to 255 pass. Stop needs
// SERVICE_ACCEPT_STOP, pause and continue need SERVICE_ACCEPT_PAUSE_CONTINUE, and those three are
// refused while a pending state is reported. status is filled on every path after the check.
DWORD ServiceManager::Control(const std::u16string& name, DWORD control, SERVICE_STATUS& status) {
    const bool userControl = control >= 128 && control <= 255;
    if (!userControl && control != SERVICE_CONTROL_STOP && control != SERVICE_CONTROL_PAUSE &&
        control != SERVICE_CONTROL_CONTINUE && control != SERVICE_CONTROL_INTERROGATE)
        return ERROR_INVALID_PARAMETER;
    Lock lock(m_mutex);
    ServiceRuntime* runtime = Find(name);
    if (!runtime || !runtime->IsActive()) {
        status = runtime ? runtime->status : SERVICE_STATUS{};
        return ERROR_SERVICE_NOT_ACTIVE;
    }
    status = runtime->status;
    if (!runtime->IsAttached())
        return ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
    const DWORD accepted = runtime->status.dwControlsAccepted;
    const DWORD state = runtime->status.dwCurrentState;
    if (control == SERVICE_CONTROL_STOP || control == SERVICE_CONTROL_PAUSE ||
        control == SERVICE_CONTROL_CONTINUE) {
        const DWORD needed =
            control == SERVICE_CONTROL_STOP ? SERVICE_ACCEPT_STOP : SERVICE_ACCEPT_PAUSE_CONTINUE;
        if (!(accepted & needed))
            return ERROR_INVALID_SERVICE_CONTROL;
        if (state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING ||
            state == SERVICE_CONTINUE_PENDING || state == SERVICE_PAUSE_PENDING)
            return ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
    }
    // The lock is released during delivery; afterwards status is read again, since the handler may
    // have reported a new one meanwhile.
    lock.unlock();
    DWORD handlerResult = 0;
    const DWORD error = Deliver(*runtime, control, 0, {}, handlerResult);
    lock.lock();
    status = runtime->status;
    if (error != ERROR_SUCCESS)
        return error;
    HostLog("service {}: control {} delivered, handler answered {}", Utf8(runtime->name), control,
            handlerResult);
    return ERROR_SUCCESS;
}

// An unknown name gives a default status and creates no entry.
SERVICE_STATUS ServiceManager::Query(const std::u16string& name) {
    Lock lock(m_mutex);
    ServiceRuntime* runtime = Find(name);
    return runtime ? runtime->status : SERVICE_STATUS{};
}

// timeoutMs is not scaled, and INFINITE waits without limit. A name without an entry reads as
// state 0, so a wait for a real state on it can only time out.
DWORD ServiceManager::Wait(const std::u16string& name, DWORD state, DWORD timeoutMs, SERVICE_STATUS& status) {
    Lock lock(m_mutex);
    // A name nobody started is waited for without an entry of its own: a
    // client's waits on made-up names leave nothing behind.
    const std::u16string key = KeyOf(name);
    const auto current = [&] {
        const auto it = m_services.find(key);
        return it == m_services.end() ? SERVICE_STATUS{} : it->second->status;
    };
    const auto reached = [&] { return current().dwCurrentState == state; };
    bool ok = true;
    if (timeoutMs == INFINITE)
        m_changed.wait(lock, reached);
    else
        ok = m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), reached);
    status = current();
    return ok ? ERROR_SUCCESS : ERROR_TIMEOUT;
}

// Kills the process rather than sending a control.
DWORD ServiceManager::Terminate(const std::u16string& name) {
    Lock lock(m_mutex);
    ServiceRuntime* runtime = Find(name);
    if (!runtime)
        return ERROR_SERVICE_NOT_ACTIVE;
    // A stop on request is not a failure: it cancels a restart the failure
    // actions scheduled, and ends a process that is being created right now.
    ++runtime->stopRequests;
    m_changed.notify_all();
    // Waits for a launch in progress to be recorded, so that its pid can be killed.
    if (runtime->starting)
        m_changed.wait_for(lock, kLaunchRecordTimeout, [&] { return !runtime->starting; });
    // With no process, success means a pending restart was cancelled by the stopRequests increment
    // above.
    if (runtime->pid == 0) {
        if (runtime->pendingRestarts == 0)
            return ERROR_SERVICE_NOT_ACTIVE;
        HostLog("service {}: pending restart cancelled on request", Utf8(runtime->name));
        return ERROR_SUCCESS;
    }
    const pid_t pid = runtime->pid;
    runtime->terminateRequested = true;
    HostLog("service {}: ending process {} on request", Utf8(runtime->name), pid);
    kill(pid, SIGKILL);
    // Waits for the watcher to record the exit.
    if (!m_changed.wait_for(lock, Scaled(kExitAfterKillTimeoutMs), [&] { return runtime->pid != pid; }))
        return ERROR_SERVICE_REQUEST_TIMEOUT;
    return ERROR_SUCCESS;
}

// Ids come from one counter and are unique across all services; a process's registrations are
// dropped when it exits.
DWORD ServiceManager::RegisterDevice(const std::u16string& name, pid_t pid, const GUID& interfaceClass,
                                     bool allClasses, long long& registrationId) {
    Lock lock(m_mutex);
    ServiceRuntime* runtime = Find(name);
    if (!runtime || pid == 0 || runtime->pid != pid)
        return ERROR_INVALID_HANDLE;
    registrationId = m_nextRegistration++;
    runtime->devices.push_back(DeviceRegistration{registrationId, interfaceClass, allClasses});
    return ERROR_SUCCESS;
}

// Searches every service's registrations for the id.
DWORD ServiceManager::UnregisterDevice(long long registrationId) {
    Lock lock(m_mutex);
    for (auto& [key, runtime] : m_services) {
        auto& devices = runtime->devices;
        const auto it = std::find_if(devices.begin(), devices.end(),
                                     [&](const DeviceRegistration& r) { return r.id == registrationId; });
        if (it != devices.end()) {
            devices.erase(it);
            return ERROR_SUCCESS;
        }
    }
    return ERROR_INVALID_HANDLE;
}

std::vector<ServiceSnapshot> ServiceManager::List() {
    Lock lock(m_mutex);
    std::vector<ServiceSnapshot> list;
    for (const auto& [key, runtime] : m_services)
        if (runtime->generation > 0) // only services that ran, not names someone merely asked about
            list.push_back(ServiceSnapshot{runtime->name, runtime->pid, runtime->status});
    return list;
}

// Starts every service whose start type is at most SERVICE_AUTO_START and that is not marked for
// delete, dependencies first. Each start's outcome is waited for in turn, and there is one result
// per started service.
std::vector<BootResult> ServiceManager::StartAutomaticServices() {
    plat::reg::Key servicesKey;
    std::vector<std::u16string> names;
    if (servicesKey.Open(plat::reg::Hive::LocalMachine, kServicesKey) == ERROR_SUCCESS) {
        std::u16string name;
        for (DWORD i = 0; servicesKey.EnumKey(i, name) == ERROR_SUCCESS; ++i)
            names.push_back(name);
    }
    std::map<std::u16string, ServiceConfig> automatic; // by lower-case name
    std::map<std::u16string, std::u16string> display;
    for (const auto& name : names) {
        ServiceConfig config;
        bool marked = false;
        if (ReadConfig(name, config, marked) == ERROR_SUCCESS && !marked &&
            config.dwStartType <= SERVICE_AUTO_START) {
            automatic[KeyOf(name)] = config;
            display[KeyOf(name)] = name;
        }
    }
    // Dependencies first (depth-first); a cycle is reported for the service that closes it.
    std::vector<std::u16string> order;
    std::set<std::u16string> done, visiting;
    std::vector<BootResult> results;
    // Dependencies that are not automatic are skipped here, because Start starts them itself.
    // Reaching a key already in visiting is a cycle: that edge is skipped, so the services in it
    // are still started.
    std::function<void(const std::u16string&)> visit = [&](const std::u16string& key) {
        if (done.count(key) || !automatic.count(key))
            return;
        if (!visiting.insert(key).second)
            return;
        for (const auto& dependency : automatic[key].dependencies)
            visit(KeyOf(dependency));
        visiting.erase(key);
        done.insert(key);
        order.push_back(key);
    };
    // The map iterates by lower-case key, so independent services start in alphabetical order.
    for (const auto& [key, config] : automatic)
        visit(key);

    for (const auto& key : order) {
        BootResult result{display[key], ERROR_SUCCESS, SERVICE_STOPPED};
        Lock lock(m_mutex);
        // A service already running is not started again, but its outcome is still waited for.
        const bool alreadyUp = Find(result.name) && Find(result.name)->IsActive();
        lock.unlock();
        if (!alreadyUp) {
            result.error = Start(result.name, {});
            if (result.error == ERROR_SERVICE_ALREADY_RUNNING)
                result.error = ERROR_SUCCESS;
        }
        if (result.error == ERROR_SUCCESS) {
            lock.lock();
            ServiceRuntime& runtime = Runtime(result.name);
            const std::uint64_t generation = runtime.generation;
            lock.unlock();
            if (!WaitStartOutcome(runtime, generation))
                result.error = ERROR_SERVICE_REQUEST_TIMEOUT;
        }
        lock.lock();
        result.state = Runtime(result.name).status.dwCurrentState;
        // A service that stopped during its start reports its own exit code as the error.
        if (result.error == ERROR_SUCCESS && result.state == SERVICE_STOPPED)
            result.error = Runtime(result.name).status.dwWin32ExitCode;
        lock.unlock();
        HostLog("boot: service {} -> state {} ({})", Utf8(result.name), result.state, result.error);
        results.push_back(result);
    }
    return results;
}

// Targets are collected under the lock and delivered to without it, one at a time; the count of
// successful deliveries is returned.
DWORD ServiceManager::BroadcastSessionChange(DWORD eventType, DWORD sessionId) {
    std::vector<ServiceRuntime*> targets;
    {
        Lock lock(m_mutex);
        for (auto& [key, runtime] : m_services)
            if (runtime->IsAttached() && runtime->IsActive() &&
                (runtime->status.dwControlsAccepted & SERVICE_ACCEPT_SESSIONCHANGE))
                targets.push_back(runtime.get());
    }
    const std::string data = SessionChangeData(sessionId);
    DWORD delivered = 0;
    for (ServiceRuntime* runtime : targets) {
        DWORD handlerResult = 0;
        const DWORD error = Deliver(*runtime, SERVICE_CONTROL_SESSIONCHANGE, eventType, data, handlerResult);
        if (error == ERROR_SUCCESS)
            ++delivered;
        else
            HostLog("service {}: session change {} for session {} not delivered ({})", Utf8(runtime->name),
                    eventType, sessionId, error);
    }
    return delivered;
}

// Targets are the connected services with a registration for this interface class or for all
// classes.
DWORD ServiceManager::BroadcastDeviceEvent(DWORD eventType, const GUID& interfaceClass,
                                           const std::u16string& deviceName) {
    std::vector<ServiceRuntime*> targets;
    {
        Lock lock(m_mutex);
        for (auto& [key, runtime] : m_services) {
            if (!runtime->IsAttached() || !runtime->IsActive())
                continue;
            const bool wanted = std::any_of(runtime->devices.begin(), runtime->devices.end(),
                                            [&](const DeviceRegistration& registration) {
                                                return registration.allClasses ||
                                                       registration.interfaceClass == interfaceClass;
                                            });
            if (wanted)
                targets.push_back(runtime.get());
        }
    }
    const std::string data = DeviceEventData(interfaceClass, deviceName);
    DWORD delivered = 0;
    for (ServiceRuntime* runtime : targets) {
        DWORD handlerResult = 0;
        const DWORD error = Deliver(*runtime, SERVICE_CONTROL_DEVICEEVENT, eventType, data, handlerResult);
        if (error == ERROR_SUCCESS)
            ++delivered;
        else
            HostLog("service {}: device event {:#x} not delivered ({})", Utf8(runtime->name), eventType,
                    error);
    }
    return delivered;
}

// Called with m_mutex held; reads each running service's configuration to follow its dependencies.
std::vector<ServiceRuntime*> ServiceManager::StopOrder() {
    // Start order over the running services, then reversed: a service stops
    // before the services it depends on.
    std::vector<ServiceRuntime*> order;
    std::set<ServiceRuntime*> done, visiting;
    std::function<void(ServiceRuntime*)> visit = [&](ServiceRuntime* runtime) {
        if (done.count(runtime) || !visiting.insert(runtime).second)
            return;
        ServiceConfig config;
        bool marked = false;
        if (ReadConfig(runtime->name, config, marked) == ERROR_SUCCESS) {
            for (const auto& dependency : config.dependencies)
                if (ServiceRuntime* other = Find(dependency); other && other->pid != 0)
                    visit(other);
        }
        visiting.erase(runtime);
        done.insert(runtime);
        order.push_back(runtime);
    };
    for (auto& [key, runtime] : m_services)
        if (runtime->pid != 0)
            visit(runtime.get());
    // Reversing the start order makes each service stop before the services it depends on.
    std::reverse(order.begin(), order.end());
    return order;
}

// Sends SHUTDOWN if the service accepts it and STOP otherwise. If the process has not ended after
// the scaled 20 s, it is killed and waited for once more.
void ServiceManager::StopForShutdown(ServiceRuntime& runtime) {
    Lock lock(m_mutex);
    const pid_t pid = runtime.pid;
    if (pid == 0)
        return;
    // A service that never connected, or already reports STOPPED, gets no control, only the wait.
    const bool attached = runtime.IsAttached() && runtime.status.dwCurrentState != SERVICE_STOPPED;
    const DWORD control = runtime.status.dwControlsAccepted & SERVICE_ACCEPT_SHUTDOWN
                              ? SERVICE_CONTROL_SHUTDOWN
                              : SERVICE_CONTROL_STOP;
    lock.unlock();
    if (attached) {
        DWORD handlerResult = 0;
        const DWORD error = Deliver(runtime, control, 0, {}, handlerResult);
        HostLog("shutdown: service {} sent {} ({})", Utf8(runtime.name), control, error);
    }
    lock.lock();
    if (!m_changed.wait_for(lock, Scaled(kShutdownTimeoutMs), [&] { return runtime.pid != pid; })) {
        HostLog("shutdown: service {} still running, ending process {}", Utf8(runtime.name), pid);
        runtime.terminateRequested = true;
        kill(pid, SIGKILL);
        m_changed.wait_for(lock, Scaled(kExitAfterKillTimeoutMs), [&] { return runtime.pid != pid; });
    }
}

// Runs once. m_shuttingDown refuses new starts and ends pending restarts; the stop order is
// computed at that moment, and the services are then stopped one by one with the lock released.
void ServiceManager::Shutdown() {
    std::vector<ServiceRuntime*> order;
    {
        Lock lock(m_mutex);
        if (m_shuttingDown)
            return;
        m_shuttingDown = true;
        m_changed.notify_all();
        order = StopOrder();
        // Failure commands are killed outright instead of being waited for.
        for (const pid_t pid : m_commandPids)
            kill(pid, SIGKILL);
    }
    for (ServiceRuntime* runtime : order)
        StopForShutdown(*runtime);
}

} // namespace zevahost
