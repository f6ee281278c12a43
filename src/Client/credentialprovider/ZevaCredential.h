// The product's one logon tile: its fields as the logon screen shows them, and
// the Windows logon it hands over once the product user is authenticated.
#pragma once

#include <array>
#include <atomic>

#include "Platform/CredUi.h"
#include "ZevaFieldTable.h"

class ZevaProvider;

class ZevaCredential final : public plat::credui::ICredentialProviderCredential {
public:
    // Buffer sizes in characters.
    static constexpr DWORD kUserNameChars = 256;
    static constexpr DWORD kDomainChars = 260;
    static constexpr DWORD kPasswordChars = 256;
    static constexpr DWORD kComputerNameChars = 16;
    static constexpr DWORD kProductUserChars = 128;

    explicit ZevaCredential(ZevaProvider* pProvider);

    HRESULT Initialize(const std::array<ZevaFieldDescriptor, ZFI_NUM_FIELDS>& rgcpfd,
                       const std::array<ZevaFieldStatePair, ZFI_NUM_FIELDS>& rgfsp);
    // The logon screen's window is gone (the provider's UnAdvise).
    void ClearWindow() { m_hwnd = nullptr; }

    // IUnknown
    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override;
    ULONG Release() override;

    // ICredentialProviderCredential
    HRESULT Advise(plat::credui::ICredentialProviderCredentialEvents* pcpce) override;
    HRESULT UnAdvise() override;
    HRESULT SetSelected(BOOL* pbAutoLogon) override;
    HRESULT SetDeselected() override;
    HRESULT GetFieldState(DWORD dwFieldID, plat::credui::CREDENTIAL_PROVIDER_FIELD_STATE* pcpfs,
                          plat::credui::CREDENTIAL_PROVIDER_FIELD_INTERACTIVE_STATE* pcpfis) override;
    HRESULT GetStringValue(DWORD dwFieldID, LPWSTR* ppsz) override;
    HRESULT GetBitmapValue(DWORD dwFieldID, HBITMAP* phbmp) override;
    HRESULT GetCheckboxValue(DWORD dwFieldID, BOOL* pbChecked, LPWSTR* ppszLabel) override;
    HRESULT GetSubmitButtonValue(DWORD dwFieldID, DWORD* pdwAdjacentTo) override;
    HRESULT GetComboBoxValueCount(DWORD dwFieldID, DWORD* pcItems, DWORD* pdwSelectedItem) override;
    HRESULT GetComboBoxValueAt(DWORD dwFieldID, DWORD dwItem, LPWSTR* ppszItem) override;
    HRESULT SetStringValue(DWORD dwFieldID, LPCWSTR psz) override;
    HRESULT SetCheckboxValue(DWORD dwFieldID, BOOL bChecked) override;
    HRESULT SetComboBoxSelectedValue(DWORD dwFieldID, DWORD dwSelectedItem) override;
    HRESULT CommandLinkClicked(DWORD dwFieldID) override;
    HRESULT GetSerialization(plat::credui::CREDENTIAL_PROVIDER_GET_SERIALIZATION_RESPONSE* pcpgsr,
                             plat::credui::CREDENTIAL_PROVIDER_CREDENTIAL_SERIALIZATION* pcpcs,
                             LPWSTR* ppszOptionalStatusText,
                             plat::credui::CREDENTIAL_PROVIDER_STATUS_ICON* pcpsiOptionalStatusIcon) override;
    HRESULT ReportResult(NTSTATUS ntsStatus, NTSTATUS ntsSubstatus, LPWSTR* ppszOptionalStatusText,
                         plat::credui::CREDENTIAL_PROVIDER_STATUS_ICON* pcpsiOptionalStatusIcon) override;

    // Checks a Windows account as the logon will: TRUE unless the account's
    // password must be changed first; *pdwErr is LogonUser's error (0 on success).
    BOOL VerifyWinUser(LPCWSTR lpwszUserName, LPCWSTR lpwszDomain, LPCWSTR lpwszPassword, DWORD* pdwErr);
    // The domain is one the computer trusts (or its own name).
    BOOL IsTrustedDomain(LPCWSTR lpwszDomain);
    static DWORD GetCurrentSessionId();
    // The logon screen's policies (HKLM ...\Policies\System).
    static BOOL IsDontDisplayLastUserName();
    static BOOL IsDontDisplayLockedUserId();
    // The Windows user name is not shown in this scenario (logon or unlock).
    static bool HideWinUserName(DWORD logonState);

    // The Windows credentials chosen by the last GetSerialization.
    const WCHAR* TmpUserName() const { return m_tmpUserName; }
    const WCHAR* TmpDomain() const { return m_tmpDomain; }

private:
    ~ZevaCredential();

    // Replaces a field's string (task memory) and tells the logon screen.
    HRESULT SetField(DWORD dwFieldID, LPCWSTR psz);
    // Overwrites the password field's characters, then empties it.
    void WipePasswordField();
    // The Windows credentials for this scenario into m_tmpUserName, m_tmpDomain
    // and m_password.
    void ChooseCredentials();
    void WipeCredentials();

    std::atomic<LONG> m_cRef{1};
    ZevaProvider* m_pProvider;
    HWND m_hwnd = nullptr;
    WCHAR m_computerName[kComputerNameChars] = {};
    std::array<plat::credui::CREDENTIAL_PROVIDER_FIELD_DESCRIPTOR, ZFI_NUM_FIELDS>
        m_rgCredProvFieldDescriptors{};
    std::array<ZevaFieldStatePair, ZFI_NUM_FIELDS> m_rgFieldStatePairs{};
    std::array<LPWSTR, ZFI_NUM_FIELDS> m_rgFieldStrings{};
    plat::credui::ICredentialProviderCredentialEvents* m_pCredProvCredentialEvents = nullptr;
    WCHAR m_tmpUserName[kUserNameChars] = {};
    WCHAR m_tmpDomain[kDomainChars] = {};
    WCHAR m_password[kPasswordChars] = {};
    WCHAR m_DefUserName[kProductUserChars] = {};
    WCHAR m_UnLockUserName[kProductUserChars] = {};
    BOOL m_bRemote = FALSE;
    DWORD m_dwSessionId = 0;
    DWORD m_dwSleepTime = 1000;
};
