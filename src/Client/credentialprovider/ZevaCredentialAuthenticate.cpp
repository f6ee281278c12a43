// The product authentication behind the logon dialog: one call into the agent
// (or more, when the agent asks to wait or another login is logged off first),
// the answer to each refusal, the lock-out counter and its end time.
#include <string>

#include "Common/ZevaComFuncAvailable.h"
#include "Common/ZevaUtil.h"
#include "Platform/Registry.h"
#include "Platform/Text.h"
#include "Platform/Time.h"
#include "Platform/Ui.h"
#include "ZevaCredential.h"
#include "ZevaDialogResources.h"
#include "ZevaDialogState.h"
#include "ZevaMessageDialog.h"
#include "ZevaPasswordDialog.h"
#include "ZevaProvider.h"
#include "ZevaTextCopy.h"

using namespace plat::ui;
using namespace zeva_dialogs;

namespace {

// Read by NeedReboot under HKLM; only a NeedReboot DWORD of exactly 1 turns a successful logon
// into a reboot.
constexpr char16_t kProducts800Key[] = u"SOFTWARE\\VRO\\ZEZODIVIZ\\Zeva\\Client\\Application\\Products\\800";
// Besides m_DefUserName, this product user id may always unlock, compared without case.
constexpr char16_t kAdminUser[] = u"zeadmin";
constexpr char16_t kAuthErrorCaption[] = u"認証エラー";
constexpr char16_t kSecurityCaption[] = u"Quillmarセキュリティ認証";
// The agent is asked again this often, three seconds apart, while it is not ready.
constexpr int kAgentNotReadyRetries = 21;
// With 21 retries the agent is called up to 22 times, about 63 seconds of sleeping, before the
// not-ready box appears.
constexpr DWORD kAgentNotReadyWaitMs = 3000;
// While another login is logged off, its state is polled every 100 ms for at most kLogoffWaitMs
// after ScaleMs.
constexpr DWORD kLogoffPollMs = 100;
constexpr DWORD kLogoffWaitMs = 180000;

// errIds of the agent's refusals.
constexpr std::int32_t ZEVA_ERROR_USER_OR_PASSWORD = 1;
constexpr std::int32_t ZEVA_ERROR_ALREADY_LOGIN = 2;
constexpr std::int32_t ZEVA_ERROR_PASSWORD_EXPIRED = 3;
constexpr std::int32_t ZEVA_ERROR_NOT_READY = 4;
constexpr std::int32_t ZEVA_ERROR_OTHER_USER_LOGIN = 5;
constexpr std::int32_t ZEVA_ERROR_SAME_USER_LOGIN = 6;
constexpr std::int32_t ZEVA_ERROR_OTHER_PC_WAITING = 7;
constexpr std::int32_t ZEVA_ERROR_KEY_SERVER = 10;

template <std::size_t N> std::u16string Text(const WCHAR (&field)[N]) {
    return FieldText(field);
}

// "(%5s)": the agent's five-character error code, right-aligned in five places.
std::u16string ErrCode(const ZEVAERRORINFO& error) {
    // E.g. "12" gives "(   12)"; five characters or more are kept whole, so "FFFFF" gives
    // "(FFFFF)".
    std::u16string code = FieldText(error.agentErrCode);
    if (code.size() < 5)
        code.insert(0, 5 - code.size(), u' ');
    return u"(" + code + u")";
}

// A missing key or value counts as no reboot.
bool NeedReboot() {
    plat::reg::Key key;
    DWORD value = 0;
    if (key.Open(plat::reg::Hive::LocalMachine, kProducts800Key) != ERROR_SUCCESS ||
        key.QueryDword(u"NeedReboot", value) != ERROR_SUCCESS)
        return false;
    return value == 1;
}

} // namespace

// An empty or null id is never allowed.
BOOL ZevaCredential::IsUnlockUserAllowed(LPCWSTR lpwszUserId) const {
    if (lpwszUserId == nullptr || lpwszUserId[0] == 0)
        return FALSE;
    return plat::text::EqualsNoCase(lpwszUserId, m_DefUserName) ||
                   plat::text::EqualsNoCase(lpwszUserId, kAdminUser)
               ? TRUE
               : FALSE;
}

// Makes a typed unlock by another product user look like an agent refusal: errId wrong id or
// password with code FFFFF, so the ordinary box shows "(FFFFF)"; the 1 returned is neither 0 nor
// -1, so the caller treats it as a refusal.
int ZevaCredential::RefuseUnlockUser() {
    ZevaProvider& provider = *m_pProvider;
    ZTRACE(ZEVA_LOG_WARNING, "LoginUser is different. userId = %s, UnLockUserName = %s",
           provider.m_AuthInfo.userId, m_DefUserName);
    provider.m_ErrorInfo.errId = ZEVA_ERROR_USER_OR_PASSWORD;
    CopyText(provider.m_ErrorInfo.agentErrCode, u"FFFFF");
    return 1;
}

int ZevaCredential::ShowBox(HWND hDlg, std::u16string_view text, std::u16string_view caption, UINT style) {
    return MessageDialogBox(hDlg, text, caption, style);
}

void ZevaCredential::AfterBox(HWND hDlg, int boxResult) {
    if (boxResult == ZEVA_DLG_TIMEOUT) {
        EndLogonDialog(hDlg, ZEVA_DLG_TIMEOUT);
        return;
    }
    ClearPasswordAndFocus(hDlg);
}

// Focus goes to the user id when it is empty, otherwise back to the emptied password.
void ZevaCredential::ClearPasswordAndFocus(HWND hDlg) {
    SetDlgItemText(hDlg, IDC_EDIT_PASSWORD, u"");
    if (GetDlgItemText(hDlg, IDC_EDIT_USERID).empty())
        SetFocus(GetDlgItem(hDlg, IDC_EDIT_USERID));
    else
        SetFocus(GetDlgItem(hDlg, IDC_EDIT_PASSWORD));
}

// E.g. a random 12 gives 12000 + 180000 = 192000 ms, passed through ScaleMs and added to the
// current tick count.
DWORD ZevaCredential::NewLockOutEnd() const {
    const int seconds = ZevaProvider::GetRandomValue(5, 30);
    return plat::time::GetTickCount() + plat::time::ScaleMs(static_cast<DWORD>(seconds) * 1000 + 180000);
}

// The end time is also written to the registry; the timer fires every kLockOutTimerMs.
void ZevaCredential::StartLockOutWait(HWND hDlg) {
    EnterLockOutLook(hDlg);
    m_LockTime = NewLockOutEnd();
    if (!m_pProvider->SetRegLockOutTime(m_LockTime))
        ZTRACE(ZEVA_LOG_WARNING, "SetRegLockOutTime() is failed");
    SetTimer(hDlg, ID_TIMER_LOCKOUT, kLockOutTimerMs, nullptr);
}

// On unlock, Windows logon is automatic unless ZEVA_FNCNUM_RPQ01 is available; elsewhere only when
// useSSO is 1 and the record holds a Windows user name. A logon stores the product user as default
// and unlock user in the registry; other states keep it in m_UnLockUserName. step appears only in
// the trace.
int ZevaCredential::SuccessSteps(int step) {
    ZevaProvider& provider = *m_pProvider;
    ZEVAAUTHINFO& auth = provider.m_AuthInfo;
    CZevaComFuncAvailable functions;
    functions.SetFuncAvailable();
    if (provider.m_LogonState == ZEVA_LOGONSTATE_UNLOCK) {
        provider.m_AutoWinLogon = functions.IsFunction(ZEVA_FNCNUM_RPQ01) ? FALSE : TRUE;
    } else {
        provider.m_AutoWinLogon = auth.useSSO == 1 && auth.winUserName[0] != 0 ? TRUE : FALSE;
        if (provider.m_AutoWinLogon)
            ZTRACE(ZEVA_LOG_NORMAL, "[%d]NOT Display WindowsLOGON", step);
    }
    if (provider.m_LogonState == ZEVA_LOGONSTATE_LOGON) {
        if (!provider.SetRegDefaultUserName(auth.userId))
            ZTRACE(ZEVA_LOG_WARNING, "SetRegDefaultUserName() is failed");
        if (!provider.SetRegUnLockUserName(auth.userId))
            ZTRACE(ZEVA_LOG_WARNING, "SetRegUnLockUserName() is failed");
    } else {
        CopyText(m_UnLockUserName, Text(auth.userId));
    }
    // Success clears the failure count both in memory and in the registry.
    m_iFailCount = 0;
    if (!provider.SetRegLockOutCount(0))
        ZTRACE(ZEVA_LOG_WARNING, "SetRegLockOutCount() is failed");
    provider.m_LoginComp = TRUE;
    ZTRACE(ZEVA_LOG_NORMAL, "<<< DoUserAuthenticate(), return = ZEVA_RETURN_SUCCESS");
    return ZEVA_RETURN_SUCCESS;
}

// Each pass makes one attempt; the loop repeats only when a case sets m_bRetryAuth (agent not
// ready, other login logged off) and m_bLogonEnded is still false.
int ZevaCredential::DoUserAuthenticate(HWND hDlg) {
    ZTRACE(ZEVA_LOG_NORMAL, ">>> DoUserAuthenticate() m_AuthType = %d", m_AuthType);
    ZevaProvider& provider = *m_pProvider;
    ZEVAAUTHINFO& auth = provider.m_AuthInfo;
    const bool bLogon = provider.m_LogonState == ZEVA_LOGONSTATE_LOGON;
    const bool bAuto = m_AuthType == ZEVA_AUTHTYPE_AUTO;
    int iRetry = 0;
    do {
        m_bRetryAuth = FALSE;
        int iResult = 0;
        // A typed unlock by a disallowed id is refused without calling the agent; for an automatic
        // attempt the id is checked only after a successful call.
        if (!bLogon && m_AuthType == ZEVA_AUTHTYPE_TYPED && !IsUnlockUserAllowed(auth.userId)) {
            iResult = RefuseUnlockUser();
        } else {
            iResult = provider.ComUserAuthenticate(&auth);
            if (!bLogon && bAuto && iResult == 0 && !IsUnlockUserAllowed(auth.userId))
                iResult = RefuseUnlockUser();
        }
        // Read after the call; it only matters for results other than 0 and -1.
        const std::int32_t errId = provider.m_ErrorInfo.errId;
        ZTRACE(ZEVA_LOG_NORMAL, "ComAuthenticate() : iResult = %d errId = %d ", iResult, errId);

        if (iResult == 0) {
            // The reboot check applies to a logon only, and the reboot return skips SuccessSteps,
            // so the failure count and registry names stay unchanged.
            if (bLogon && NeedReboot()) {
                ShowBox(hDlg,
                        u"デバイス／ポートに対してポリシーを適用しました。\nポリシーを有効にするためには、Win"
                        u"dowsを再起動する"
                        u"必要があります。OKボタンを押すとWindowsを再起動します。",
                        u"Quillmar Vellisk", MB_OK | MB_ICONINFORMATION);
                ZTRACE(ZEVA_LOG_NORMAL, "Reboot Flag ON");
                return ZEVA_RETURN_REBOOT;
            }
            return SuccessSteps(1);
        }
        // -1 means the agent could not be reached: ID_TIMER_AUTOAUTH is killed, then a logon shuts
        // down and any other state logs off.
        if (iResult == -1) {
            KillTimer(hDlg, ID_TIMER_AUTOAUTH);
            if (bLogon) {
                ShowBox(
                    hDlg,
                    u"クライアントエージェントを開始できないため、ログインできません。シャットダウンします。",
                    kAuthErrorCaption, MB_OK | MB_ICONEXCLAMATION);
                return ZEVA_RETURN_SHUTDOWN;
            }
            ShowBox(hDlg, u"クライアントエージェントを開始できないため、ログインできません。ログオフします。",
                    kAuthErrorCaption, MB_OK | MB_ICONEXCLAMATION);
            return ZEVA_RETURN_LOGOFF;
        }

        // Automatic attempts ask once a second whether a device has
        // authenticated someone; their ordinary refusals show nothing.
        const bool bQuiet = bAuto && errId != ZEVA_ERROR_OTHER_USER_LOGIN &&
                            errId != ZEVA_ERROR_SAME_USER_LOGIN && errId != ZEVA_ERROR_OTHER_PC_WAITING &&
                            errId != ZEVA_ERROR_KEY_SERVER;
        // E.g. an automatic attempt refused with errId 1 leaves the loop here with no box, and the
        // method returns ZEVA_RETURN_FAILURE.
        if (bQuiet)
            break;

        const std::u16string code = ErrCode(provider.m_ErrorInfo);
        switch (errId) {
        case ZEVA_ERROR_USER_OR_PASSWORD: {
            // Lock-out counting applies to logon only and is off when m_iLockCount is 0. The count
            // lives in the registry; when it cannot be read it is taken as the limit plus one, so
            // the increment always locks out. E.g. limit 3: stored 2 becomes 3, not above 3, so
            // the ordinary box; stored 3 becomes 4 and locks out; unreadable becomes 5 and locks
            // out.
            if (bLogon && m_iLockCount != 0) {
                DWORD dwCount = 0;
                if (!provider.GetRegLockOutCount(&dwCount))
                    dwCount = static_cast<DWORD>(m_iLockCount) + 1;
                ++dwCount;
                m_iFailCount = static_cast<int>(dwCount);
                if (!provider.SetRegLockOutCount(dwCount))
                    ZTRACE(ZEVA_LOG_WARNING, "SetRegLockOutCount() is failed");
                if (m_iFailCount > m_iLockCount) {
                    m_LockOutFlg = TRUE;
                    ZTRACE(ZEVA_LOG_NORMAL, "Entered lockout state. [LoginAuth]");
                    g_ZevaUtil.StoreSecurityLog(2, 202, auth.userId, u"", auth.winUserName, 20200, u"", u"");
                    // A local session shuts down; a remote one shows the box and then waits out
                    // the lock-out, unless that box timed out.
                    if (!m_bRemote) {
                        ShowBox(hDlg,
                                u"ロックアウトされているため、ログインできません。シャットダウンします。",
                                kAuthErrorCaption, MB_OK | MB_ICONEXCLAMATION);
                        return ZEVA_RETURN_SHUTDOWN;
                    }
                    ZTRACE(ZEVA_LOG_NORMAL, "Lockout in Remote Connection.");
                    const int iBox = ShowBox(hDlg, u"ロックアウトされているため、ログインできません。",
                                             kAuthErrorCaption, MB_OK | MB_ICONEXCLAMATION);
                    if (iBox == ZEVA_DLG_TIMEOUT)
                        EndLogonDialog(hDlg, ZEVA_DLG_TIMEOUT);
                    else
                        StartLockOutWait(hDlg);
                    return ZEVA_RETURN_FAILURE;
                }
            }
            AfterBox(
                hDlg,
                ShowBox(
                    hDlg,
                    u"Quillmarユーザ名またはパスワードが正しくありません。再度入力してください。パスワード"
                    u"を入力するときは大文字と小文字に注意してください。" +
                        code,
                    kAuthErrorCaption, MB_OK | MB_ICONEXCLAMATION));
            return ZEVA_RETURN_FAILURE;
        }
        case ZEVA_ERROR_ALREADY_LOGIN:
            AfterBox(hDlg, ShowBox(hDlg, u"ログオフ処理中の為、ログインできません。" + code,
                                   kAuthErrorCaption, MB_OK | MB_ICONSTOP));
            return ZEVA_RETURN_FAILURE;
        case ZEVA_ERROR_PASSWORD_EXPIRED: {
            // This refusal resets the failure count, so it never leads to a lock-out.
            m_iFailCount = 0;
            if (!provider.SetRegLockOutCount(0))
                ZTRACE(ZEVA_LOG_WARNING, "SetRegLockOutCount() is failed");
            const int iBox =
                ShowBox(hDlg, u"パスワードの有効期限が切れています。パスワードを変更してください。" + code,
                        kAuthErrorCaption, MB_OK | MB_ICONSTOP);
            if (iBox == ZEVA_DLG_TIMEOUT) {
                EndLogonDialog(hDlg, ZEVA_DLG_TIMEOUT);
                return ZEVA_RETURN_FAILURE;
            }
            // ID_TIMER_CPTIMEOUT is stopped while the password dialog runs and
            // StartInactivityTimer runs after it returns; a dialog that timed out ends the logon
            // dialog instead.
            KillTimer(hDlg, ID_TIMER_CPTIMEOUT);
            const INT_PTR iChange = RunPasswordDialog(hDlg, &m_dialogSite);
            if (iChange == ZEVA_DLG_TIMEOUT) {
                EndLogonDialog(hDlg, ZEVA_DLG_TIMEOUT);
                return ZEVA_RETURN_FAILURE;
            }
            StartInactivityTimer(hDlg);
            // If m_LockOutFlg is set when the password dialog returns, the lock-out wait starts
            // here.
            if (m_LockOutFlg) {
                ZTRACE(ZEVA_LOG_NORMAL, "Password Change return LockOut");
                StartLockOutWait(hDlg);
            }
            ClearPasswordAndFocus(hDlg);
            // m_bRetryAuth is still false, so the loop ends and the method returns
            // ZEVA_RETURN_FAILURE.
            break;
        }
        // Each retry sleeps on the calling thread for kAgentNotReadyWaitMs; when retries run out,
        // a logon shows the box and stays open, and any other state logs off.
        case ZEVA_ERROR_NOT_READY:
            if (iRetry < kAgentNotReadyRetries) {
                ++iRetry;
                m_bRetryAuth = TRUE;
                plat::time::Sleep(kAgentNotReadyWaitMs);
                ZTRACE(ZEVA_LOG_NORMAL, "Auth retry count [%d]", iRetry);
                break;
            }
            ZTRACE(ZEVA_LOG_WARNING, "Retry Over");
            if (bLogon) {
                AfterBox(
                    hDlg,
                    ShowBox(
                        hDlg,
                        u"Quillmarの動作準備が完了していないため、ログインできません。\nしばらく待ってから"
                        u"再度ログインしてください。" +
                            code,
                        kAuthErrorCaption, MB_OK | MB_ICONSTOP));
                return ZEVA_RETURN_FAILURE;
            }
            ShowBox(hDlg,
                    u"Quillmarの動作準備が完了していないため、ログインできません。ログオフします。" + code,
                    kAuthErrorCaption, MB_OK | MB_ICONSTOP);
            return ZEVA_RETURN_LOGOFF;
        // The box names auth.userId as the product user already logged in.
        case ZEVA_ERROR_OTHER_USER_LOGIN: {
            const std::u16string other = Text(auth.userId);
            const int iBox = ShowBox(hDlg,
                                     u"既に別のQuillmarユーザ:" + other +
                                         u"でログインしています。このまま継続してログインするには、ログイン中"
                                         u"のユーザをログオフする必要があ"
                                         u"ります。\n現在ログイン中のユーザ:" +
                                         other + u"をログオフしますか？",
                                     kSecurityCaption, MB_YESNO | MB_ICONINFORMATION);
            // Anything but OK, including No and a timeout, goes through AfterBox.
            if (iBox != ZEVA_DLG_OK) {
                AfterBox(hDlg, iBox);
                return ZEVA_RETURN_FAILURE;
            }
            // After asking the agent to log the other login off, it waits until the login
            // information reads loginSeq 0; a failed read keeps waiting until the timeout, which
            // shuts down.
            provider.ComUserLogoff(-1, 0);
            const ULONGLONG start = plat::time::GetTickCount64();
            for (;;) {
                ZEVALOGININFO login{};
                if (provider.ComGetLoginInfomation(&login) && login.loginSeq == 0)
                    break;
                if (plat::time::GetTickCount64() - start > plat::time::ScaleMs(kLogoffWaitMs)) {
                    ShowBox(hDlg,
                            u"クライアントエージェントでエラーが発生したため、ログインできません。シャットダ"
                            u"ウンします。",
                            kAuthErrorCaption, MB_OK | MB_ICONEXCLAMATION);
                    ZTRACE(ZEVA_LOG_ERROR, "<<< DoUserAuthenticate(), LogOff TimeOut ");
                    return ZEVA_RETURN_SHUTDOWN;
                }
                plat::time::Sleep(kLogoffPollMs);
            }
            // Before retrying, an automatic attempt clears the id and password in the record; a
            // typed one puts the dialog's user id back into it.
            if (bAuto) {
                std::fill(std::begin(auth.userId), std::end(auth.userId), u'\0');
                std::fill(std::begin(auth.passwd), std::end(auth.passwd), u'\0');
            } else {
                CopyText(auth.userId, GetDlgItemText(hDlg, IDC_EDIT_USERID));
            }
            m_bRetryAuth = TRUE;
            break;
        }
        // The same product user already logged in counts as success.
        case ZEVA_ERROR_SAME_USER_LOGIN:
            return SuccessSteps(2);
        case ZEVA_ERROR_OTHER_PC_WAITING:
            AfterBox(
                hDlg,
                ShowBox(hDlg,
                        u"既に別のPCでQuillmarユーザがWindows認証待ちの為、ログインできません。\n別のPCの"
                        u"Windows認証を終了させてから、再度ログインしてください。" +
                            code,
                        kSecurityCaption, MB_OK | MB_ICONINFORMATION));
            return ZEVA_RETURN_FAILURE;
        case ZEVA_ERROR_KEY_SERVER:
            AfterBox(
                hDlg,
                ShowBox(hDlg,
                        u"鍵サーバとの認証に失敗しました。ネットワークの状態を確認し、再度ログインしてくださ"
                        u"い。" +
                            code,
                        kAuthErrorCaption, MB_OK | MB_ICONEXCLAMATION));
            return ZEVA_RETURN_FAILURE;
        default:
            // On logon, an agent code starting with "1k2" gets the not-ready text and any other
            // code the restart text; any other state logs off.
            if (bLogon) {
                const bool bApproval = FieldText(provider.m_ErrorInfo.agentErrCode).substr(0, 3) == u"1k2";
                AfterBox(
                    hDlg,
                    ShowBox(
                        hDlg,
                        (bApproval
                             ? std::u16string(u"Quillmarの動作準備が完了していないため、ログインできませ"
                                              u"ん。\nしばらく待ってから再度ログインしてください。")
                             : std::u16string(u"クライアントエージェントでエラーが発生したため、ログインで"
                                              u"きません。PCを再起動してください。")) +
                            code,
                        kAuthErrorCaption, MB_OK | MB_ICONSTOP));
                return ZEVA_RETURN_FAILURE;
            }
            ShowBox(hDlg,
                    u"クライアントエージェントでエラーが発生したため、ログインできません。ログオフします。" +
                        code,
                    kAuthErrorCaption, MB_OK | MB_ICONSTOP);
            return ZEVA_RETURN_LOGOFF;
        }
    } while (m_bRetryAuth && !m_bLogonEnded);
    ZTRACE(ZEVA_LOG_NORMAL, "<<< DoUserAuthenticate(), return = ZEVA_RETURN_FAILURE");
    return ZEVA_RETURN_FAILURE;
}
