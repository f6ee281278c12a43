/*
 * Checks that the fingerprint unit still answers a capture and locks the workstation when it does
 * not. Init first calls Unload, then loads the runtime, resolves four entry points with LookUp and
 * registers for USB device events. UnitCheck runs only when IsRuntimeLoaded agrees. It asks the
 * runtime for its unit list and tries a capture on each unit with a matching name until
 * IsUnitPresent accepts one; when none does, StartLock runs the lock function on its own thread.
 * That thread is joined by the next StartLock, by Unload and so by the destructor, with one mutex
 * guarding the thread object.
 */
#include "Monitors/ZevaFingerUnitManager.h"

#include <cstring>

#include "Common/ZevaUtil.h"
#include "Monitors/ZevaMediaMonitor.h"
#include "Platform/LastError.h"

CZevaFingerUnitManager* _FingerUnitManager = nullptr;

namespace {

// The unit's name begins with the wanted name, ASCII letters in either case.
bool NameBeginsWith(const char* name, std::size_t nameSize, const char* wanted) {
    // A wanted name longer than the record's array never matches, so the loop below never reads
    // past nameSize; an empty wanted name has length 0 and matches every unit.
    const std::size_t length = std::strlen(wanted);
    if (length > nameSize)
        return false;
    for (std::size_t i = 0; i < length; ++i) {
        char a = name[i];
        char b = wanted[i];
        // Only A-Z are folded, so "FPU" matches "fpu-01" while other bytes must be equal as they
        // are.
        if (a >= 'A' && a <= 'Z')
            a = static_cast<char>(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z')
            b = static_cast<char>(b - 'A' + 'a');
        if (a != b)
            return false;
    }
    return true;
}

// Returns the entry point or null, logging the platform error on null; Init does not stop on a
// null, so IsRuntimeLoaded is the check that counts.
template <typename Function> Function LookUp(plat::HMODULE module, const char* name, const char* failureFormat) {
    auto proc = reinterpret_cast<Function>(plat::GetProcAddress(module, name));
    if (!proc)
        ZTRACE(ZEVA_LOG_ERROR, failureFormat, plat::GetLastError());
    return proc;
}

} // namespace

CZevaFingerUnitManager::CZevaFingerUnitManager() : m_lock(&CZevaMediaMonitor::WindowsLockForXP2K) {}

CZevaFingerUnitManager::CZevaFingerUnitManager(LockFunction lock) : m_lock(std::move(lock)) {}

// Unload joins a running lock thread; destroying a joinable std::thread would call std::terminate.
CZevaFingerUnitManager::~CZevaFingerUnitManager() {
    Unload();
}

BOOL CZevaFingerUnitManager::Init(plat::svc::SERVICE_STATUS_HANDLE serviceStatusHandle) {
    ZTRACE(ZEVA_LOG_NORMAL, ">>> CZevaFingerUnitWatcher::Init()");
    // Releases any module and notification handle of an earlier Init, so Init can be called again
    // without leaking them.
    Unload();
    m_hModule = plat::LoadLibrary(ZEVA_FPU_RUNTIME_NAME);
    if (!m_hModule) {
        ZTRACE(ZEVA_LOG_ERROR, "LoadLibrary(FpuRT11.dll) failed.(%u)", plat::GetLastError());
        return FALSE;
    }
    // A missing entry point does not fail Init: it still registers and can return TRUE, and
    // UnitCheck then does nothing.
    m_pFpuSearchScanner2 = LookUp<PFN_FpuSearchScanner2>(m_hModule, "FpuSearchScanner2",
                                                         "GetProcAddress(FpuSearchScanner2) failed.(%u)");
    m_pFpuCapture = LookUp<PFN_FpuCapture>(m_hModule, "FpuCapture", "GetProcAddress(FpuCapture) failed.(%u)");
    m_pFpuFree = LookUp<PFN_FpuFree>(m_hModule, "FpuFree", "GetProcAddress(FpuFreel) failed.(%u)");
    m_pFpuGetLastError = LookUp<PFN_FpuGetLastError>(m_hModule, "FpuGetLastError",
                                                     "GetProcAddress(FpuGetLastError) failed.(%u)");

    plat::svc::DEV_BROADCAST_DEVICEINTERFACE filter{};
    filter.dbcc_size = sizeof filter;
    filter.dbcc_devicetype = plat::svc::DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_classguid = plat::svc::GUID_DEVINTERFACE_USB_DEVICE;
    // With DEVICE_NOTIFY_SERVICE_HANDLE the events go to the service's control handler. On failure
    // the module and entry points stay loaded until Unload.
    m_hDevNotify =
        plat::svc::RegisterDeviceNotification(serviceStatusHandle, filter, plat::svc::DEVICE_NOTIFY_SERVICE_HANDLE);
    if (!m_hDevNotify) {
        ZTRACE(ZEVA_LOG_ERROR, "RegisterDeviceNotification failed.");
        return FALSE;
    }
    ZTRACE(ZEVA_LOG_NORMAL, "<<< CZevaFingerUnitWatcher::Init()");
    return TRUE;
}

BOOL CZevaFingerUnitManager::IsRuntimeLoaded() {
    if (m_hModule && m_pFpuSearchScanner2 && m_pFpuFree && m_pFpuCapture && m_pFpuGetLastError) {
        ZTRACE(ZEVA_LOG_NORMAL, "CZevaFingerUnitManager::IsRuntimeLoaded() TRUE");
        return TRUE;
    }
    ZTRACE(ZEVA_LOG_NORMAL, "CZevaFingerUnitManager::IsRuntimeLoaded() FALSE");
    return FALSE;
}

bool CZevaFingerUnitManager::IsUnitPresent(int captureResult, int errorResult, int coreErrorNo,
                                           int coreErrorNoDetail2) {
    // A failed capture with errorResult 6 but coreErrorNo 75 and detail2 -21 matches neither the
    // busy case nor the communication case, so it returns false.
    return captureResult == FPU_OK || (errorResult == FPU_CAPTURE_BUSY_RESULT && coreErrorNo == FPU_CORE_BUSY) ||
           (coreErrorNo == FPU_CORE_COMM && coreErrorNoDetail2 != FPU_CORE_COMM_DETAIL2_GONE);
}

void CZevaFingerUnitManager::UnitCheck(const char* unitName) {
    ZTRACE(ZEVA_LOG_NORMAL, ">>> CZevaFingerUnitWatcher::UnitCheck()");
    // With the runtime missing or a null unitName there is no check and no lock.
    if (IsRuntimeLoaded() && unitName)
        CheckUnits(unitName);
    ZTRACE(ZEVA_LOG_NORMAL, "<<< CZevaFingerUnitWatcher::UnitCheck()");
}

void CZevaFingerUnitManager::CheckUnits(const char* unitName) {
    int count = 0;
    FPUUNITRECORD* list = nullptr;
    const int rc = m_pFpuSearchScanner2(&count, &list);
    // A failed search returns before the free below and before any lock, so the workstation stays
    // unlocked.
    if (rc != 0) {
        ZTRACE(ZEVA_LOG_ERROR, "pFpuSearchScanner2() failed:%d", rc);
        return;
    }

    bool present = false;
    // With a count of 0, present stays false and the workstation is locked.
    if (count > 0) {
        ZTRACE(ZEVA_LOG_NORMAL, "found capture unit. count:%d", count);
        // The walk ends at the list's end even when the runtime counted more.
        const FPUUNITRECORD* record = list;
        // The loop stops at the first unit judged present; non-matching units are skipped without
        // a capture.
        for (int i = 0; i < count && record && !present; ++i, record = record->next) {
            if (!NameBeginsWith(record->unitName, sizeof record->unitName, unitName))
                continue;
            // The record's name, cut at its array's end should the runtime not have.
            char name[sizeof record->unitName + 1] = {};
            std::memcpy(name, record->unitName, sizeof record->unitName);
            const int captureResult = m_pFpuCapture(name, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                    nullptr, nullptr);
            int coreErrorNo = 0, coreErrorNoDetail1 = 0, coreErrorNoDetail2 = 0;
            // Read right after the capture, so the core error numbers belong to that capture.
            const int errorResult =
                m_pFpuGetLastError(nullptr, &coreErrorNo, &coreErrorNoDetail1, &coreErrorNoDetail2, nullptr);
            ZTRACE(ZEVA_LOG_NORMAL, "FpuCapture() rc:%d coreErrorNo:%d coreErrorNoDetail1:%d coreErrorNoDetail2:%d",
                   captureResult, coreErrorNo, coreErrorNoDetail1, coreErrorNoDetail2);
            present = IsUnitPresent(captureResult, errorResult, coreErrorNo, coreErrorNoDetail2);
        }
    }
    // Reached after every successful search, including a count of 0, so the runtime's list is
    // always returned.
    m_pFpuFree(nullptr, list);

    if (!present) {
        ZTRACE(ZEVA_LOG_NORMAL, "unit not found. call LockWorkStation().");
        StartLock();
    }
}

void CZevaFingerUnitManager::StartLock() {
    std::lock_guard guard(m_lockThreadMutex);
    // Waits for the previous lock first, because assigning to a joinable std::thread calls
    // std::terminate.
    if (m_lockThread.joinable())
        m_lockThread.join();
    // The lambda holds its own copy of the lock function and never touches the manager; an empty
    // function counts as a failed lock and is logged.
    m_lockThread = std::thread([lock = m_lock] {
        if (!lock || !lock())
            ZTRACE(ZEVA_LOG_ERROR, "WindowsLockForXP2K failed.[%u]", plat::GetLastError());
    });
}

void CZevaFingerUnitManager::JoinLock() {
    std::lock_guard guard(m_lockThreadMutex);
    if (m_lockThread.joinable())
        m_lockThread.join();
}

void CZevaFingerUnitManager::Unload() {
    // The lock thread is joined before the handles are released, so the thread object is never
    // left joinable.
    JoinLock();
    if (m_hDevNotify) {
        plat::svc::UnregisterDeviceNotification(m_hDevNotify);
        m_hDevNotify = nullptr;
    }
    // The entry points are cleared before the module is freed, so IsRuntimeLoaded reports FALSE
    // from here on.
    m_pFpuSearchScanner2 = nullptr;
    m_pFpuFree = nullptr;
    m_pFpuCapture = nullptr;
    m_pFpuGetLastError = nullptr;
    if (m_hModule) {
        plat::FreeLibrary(m_hModule);
        m_hModule = nullptr;
    }
}
