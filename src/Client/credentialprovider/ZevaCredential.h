// The product's one logon tile: its fields as the logon screen shows them, and
// the Windows logon it hands over once the product user is authenticated.
#pragma once

#include <array>
#include <atomic>

#include <string_view>

#include "Interface/ZevaRecords.h"
#include "Platform/CredUi.h"
#include "Platform/Ui.h"
#include "ZevaCredentialDialogSite.h"
#include "ZevaFieldTable.h"
#include "ZevaWindowThread.h"

class ZevaProvider;

// Results of DoUserAuthenticate.
constexpr int ZEVA_RETURN_SUCCESS = 0;
constexpr int ZEVA_RETURN_FAILURE = 1;
constexpr int ZEVA_RETURN_SHUTDOWN = 2;
constexpr int ZEVA_RETURN_LOGOFF = 3;
constexpr int ZEVA_RETURN_REBOOT = 4;

// RunExitWindows: forced shutdown, log-off, reboot.
constexpr int ZEVA_EXIT_SHUTDOWN = 1;
constexpr int ZEVA_EXIT_LOGOFF = 2;
constexpr int ZEVA_EXIT_REBOOT = 3;

// m_AuthType: OK pressed with a typed id and password, or the automatic
// authentication by a device.
constexpr int ZEVA_AUTHTYPE_TYPED = 1;
constexpr int ZEVA_AUTHTYPE_AUTO = 2;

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
    // 0: Ctrl+Alt+Del is required (and the dialogs time out), 1: it is not.
    static DWORD IsDecideCAD();
    // Forced shutdown, log-off or reboot (ZEVA_EXIT_*).
    static BOOL RunExitWindows(int type);
    // The low-level input hooks that restart the inactivity timer of g_hWnd.
    static BOOL MouseHookInst();
    static BOOL MouseHookRemove();
    static BOOL KeyHookInst();
    static BOOL KeyHookRemove();

    // The product authentication behind the logon dialog (ZEVA_RETURN_*).
    int DoUserAuthenticate(HWND hDlg);
    // The product logon dialog's procedure; the credential is its parameter.
    static plat::ui::INT_PTR LogonProc(HWND hDlg, UINT message, plat::ui::WPARAM wParam,
                                       plat::ui::LPARAM lParam);

    // The Windows credentials chosen by the last GetSerialization.
    const WCHAR* TmpUserName() const { return m_tmpUserName; }
    const WCHAR* TmpDomain() const { return m_tmpDomain; }

private:
    friend class ZevaCredentialDialogSite;
    ~ZevaCredential();

    // ---- selection (ZevaCredentialSelect.cpp) ----
    // Starts the ready (or wait) window on its thread and waits until it is
    // open; false when it could not be shown.
    bool StartWindowThread(ZevaWindowThread& thread, bool ready);
    // Closes the ready (or wait) window after the dialog close delay.
    void CloseWaitDialog(bool ready);
    HRESULT WaitForBluetooth(bool readyShown);
    void LockOutAtStart();

    // ---- the logon dialog (ZevaCredentialLogonDialog.cpp) ----
    plat::ui::INT_PTR RunLogonDialog();
    void EndLogonDialog(HWND hDlg, plat::ui::INT_PTR result);
    void OnLogonInit(HWND hDlg);
    void OnLogonOk(HWND hDlg);
    void OnLogonShutdown(HWND hDlg);
    void OnLockOutTimer(HWND hDlg);
    void OnAutoAuthTimer(HWND hDlg);
    void PrepareAuthRecord();
    void ActOnAuthResult(HWND hDlg, int iResult, bool bSleep);
    void EnterLockOutLook(HWND hDlg);
    void LeaveLockOutLook(HWND hDlg);

    // ---- authentication (ZevaCredentialAuthenticate.cpp) ----
    BOOL IsUnlockUserAllowed(LPCWSTR lpwszUserId) const;
    int RefuseUnlockUser();
    int SuccessSteps(int step);
    int ShowBox(HWND hDlg, std::u16string_view text, std::u16string_view caption, UINT style);
    // After a refusal's box: a box that timed out ends the logon dialog,
    // otherwise the password is cleared and the focus set.
    void AfterBox(HWND hDlg, int boxResult);
    void ClearPasswordAndFocus(HWND hDlg);
    // A lock-out end time from now: 185 to 210 seconds.
    DWORD NewLockOutEnd() const;
    // The locked-out look, a new end time, and the timer that waits for it.
    void StartLockOutWait(HWND hDlg);

    // ---- serialization (ZevaCredentialSerialization.cpp) ----
    // Another Windows user holds this product user's login: ask, and log it
    // off. True when the logon goes on.
    bool AskOtherWindowsUser();

    // Replaces a field's string (task memory) and tells the logon screen.
    HRESULT SetField(DWORD dwFieldID, LPCWSTR psz);
    // Overwrites the password field's characters, then empties it.
    void WipePasswordField();
    // The Windows credentials for this scenario into m_tmpUserName, m_tmpDomain
    // and m_password; false when the unlock the agent signs on to has no
    // Windows user or no Windows password to give.
    bool ChooseCredentials();
    // Tells the person that the unlock needs the Windows password typed into
    // the tile, and makes the next submission take the tile's fields.
    void AskForTheWindowsPassword();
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

    // The product authentication.
    BOOL m_LockOutFlg = FALSE;
    DWORD m_LockTime = 0;
    int m_iFailCount = 0;
    int m_iLockCount = 3;
    int m_AuthType = 0;
    BOOL m_bRetryAuth = FALSE;
    ZEVAAGENTINFO m_AgentInfo{};
    bool m_bLogonEnded = false;
    static constexpr UINT kLockOutTimerMs = 500;

    ZevaWindowThread m_readyThread;
    ZevaWindowThread m_waitThread;
    ZevaCredentialDialogSite m_dialogSite{*this};
};
