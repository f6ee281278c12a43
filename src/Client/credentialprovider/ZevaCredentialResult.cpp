// The outcome of the Windows logon: its status text, and what the tile records
// and tells the agent once Windows has accepted it.
#include <openssl/crypto.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "Common/ZevaComFuncAvailable.h"
#include "Common/ZevaUtil.h"
#include "Platform/LastError.h"
#include "Platform/Lsa.h"
#include "Platform/Registry.h"
#include "Platform/Sessions.h"
#include "Platform/Text.h"
#include "Platform/Time.h"
#include "ZevaCredential.h"
#include "ZevaDialogState.h"
#include "ZevaProvider.h"
#include "ZevaStaffNumberDialog.h"
#include "ZevaTextCopy.h"
#include "helpers.h"

using namespace plat::credui;

namespace {

constexpr NTSTATUS STATUS_NO_LOGON_SERVERS = static_cast<NTSTATUS>(0xC000005Eu);

// The status text of a failed Windows logon.
std::u16string LogonErrorText(NTSTATUS ntsStatus) {
    switch (ntsStatus) {
    case plat::lsa::STATUS_LOGON_FAILURE:
        return u"ユーザ名またはパスワードが正しくありません。";
    case plat::lsa::STATUS_ACCOUNT_LOCKED_OUT:
        return u"参照されたアカウントは現在ロックアウトされているため、ログオンできない可能性があります。";
    case STATUS_NO_LOGON_SERVERS:
        return u"現在、ログオン要求を処理できるログオンサーバはありません。";
    case plat::lsa::STATUS_LOGON_TYPE_NOT_GRANTED:
        return u"ログオン失敗:要求された種類のログオンは、このコンピュータではユーザーに許可されていません。";
    default: {
        char code[16];
        std::snprintf(code, sizeof code, "%X", static_cast<unsigned>(ntsStatus));
        return u"Windowsログオンに失敗しました。(" + plat::text::FromUtf8(code) + u")";
    }
    }
}

} // namespace

// The outputs are set to none first, so every return path leaves them defined, and the wait dialog
// is closed before either branch.
HRESULT ZevaCredential::ReportResult(NTSTATUS ntsStatus, NTSTATUS ntsSubstatus,
                                     LPWSTR* ppszOptionalStatusText,
                                     CREDENTIAL_PROVIDER_STATUS_ICON* pcpsiOptionalStatusIcon) {
    ZTRACE(ZEVA_LOG_NORMAL, ">>> ReportResult()");
    ZevaProvider& provider = *m_pProvider;
    if (ppszOptionalStatusText != nullptr)
        *ppszOptionalStatusText = nullptr;
    if (pcpsiOptionalStatusIcon != nullptr)
        *pcpsiOptionalStatusIcon = CPSI_NONE;
    ZTRACE(ZEVA_LOG_NORMAL, "ntsStatus = 0x%08X, ntsSubstatus = 0x%08X", static_cast<unsigned>(ntsStatus),
           static_cast<unsigned>(ntsSubstatus));
    CloseWaitDialog(false);

    if (ntsStatus != 0) {
        ZTRACE(ZEVA_LOG_NORMAL, "Win Logon Error");
        if (ppszOptionalStatusText != nullptr)
            SHStrDupW(LogonErrorText(ntsStatus).c_str(), ppszOptionalStatusText);
        if (pcpsiOptionalStatusIcon != nullptr)
            *pcpsiOptionalStatusIcon = CPSI_ERROR;
        // A refused logon type clears the provider's error id.
        if (ntsStatus == plat::lsa::STATUS_LOGON_TYPE_NOT_GRANTED)
            provider.m_ErrorInfo.errId = 0;
        // The agent is told of the cancel only at first logon, and only when the logon was not
        // automatic.
        if (provider.m_LogonState == ZEVA_LOGONSTATE_LOGON && !provider.m_AutoWinLogon) {
            ZTRACE(ZEVA_LOG_NORMAL, "ComLoginCancelNotify() call");
            provider.m_LoginComp = FALSE;
            provider.ComLoginCancelNotify();
        }
        // On failure the password field is emptied, automatic logon is turned off and the
        // credentials are wiped, so a retry starts clean.
        SetField(ZFI_PASSWORD, u"");
        provider.m_AutoWinLogon = FALSE;
        WipeCredentials();
        ZTRACE(ZEVA_LOG_NORMAL, "<<< ReportResult()");
        return S_OK;
    }

    ZTRACE(ZEVA_LOG_NORMAL, "Win Logon success");
    // Windows has accepted the logon, so the inactivity hooks are removed.
    MouseHookRemove();
    KeyHookRemove();
    ZEVAAUTHINFO& auth = provider.m_AuthInfo;
    // The plain buffer is zero-filled first, and the size counts the terminator, so an 8-character
    // password gives dwSize 18. The whole sealed buffer goes into winUserPasswd, and the plain
    // copy is cleansed afterwards.
    const auto sealPassword = [&] {
        // The password Windows accepted, sealed, is what the agent keeps.
        const std::size_t length = std::char_traits<WCHAR>::length(m_password);
        BYTE plain[ZEVA_PASSWORD_PLAIN_BYTES] = {};
        std::memcpy(plain, m_password, length * sizeof(WCHAR));
        DWORD dwSize = static_cast<DWORD>((length + 1) * sizeof(WCHAR));
        BYTE sealed[ZEVA_PASSWORD_SEALED_BYTES] = {};
        provider.PassWordEncDec(1, plain, sealed, sizeof sealed, &dwSize);
        static_assert(sizeof sealed == sizeof auth.winUserPasswd);
        std::memcpy(auth.winUserPasswd, sealed, sizeof sealed);
        OPENSSL_cleanse(plain, sizeof plain);
    };

    // At unlock, a typed unlock records the Windows user and domain and sends the record again
    // with notice 1 and the sealed password. The result of that call is only logged.
    if (provider.m_LogonState == ZEVA_LOGONSTATE_UNLOCK) {
        g_ZevaUtil.StoreSecurityLog(4, 201, auth.userId, u"", m_tmpUserName, 20100, u"", u"");
        if (!provider.m_AutoWinLogon) {
            provider.SetRegLogonInfo(m_tmpUserName, m_tmpDomain);
            auth.notice = 1;
            sealPassword();
            const int iResult = provider.ComUserAuthenticate(&auth);
            ZTRACE(ZEVA_LOG_NORMAL, "Win PassWord Change iResult = %d", iResult);
        }
        // The unlock dialog names the product user; nothing is written without one.
        if (m_UnLockUserName[0] != 0)
            provider.SetRegUnLockUserName(m_UnLockUserName);
        // Marks the unlock as done and the credential as no longer made.
        provider.m_CredentialMade = FALSE;
        provider.m_UnlockCompFlg = TRUE;
    } else {
        // At first logon the Windows user, domain, session and remote state are filled into the
        // shared record before it is logged and sent.
        provider.m_WinLogonFlg = TRUE;
        CopyText(auth.winUserName, m_tmpUserName);
        CopyText(auth.winDomainName, m_tmpDomain);
        auth.sessionId = static_cast<std::int32_t>(GetCurrentSessionId());
        auth.remote = m_bRemote;
        sealPassword();
        const std::u16string extraMsg = u"WinUserName=[" + std::u16string(auth.winUserName) + u"]";
        ZTRACE(ZEVA_LOG_NORMAL, "UserName = %s, WinUserName = %s, extraMsg = %s, sessionId = %d", auth.userId,
               auth.winUserName, extraMsg, auth.sessionId);
        CZevaComFuncAvailable functions;
        functions.SetFuncAvailable();
        // When the function is available, power settings are applied, and a user who is not staff
        // must enter a staff number. Choosing shutdown there forces a shutdown and returns before
        // the security log and the login notice.
        if (functions.IsFunction(ZEVA_FNCNUM_RPQ02)) {
            if (!provider.SetRegPowerSetting())
                ZTRACE(ZEVA_LOG_WARNING, "SetRegPowerSetting() is failed");
            if (!provider.ForceEnableGlobalPowerPolicy())
                ZTRACE(ZEVA_LOG_WARNING, "ForceEnableGlobalPowerPolicy() is failed");
            if (!IsStaff(auth.winUserName)) {
                ZTRACE(ZEVA_LOG_NORMAL, "Staff number input dialog is displayed.");
                if (RunStaffNumberDialog(nullptr, &m_dialogSite) == ZEVA_DLG_SHUTDOWN) {
                    ZTRACE(ZEVA_LOG_NORMAL, "SHUTDOWN");
                    RunExitWindows(ZEVA_EXIT_SHUTDOWN);
                    WipeCredentials();
                    ZTRACE(ZEVA_LOG_NORMAL, "<<< ReportResult()");
                    return S_OK;
                }
            }
        }
        g_ZevaUtil.StoreSecurityLog(4, 200, auth.userId, u"", auth.winUserName, 20000, extraMsg.c_str(), u"");
        // The login notice is sent from here only on Windows 7.
        if (g_ZevaUtil.IsWindows7()) {
            ZTRACE(ZEVA_LOG_NORMAL, "OS is Windows7. call ComLoginNotify()");
            provider.ComLoginNotify(&auth);
        }
        provider.SetRegLogonInfo(m_tmpUserName, m_tmpDomain);
    }
    // The credentials are wiped on every return path of this method.
    WipeCredentials();
    ZTRACE(ZEVA_LOG_NORMAL, "<<< ReportResult()");
    return S_OK;
}
