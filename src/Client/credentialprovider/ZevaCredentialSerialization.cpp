// Handing the Windows logon over: which Windows credentials, the check of the
// logon-to domain and of the account itself, the packed logon, and the
// question when this product user's login belongs to another Windows user.
#include <openssl/crypto.h>

#include <cstring>
#include <string>
#include <vector>

#include "Common/ZevaUtil.h"
#include "Platform/LastError.h"
#include "Platform/Lsa.h"
#include "Platform/Sessions.h"
#include "Platform/Text.h"
#include "Platform/Ui.h"
#include "ZevaCredential.h"
#include "ZevaDialogState.h"
#include "ZevaLogoffWaitDialog.h"
#include "ZevaMessageDialog.h"
#include "ZevaProvider.h"
#include "ZevaTextCopy.h"
#include "ZevaWinPasswordDialog.h"
#include "helpers.h"

using namespace plat::credui;
using namespace plat::ui;

namespace {

// Builds the Windows logon that the tile hands back. `GetSerialization` shows the wait window and
// lets `ChooseCredentials` fill `m_tmpUserName`, `m_tmpDomain` and `m_password`. It checks the
// domain against trusts and the computer name, tries the account with `VerifyWinUser`, packs an
// interactive or unlock logon, and then decides whether to submit it. When the agent reports the
// product user already logged in as another Windows user, `AskOtherWindowsUser` asks before that
// user is logged off. Once credentials have been chosen, every path that does not submit wipes
// them.
constexpr std::int32_t ZEVA_ERROR_SAME_USER_LOGIN = 6;

} // namespace

// Fills the temporary user, domain and password from one of three sources. A typed logon or unlock
// uses the tile's fields. An auto logon uses the agent's auth info. An auto unlock uses the stored
// logon info (or the locked session's user) and the password unsealed from the auth info. Only
// that auto-unlock case can return false, when no user name or no password comes out.
bool ZevaCredential::ChooseCredentials() {
    ZevaProvider& provider = *m_pProvider;
    const auto fromFields = [this] {
        CopyText(m_tmpUserName, kUserNameChars, m_rgFieldStrings[ZFI_USERNAME]);
        CopyText(m_tmpDomain, kDomainChars, m_rgFieldStrings[ZFI_DOMAIN]);
        CopyText(m_password, kPasswordChars, m_rgFieldStrings[ZFI_PASSWORD]);
    };
    // Any state other than `ZEVA_LOGONSTATE_LOGON` is handled as an unlock.
    if (provider.m_LogonState == ZEVA_LOGONSTATE_LOGON) {
        if (!provider.m_AutoWinLogon) {
            ZTRACE(ZEVA_LOG_NORMAL, "Windows Logon");
            fromFields();
        } else {
            ZTRACE(ZEVA_LOG_NORMAL, "Windows Auto Logon");
            CopyText(m_tmpUserName, kUserNameChars, provider.m_AuthInfo.winUserName);
            CopyText(m_tmpDomain, kDomainChars, provider.m_AuthInfo.winDomainName);
            CopyText(m_password, kPasswordChars, provider.m_AuthInfo.winUserPasswd);
        }
    } else if (!provider.m_AutoWinLogon) {
        ZTRACE(ZEVA_LOG_NORMAL, "Windows UnLocked");
        fromFields();
    } else {
        if (!provider.GetRegLogonInfo(m_tmpUserName, kUserNameChars, m_tmpDomain, kDomainChars))
            ZTRACE(ZEVA_LOG_WARNING, "GetRegLogonInfo() is failed");
        if (m_tmpUserName[0] == 0) {
            // Nothing stored: the locked session's own user is the one to unlock.
            std::u16string user, domain;
            const DWORD session = GetCurrentSessionId();
            if (plat::wts::WTSQuerySessionInformation(session, plat::wts::WTSUserName, user) &&
                plat::wts::WTSQuerySessionInformation(session, plat::wts::WTSDomainName, domain)) {
                CopyText(m_tmpUserName, kUserNameChars, user.c_str());
                CopyText(m_tmpDomain, kDomainChars, domain.c_str());
            }
            ZTRACE(ZEVA_LOG_NORMAL, "UserName of the locked session %d = %s", static_cast<int>(session),
                   m_tmpUserName);
        }
        // The agent keeps the Windows password sealed.
        BYTE plain[ZEVA_PASSWORD_PLAIN_BYTES] = {};
        DWORD dwSize = ZEVA_PASSWORD_SEALED_BYTES;
        // Example: if the last 20 bytes of the buffer are zero, `dwSize` drops by 20 before the
        // call; afterwards `dwSize` is read as the plain length.
        const auto* sealed = reinterpret_cast<const BYTE*>(provider.m_AuthInfo.winUserPasswd);
        // The sealed bytes end where the record's buffer is zero-filled.
        while (dwSize > 0 && sealed[dwSize - 1] == 0)
            --dwSize;
        provider.PassWordEncDec(2, sealed, plain, sizeof plain, &dwSize);
        std::memset(m_password, 0, sizeof m_password);
        // Copies at most one `WCHAR` less than `m_password` holds, so after the `memset` the
        // password always keeps a zero terminator.
        std::memcpy(m_password, plain, std::min<std::size_t>(dwSize, sizeof m_password - sizeof(WCHAR)));
        OPENSSL_cleanse(plain, sizeof plain);
        // An agent that has lost the login (it was started again while the
        // session was locked) hands over no Windows password: submitting the
        // unlock without one would only be refused as a wrong password.
        if (dwSize == 0 || m_tmpUserName[0] == 0) {
            ZTRACE(ZEVA_LOG_WARNING,
                   "No Windows credentials for the unlock: UserName = %s, password size = %d", m_tmpUserName,
                   static_cast<int>(dwSize));
            return false;
        }
    }
    return true;
}

// Handles an auto unlock with no Windows credentials. It turns auto logon off so the next attempt
// takes the tile's fields, closes the wait window and wipes the credentials. It then shows a box
// asking the user to type the Windows password.
void ZevaCredential::AskForTheWindowsPassword() {
    ZevaProvider& provider = *m_pProvider;
    CloseWaitDialog(false);
    // The tile's fields make the next unlock, the user name filled in when
    // known; they are set before the box, so that nothing typed once it has
    // closed is overwritten.
    provider.m_AutoWinLogon = FALSE;
    if (m_tmpUserName[0] != 0) {
        SetField(ZFI_USERNAME, m_tmpUserName);
        SetField(ZFI_DOMAIN, m_tmpDomain);
    }
    SetField(ZFI_PASSWORD, u"");
    WipeCredentials();
    MessageDialogBox(m_hwnd,
                     u"Windowsのパスワードを取得できないため、自動でロックを解除できません。\n"
                     u"Windowsのパスワードを入力してください。",
                     u"Windows認証エラー", MB_OK | MB_ICONEXCLAMATION);
}

// Tries an interactive `LogonUser` and reports its error through `pdwErr` (0 on success). The
// result is FALSE only for an expired or must-change password, and only when the message box times
// out or the change dialog is cancelled, times out or returns -1. Every other error still gives
// TRUE, leaving the caller to act on `pdwErr`.
BOOL ZevaCredential::VerifyWinUser(LPCWSTR lpwszUserName, LPCWSTR lpwszDomain, LPCWSTR lpwszPassword,
                                   DWORD* pdwErr) {
    ZTRACE(ZEVA_LOG_NORMAL, ">>> VerifyWinUser()");
    DWORD dwErr = 0;
    if (!plat::lsa::LogonUser(lpwszUserName, lpwszDomain, lpwszPassword, plat::lsa::LOGON32_LOGON_INTERACTIVE,
                              plat::lsa::LOGON32_PROVIDER_DEFAULT))
        dwErr = plat::GetLastError();
    ZTRACE(ZEVA_LOG_NORMAL, "LogonUser() dwRet = %d", static_cast<int>(dwErr));
    *pdwErr = dwErr;
    if (dwErr == ERROR_PASSWORD_EXPIRED || dwErr == ERROR_PASSWORD_MUST_CHANGE) {
        const int iBox =
            MessageDialogBox(m_hwnd,
                             u"パスワードの有効期限が切れているか、\nログオン時にパスワードを変更する設定"
                             u"になっています。\nパスワードを変更してください。",
                             u"Windows認証エラー", MB_OK | MB_ICONEXCLAMATION);
        if (iBox == ZEVA_DLG_TIMEOUT) {
            ZTRACE(ZEVA_LOG_NORMAL, "<<< VerifyWinUser() Message Time Out");
            return FALSE;
        }
        const INT_PTR iChange = RunWinPasswordDialog(m_hwnd, &m_dialogSite);
        if (iChange == ZEVA_DLG_CANCEL || iChange == ZEVA_DLG_TIMEOUT || iChange == -1) {
            ZTRACE(ZEVA_LOG_NORMAL, "<<< VerifyWinUser() return = FALSE, iResult = %d",
                   static_cast<int>(iChange));
            return FALSE;
        }
    }
    ZTRACE(ZEVA_LOG_NORMAL, "<<< VerifyWinUser() return = TRUE");
    return TRUE;
}

// Accepts the domain when it matches, ignoring case, the NetBIOS name or a non-empty DNS name of
// the primary domain or a directly trusted outbound domain; otherwise it compares with
// `m_computerName`. A failed enumeration still leaves that last check. `m_computerName` must be
// filled before the call, as `GetSerialization` does.
BOOL ZevaCredential::IsTrustedDomain(LPCWSTR lpwszDomain) {
    ZTRACE(ZEVA_LOG_NORMAL, ">>> IsTrustedDomain()");
    std::vector<plat::lsa::DS_DOMAIN_TRUSTS> domains;
    const DWORD dwRet = plat::lsa::DsEnumerateDomainTrusts(
        u"", plat::lsa::DS_DOMAIN_PRIMARY | plat::lsa::DS_DOMAIN_DIRECT_OUTBOUND, domains);
    if (dwRet == 0) {
        ZTRACE(ZEVA_LOG_NORMAL, "DsEnumerateDomainTrusts() success DomainCount:%d",
               static_cast<int>(domains.size()));
        for (const auto& trust : domains) {
            if (plat::text::EqualsNoCase(lpwszDomain, trust.NetbiosDomainName)) {
                ZTRACE(ZEVA_LOG_NORMAL, "pDomains match NetbiosDomainName ok.");
                return TRUE;
            }
            // A trust without a DNS name is compared by its NetBIOS name only.
            if (!trust.DnsDomainName.empty() && plat::text::EqualsNoCase(lpwszDomain, trust.DnsDomainName)) {
                ZTRACE(ZEVA_LOG_NORMAL, "pDomains match DnsDomainName ok.");
                return TRUE;
            }
        }
    } else {
        ZTRACE(ZEVA_LOG_ERROR, "DsEnumerateDomainTrusts() failed:%d", static_cast<int>(dwRet));
    }
    ZTRACE(ZEVA_LOG_NORMAL, "Compares To ComputerName");
    if (plat::text::EqualsNoCase(lpwszDomain, m_computerName)) {
        ZTRACE(ZEVA_LOG_NORMAL, "DomainName is ComputerName.");
        return TRUE;
    }
    ZTRACE(ZEVA_LOG_NORMAL, "DomainName is Not ComputerName.");
    return FALSE;
}

bool ZevaCredential::AskOtherWindowsUser() {
    ZevaProvider& provider = *m_pProvider;
    const std::u16string who = std::u16string(provider.m_AuthInfo.winDomainNameLogin) + u"\\" +
                               std::u16string(provider.m_AuthInfo.winUserNameLogin);
    CloseWaitDialog(false);
    const int iBox =
        MessageDialogBox(m_hwnd,
                         u"既に別のWindowsユーザ:" + who +
                             u"がログオン中です。他のWindowsユーザでログオンした場合は、現在ログオン中のユ"
                             u"ーザ:" +
                             who + u"はログオフされます。ログイン処理を続行しますか？",
                         u"Quillmarセキュリティ認証", MB_YESNO | MB_ICONINFORMATION);
    // Only `ZEVA_DLG_OK` counts as yes; every other result of the yes/no box counts as cancel.
    if (iBox != ZEVA_DLG_OK) {
        ZTRACE(ZEVA_LOG_NORMAL, "Cancel　Button");
        return false;
    }
    ZTRACE(ZEVA_LOG_NORMAL, "ComUserLogoff() call");
    if (!RunLogoffWaitDialog(m_hwnd, &m_dialogSite)) {
        MessageDialogBox(
            m_hwnd,
            u"クライアントエージェントでエラーが発生したため、ログインできません。シャットダウンします。",
            u"認証エラー", MB_OK | MB_ICONEXCLAMATION);
        ZTRACE(ZEVA_LOG_ERROR, "<<< GetSerialization(), LogOff TimeOut ");
        RunExitWindows(ZEVA_EXIT_SHUTDOWN);
        return false;
    }
    return true;
}

// Answers the request for the credential. It reports `CPGSR_RETURN_CREDENTIAL_FINISHED` with the
// packed logon only when the checks pass. Otherwise it stays at `CPGSR_NO_CREDENTIAL_NOT_FINISHED`
// and returns `S_OK`, or returns the failing `HRESULT` when building the logon fails. The packed
// buffer ends either in `pcpcs` or wiped and freed.
HRESULT ZevaCredential::GetSerialization(CREDENTIAL_PROVIDER_GET_SERIALIZATION_RESPONSE* pcpgsr,
                                         CREDENTIAL_PROVIDER_CREDENTIAL_SERIALIZATION* pcpcs,
                                         LPWSTR* ppszOptionalStatusText,
                                         CREDENTIAL_PROVIDER_STATUS_ICON* pcpsiOptionalStatusIcon) {
    ZTRACE(ZEVA_LOG_NORMAL, ">>> GetSerialization()");
    if (pcpgsr == nullptr || pcpcs == nullptr)
        return E_INVALIDARG;
    ZevaProvider& provider = *m_pProvider;
    HRESULT hr = S_OK;
    *pcpgsr = CPGSR_NO_CREDENTIAL_NOT_FINISHED;
    if (ppszOptionalStatusText != nullptr)
        *ppszOptionalStatusText = nullptr;
    if (pcpsiOptionalStatusIcon != nullptr)
        *pcpsiOptionalStatusIcon = CPSI_NONE;

    SetWaitDialogText(u"Windows認証中です...", u"Windows認証");
    // The result is not checked; with no window, `CloseWaitDialog` only logs and collects the
    // thread.
    StartWindowThread(m_waitThread, false);

    ZTRACE(ZEVA_LOG_NORMAL, "LogonState = %d", static_cast<int>(provider.m_LogonState));
    if (!ChooseCredentials()) {
        AskForTheWindowsPassword();
        *pcpgsr = CPGSR_NO_CREDENTIAL_NOT_FINISHED;
        ZTRACE(ZEVA_LOG_NORMAL, "<<< GetSerialization() pcpgsr = %d, hr = %d", static_cast<int>(*pcpgsr), hr);
        return S_OK;
    }
    // `ZEVA_LOGONSTATE_LOGON` builds an interactive logon, and every other state a workstation
    // unlock.
    const plat::lsa::KERB_LOGON_SUBMIT_TYPE messageType = provider.m_LogonState == ZEVA_LOGONSTATE_LOGON
                                                              ? plat::lsa::KerbInteractiveLogon
                                                              : plat::lsa::KerbWorkstationUnlockLogon;

    // Cleared each call, so a failed `GetComputerName` leaves an empty name for the empty-domain
    // case and `IsTrustedDomain`.
    std::memset(m_computerName, 0, sizeof m_computerName);
    std::u16string computerName;
    if (plat::lsa::GetComputerName(computerName))
        CopyText(m_computerName, computerName);

    // An empty domain is replaced by the computer name and skips the trust check.
    if (m_tmpDomain[0] == 0) {
        ZTRACE(ZEVA_LOG_NORMAL, "DomainName is Empty");
        CopyText(m_tmpDomain, std::u16string_view(m_computerName));
    } else if (!IsTrustedDomain(m_tmpDomain)) {
        ZTRACE(ZEVA_LOG_ERROR, "IsTrustedDomain() is failed");
        CloseWaitDialog(false);
        MessageDialogBox(m_hwnd, u"ログオン先が正しくありません。", u"Windows認証エラー",
                         MB_OK | MB_ICONEXCLAMATION);
        *pcpgsr = CPGSR_NO_CREDENTIAL_NOT_FINISHED;
        SetField(ZFI_DOMAIN, u"");
        // Only an auto logon records the failure, so the next `SetSelected` turns auto logon off
        // and the user types the next attempt.
        if (provider.m_LogonState == ZEVA_LOGONSTATE_LOGON && provider.m_AutoWinLogon == 1) {
            provider.m_DomainFailedFlg = TRUE;
            ZTRACE(ZEVA_LOG_NORMAL, "DomainName failed. m_DomainFailedFlg = %d", provider.m_DomainFailedFlg);
        }
        WipeCredentials();
        ZTRACE(ZEVA_LOG_NORMAL, "<<< GetSerialization() pcpgsr = %d, hr = %d", static_cast<int>(*pcpgsr), hr);
        return S_OK;
    }

    DWORD dwErr = 0;
    const BOOL bVerify = VerifyWinUser(m_tmpUserName, m_tmpDomain, m_password, &dwErr);
    if (dwErr == ERROR_LOGON_FAILURE) {
        ZTRACE(ZEVA_LOG_NORMAL, "dwErr = [ERROR_LOGON_FAILURE]");
        // Windows reports the failure itself; nothing of what was typed goes to it.
        std::memset(m_tmpUserName, 0, sizeof m_tmpUserName);
        std::memset(m_tmpDomain, 0, sizeof m_tmpDomain);
        OPENSSL_cleanse(m_password, sizeof m_password);
    }

    // The logon is built even after `ERROR_LOGON_FAILURE`, from the emptied buffers.
    plat::lsa::KERB_INTERACTIVE_UNLOCK_LOGON kiul{};
    kiul.Logon.MessageType = messageType;
    hr = UnicodeStringInitWithString(m_tmpDomain, &kiul.Logon.LogonDomainName);
    if (SUCCEEDED(hr))
        hr = UnicodeStringInitWithString(m_tmpUserName, &kiul.Logon.UserName);
    if (SUCCEEDED(hr))
        hr = UnicodeStringInitWithString(m_password, &kiul.Logon.Password);
    BYTE* rgbSerialization = nullptr;
    DWORD cbSerialization = 0;
    if (SUCCEEDED(hr))
        hr = KerbUnlockLogonPack(kiul, &rgbSerialization, &cbSerialization);
    ULONG ulAuthPackage = 0;
    if (SUCCEEDED(hr))
        hr = RetrieveNegotiateAuthPackage(&ulAuthPackage);
    // Each step runs only if the earlier ones succeeded; on any failure the partly built
    // serialization is wiped and freed before the `HRESULT` is returned.
    if (FAILED(hr)) {
        CloseWaitDialog(false);
        WipeCredentials();
        if (rgbSerialization != nullptr) {
            OPENSSL_cleanse(rgbSerialization, cbSerialization);
            CoTaskMemFree(rgbSerialization);
        }
        ZTRACE(ZEVA_LOG_ERROR, "<<< GetSerialization() pcpgsr = %d, hr = %d", static_cast<int>(*pcpgsr), hr);
        return hr;
    }

    bool submit = false;
    // A wrong password or a locked account is still submitted, so Windows shows its own error.
    // `bVerify` is FALSE only after an expired password was not changed, and that case stops here.
    if (dwErr == ERROR_LOGON_FAILURE || dwErr == ERROR_ACCOUNT_LOCKED_OUT) {
        submit = true;
    } else if (!bVerify) {
        ZTRACE(ZEVA_LOG_NORMAL, "VerifyWinUser() return = FALSE");
        CloseWaitDialog(false);
    } else if (provider.m_ErrorInfo.errId != ZEVA_ERROR_SAME_USER_LOGIN) {
        submit = true;
    } else if (plat::text::EqualsNoCase(provider.m_AuthInfo.winUserNameLogin, m_tmpUserName) &&
               plat::text::EqualsNoCase(provider.m_AuthInfo.winDomainNameLogin, m_tmpDomain)) {
        // The Windows user already logged in is the one being submitted, so no question is needed.
        ZTRACE(ZEVA_LOG_NORMAL, "UserName is the same");
        submit = true;
    } else {
        submit = AskOtherWindowsUser();
    }

    if (submit) {
        // Ownership of `rgbSerialization` passes to the caller here; only the other branch frees
        // it.
        pcpcs->ulAuthenticationPackage = ulAuthPackage;
        pcpcs->clsidCredentialProvider = CLSID_ZevaProvider;
        pcpcs->rgbSerialization = rgbSerialization;
        pcpcs->cbSerialization = cbSerialization;
        *pcpgsr = CPGSR_RETURN_CREDENTIAL_FINISHED;
    } else {
        OPENSSL_cleanse(rgbSerialization, cbSerialization);
        CoTaskMemFree(rgbSerialization);
        *pcpgsr = CPGSR_NO_CREDENTIAL_NOT_FINISHED;
        WipeCredentials();
    }
    ZTRACE(ZEVA_LOG_NORMAL, "<<< GetSerialization() pcpgsr = %d, hr = %d", static_cast<int>(*pcpgsr), hr);
    return S_OK;
}
