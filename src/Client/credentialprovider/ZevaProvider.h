// The provider object: the logon screen's entry to the product's tile, and the
// one object that holds the logon state shared by the tile, its dialogs and the
// calls into the agent. Its settings (the registry values it reads and writes)
// are in ZevaProviderSettings.cpp, its calls into the agent in
// ZevaProviderAgentClient.cpp.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "Interface/IZevaAgentCom.h"
#include "Platform/CredUi.h"
#include "Platform/Types.h"

class ZevaCredential;

// {CCCAFEA1-D3DC-4785-806B-F44FDD38C1D0}: the provider and the filter.
constexpr CLSID CLSID_ZevaProvider = {
    0xCCCAFEA1, 0xD3DC, 0x4785, {0x80, 0x6B, 0xF4, 0x4F, 0xDD, 0x38, 0xC1, 0xD0}};

// The usage scenario served (LogonState).
constexpr DWORD ZEVA_LOGONSTATE_LOGON = 1;
constexpr DWORD ZEVA_LOGONSTATE_UNLOCK = 2;

// The product id of the provider towards the agent and in the security log.
inline constexpr char16_t ZEVA_PROVIDER_PRODUCT_ID[] = u"201";
constexpr int ZEVA_PROVIDER_MODULE_ID = 201;

// Registry locations of the provider's settings (HKEY_LOCAL_MACHINE).
inline constexpr char16_t REG_CP_COMMON_KEY[] = u"SOFTWARE\\VRO\\ZEZODIVIZ";
inline constexpr char16_t REG_CP_CONFIG_KEY[] = u"SOFTWARE\\VRO\\ZEZODIVIZ\\Zeva\\Client\\Config";
inline constexpr char16_t REG_CP_LOGSERVICE_KEY[] = u"SYSTEM\\CurrentControlSet\\Services\\zeLogService";
inline constexpr char16_t REG_CP_POWER_KEY[] =
    u"SOFTWARE\\Policies\\Microsoft\\Power\\PowerSettings\\0e796bdb-100d-47d6-a2d5-f7d2daa51f51";

// Buffers of PassWordEncDec's callers: an unsealed password, a sealed one.
constexpr DWORD ZEVA_PASSWORD_PLAIN_BYTES = 512;
constexpr DWORD ZEVA_PASSWORD_SEALED_BYTES = 1024;

class ZevaProvider final : public plat::credui::ICredentialProvider {
public:
    // Made by the class factory (reference count 1).
    static HRESULT CreateInstance(REFIID riid, void** ppv);

    // IUnknown
    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override;
    ULONG Release() override;

    // ICredentialProvider
    HRESULT SetUsageScenario(plat::credui::CREDENTIAL_PROVIDER_USAGE_SCENARIO cpus, DWORD dwFlags) override;
    HRESULT SetSerialization(const plat::credui::CREDENTIAL_PROVIDER_CREDENTIAL_SERIALIZATION* pcpcs) override;
    HRESULT Advise(plat::credui::ICredentialProviderEvents* pcpe, std::uintptr_t upAdviseContext) override;
    HRESULT UnAdvise() override;
    HRESULT GetFieldDescriptorCount(DWORD* pdwCount) override;
    HRESULT GetFieldDescriptorAt(DWORD dwIndex, plat::credui::CREDENTIAL_PROVIDER_FIELD_DESCRIPTOR** ppcpfd) override;
    HRESULT GetCredentialCount(DWORD* pdwCount, DWORD* pdwDefault, BOOL* pbAutoLogonWithDefault) override;
    HRESULT GetCredentialAt(DWORD dwIndex, plat::credui::ICredentialProviderCredential** ppcpc) override;

    // ---- settings (TRUE on success, FALSE with a trace line) -----------------
    // "Install" under the product's key; missing or unreadable counts as 1 (inactive).
    static DWORD GetRegInstall();
    BOOL GetRegLockOutCount(DWORD* pdwBuf);
    BOOL SetRegLockOutCount(DWORD dwCount);
    BOOL GetRegLockOutTime(DWORD* pdwBuf);
    BOOL SetRegLockOutTime(DWORD dwTime);
    BOOL GetRegDlgSleepTime(DWORD* pdwBuf);
    // Texts of at most capacity characters with their zero.
    BOOL GetRegDefaultUserName(LPWSTR lpwszUserName, DWORD capacity);
    BOOL SetRegDefaultUserName(LPCWSTR lpwszUserName);
    BOOL GetRegUnLockUserName(LPWSTR lpwszUserName, DWORD capacity);
    BOOL SetRegUnLockUserName(LPCWSTR lpwszUserName);
    BOOL GetRegLogonInfo(LPWSTR lpwszUserName, DWORD userCapacity, LPWSTR lpwszDomain, DWORD domainCapacity);
    BOOL SetRegLogonInfo(LPCWSTR lpwszUserName, LPCWSTR lpwszDomain);
    // Type 1 seals, any other type unseals. *pdwSize: in, the bytes of in; out,
    // the bytes written to out, which holds outCapacity bytes.
    BOOL PassWordEncDec(DWORD dwType, const BYTE* in, BYTE* out, DWORD outCapacity, DWORD* pdwSize);
    BOOL SetRegStaffNumber(LPCWSTR lpwszNumber);
    BOOL SetRegPowerSetting();
    BOOL ForceEnableGlobalPowerPolicy();
    static int GetRandomValue(int min, int max);
    // Whether the current session is a remote session.
    static BOOL IsRemoteSession();

    // ---- the agent -------------------------------------------------------------
    BOOL ComInterfaceInitialize();
    int ComUserAuthenticate(ZEVAAUTHINFO* pAuthInfo);
    BOOL ComLoginNotify(ZEVAAUTHINFO* pAuthInfo);
    void ComLoginCancelNotify();
    int ComPasswordChange(ZEVACHANGEPASSINFO* pChangeInfo, std::int32_t* pErrId);
    BOOL ComGetAgentInfo(ZEVAAGENTINFO* pAgentInfo);
    int ComUserLogoff(std::int32_t sessionId, std::int32_t keepAuth);
    BOOL ComGetLoginInfomation(ZEVALOGININFO* pLoginInfo);
    void ComInterfaceUnInitialize();
    // The service's current state (4 running), 0 when it cannot be asked.
    static DWORD GetServiceStatus(LPCWSTR lpwszServiceName);

    // ---- state shared with the tile ----------------------------------------------
    ZevaCredential* m_pCredential = nullptr;
    plat::credui::ICredentialProviderEvents* m_pcpe = nullptr;
    std::uintptr_t m_upAdviseContext = 0;
    BOOL m_bInit = FALSE;
    std::shared_ptr<IZevaAgentCom> m_pAgent;
    DWORD m_LogonState = 0;
    ZEVAAUTHINFO m_AuthInfo{};
    ZEVAERRORINFO m_ErrorInfo{};
    ZEVALOGININFO m_LoginInfo{};
    BOOL m_AutoWinLogon = FALSE;
    BOOL m_CredentialMade = FALSE;
    BOOL m_LoginComp = FALSE;
    BOOL m_WinLogonFlg = FALSE;
    BOOL m_UnlockCompFlg = FALSE;
    BOOL m_DomainFailedFlg = FALSE;

private:
    ZevaProvider();
    ~ZevaProvider();

    // The unsealed client key; FALSE with a trace line when it is missing or does
    // not open.
    BOOL GetClientKey(BYTE key[32]);
    // Seals (or unseals) a text value of the Config key.
    BOOL SetRegSealedName(const char16_t* valueName, LPCWSTR lpwszUserName);
    BOOL GetRegSealedName(const char16_t* valueName, LPWSTR lpwszUserName, DWORD capacity);
    BOOL GetRegConfigDword(const char16_t* valueName, DWORD& value);
    BOOL SetRegConfigDword(const char16_t* valueName, DWORD value);

    // Runs call (a call into the agent returning its result) under the binding
    // and error convention of every wrapper; -1 when the agent cannot be reached.
    // repeated (optional) tells whether the first attempt broke and the call was
    // made again on a new binding.
    template <class Call>
    int CallAgent(const char* wrapperName, const char* methodName, Call&& call, bool* repeated = nullptr);
    // One attempt; -1 after an exception (traced, the binding dropped).
    template <class Call>
    int CallAgentOnce(const char* methodName, Call&& call);
    void DropBinding();

    std::atomic<LONG> m_cRef{1};
};

// The provider that the tile, the dialogs and their threads reach (set by
// SetUsageScenario).
extern ZevaProvider* g_pProvider;
