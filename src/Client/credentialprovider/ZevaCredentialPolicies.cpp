// The logon screen's policies as the tile reads them, the inactivity hooks,
// and the forced shutdown, log-off and reboot.
#include <string>

#include "Common/ZevaUtil.h"
#include "Platform/LastError.h"
#include "Platform/Lsa.h"
#include "Platform/Registry.h"
#include "Platform/Sessions.h"
#include "Platform/Ui.h"
#include "Platform/UserRights.h"
#include "ZevaCredential.h"
#include "ZevaDialogState.h"
#include "ZevaProvider.h"

using namespace plat::ui;

namespace {

// Both policy readers and IsDecideCAD read this one key under the local machine hive.
constexpr char16_t kPoliciesSystemKey[] = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System";

// Returns true only when the key opens and the value reads as a DWORD; otherwise `value` is left
// as it was.
bool PolicyDword(const char16_t* name, DWORD& value) {
    plat::reg::Key key;
    return key.Open(plat::reg::Hive::LocalMachine, kPoliciesSystemKey) == ERROR_SUCCESS &&
           key.QueryDword(name, value) == ERROR_SUCCESS;
}

// The hook handles are shared by the whole process. Install sets a handle only when it is null, so
// repeated calls never stack hooks, and remove puts it back to null.
HHOOK g_hMouseHook = nullptr;
HHOOK g_hKeyHook = nullptr;

// Input restarts the inactivity timer of the window that waits for it.
void RestartInactivityTimer() {
    // Calling SetTimer with the same id on the same window replaces the running timer, so each
    // input pushes the time-out ZEVA_CPTIMEOUT_MS further away. When no window is registered,
    // input does nothing.
    HWND hwnd = g_hWnd.load();
    if (hwnd != nullptr)
        SetTimer(hwnd, ID_TIMER_CPTIMEOUT, ZEVA_CPTIMEOUT_MS, nullptr);
}

// Only moves, left and right button presses and releases, and the wheel count as activity. Every
// event is still passed on to the next hook.
LRESULT MouseHookProc(int nCode, WPARAM wParam, LPARAM lParam) {
    if (nCode == HC_ACTION) {
        switch (wParam) {
        case WM_MOUSEMOVE:
        case WM_LBUTTONDOWN:
        case WM_LBUTTONUP:
        case WM_RBUTTONDOWN:
        case WM_RBUTTONUP:
        case WM_MOUSEWHEEL:
            RestartInactivityTimer();
            break;
        default:
            break;
        }
    }
    return CallNextHookEx(g_hMouseHook, nCode, wParam, lParam);
}

LRESULT KeyHookProc(int nCode, WPARAM wParam, LPARAM lParam) {
    // Only key presses restart the timer, not key releases.
    if (nCode == HC_ACTION && (wParam == WM_KEYDOWN || wParam == WM_SYSKEYDOWN))
        RestartInactivityTimer();
    return CallNextHookEx(g_hKeyHook, nCode, wParam, lParam);
}

} // namespace

// Only a value of exactly 1 hides the name; a missing or unreadable value gives FALSE.
BOOL ZevaCredential::IsDontDisplayLastUserName() {
    DWORD value = 0;
    if (!PolicyDword(u"DontDisplayLastUserName", value)) {
        ZTRACE(ZEVA_LOG_WARNING, "GetRegDWORD() is failed.");
        return FALSE;
    }
    return value == 1 ? TRUE : FALSE;
}

BOOL ZevaCredential::IsDontDisplayLockedUserId() {
    DWORD value = 0;
    if (!PolicyDword(u"DontDisplayLockedUserId", value)) {
        ZTRACE(ZEVA_LOG_WARNING, "GetRegDWORD() is failed.");
        return FALSE;
    }
    // Only 2 or 3 count as hiding; for example, 1 gives FALSE.
    return value == 2 || value == 3 ? TRUE : FALSE;
}

// At first logon the last-user-name policy decides; in every other state the locked-user-id policy
// does.
bool ZevaCredential::HideWinUserName(DWORD logonState) {
    return logonState == ZEVA_LOGONSTATE_LOGON ? IsDontDisplayLastUserName() : IsDontDisplayLockedUserId();
}

// A DisableCAD of 0 or 1 is returned as it is. A missing or unreadable value falls back on domain
// membership: joined gives 0, not joined gives 1, and a failed lookup gives 0. Any other value,
// for example 5, logs a warning and gives 1. A stored 0xFFFFFFFF is handled like a missing value.
DWORD ZevaCredential::IsDecideCAD() {
    ZTRACE(ZEVA_LOG_NORMAL, ">>> IsDecideCAD()");
    DWORD value = 0xFFFFFFFFu;
    plat::reg::Key key;
    if (key.Open(plat::reg::Hive::LocalMachine, kPoliciesSystemKey) != ERROR_SUCCESS ||
        key.QueryDword(u"DisableCAD", value) != ERROR_SUCCESS)
        value = 0xFFFFFFFFu;
    DWORD dwDecide = 1;
    if (value == 0 || value == 1) {
        dwDecide = value;
    } else if (value == 0xFFFFFFFFu) {
        std::u16string domain;
        if (!plat::lsa::GetComputerNameEx(plat::lsa::ComputerNameDnsDomain, domain)) {
            ZTRACE(ZEVA_LOG_ERROR, "GetComputerNameEx() is failed :%d",
                   static_cast<int>(plat::GetLastError()));
            dwDecide = 0;
        } else if (!domain.empty()) {
            ZTRACE(ZEVA_LOG_NORMAL, "Domain Participation");
            dwDecide = 0;
        } else {
            ZTRACE(ZEVA_LOG_NORMAL, "Not Domain Participation");
            dwDecide = 1;
        }
    } else {
        ZTRACE(ZEVA_LOG_WARNING, "Reg Value is Illegal. value = %d", static_cast<int>(value));
        dwDecide = 1;
    }
    ZTRACE(ZEVA_LOG_NORMAL, "<<< IsDecideCAD() return = %d", static_cast<int>(dwDecide));
    return dwDecide;
}

// If the query fails, the session id of the current process is used.
DWORD ZevaCredential::GetCurrentSessionId() {
    DWORD sessionId = 0;
    if (!plat::wts::WTSQuerySessionInformation(plat::wts::CurrentProcessSessionId(), plat::wts::WTSSessionId,
                                               sessionId))
        sessionId = plat::wts::CurrentProcessSessionId();
    return sessionId;
}

// The shutdown privilege is enabled first, and failing that nothing is tried. Each of the three
// types forces applications closed. An unknown type returns FALSE without calling ExitWindowsEx.
BOOL ZevaCredential::RunExitWindows(int type) {
    ZTRACE(ZEVA_LOG_NORMAL, ">>> RunExitWindows() type = %d", type);
    if (!plat::rights::EnablePrivilege(u"SeShutdownPrivilege")) {
        ZTRACE(ZEVA_LOG_ERROR, "<<< RunExitWindows() return：FALSE");
        return FALSE;
    }
    UINT flags = 0;
    switch (type) {
    case ZEVA_EXIT_SHUTDOWN:
        flags = plat::wts::EWX_SHUTDOWN | plat::wts::EWX_FORCE;
        break;
    case ZEVA_EXIT_LOGOFF:
        flags = plat::wts::EWX_LOGOFF | plat::wts::EWX_FORCE;
        break;
    case ZEVA_EXIT_REBOOT:
        flags = plat::wts::EWX_REBOOT | plat::wts::EWX_FORCE;
        break;
    default:
        ZTRACE(ZEVA_LOG_ERROR, "<<< RunExitWindows() return：FALSE");
        return FALSE;
    }
    const bool done = plat::wts::ExitWindowsEx(flags, 0);
    if (!done)
        ZTRACE(ZEVA_LOG_ERROR, "ExitWindowsEx() is failed :%d", static_cast<int>(plat::GetLastError()));
    ZTRACE(ZEVA_LOG_NORMAL, "<<< RunExitWindows() return：%s", done ? "TRUE" : "FALSE");
    return done ? TRUE : FALSE;
}

// Returns TRUE when a hook was already installed as well as when one is newly installed.
BOOL ZevaCredential::MouseHookInst() {
    if (g_hMouseHook == nullptr)
        g_hMouseHook = SetWindowsHookEx(WH_MOUSE_LL, MouseHookProc, nullptr, 0);
    const BOOL bRet = g_hMouseHook != nullptr ? TRUE : FALSE;
    ZTRACE(ZEVA_LOG_NORMAL, "MouseHookInst() %s", bRet ? "TRUE" : "FALSE");
    return bRet;
}

BOOL ZevaCredential::KeyHookInst() {
    if (g_hKeyHook == nullptr)
        g_hKeyHook = SetWindowsHookEx(WH_KEYBOARD_LL, KeyHookProc, nullptr, 0);
    const BOOL bRet = g_hKeyHook != nullptr ? TRUE : FALSE;
    ZTRACE(ZEVA_LOG_NORMAL, "KeyHookInst() %s", bRet ? "TRUE" : "FALSE");
    return bRet;
}

// Returns TRUE when there is nothing to remove. The handle is cleared even if unhooking fails.
BOOL ZevaCredential::MouseHookRemove() {
    BOOL bRet = TRUE;
    if (g_hMouseHook != nullptr) {
        bRet = UnhookWindowsHookEx(g_hMouseHook);
        g_hMouseHook = nullptr;
    }
    ZTRACE(ZEVA_LOG_NORMAL, "MouseHookRemove() %s", bRet ? "TRUE" : "FALSE");
    return bRet;
}

BOOL ZevaCredential::KeyHookRemove() {
    BOOL bRet = TRUE;
    if (g_hKeyHook != nullptr) {
        bRet = UnhookWindowsHookEx(g_hKeyHook);
        g_hKeyHook = nullptr;
    }
    ZTRACE(ZEVA_LOG_NORMAL, "KeyHookRemove() %s", bRet ? "TRUE" : "FALSE");
    return bRet;
}
