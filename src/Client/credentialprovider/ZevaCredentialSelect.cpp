// Selecting the tile: the ready window while the agent service and its
// interface come up, the Bluetooth wait, the lock-out at start and the product
// logon dialog; and closing the tile's own windows again.
#include <string>

#include "Common/ZevaComFuncAvailable.h"
#include "Common/ZevaUtil.h"
#include "Platform/Registry.h"
#include "Platform/Sync.h"
#include "Platform/Time.h"
#include "Platform/Ui.h"
#include "ZevaCredential.h"
#include "ZevaDialogState.h"
#include "ZevaProvider.h"
#include "ZevaReadyDialog.h"
#include "ZevaTextCopy.h"
#include "ZevaWaitDialog.h"

using namespace plat::credui;
using namespace plat::ui;

namespace {

// Runs the tile's selection in this order: show a ready window on its own thread, wait for the
// Bluetooth service and its event if the agent offers that function, poll the agent service, read
// the lock count, apply the start-up lock-out, then run the logon dialog. Each window thread hands
// its window back through the shared atomic handle `g_hReadyDlg` or `g_hWaitDlg`.
// `StartWindowThread` waits until that handle is set, and `CloseWaitDialog` posts `WM_CLOSE` and
// clears it. If a shown window's handle turns null, the window closed itself, and each wait loop
// then gives up with `S_FALSE`.
constexpr char16_t kAgentServiceName[] = u"zevaClientAgent";
constexpr char16_t kBluetoothServiceName[] = u"ZevBtSrv";
constexpr char16_t kBluetoothOptionKey[] = u"SOFTWARE\\VROST\\Pellamor\\ZevSBOpt";
constexpr char16_t kBluetoothEventName[] = u"Global\\__ZEV_BLUETOOTH_EVENT_KEY__";
constexpr DWORD kServiceRunning = 4;
// Upper bound on the agent-service wait, scaled by `ScaleMs` before it is compared with elapsed
// ticks; when it expires the selection carries on rather than failing.
constexpr DWORD kAgentServiceWaitMs = 90000;
constexpr DWORD kAgentServicePollMs = 100;
// Used when the option key or its `PITStartEventWaitTime` value cannot be read; `WaitForBluetooth`
// turns it into 30000 / 1000 + 5 = 35 one-second polls.
constexpr DWORD kBluetoothWaitDefaultMs = 30000;
constexpr DWORD kBluetoothPollMs = 1000;
// How long a window thread may take to end after `WM_CLOSE`, checked in slices of
// `kWindowThreadSliceMs`; past it the thread is abandoned.
constexpr DWORD kWindowThreadWaitMs = 180000;
constexpr DWORD kWindowThreadSliceMs = 100;
// Lock count used when the agent info cannot be fetched.
constexpr int kDefaultLockCount = 3;

// Whether the window that was shown has gone away by itself (its time-out or
// the screen saver).
bool ReadyWindowGone(bool shown) {
    // False whenever nothing was shown, so a failed `StartWindowThread` never cuts a wait short.
    return shown && g_hReadyDlg.load() == nullptr;
}

} // namespace

// Starts the ready window (`ready` true) or the wait window on its own thread, then yields with
// `Sleep(0)` until that thread publishes its handle, so a true result means the handle is
// non-null. The result is false if the thread cannot start or stops being active before
// publishing. The lambdas capture the owner window by value.
bool ZevaCredential::StartWindowThread(ZevaWindowThread& thread, bool ready) {
    const HWND owner = m_hwnd;
    const bool started = ready ? thread.Start([owner] { ReadyDlgCreate(owner); })
                               : thread.Start([owner] { LogonWaitDlgCreate(owner); });
    if (!started) {
        ZTRACE(ZEVA_LOG_ERROR,
               ready ? "_beginthreadex(ReadyDlgCreate) failed :%d"
                     : "_beginthreadex(LogonWaitDlgCreate) failed :%d",
               0);
        return false;
    }
    std::atomic<HWND>& handle = ready ? g_hReadyDlg : g_hWaitDlg;
    while (handle.load() == nullptr) {
        if (!thread.Active()) {
            ZTRACE(ZEVA_LOG_ERROR, ready ? "ReadyDlgCreate Thread is not active."
                                         : "LogonWaitDlgCreate Thread is not active.");
            return false;
        }
        plat::time::Sleep(0);
    }
    return true;
}

// Closes the ready (true) or wait (false) window. It first waits `m_dwSleepTime`, posts
// `WM_CLOSE`, waits for the thread to end and abandons it on time-out. It then clears the shared
// handle, so a second call finds nothing to close and only collects or abandons the thread.
void ZevaCredential::CloseWaitDialog(bool ready) {
    std::atomic<HWND>& handle = ready ? g_hReadyDlg : g_hWaitDlg;
    ZevaWindowThread& thread = ready ? m_readyThread : m_waitThread;
    HWND hwnd = handle.load();
    if (hwnd == nullptr) {
        ZTRACE(ZEVA_LOG_WARNING, ready ? "g_hReadyDlg is null." : "g_hWaitDlg is null.");
        // A window that ended by itself leaves its thread to be collected.
        if (!thread.WaitEnded(0, kWindowThreadSliceMs))
            thread.Abandon();
        return;
    }
    // The delay that `GetRegDlgSleepTime` fills in `SetSelected`; it keeps the window up that long
    // before it is closed.
    plat::time::Sleep(m_dwSleepTime);
    PostMessage(hwnd, WM_CLOSE, 0, 0);
    if (!thread.WaitEnded(kWindowThreadWaitMs, kWindowThreadSliceMs)) {
        ZTRACE(ZEVA_LOG_ERROR, ready ? "ReadyDlgCreate Thread watch is timeout."
                                     : "LogonWaitDlgCreate Thread watch is timeout.");
        thread.Abandon();
    }
    handle.store(nullptr);
}

// Waits for the Bluetooth service to report running, polling once a second, and then for the named
// event to be signalled; only both give `S_OK`. If the shown ready window closes itself meanwhile,
// the result is `S_FALSE`. If the service never runs within the poll budget, or the event cannot
// be had, it starts a shutdown and also returns `S_FALSE`.
HRESULT ZevaCredential::WaitForBluetooth(bool readyShown) {
    DWORD dwWaitMs = kBluetoothWaitDefaultMs;
    plat::reg::Key key;
    if (key.Open(plat::reg::Hive::LocalMachine, kBluetoothOptionKey) != ERROR_SUCCESS ||
        key.QueryDword(u"PITStartEventWaitTime", dwWaitMs) != ERROR_SUCCESS)
        dwWaitMs = kBluetoothWaitDefaultMs;
    // Example: a stored value of 10000 ms gives 10 + 5 = 15 one-second polls before the shutdown.
    const DWORD maxPolls = dwWaitMs / 1000 + 5;
    DWORD polls = 0;
    while (ZevaProvider::GetServiceStatus(kBluetoothServiceName) != kServiceRunning) {
        if (ReadyWindowGone(readyShown)) {
            ZTRACE(ZEVA_LOG_WARNING, "<<< SetSelected() ZevBtSrv Service CP Timeout return = S_FALSE");
            return S_FALSE;
        }
        if (++polls > maxPolls) {
            ZTRACE(ZEVA_LOG_ERROR, "Service(ZevBtSrv) status watch is timeout.");
            RunExitWindows(ZEVA_EXIT_SHUTDOWN);
            return S_FALSE;
        }
        plat::time::Sleep(kBluetoothPollMs);
    }
    // The `Global\` prefix puts the event in the namespace shared by all sessions.
    std::shared_ptr<plat::Event> event = plat::Event::Named(kBluetoothEventName, true, false);
    if (!event) {
        ZTRACE(ZEVA_LOG_ERROR, "CreateEvent() is failed");
        RunExitWindows(ZEVA_EXIT_SHUTDOWN);
        return S_FALSE;
    }
    // This loop has no time limit of its own; only the ready window going away ends it without the
    // event.
    while (event->Wait(kBluetoothPollMs) != WAIT_OBJECT_0) {
        if (ReadyWindowGone(readyShown)) {
            ZTRACE(ZEVA_LOG_WARNING, "<<< SetSelected() Wait BlueTooth CP Timeout return = S_FALSE");
            return S_FALSE;
        }
    }
    return S_OK;
}

// Enters lock-out when the stored failure count exceeds `m_iLockCount`. An unreadable count is
// taken as `m_iLockCount` + 1, so it always locks. The lock-out end becomes the earlier of the
// stored end and a fresh `NewLockOutEnd()`; a missing or zero stored end takes the fresh one. The
// chosen end is written back.
void ZevaCredential::LockOutAtStart() {
    ZevaProvider& provider = *m_pProvider;
    DWORD dwCount = 0;
    if (!provider.GetRegLockOutCount(&dwCount))
        dwCount = static_cast<DWORD>(m_iLockCount) + 1;
    m_iFailCount = static_cast<int>(dwCount);
    if (m_iFailCount <= m_iLockCount)
        return;
    m_LockOutFlg = TRUE;
    ZTRACE(ZEVA_LOG_NORMAL, "Entered lockout state. [Init]");
    const DWORD dwCandidate = NewLockOutEnd();
    DWORD dwStored = 0;
    if (!provider.GetRegLockOutTime(&dwStored)) {
        m_LockTime = dwCandidate;
    } else if (dwStored == 0) {
        ZTRACE(ZEVA_LOG_NORMAL, "m_LockTime is no set");
        m_LockTime = dwCandidate;
    } else if (static_cast<std::int32_t>(dwCandidate - dwStored) >= 0) {
        m_LockTime = dwStored;
    } else {
        ZTRACE(ZEVA_LOG_NORMAL, "m_LockTime is bigger than dwLockOutTime");
        m_LockTime = dwCandidate;
    }
    if (!provider.SetRegLockOutTime(m_LockTime))
        ZTRACE(ZEVA_LOG_WARNING, "SetRegLockOutTime() is failed");
}

// Called when the tile is chosen. While the product login is incomplete, it runs the whole
// preparation and the logon dialog, returning `S_FALSE` whenever the user does not get through.
// Once logged in, it settles auto logon. A completed unlock turns auto logon off and clears the
// stored logon info. A domain failure from an earlier attempt also turns it off.
HRESULT ZevaCredential::SetSelected(BOOL* pbAutoLogon) {
    ZTRACE(ZEVA_LOG_NORMAL, ">>> SetSelected()");
    if (pbAutoLogon == nullptr)
        return E_INVALIDARG;
    *pbAutoLogon = FALSE;
    ZevaProvider& provider = *m_pProvider;

    if (m_pCredProvCredentialEvents != nullptr) {
        SetField(ZFI_PASSWORD, u"");
        if (HideWinUserName(provider.m_LogonState)) {
            ZTRACE(ZEVA_LOG_NORMAL, "WinUserName is not display.");
        } else {
            ZTRACE(ZEVA_LOG_NORMAL, "WinUserName is display.");
            WCHAR user[kUserNameChars] = {};
            WCHAR domain[kDomainChars] = {};
            // A failed read shows an empty user name instead of whatever the call left in the
            // buffer.
            if (!provider.GetRegLogonInfo(user, kUserNameChars, domain, kDomainChars))
                user[0] = 0;
            SetField(ZFI_USERNAME, user);
        }
    }

    if (!provider.m_LoginComp) {
        if (m_pCredProvCredentialEvents != nullptr) {
            HWND hwnd = nullptr;
            // The window from `OnCreatingWindow` owns the dialogs shown from here on; on failure
            // `m_hwnd` keeps its earlier value.
            if (SUCCEEDED(m_pCredProvCredentialEvents->OnCreatingWindow(&hwnd)))
                m_hwnd = hwnd;
        }
        if (!provider.GetRegDefaultUserName(m_DefUserName, kProductUserChars))
            ZTRACE(ZEVA_LOG_WARNING, "GetRegDefaultUserName() is failed");
        CopyText(provider.m_AuthInfo.userId, m_DefUserName);
        SetWaitDialogText(u"Quillmarセキュリティ認証の準備中です...", u"Quillmarセキュリティ認証");
        provider.GetRegDlgSleepTime(&m_dwSleepTime);
        ZTRACE(ZEVA_LOG_NORMAL, "m_dwSleepTime = [%d]", static_cast<int>(m_dwSleepTime));

        // On failure `readyShown` stays false, so the later waits never read the missing window as
        // a time-out.
        const bool readyShown = StartWindowThread(m_readyThread, true);

        CZevaComFuncAvailable functions;
        functions.SetFuncAvailable();
        // The Bluetooth wait runs only when the agent reports this function as available.
        if (functions.IsFunction(ZEVA_FNCNUM_RPQ07)) {
            if (WaitForBluetooth(readyShown) != S_OK) {
                CloseWaitDialog(true);
                return S_FALSE;
            }
        }

        // The agent service may still be starting.
        const ULONGLONG start = plat::time::GetTickCount64();
        while (ZevaProvider::GetServiceStatus(kAgentServiceName) != kServiceRunning) {
            if (ReadyWindowGone(readyShown)) {
                ZTRACE(ZEVA_LOG_WARNING, "<<< SetSelected() Service CP Timeout return = S_FALSE");
                CloseWaitDialog(true);
                return S_FALSE;
            }
            // On time-out the loop breaks and selection goes on; `ComGetAgentInfo` may then fail
            // and fall back to `kDefaultLockCount`.
            if (plat::time::GetTickCount64() - start > plat::time::ScaleMs(kAgentServiceWaitMs)) {
                ZTRACE(ZEVA_LOG_WARNING, "Service status watch is timeout.");
                break;
            }
            plat::time::Sleep(kAgentServicePollMs);
        }

        // Reset first, so fields the agent leaves unset do not carry over from an earlier
        // selection.
        m_AgentInfo = ZEVAAGENTINFO{};
        if (provider.ComGetAgentInfo(&m_AgentInfo)) {
            m_iLockCount = m_AgentInfo.lockcount;
        } else {
            ZTRACE(ZEVA_LOG_ERROR, "ComGetAgentInfo() is failed");
            m_iLockCount = kDefaultLockCount;
        }
        ZTRACE(ZEVA_LOG_NORMAL, "m_iLockCount = %d", m_iLockCount);

        // Checked again because `ComGetAgentInfo` may take long enough for the ready window to
        // close itself.
        if (ReadyWindowGone(readyShown)) {
            ZTRACE(ZEVA_LOG_WARNING, "<<< SetSelected() Ready CP Timeout return = S_FALSE");
            CloseWaitDialog(true);
            return S_FALSE;
        }
        CloseWaitDialog(true);
        // A lock count of 0 switches the start-up lock-out off.
        if (m_iLockCount != 0)
            LockOutAtStart();
        const INT_PTR iResult = RunLogonDialog();
        // Only an authenticated product user goes on to the Windows logon; a
        // dialog that could not even open leaves the tile as it was.
        if (iResult != ZEVA_DLG_OK || !provider.m_LoginComp) {
            ZTRACE(ZEVA_LOG_NORMAL, "<<< SetSelected(),iResult = %d, return = S_FALSE",
                   static_cast<int>(iResult));
            return S_FALSE;
        }
    }

    if (provider.m_UnlockCompFlg) {
        ZTRACE(ZEVA_LOG_NORMAL, "m_UnlockCompFlg is TRUE %d", provider.m_UnlockCompFlg);
        provider.m_AutoWinLogon = FALSE;
        *pbAutoLogon = FALSE;
        SetField(ZFI_PASSWORD, u"");
        SetField(ZFI_USERNAME, u"");
        provider.SetRegLogonInfo(u"", u"");
    } else {
        // Set by `GetSerialization` when an auto logon named a domain that failed the check; the
        // user then types the next attempt.
        if (provider.m_DomainFailedFlg == 1)
            provider.m_AutoWinLogon = FALSE;
        *pbAutoLogon = provider.m_AutoWinLogon;
    }
    ZTRACE(ZEVA_LOG_NORMAL, "<<< SetSelected() bAutoLogon = %d", *pbAutoLogon);
    return S_OK;
}
