// The run-time half of the service manager: starts service processes, takes
// their dispatcher connections and status reports, delivers controls, restarts
// failed services by their failure actions and stops everything at shutdown.
// The configuration half is the registry, read through plat::svc.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "Platform/HostDatabase.h"
#include "Platform/Services.h"
#include "ServiceRuntime.h"
#include "ThreadGroup.h"

namespace zevahost {

struct ServiceSnapshot {
    std::u16string name;
    pid_t pid = 0;
    plat::svc::SERVICE_STATUS status;
};

struct BootResult {
    std::u16string name;
    DWORD error = 0;
    DWORD state = plat::svc::SERVICE_STOPPED;
};

class ServiceManager {
public:
    ServiceManager();
    ~ServiceManager();
    ServiceManager(const ServiceManager&) = delete;
    ServiceManager& operator=(const ServiceManager&) = delete;

    // Opens host.db, where the run-time states are mirrored, and forgets the
    // states of an earlier run.
    bool Open();

    // Every function returns ERROR_SUCCESS or a platform error number.
    DWORD Start(const std::u16string& name, const std::vector<std::u16string>& args);
    // Checks that the caller is the process started as the service, and gives
    // its start arguments; Attached then hands over the connection (after the
    // answer went out). Attached returns false when the process is gone meanwhile.
    DWORD Attach(const std::u16string& name, pid_t pid, std::vector<std::u16string>& args);
    bool Attached(const std::u16string& name, pid_t pid, int fd);
    DWORD ReportStatus(const std::u16string& name, pid_t pid, const plat::svc::SERVICE_STATUS& status);
    // A control sent by ControlService, checked against the accepted controls.
    DWORD Control(const std::u16string& name, DWORD control, plat::svc::SERVICE_STATUS& status);
    plat::svc::SERVICE_STATUS Query(const std::u16string& name);
    DWORD Wait(const std::u16string& name, DWORD state, DWORD timeoutMs, plat::svc::SERVICE_STATUS& status);
    DWORD Terminate(const std::u16string& name);
    DWORD RegisterDevice(const std::u16string& name, pid_t pid, const GUID& interfaceClass, bool allClasses,
                         long long& registrationId);
    DWORD UnregisterDevice(long long registrationId);
    std::vector<ServiceSnapshot> List(); // the services started since boot

    // Starts the automatic services, dependencies first, each waited for.
    std::vector<BootResult> StartAutomaticServices();
    // Sends a session change to every service that accepts it; returns how many got it.
    DWORD BroadcastSessionChange(DWORD eventType, DWORD sessionId);
    // Sends a device event to the services registered for the class.
    DWORD BroadcastDeviceEvent(DWORD eventType, const GUID& interfaceClass, const std::u16string& deviceName);
    // Ends every service (reverse dependency order) and refuses further starts.
    void Shutdown();

private:
    using Lock = std::unique_lock<std::mutex>;

    ServiceRuntime& Runtime(const std::u16string& name); // under m_mutex
    ServiceRuntime* Find(const std::u16string& name);    // under m_mutex
    DWORD StartWithDependencies(const std::u16string& name, const std::vector<std::u16string>& args,
                                std::set<std::u16string>& visiting);
    DWORD StartDependency(const std::u16string& name, std::set<std::u16string>& visiting);
    DWORD LaunchProcess(const std::u16string& name, const plat::svc::ServiceConfig& config,
                        const std::vector<std::u16string>& args);
    bool WaitStartOutcome(ServiceRuntime& runtime, std::uint64_t generation);
    void WatchProcess(ServiceRuntime* runtime, pid_t pid, std::uint64_t generation);
    void OnProcessExit(ServiceRuntime& runtime, pid_t pid, std::uint64_t generation, int waitStatus);
    void RunFailureActions(ServiceRuntime& runtime, std::uint64_t generation, Lock& lock);
    void ScheduleRestart(ServiceRuntime* runtime, std::uint64_t generation, DWORD delayMs);
    void RunFailureCommand(const std::u16string& name, const std::u16string& command);
    // Sends one control over the dispatcher connection and waits for the handler's answer.
    DWORD Deliver(ServiceRuntime& runtime, DWORD control, DWORD eventType, const std::string& eventData,
                  DWORD& handlerResult);
    std::vector<ServiceRuntime*> StopOrder(); // under m_mutex
    void StopForShutdown(ServiceRuntime& runtime);
    void Changed(ServiceRuntime& runtime); // under m_mutex: mirror, wake waiters
    // startError: the error of a restart that could not start the service, or ERROR_SUCCESS.
    void ReportFailureEvent(const ServiceRuntime& runtime, const std::u16string& action, DWORD startError);

    const DWORD m_launchPauseMs; // after creating a service process, before recording it (tests)
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<std::u16string, std::unique_ptr<ServiceRuntime>> m_services; // by lower-case name
    bool m_shuttingDown = false;
    long long m_nextRegistration = 1;
    std::set<pid_t> m_commandPids; // failure commands still running
    plat::host::HostDatabase m_db; // run-time mirror, used under m_mutex
    ThreadGroup m_threads;
};

} // namespace zevahost
