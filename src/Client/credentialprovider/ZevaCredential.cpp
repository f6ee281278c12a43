#include "ZevaCredential.h"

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
#include "ZevaDllObjectCount.h"
#include "ZevaProvider.h"
#include "helpers.h"

using namespace plat::credui;

namespace {

constexpr char16_t kPoliciesSystemKey[] = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System";
constexpr char16_t kAgentServiceName[] = u"zevaClientAgent";
constexpr DWORD kServiceRunning = 4;
// The agent service is waited for at most this long when the tile is selected.
constexpr DWORD kServiceWaitMs = 90000;
constexpr DWORD kServicePollMs = 100;
constexpr int kDefaultLockCount = 3;
constexpr DWORD ERROR_LOGON_FAILURE_ = ERROR_LOGON_FAILURE;
constexpr NTSTATUS STATUS_NO_LOGON_SERVERS = static_cast<NTSTATUS>(0xC000005Eu);

template <std::size_t N>
void CopyText(WCHAR (&target)[N], std::u16string_view text) {
    const std::size_t n = std::min(text.size(), N - 1);
    std::char_traits<WCHAR>::copy(target, text.data(), n);
    target[n] = 0;
}

void CopyText(WCHAR* target, std::size_t capacity, LPCWSTR text) {
    const std::size_t n = text ? std::min(std::char_traits<WCHAR>::length(text), capacity - 1) : 0;
    if (n != 0)
        std::char_traits<WCHAR>::copy(target, text, n);
    target[n] = 0;
}

bool PolicyDword(const char16_t* name, DWORD& value) {
    plat::reg::Key key;
    return key.Open(plat::reg::Hive::LocalMachine, kPoliciesSystemKey) == ERROR_SUCCESS &&
           key.QueryDword(name, value) == ERROR_SUCCESS;
}

BOOL IsDontDisplayLastUserName() {
    DWORD value = 0;
    if (!PolicyDword(u"DontDisplayLastUserName", value)) {
        ZTRACE(ZEVA_LOG_WARNING, "GetRegDWORD() is failed.");
        return FALSE;
    }
    return value == 1 ? TRUE : FALSE;
}

BOOL IsDontDisplayLockedUserId() {
    DWORD value = 0;
    if (!PolicyDword(u"DontDisplayLockedUserId", value)) {
        ZTRACE(ZEVA_LOG_WARNING, "GetRegDWORD() is failed.");
        return FALSE;
    }
    return value == 2 || value == 3 ? TRUE : FALSE;
}

// The Windows user name is not shown in this scenario.
bool HideWinUserName(DWORD logonState) {
    return logonState == ZEVA_LOGONSTATE_LOGON ? IsDontDisplayLastUserName() : IsDontDisplayLockedUserId();
}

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

ZevaCredential::ZevaCredential(ZevaProvider* pProvider) : m_pProvider(pProvider) {
    DllAddRef();
}

ZevaCredential::~ZevaCredential() {
    WipePasswordField();
    WipeCredentials();
    for (LPWSTR& text : m_rgFieldStrings) {
        CoTaskMemFree(text);
        text = nullptr;
    }
    for (auto& descriptor : m_rgCredProvFieldDescriptors) {
        CoTaskMemFree(descriptor.pszLabel);
        descriptor.pszLabel = nullptr;
    }
    if (m_pCredProvCredentialEvents != nullptr)
        m_pCredProvCredentialEvents->Release();
    DllRelease();
}

HRESULT ZevaCredential::QueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr)
        return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_ICredentialProviderCredential) {
        *ppv = static_cast<ICredentialProviderCredential*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

ULONG ZevaCredential::AddRef() {
    return static_cast<ULONG>(++m_cRef);
}

ULONG ZevaCredential::Release() {
    const LONG cRef = --m_cRef;
    if (cRef == 0)
        delete this;
    return static_cast<ULONG>(cRef);
}

HRESULT ZevaCredential::Initialize(const std::array<ZevaFieldDescriptor, ZFI_NUM_FIELDS>& rgcpfd,
                                   const std::array<ZevaFieldStatePair, ZFI_NUM_FIELDS>& rgfsp) {
    ZTRACE(ZEVA_LOG_NORMAL, ">>> Initialize()");
    HRESULT hr = S_OK;
    for (DWORD i = 0; SUCCEEDED(hr) && i < ZFI_NUM_FIELDS; ++i) {
        m_rgFieldStatePairs[i] = rgfsp[i];
        CREDENTIAL_PROVIDER_FIELD_DESCRIPTOR descriptor{};
        descriptor.dwFieldID = rgcpfd[i].dwFieldID;
        descriptor.cpft = rgcpfd[i].cpft;
        descriptor.pszLabel = const_cast<LPWSTR>(rgcpfd[i].label);
        hr = FieldDescriptorCopy(descriptor, &m_rgCredProvFieldDescriptors[i]);
    }
    if (FAILED(hr))
        return hr;
    m_bRemote = ZevaProvider::IsRemoteSession();
    m_dwSessionId = GetCurrentSessionId();

    if (!m_pProvider->GetRegLogonInfo(m_tmpUserName, kUserNameChars, m_tmpDomain, kDomainChars))
        ZTRACE(ZEVA_LOG_WARNING, "GetRegLogonInfo is failed");
    if (m_tmpUserName[0] != 0) {
        m_rgFieldStatePairs[ZFI_PASSWORD].cpfis = CPFIS_FOCUSED;
        m_rgFieldStatePairs[ZFI_USERNAME].cpfis = CPFIS_NONE;
    }

    const bool hideUserName = HideWinUserName(m_pProvider->m_LogonState);
    if (hideUserName) {
        m_rgFieldStatePairs[ZFI_USERNAME].cpfis = CPFIS_FOCUSED;
        m_rgFieldStatePairs[ZFI_PASSWORD].cpfis = CPFIS_NONE;
    }
    const LPCWSTR initial[ZFI_NUM_FIELDS] = {
        nullptr, u"Windows", u"Small Text", hideUserName ? u"" : m_tmpUserName, u"", m_tmpDomain, u"Submit"};
    for (DWORD i = ZFI_LARGE_TEXT; SUCCEEDED(hr) && i < ZFI_NUM_FIELDS; ++i) {
        hr = StrCpyTskMem(initial[i], &m_rgFieldStrings[i]);
        ZTRACE(SUCCEEDED(hr) ? ZEVA_LOG_DEBUG : ZEVA_LOG_ERROR,
               SUCCEEDED(hr) ? "StrCpyTskMem() is success" : "StrCpyTskMem() is failed");
    }
    ZTRACE(ZEVA_LOG_NORMAL, "<<< Initialize() hr = %d", hr);
    return hr;
}

HRESULT ZevaCredential::Advise(ICredentialProviderCredentialEvents* pcpce) {
    if (m_pCredProvCredentialEvents != nullptr)
        m_pCredProvCredentialEvents->Release();
    m_pCredProvCredentialEvents = pcpce;
    if (pcpce != nullptr) {
        pcpce->AddRef();
        HWND hwnd = nullptr;
        if (SUCCEEDED(pcpce->OnCreatingWindow(&hwnd)))
            m_hwnd = hwnd;
    }
    return S_OK;
}

HRESULT ZevaCredential::UnAdvise() {
    if (m_pCredProvCredentialEvents != nullptr)
        m_pCredProvCredentialEvents->Release();
    m_pCredProvCredentialEvents = nullptr;
    return S_OK;
}

HRESULT ZevaCredential::SetField(DWORD dwFieldID, LPCWSTR psz) {
    LPWSTR copy = nullptr;
    HRESULT hr = StrCpyTskMem(psz, &copy);
    if (FAILED(hr))
        return hr;
    if (dwFieldID == ZFI_PASSWORD)
        WipePasswordField();
    CoTaskMemFree(m_rgFieldStrings[dwFieldID]);
    m_rgFieldStrings[dwFieldID] = copy;
    if (m_pCredProvCredentialEvents != nullptr)
        m_pCredProvCredentialEvents->SetFieldString(this, dwFieldID, psz);
    return S_OK;
}

void ZevaCredential::WipePasswordField() {
    LPWSTR password = m_rgFieldStrings[ZFI_PASSWORD];
    if (password != nullptr)
        OPENSSL_cleanse(password, std::char_traits<WCHAR>::length(password) * sizeof(WCHAR));
}

void ZevaCredential::WipeCredentials() {
    OPENSSL_cleanse(m_password, sizeof m_password);
}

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
            if (!provider.GetRegLogonInfo(user, kUserNameChars, domain, kDomainChars))
                user[0] = 0;
            SetField(ZFI_USERNAME, user);
        }
    }

    if (!provider.m_LoginComp) {
        if (m_pCredProvCredentialEvents != nullptr) {
            HWND hwnd = nullptr;
            if (SUCCEEDED(m_pCredProvCredentialEvents->OnCreatingWindow(&hwnd)))
                m_hwnd = hwnd;
        }
        if (!provider.GetRegDefaultUserName(m_DefUserName, kProductUserChars))
            ZTRACE(ZEVA_LOG_WARNING, "GetRegDefaultUserName() is failed");
        CopyText(provider.m_AuthInfo.userId, m_DefUserName);
        provider.GetRegDlgSleepTime(&m_dwSleepTime);
        ZTRACE(ZEVA_LOG_NORMAL, "m_dwSleepTime = [%d]", static_cast<int>(m_dwSleepTime));

        // (The ready window opens here, on a thread of its own.)

        // The agent service may still be starting.
        const ULONGLONG start = plat::time::GetTickCount64();
        while (ZevaProvider::GetServiceStatus(kAgentServiceName) != kServiceRunning) {
            if (plat::time::GetTickCount64() - start > plat::time::ScaleMs(kServiceWaitMs)) {
                ZTRACE(ZEVA_LOG_WARNING, "Service status watch is timeout.");
                break;
            }
            plat::time::Sleep(kServicePollMs);
        }

        ZEVAAGENTINFO agentInfo{};
        int iLockCount = kDefaultLockCount;
        if (provider.ComGetAgentInfo(&agentInfo))
            iLockCount = agentInfo.lockcount;
        else
            ZTRACE(ZEVA_LOG_ERROR, "ComGetAgentInfo() is failed");
        ZTRACE(ZEVA_LOG_NORMAL, "m_iLockCount = %d", iLockCount);

        // (The ready window closes here; the lock-out at start and the product
        // logon dialog follow, and set m_LoginComp once the product user has
        // authenticated.)
    }

    if (provider.m_UnlockCompFlg) {
        ZTRACE(ZEVA_LOG_NORMAL, "m_UnlockCompFlg is TRUE %d", provider.m_UnlockCompFlg);
        provider.m_AutoWinLogon = FALSE;
        *pbAutoLogon = FALSE;
        SetField(ZFI_PASSWORD, u"");
        SetField(ZFI_USERNAME, u"");
        provider.SetRegLogonInfo(u"", u"");
    } else {
        if (provider.m_DomainFailedFlg == 1)
            provider.m_AutoWinLogon = FALSE;
        *pbAutoLogon = provider.m_AutoWinLogon;
    }
    ZTRACE(ZEVA_LOG_NORMAL, "<<< SetSelected() bAutoLogon = %d", *pbAutoLogon);
    return S_OK;
}

HRESULT ZevaCredential::SetDeselected() {
    ZTRACE(ZEVA_LOG_NORMAL, ">>> SetDeselected()");
    HRESULT hr = SetField(ZFI_PASSWORD, u"");
    ZTRACE(ZEVA_LOG_NORMAL, "<<< SetDeselected() hr = %d", hr);
    return hr;
}

HRESULT ZevaCredential::GetFieldState(DWORD dwFieldID, CREDENTIAL_PROVIDER_FIELD_STATE* pcpfs,
                                      CREDENTIAL_PROVIDER_FIELD_INTERACTIVE_STATE* pcpfis) {
    if (dwFieldID >= ZFI_NUM_FIELDS || pcpfs == nullptr || pcpfis == nullptr)
        return E_INVALIDARG;
    *pcpfs = m_rgFieldStatePairs[dwFieldID].cpfs;
    *pcpfis = m_rgFieldStatePairs[dwFieldID].cpfis;
    return S_OK;
}

HRESULT ZevaCredential::GetStringValue(DWORD dwFieldID, LPWSTR* ppsz) {
    if (dwFieldID >= ZFI_NUM_FIELDS || ppsz == nullptr || m_rgFieldStrings[dwFieldID] == nullptr)
        return E_INVALIDARG;
    return SHStrDupW(m_rgFieldStrings[dwFieldID], ppsz);
}

HRESULT ZevaCredential::GetBitmapValue(DWORD dwFieldID, HBITMAP* phbmp) {
    if (dwFieldID != ZFI_TILEIMAGE || phbmp == nullptr)
        return E_INVALIDARG;
    // The tile's picture (bitmap resource 101); the logon screen only shows that
    // there is one.
    static int s_tileBitmap = 101;
    *phbmp = reinterpret_cast<HBITMAP>(&s_tileBitmap);
    return S_OK;
}

HRESULT ZevaCredential::GetCheckboxValue(DWORD, BOOL*, LPWSTR*) {
    return E_NOTIMPL;
}

HRESULT ZevaCredential::GetSubmitButtonValue(DWORD dwFieldID, DWORD* pdwAdjacentTo) {
    if (dwFieldID != ZFI_SUBMIT_BUTTON || pdwAdjacentTo == nullptr)
        return E_INVALIDARG;
    *pdwAdjacentTo = ZFI_PASSWORD;
    return S_OK;
}

HRESULT ZevaCredential::GetComboBoxValueCount(DWORD, DWORD*, DWORD*) {
    return S_OK;
}

HRESULT ZevaCredential::GetComboBoxValueAt(DWORD, DWORD, LPWSTR*) {
    return E_NOTIMPL;
}

HRESULT ZevaCredential::SetStringValue(DWORD dwFieldID, LPCWSTR psz) {
    if (dwFieldID >= ZFI_NUM_FIELDS || psz == nullptr)
        return E_INVALIDARG;
    const CREDENTIAL_PROVIDER_FIELD_TYPE cpft = m_rgCredProvFieldDescriptors[dwFieldID].cpft;
    if (cpft != CPFT_EDIT_TEXT && cpft != CPFT_PASSWORD_TEXT)
        return E_INVALIDARG;
    LPWSTR copy = nullptr;
    HRESULT hr = SHStrDupW(psz, &copy);
    if (FAILED(hr))
        return hr;
    if (dwFieldID == ZFI_PASSWORD)
        WipePasswordField();
    CoTaskMemFree(m_rgFieldStrings[dwFieldID]);
    m_rgFieldStrings[dwFieldID] = copy;
    return S_OK;
}

HRESULT ZevaCredential::SetCheckboxValue(DWORD, BOOL) {
    return E_NOTIMPL;
}

HRESULT ZevaCredential::SetComboBoxSelectedValue(DWORD, DWORD) {
    return E_NOTIMPL;
}

HRESULT ZevaCredential::CommandLinkClicked(DWORD) {
    return E_NOTIMPL;
}

void ZevaCredential::ChooseCredentials() {
    ZevaProvider& provider = *m_pProvider;
    const auto fromFields = [this] {
        CopyText(m_tmpUserName, kUserNameChars, m_rgFieldStrings[ZFI_USERNAME]);
        CopyText(m_tmpDomain, kDomainChars, m_rgFieldStrings[ZFI_DOMAIN]);
        CopyText(m_password, kPasswordChars, m_rgFieldStrings[ZFI_PASSWORD]);
    };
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
        // The agent keeps the Windows password sealed.
        BYTE plain[ZEVA_PASSWORD_PLAIN_BYTES] = {};
        DWORD dwSize = ZEVA_PASSWORD_SEALED_BYTES;
        const auto* sealed = reinterpret_cast<const BYTE*>(provider.m_AuthInfo.winUserPasswd);
        // The sealed bytes end where the record's buffer is zero-filled.
        while (dwSize > 0 && sealed[dwSize - 1] == 0)
            --dwSize;
        provider.PassWordEncDec(2, sealed, plain, sizeof plain, &dwSize);
        std::memset(m_password, 0, sizeof m_password);
        std::memcpy(m_password, plain, std::min<std::size_t>(dwSize, sizeof m_password - sizeof(WCHAR)));
        OPENSSL_cleanse(plain, sizeof plain);
    }
}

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
        // The password has to be changed first; the Windows password dialog
        // takes the new one. Until it has, nothing is submitted.
        ZTRACE(ZEVA_LOG_WARNING, "<<< VerifyWinUser() password must be changed");
        return FALSE;
    }
    ZTRACE(ZEVA_LOG_NORMAL, "<<< VerifyWinUser()");
    return TRUE;
}

BOOL ZevaCredential::IsTrustedDomain(LPCWSTR lpwszDomain) {
    ZTRACE(ZEVA_LOG_NORMAL, ">>> IsTrustedDomain()");
    std::vector<plat::lsa::DS_DOMAIN_TRUSTS> domains;
    const DWORD dwRet = plat::lsa::DsEnumerateDomainTrusts(
        u"", plat::lsa::DS_DOMAIN_PRIMARY | plat::lsa::DS_DOMAIN_DIRECT_OUTBOUND, domains);
    if (dwRet == 0) {
        ZTRACE(ZEVA_LOG_NORMAL, "DsEnumerateDomainTrusts() success DomainCount:%d", static_cast<int>(domains.size()));
        for (const auto& trust : domains) {
            if (plat::text::EqualsNoCase(lpwszDomain, trust.NetbiosDomainName)) {
                ZTRACE(ZEVA_LOG_NORMAL, "pDomains match NetbiosDomainName ok.");
                return TRUE;
            }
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

DWORD ZevaCredential::GetCurrentSessionId() {
    DWORD sessionId = 0;
    if (!plat::wts::WTSQuerySessionInformation(plat::wts::CurrentProcessSessionId(), plat::wts::WTSSessionId,
                                               sessionId))
        sessionId = plat::wts::CurrentProcessSessionId();
    return sessionId;
}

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

    // (The wait window "Windows認証中です..." opens here, on a thread of its own.)

    ZTRACE(ZEVA_LOG_NORMAL, "LogonState = %d", static_cast<int>(provider.m_LogonState));
    ChooseCredentials();
    const plat::lsa::KERB_LOGON_SUBMIT_TYPE messageType = provider.m_LogonState == ZEVA_LOGONSTATE_LOGON
                                                               ? plat::lsa::KerbInteractiveLogon
                                                               : plat::lsa::KerbWorkstationUnlockLogon;

    std::memset(m_computerName, 0, sizeof m_computerName);
    std::u16string computerName;
    if (plat::lsa::GetComputerName(computerName))
        CopyText(m_computerName, computerName);

    if (m_tmpDomain[0] == 0) {
        ZTRACE(ZEVA_LOG_NORMAL, "DomainName is Empty");
        CopyText(m_tmpDomain, std::u16string_view(m_computerName));
    } else if (!IsTrustedDomain(m_tmpDomain)) {
        ZTRACE(ZEVA_LOG_ERROR, "IsTrustedDomain() is failed");
        // The logon screen shows the refusal under the tile.
        if (ppszOptionalStatusText != nullptr)
            SHStrDupW(u"ログオン先が正しくありません。", ppszOptionalStatusText);
        if (pcpsiOptionalStatusIcon != nullptr)
            *pcpsiOptionalStatusIcon = CPSI_ERROR;
        *pcpgsr = CPGSR_NO_CREDENTIAL_NOT_FINISHED;
        SetField(ZFI_DOMAIN, u"");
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
    if (dwErr == ERROR_LOGON_FAILURE_) {
        ZTRACE(ZEVA_LOG_NORMAL, "dwErr = [ERROR_LOGON_FAILURE]");
        // Windows reports the failure itself; nothing of what was typed goes to it.
        std::memset(m_tmpUserName, 0, sizeof m_tmpUserName);
        std::memset(m_tmpDomain, 0, sizeof m_tmpDomain);
        OPENSSL_cleanse(m_password, sizeof m_password);
    }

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
    if (FAILED(hr)) {
        WipeCredentials();
        if (rgbSerialization != nullptr) {
            OPENSSL_cleanse(rgbSerialization, cbSerialization);
            CoTaskMemFree(rgbSerialization);
        }
        ZTRACE(ZEVA_LOG_ERROR, "<<< GetSerialization() pcpgsr = %d, hr = %d", static_cast<int>(*pcpgsr), hr);
        return hr;
    }

    bool submit = false;
    if (dwErr == ERROR_LOGON_FAILURE_ || dwErr == ERROR_ACCOUNT_LOCKED_OUT) {
        submit = true;
    } else if (!bVerify) {
        ZTRACE(ZEVA_LOG_NORMAL, "VerifyWinUser() return = FALSE");
    } else if (provider.m_ErrorInfo.errId != 6) {
        submit = true;
    } else if (plat::text::EqualsNoCase(provider.m_AuthInfo.winUserNameLogin, m_tmpUserName) &&
               plat::text::EqualsNoCase(provider.m_AuthInfo.winDomainNameLogin, m_tmpDomain)) {
        ZTRACE(ZEVA_LOG_NORMAL, "UserName is the same");
        submit = true;
    } else {
        // Another Windows user of this product login is still logged on; the
        // question whether to log it off comes here. Without an answer the tile
        // stays.
        ZTRACE(ZEVA_LOG_NORMAL, "Cancel　Button");
    }

    if (submit) {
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

HRESULT ZevaCredential::ReportResult(NTSTATUS ntsStatus, NTSTATUS ntsSubstatus, LPWSTR* ppszOptionalStatusText,
                                     CREDENTIAL_PROVIDER_STATUS_ICON* pcpsiOptionalStatusIcon) {
    ZTRACE(ZEVA_LOG_NORMAL, ">>> ReportResult()");
    ZevaProvider& provider = *m_pProvider;
    if (ppszOptionalStatusText != nullptr)
        *ppszOptionalStatusText = nullptr;
    if (pcpsiOptionalStatusIcon != nullptr)
        *pcpsiOptionalStatusIcon = CPSI_NONE;
    ZTRACE(ZEVA_LOG_NORMAL, "ntsStatus = 0x%08X, ntsSubstatus = 0x%08X", static_cast<unsigned>(ntsStatus),
           static_cast<unsigned>(ntsSubstatus));
    // (The wait window closes here.)

    if (ntsStatus != 0) {
        ZTRACE(ZEVA_LOG_NORMAL, "Win Logon Error");
        if (ppszOptionalStatusText != nullptr)
            SHStrDupW(LogonErrorText(ntsStatus).c_str(), ppszOptionalStatusText);
        if (pcpsiOptionalStatusIcon != nullptr)
            *pcpsiOptionalStatusIcon = CPSI_ERROR;
        if (ntsStatus == plat::lsa::STATUS_LOGON_TYPE_NOT_GRANTED)
            provider.m_ErrorInfo.errId = 0;
        if (provider.m_LogonState == ZEVA_LOGONSTATE_LOGON && !provider.m_AutoWinLogon) {
            ZTRACE(ZEVA_LOG_NORMAL, "ComLoginCancelNotify() call");
            provider.m_LoginComp = FALSE;
            provider.ComLoginCancelNotify();
        }
        SetField(ZFI_PASSWORD, u"");
        provider.m_AutoWinLogon = FALSE;
        WipeCredentials();
        ZTRACE(ZEVA_LOG_NORMAL, "<<< ReportResult()");
        return S_OK;
    }

    ZTRACE(ZEVA_LOG_NORMAL, "Win Logon success");
    // (The mouse and keyboard hooks of the logon dialog are removed here.)
    ZEVAAUTHINFO& auth = provider.m_AuthInfo;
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
        provider.m_CredentialMade = FALSE;
        provider.m_UnlockCompFlg = TRUE;
    } else {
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
        if (functions.IsFunction(ZEVA_FNCNUM_RPQ02)) {
            if (!provider.SetRegPowerSetting())
                ZTRACE(ZEVA_LOG_WARNING, "SetRegPowerSetting() is failed");
            if (!provider.ForceEnableGlobalPowerPolicy())
                ZTRACE(ZEVA_LOG_WARNING, "ForceEnableGlobalPowerPolicy() is failed");
            // (The staff-number dialog follows here when the Windows user name
            // is not itself a staff number.)
        }
        g_ZevaUtil.StoreSecurityLog(4, 200, auth.userId, u"", auth.winUserName, 20000, extraMsg.c_str(), u"");
        if (g_ZevaUtil.IsWindows7()) {
            ZTRACE(ZEVA_LOG_NORMAL, "OS is Windows7. call ComLoginNotify()");
            provider.ComLoginNotify(&auth);
        }
        provider.SetRegLogonInfo(m_tmpUserName, m_tmpDomain);
    }
    WipeCredentials();
    ZTRACE(ZEVA_LOG_NORMAL, "<<< ReportResult()");
    return S_OK;
}
