// What the daemon knows about one service while the machine runs: its last
// status, its process, the dispatcher connection and its device notification
// registrations. Fields are guarded by the service manager's lock, except the
// dispatcher connection, which is used under controlMutex.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/Services.h"

namespace zevahost {

struct DeviceRegistration {
    long long id = 0;
    GUID interfaceClass{};
    bool allClasses = false;
};

struct ServiceRuntime {
    using Clock = std::chrono::steady_clock;

    std::u16string name;
    plat::svc::SERVICE_STATUS status;
    pid_t pid = 0;                        // 0 while no process runs
    std::uint64_t generation = 0;         // counts the processes started
    std::uint64_t attachedGeneration = 0; // the process that connected its dispatcher
    std::uint64_t exitedGeneration = 0;   // the last process that ended
    bool starting = false;
    bool reportedStopped = false;
    bool terminateRequested = false;
    std::vector<std::u16string> startArgs;
    std::vector<DeviceRegistration> devices;
    DWORD failureCount = 0;
    int pendingRestarts = 0;        // restarts of the failure actions not carried out yet
    DWORD failedStartError = 0;     // the error of a restart of the failure actions that did not start it
    std::uint64_t stopRequests = 0; // forced stops so far: each cancels the recovery under way
    Clock::time_point lastFailure{};
    Clock::time_point lastChange{};

    bool IsAttached() const { return pid != 0 && attachedGeneration == generation; }
    bool IsActive() const { return pid != 0 && status.dwCurrentState != plat::svc::SERVICE_STOPPED; }

    std::timed_mutex controlMutex;
    int controlFd = -1;
    std::uint32_t nextControlSequence = 1;
};

} // namespace zevahost
