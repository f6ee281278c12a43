// The product logon dialog (resource 107): the product user id and password,
// OK, shutdown, the automatic authentication once a second, the lock-out wait
// and the inactivity time-out.
#include <string>

#include "Common/ZevaUtil.h"
#include "Platform/Time.h"
#include "Platform/Ui.h"
#include "ZevaCredential.h"
#include "ZevaDialogResources.h"
#include "ZevaDialogState.h"
#include "ZevaMessageDialog.h"
#include "ZevaProvider.h"
#include "ZevaTextCopy.h"
#include "ZevaWindowLayout.h"

using namespace plat::ui;
using namespace zeva_dialogs;

namespace {

// A typed user id or password of 128 characters is refused with a message before anything is
// copied; 127 characters is accepted.
constexpr std::size_t kMaxProductText = 127;
// The auto-authentication timer is killed when it fires and set again after each attempt, so
// attempts come about a second apart and never overlap.
constexpr DWORD kAutoAuthMs = 1000;
constexpr DWORD kAfterExitSleepMs = 1000;
constexpr char16_t kAuthErrorCaption[] = u"認証エラー";

// Hiding and disabling together keeps a hidden button from still taking keyboard input.
void ShowControl(HWND hDlg, int id, bool show) {
    HWND control = GetDlgItem(hDlg, id);
    if (control == nullptr)
        return;
    ShowWindow(control, show ? SW_SHOW : SW_HIDE);
    EnableWindow(control, show ? TRUE : FALSE);
}

void EnableControl(HWND hDlg, int id, bool enable) {
    if (HWND control = GetDlgItem(hDlg, id))
        EnableWindow(control, enable ? TRUE : FALSE);
}

void BringToTop(HWND hDlg, int id) {
    if (HWND control = GetDlgItem(hDlg, id))
        SetWindowPos(control, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
}

} // namespace

// The flag is reset before the modal loop so the handlers run again on a second showing. `this`
// goes in as lParam, which WM_INITDIALOG stores for LogonProc. The result is whatever
// EndLogonDialog passed: ZEVA_DLG_OK, ZEVA_DLG_SHUTDOWN or ZEVA_DLG_TIMEOUT.
INT_PTR ZevaCredential::RunLogonDialog() {
    m_bLogonEnded = false;
    return DialogBoxParam(kLogonDialog, m_hwnd, LogonProc, reinterpret_cast<LPARAM>(this));
}

// All three timers are killed so no queued WM_TIMER acts after the end. g_hWnd is cleared only if
// it still names this dialog, so another window that owns the inactivity timer is left alone. The
// flag tells LogonProc and the callers of DoUserAuthenticate to stop.
void ZevaCredential::EndLogonDialog(HWND hDlg, INT_PTR result) {
    KillTimer(hDlg, ID_TIMER_LOCKOUT);
    KillTimer(hDlg, ID_TIMER_AUTOAUTH);
    KillTimer(hDlg, ID_TIMER_CPTIMEOUT);
    HWND self = hDlg;
    g_hWnd.compare_exchange_strong(self, nullptr);
    m_bLogonEnded = true;
    EndDialog(hDlg, result);
}

void ZevaCredential::EnterLockOutLook(HWND hDlg) {
    for (int id : {IDC_EDIT_USERID, IDC_EDIT_PASSWORD, IDC_OK, IDC_LABEL_USERID, IDC_LABEL_PASSWORD})
        EnableControl(hDlg, id, false);
    ShowWindow(GetDlgItem(hDlg, IDC_STATIC_MESSAGE), SW_SHOW);
    // Shutdown becomes the default button, so Enter goes to the one control left enabled.
    SendMessage(hDlg, DM_SETDEFID, IDC_SHUTDOWN, 0);
    SetFocus(GetDlgItem(hDlg, IDC_SHUTDOWN));
}

// Shutdown is enabled with the rest and then hidden again for remote sessions and unlock, matching
// what OnLogonInit shows. Focus goes to the user id when it is empty, otherwise to the password.
void ZevaCredential::LeaveLockOutLook(HWND hDlg) {
    for (int id :
         {IDC_EDIT_USERID, IDC_EDIT_PASSWORD, IDC_OK, IDC_SHUTDOWN, IDC_LABEL_USERID, IDC_LABEL_PASSWORD})
        EnableControl(hDlg, id, true);
    ShowWindow(GetDlgItem(hDlg, IDC_STATIC_MESSAGE), SW_HIDE);
    SendMessage(hDlg, DM_SETDEFID, IDC_OK, 0);
    if (m_bRemote || m_pProvider->m_LogonState == ZEVA_LOGONSTATE_UNLOCK)
        ShowControl(hDlg, IDC_SHUTDOWN, false);
    if (GetDlgItemText(hDlg, IDC_EDIT_USERID).empty())
        SetFocus(GetDlgItem(hDlg, IDC_EDIT_USERID));
    else
        SetFocus(GetDlgItem(hDlg, IDC_EDIT_PASSWORD));
}

// At first logon the provider's user id is shown; at unlock the user name saved in the registry is
// read and shown instead. In both cases a name appears only when displayZeUser is 1.
void ZevaCredential::OnLogonInit(HWND hDlg) {
    ZevaProvider& provider = *m_pProvider;
    if (provider.m_LogonState == ZEVA_LOGONSTATE_LOGON) {
        if (m_AgentInfo.displayZeUser == 1) {
            SetDlgItemText(hDlg, IDC_EDIT_USERID, FieldText(provider.m_AuthInfo.userId));
            ZTRACE(ZEVA_LOG_NORMAL, "Quillmar UserName is displayed.");
        } else {
            SetFocus(GetDlgItem(hDlg, IDC_EDIT_USERID));
            ZTRACE(ZEVA_LOG_NORMAL, "Quillmar UserName is not displayed.");
        }
        if (m_DefUserName[0] == 0)
            BringToTop(hDlg, IDC_EDIT_USERID);
        ShowControl(hDlg, IDC_SHUTDOWN, true);
    } else {
        if (!provider.GetRegUnLockUserName(m_UnLockUserName, kProductUserChars))
            ZTRACE(ZEVA_LOG_WARNING, "GetRegUnLockUserName() is failed");
        if (m_AgentInfo.displayZeUser == 1)
            SetDlgItemText(hDlg, IDC_EDIT_USERID, FieldText(m_UnLockUserName));
        else
            SetFocus(GetDlgItem(hDlg, IDC_EDIT_USERID));
        ShowControl(hDlg, IDC_SHUTDOWN, false);
        if (m_UnLockUserName[0] == 0)
            BringToTop(hDlg, IDC_EDIT_USERID);
    }
    // Remote state and session id are read before the timers, because the timer choice depends on
    // m_bRemote.
    m_bRemote = ZevaProvider::IsRemoteSession();
    m_dwSessionId = GetCurrentSessionId();
    // A lock-out already in force starts the lock-out wait instead of auto-authentication. Remote
    // sessions never get auto-authentication.
    if (m_LockOutFlg) {
        EnterLockOutLook(hDlg);
        SetTimer(hDlg, ID_TIMER_LOCKOUT, kLockOutTimerMs, nullptr);
    } else if (!m_bRemote) {
        SetTimer(hDlg, ID_TIMER_AUTOAUTH, kAutoAuthMs, nullptr);
    }
    g_dwDecideCAD = IsDecideCAD();
    // The inactivity time-out, and the low-level input hooks that restart it, are set up only when
    // IsCADRequired is true.
    if (IsCADRequired()) {
        StartInactivityTimer(hDlg);
        MouseHookInst();
        KeyHookInst();
    }
    if (m_bRemote) {
        ShowControl(hDlg, IDC_SHUTDOWN, false);
        ZTRACE(ZEVA_LOG_NORMAL, "Shutdown Button is Disable");
    }
    CenterWindow(hDlg);
    StretchBanner(hDlg, IDC_BANNER, 0.25);
}

// Both callers fill these fields before DoUserAuthenticate: notice is 1 at first logon and 0 at
// unlock, along with this session's id and whether it is remote.
void ZevaCredential::PrepareAuthRecord() {
    ZevaProvider& provider = *m_pProvider;
    provider.m_AuthInfo.notice = provider.m_LogonState == ZEVA_LOGONSTATE_LOGON ? 1 : 0;
    provider.m_AuthInfo.sessionId = static_cast<std::int32_t>(m_dwSessionId);
    provider.m_AuthInfo.remote = m_bRemote ? 1 : 0;
}

// Success ends the dialog with OK. Shutdown, log-off and reboot start the exit and end the dialog
// with SHUTDOWN. For example, ZEVA_RETURN_REBOOT maps to ZEVA_EXIT_REBOOT. Any other result
// returns and leaves the dialog open for another try.
void ZevaCredential::ActOnAuthResult(HWND hDlg, int iResult, bool bSleep) {
    int exitType = 0;
    switch (iResult) {
    case ZEVA_RETURN_SUCCESS:
        EndLogonDialog(hDlg, ZEVA_DLG_OK);
        return;
    case ZEVA_RETURN_SHUTDOWN:
        exitType = ZEVA_EXIT_SHUTDOWN;
        break;
    case ZEVA_RETURN_LOGOFF:
        exitType = ZEVA_EXIT_LOGOFF;
        break;
    case ZEVA_RETURN_REBOOT:
        exitType = ZEVA_EXIT_REBOOT;
        break;
    default:
        return;
    }
    RunExitWindows(exitType);
    EndLogonDialog(hDlg, ZEVA_DLG_SHUTDOWN);
    // The pause comes after EndDialog, so the dialog is already closing while the exit proceeds.
    if (bSleep)
        plat::time::Sleep(kAfterExitSleepMs);
}

// Both timers are killed so neither fires while the blocking authentication runs.
void ZevaCredential::OnLogonOk(HWND hDlg) {
    KillTimer(hDlg, ID_TIMER_AUTOAUTH);
    KillTimer(hDlg, ID_TIMER_CPTIMEOUT);
    m_AuthType = ZEVA_AUTHTYPE_TYPED;
    ZevaProvider& provider = *m_pProvider;
    std::u16string userId = GetDlgItemText(hDlg, IDC_EDIT_USERID);
    std::u16string password = GetDlgItemText(hDlg, IDC_EDIT_PASSWORD);
    // The message box can itself time out, and then the logon dialog ends as a time-out too.
    const auto tooLong = [&](std::u16string_view text) {
        const int iBox = MessageDialogBox(hDlg, text, kAuthErrorCaption, MB_OK | MB_ICONEXCLAMATION);
        if (iBox == ZEVA_DLG_TIMEOUT)
            EndLogonDialog(hDlg, ZEVA_DLG_TIMEOUT);
    };
    if (userId.size() > kMaxProductText) {
        tooLong(u"Quillmarユーザ名は127文字以内で入力してください。");
        return;
    }
    if (password.size() > kMaxProductText) {
        // The local password copy is zero-filled on the reject path as well as after the copy
        // below.
        std::fill(password.begin(), password.end(), u'\0');
        tooLong(u"Quillmarユーザのパスワードは127文字以内で入力してください。");
        return;
    }
    CopyText(provider.m_AuthInfo.userId, userId);
    CopyText(provider.m_AuthInfo.passwd, password);
    std::fill(password.begin(), password.end(), u'\0');
    PrepareAuthRecord();

    // A wait cursor is shown while DoUserAuthenticate blocks, and the previous cursor comes back
    // afterwards.
    HCURSOR previous = SetCursor(LoadCursor(nullptr, IDC_WAIT));
    const int iResult = DoUserAuthenticate(hDlg);
    SetCursor(previous);
    // If the dialog was ended during authentication, nothing more is done with it.
    if (m_bLogonEnded)
        return;
    // Auto-authentication is armed again unless a lock-out is now in force or the session is
    // remote.
    if (!m_LockOutFlg && !m_bRemote)
        SetTimer(hDlg, ID_TIMER_AUTOAUTH, kAutoAuthMs, nullptr);
    ActOnAuthResult(hDlg, iResult, true);
}

// The inactivity time-out is stopped while the confirmation is up. Cancel restarts it, OK starts a
// forced shutdown, and a box that times out ends the dialog.
void ZevaCredential::OnLogonShutdown(HWND hDlg) {
    KillTimer(hDlg, ID_TIMER_CPTIMEOUT);
    const int iBox = MessageDialogBox(hDlg, u"シャットダウンします。", u"シャットダウン",
                                      MB_OKCANCEL | MB_ICONEXCLAMATION);
    if (iBox == ZEVA_DLG_OK) {
        ZTRACE(ZEVA_LOG_NORMAL, "Shutdown is demanded");
        RunExitWindows(ZEVA_EXIT_SHUTDOWN);
        EndLogonDialog(hDlg, ZEVA_DLG_SHUTDOWN);
    } else if (iBox == ZEVA_DLG_TIMEOUT) {
        EndLogonDialog(hDlg, ZEVA_DLG_TIMEOUT);
    } else {
        StartInactivityTimer(hDlg);
    }
}

// The lock-out check is a one-shot timer, set again on each tick until the end time passes. With
// m_LockTime 0x10 reached after wrap-around and a tick of 0xFFFFFFF0, the difference is
// 0xFFFFFFE0, which is -32 as int32, so it keeps waiting.
void ZevaCredential::OnLockOutTimer(HWND hDlg) {
    KillTimer(hDlg, ID_TIMER_LOCKOUT);
    if (!m_LockOutFlg)
        return;
    // The end time is a tick count: the difference tells whether it has passed.
    if (static_cast<std::int32_t>(plat::time::GetTickCount() - m_LockTime) >= 0) {
        m_LockOutFlg = FALSE;
        m_LockTime = 0;
        ZTRACE(ZEVA_LOG_NORMAL, "Lockout state release by timeout");
        // The fail count and the registry lock-out count go back to zero, so counting starts fresh
        // after the release.
        m_iFailCount = 0;
        if (!m_pProvider->SetRegLockOutCount(0))
            ZTRACE(ZEVA_LOG_WARNING, "SetRegLockOutCount() is failed");
        LeaveLockOutLook(hDlg);
        if (!m_bRemote)
            SetTimer(hDlg, ID_TIMER_AUTOAUTH, kAutoAuthMs, nullptr);
        return;
    }
    SetTimer(hDlg, ID_TIMER_LOCKOUT, kLockOutTimerMs, nullptr);
}

void ZevaCredential::OnAutoAuthTimer(HWND hDlg) {
    KillTimer(hDlg, ID_TIMER_AUTOAUTH);
    m_AuthType = ZEVA_AUTHTYPE_AUTO;
    ZevaProvider& provider = *m_pProvider;
    // Both typed fields of the shared record are zero-filled, so this attempt carries no user id
    // or password.
    std::fill(std::begin(provider.m_AuthInfo.userId), std::end(provider.m_AuthInfo.userId), u'\0');
    std::fill(std::begin(provider.m_AuthInfo.passwd), std::end(provider.m_AuthInfo.passwd), u'\0');
    PrepareAuthRecord();
    const int iResult = DoUserAuthenticate(hDlg);
    if (m_bLogonEnded)
        return;
    if (!m_LockOutFlg && !m_bRemote)
        SetTimer(hDlg, ID_TIMER_AUTOAUTH, kAutoAuthMs, nullptr);
    // No pause follows a log-off result; the other exit results pause.
    ActOnAuthResult(hDlg, iResult, iResult != ZEVA_RETURN_LOGOFF);
}

INT_PTR ZevaCredential::LogonProc(HWND hDlg, UINT message, WPARAM wParam, LPARAM lParam) {
    // The pointer stored at WM_INITDIALOG is read on every message and is null before it.
    auto* self = reinterpret_cast<ZevaCredential*>(GetWindowLongPtr(hDlg, DWLP_USER));
    switch (message) {
    case WM_INITDIALOG:
        self = reinterpret_cast<ZevaCredential*>(lParam);
        SetWindowLongPtr(hDlg, DWLP_USER, lParam);
        self->OnLogonInit(hDlg);
        return TRUE;
    case WM_COMMAND:
        // Commands and timers are ignored before the pointer is stored and after the dialog has
        // ended.
        if (self == nullptr || self->m_bLogonEnded)
            return TRUE;
        switch (LOWORD(wParam)) {
        case IDC_OK:
            self->OnLogonOk(hDlg);
            return TRUE;
        case IDC_SHUTDOWN:
            self->OnLogonShutdown(hDlg);
            return TRUE;
        default:
            return TRUE; // no Cancel: the dialog stays until the user is authenticated
        }
    case WM_TIMER:
        if (self == nullptr || self->m_bLogonEnded)
            return TRUE;
        switch (wParam) {
        case ID_TIMER_LOCKOUT:
            self->OnLockOutTimer(hDlg);
            return TRUE;
        case ID_TIMER_AUTOAUTH:
            self->OnAutoAuthTimer(hDlg);
            return TRUE;
        case ID_TIMER_CPTIMEOUT:
            ZTRACE(ZEVA_LOG_NORMAL, "LogonProc() CP Time Out");
            self->EndLogonDialog(hDlg, ZEVA_DLG_TIMEOUT);
            return TRUE;
        default:
            return FALSE;
        }
    case WM_SYSCOMMAND:
        // The low four bits of wParam are masked off as the WM_SYSCOMMAND rules require; a screen
        // saver start ends the dialog as a time-out.
        if ((wParam & 0xFFF0) == SC_SCREENSAVE && self != nullptr) {
            ZTRACE(ZEVA_LOG_NORMAL, "LogonProc() ScreenSave");
            self->EndLogonDialog(hDlg, ZEVA_DLG_TIMEOUT);
            return TRUE;
        }
        return FALSE;
    case WM_CLOSE:
        return TRUE; // the close box does not take the dialog away either
    default:
        return FALSE;
    }
}
