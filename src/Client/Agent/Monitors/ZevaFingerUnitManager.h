// The fingerprint unit watcher (fingerprint mode only): loads the fingerprint
// runtime, asks the service manager for USB device-interface events, and on a
// removed USB device checks that the unit the user logged on with still
// answers; when it does not, the workstation is locked. UnitCheck runs on the
// service control handler's thread, one event at a time. The lock itself runs
// on a short-lived thread, as a workstation lock only starts there: the lock
// brings a session-change control to the same handler, which must be free to
// take it.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "Maker/FpuRT11.h"
#include "Platform/Modules.h"
#include "Platform/Services.h"
#include "Platform/Types.h"

// The runtime's file in the system folder.
inline constexpr char16_t ZEVA_FPU_RUNTIME_NAME[] = u"FpuRT11.dll";

// Capture answers that mean "the unit is there": an answered capture, error 6
// with core error 45, or core error 75 with any second detail but -21.
constexpr int FPU_CAPTURE_BUSY_RESULT = 6;
constexpr int FPU_CORE_BUSY = 45;
constexpr int FPU_CORE_COMM = 75;
constexpr int FPU_CORE_COMM_DETAIL2_GONE = -21;

class CZevaFingerUnitManager {
public:
    // Locks the workstation; TRUE when the lock ran.
    using LockFunction = std::function<BOOL()>;

    // The lock defaults to the media monitor's workstation lock.
    CZevaFingerUnitManager();
    explicit CZevaFingerUnitManager(LockFunction lock);
    ~CZevaFingerUnitManager();
    CZevaFingerUnitManager(const CZevaFingerUnitManager&) = delete;
    CZevaFingerUnitManager& operator=(const CZevaFingerUnitManager&) = delete;

    // Loads the runtime and its entry points (a missing one stays null) and
    // registers for USB device-interface events on the service's status handle.
    BOOL Init(plat::svc::SERVICE_STATUS_HANDLE serviceStatusHandle);
    // TRUE when the runtime and all four entry points are there.
    BOOL IsRuntimeLoaded();
    // Locks the workstation unless a unit whose name begins with unitName
    // (ASCII letters in either case) answers a capture.
    void UnitCheck(const char* unitName);
    // Frees the runtime (and ends the device events); waits for a lock that
    // UnitCheck started.
    void Unload();

    // Whether the capture answer means that the unit is there.
    static bool IsUnitPresent(int captureResult, int errorResult, int coreErrorNo, int coreErrorNoDetail2);

private:
    // Steps of UnitCheck once the runtime is known to be there.
    void CheckUnits(const char* unitName);
    // Starts the lock on its own thread (after the previous one ended).
    void StartLock();
    void JoinLock();

    plat::HMODULE m_hModule = nullptr;
    PFN_FpuSearchScanner2 m_pFpuSearchScanner2 = nullptr;
    PFN_FpuFree m_pFpuFree = nullptr;
    PFN_FpuCapture m_pFpuCapture = nullptr;
    PFN_FpuGetLastError m_pFpuGetLastError = nullptr;
    plat::svc::HDEVNOTIFY m_hDevNotify = nullptr;
    LockFunction m_lock;
    std::mutex m_lockThreadMutex;
    std::thread m_lockThread;
};

// Created by AgentInitialize in fingerprint mode; null otherwise.
extern CZevaFingerUnitManager* _FingerUnitManager;
