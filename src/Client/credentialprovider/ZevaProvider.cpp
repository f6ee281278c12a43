/*
 * Implements the provider's COM object: reference counting, setting up the logon screen's
 * scenario, the event sink and the single tile it hands out. SetUsageScenario runs first. For
 * logon or unlock it makes the one ZevaCredential, guarded by m_CredentialMade, and publishes this
 * object through g_pProvider. GetCredentialCount and GetCredentialAt then expose that tile, and
 * the field descriptors are copied from the same static table the tile was initialized with.
 * UnAdvise settles pending agent notifications from the logon flags before it drops the event
 * sink.
 */
#include "ZevaProvider.h"

#include <new>

#include "Common/ZevaUtil.h"
#include "ZevaCredential.h"
#include "ZevaDllObjectCount.h"
#include "ZevaFieldTable.h"
#include "helpers.h"

using namespace plat::credui;

// Set by SetUsageScenario and cleared by the destructor only while it still names the object being
// destroyed, so a newer provider keeps its entry.
ZevaProvider* g_pProvider = nullptr;

ZevaProvider::ZevaProvider() {
    // Counts this object towards DllCanUnloadNow; the destructor's DllRelease balances it.
    DllAddRef();
}

ZevaProvider::~ZevaProvider() {
    // The tile's reference is dropped first, while the agent binding and event sink are still
    // held.
    if (m_pCredential != nullptr) {
        m_pCredential->Release();
        m_pCredential = nullptr;
    }
    // The binding goes without leaving the agent.
    m_pAgent.reset();
    // Non-null only if UnAdvise did not already release and clear it.
    if (m_pcpe != nullptr)
        m_pcpe->Release();
    if (g_pProvider == this)
        g_pProvider = nullptr;
    DllRelease();
}

HRESULT ZevaProvider::CreateInstance(REFIID riid, void** ppv) {
    HRESULT hr;
    // The new object starts at count 1. QueryInterface adds the caller's reference and Release
    // drops the creation one, so on E_NOINTERFACE the object is deleted here.
    auto* pProvider = new (std::nothrow) ZevaProvider();
    if (pProvider != nullptr) {
        hr = pProvider->QueryInterface(riid, ppv);
        pProvider->Release();
    } else {
        hr = E_OUTOFMEMORY;
    }
    ZTRACE(ZEVA_LOG_NORMAL, "ZevaProvider_CreateInstance() hr = %d", hr);
    return hr;
}

HRESULT ZevaProvider::QueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr)
        return E_POINTER;
    // Only IUnknown and ICredentialProvider are answered; any other interface gets a null pointer
    // and E_NOINTERFACE.
    if (riid == IID_IUnknown || riid == IID_ICredentialProvider) {
        *ppv = static_cast<ICredentialProvider*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

ULONG ZevaProvider::AddRef() {
    return static_cast<ULONG>(++m_cRef);
}

ULONG ZevaProvider::Release() {
    // The result comes from the decremented local, not the member, because the object may already
    // be deleted.
    const LONG cRef = --m_cRef;
    if (cRef == 0)
        delete this;
    return static_cast<ULONG>(cRef);
}

HRESULT ZevaProvider::SetUsageScenario(CREDENTIAL_PROVIDER_USAGE_SCENARIO cpus, DWORD dwFlags) {
    ZTRACE(ZEVA_LOG_NORMAL, ">>> SetUsageScenario() cpus = %d, dwFlags = %d", static_cast<int>(cpus),
           static_cast<int>(dwFlags));
    HRESULT hr = S_OK;
    // The unlock defaults are set before the install check, so an inactive product returns S_OK
    // with no tile, and GetCredentialAt then fails.
    m_LogonState = ZEVA_LOGONSTATE_UNLOCK;
    m_AutoWinLogon = TRUE;

    const DWORD dwInstall = GetRegInstall();
    // Any nonzero "Install", including a missing value that GetRegInstall reads as 1, ends here.
    if (dwInstall != 0) {
        ZTRACE(ZEVA_LOG_NORMAL, "<<< SetUsageScenario() Install = %d", static_cast<int>(dwInstall));
        return S_OK;
    }

    switch (cpus) {
    case CPUS_LOGON:
        // Logon differs from unlock only in these two values; everything after the fallthrough is
        // shared.
        m_LogonState = ZEVA_LOGONSTATE_LOGON;
        m_AutoWinLogon = FALSE;
        [[fallthrough]];
    case CPUS_UNLOCK_WORKSTATION:
        g_pProvider = this;
        // A repeated logon or unlock call reuses the tile made earlier; only a successful
        // Initialize sets m_CredentialMade.
        if (!m_CredentialMade) {
            auto* pCredential = new (std::nothrow) ZevaCredential(this);
            if (pCredential == nullptr) {
                hr = E_OUTOFMEMORY;
            } else {
                hr = pCredential->Initialize(s_rgCredProvFieldDescriptors, s_rgFieldStatePairs);
                if (FAILED(hr)) {
                    // On a failed Initialize the new tile is released and hr is returned, but
                    // g_pProvider is already set and the AddRef below still runs.
                    pCredential->Release();
                } else {
                    if (m_pCredential != nullptr)
                        m_pCredential->Release();
                    m_pCredential = pCredential;
                    m_CredentialMade = TRUE;
                }
            }
        }
        // The process-wide pointer must stay valid for the dialogs and their
        // threads: this reference is never given back.
        AddRef();
        break;
    case CPUS_CHANGE_PASSWORD:
    // Password-change and CredUI scenarios are refused with E_NOTIMPL; any other value gets
    // E_INVALIDARG.
    case CPUS_CREDUI:
        hr = E_NOTIMPL;
        break;
    default:
        hr = E_INVALIDARG;
        break;
    }
    ZTRACE(ZEVA_LOG_NORMAL, "<<< SetUsageScenario() hr = %d", hr);
    return hr;
}

HRESULT ZevaProvider::SetSerialization(const CREDENTIAL_PROVIDER_CREDENTIAL_SERIALIZATION*) {
    return E_NOTIMPL;
}

HRESULT ZevaProvider::Advise(ICredentialProviderEvents* pcpe, std::uintptr_t upAdviseContext) {
    ZTRACE(ZEVA_LOG_NORMAL, ">>> Advise()");
    // Replaces any earlier sink: the old one is released and the new one is kept with its own
    // reference. A null pcpe simply clears it.
    if (m_pcpe != nullptr)
        m_pcpe->Release();
    m_pcpe = pcpe;
    if (m_pcpe != nullptr)
        m_pcpe->AddRef();
    m_upAdviseContext = upAdviseContext;
    ZTRACE(ZEVA_LOG_NORMAL, "<<< Advise()");
    return S_OK;
}

HRESULT ZevaProvider::UnAdvise() {
    ZTRACE(ZEVA_LOG_NORMAL, ">>> UnAdvise()");
    // A product login whose Windows logon never happened is given back.
    if (m_LoginComp && !m_AutoWinLogon && !m_WinLogonFlg && m_ErrorInfo.errId != 6) {
        ComLoginCancelNotify();
        m_LoginComp = FALSE;
    }
    // The pending Windows logon is reported with m_AuthInfo, and the flag is cleared so that a
    // later UnAdvise does not report it twice.
    if (m_WinLogonFlg) {
        ComLoginNotify(&m_AuthInfo);
        m_WinLogonFlg = FALSE;
    }
    if (m_pCredential != nullptr)
        m_pCredential->ClearWindow();
    if (m_pcpe != nullptr) {
        m_pcpe->Release();
        m_pcpe = nullptr;
    }
    ZTRACE(ZEVA_LOG_NORMAL, "<<< UnAdvise()");
    return S_OK;
}

HRESULT ZevaProvider::GetFieldDescriptorCount(DWORD* pdwCount) {
    if (pdwCount == nullptr)
        return E_INVALIDARG;
    *pdwCount = ZFI_NUM_FIELDS;
    return S_OK;
}

HRESULT ZevaProvider::GetFieldDescriptorAt(DWORD dwIndex, CREDENTIAL_PROVIDER_FIELD_DESCRIPTOR** ppcpfd) {
    // dwIndex must be below ZFI_NUM_FIELDS. The returned descriptor is a copy made by
    // FieldDescriptorCoAllocCopy, not the static entry itself.
    if (dwIndex >= ZFI_NUM_FIELDS || ppcpfd == nullptr)
        return E_INVALIDARG;
    const ZevaFieldDescriptor& entry = s_rgCredProvFieldDescriptors[dwIndex];
    CREDENTIAL_PROVIDER_FIELD_DESCRIPTOR descriptor{};
    descriptor.dwFieldID = entry.dwFieldID;
    descriptor.cpft = entry.cpft;
    descriptor.pszLabel = const_cast<LPWSTR>(entry.label);
    return FieldDescriptorCoAllocCopy(descriptor, ppcpfd);
}

HRESULT ZevaProvider::GetCredentialCount(DWORD* pdwCount, DWORD* pdwDefault, BOOL* pbAutoLogonWithDefault) {
    if (pdwCount == nullptr || pdwDefault == nullptr || pbAutoLogonWithDefault == nullptr)
        return E_INVALIDARG;
    *pdwCount = 1;
    *pdwDefault = 0;
    *pbAutoLogonWithDefault = FALSE;
    return S_OK;
}

HRESULT ZevaProvider::GetCredentialAt(DWORD dwIndex, ICredentialProviderCredential** ppcpc) {
    // No tile exists while the product is inactive ("Install" not 0).
    if (dwIndex != 0 || ppcpc == nullptr || m_pCredential == nullptr)
        return E_INVALIDARG;
    return m_pCredential->QueryInterface(IID_ICredentialProviderCredential, reinterpret_cast<void**>(ppcpc));
}
