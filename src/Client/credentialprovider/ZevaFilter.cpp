/*
 * The filter decides which providers' tiles the logon screen may show, in each usage scenario. It
 * is made only through CreateInstance. It holds a library reference for as long as it lives, so
 * the library stays loaded while it exists. Filter only ever clears entries of rgbAllow. It never
 * sets one, so what the other providers were allowed stays as the caller passed it.
 */
#include "ZevaFilter.h"

#include <new>

#include "Common/ZevaUtil.h"
#include "ZevaDllObjectCount.h"
#include "ZevaProvider.h"

using namespace plat::credui;

ZevaFilter::ZevaFilter() {
    DllAddRef();
}

ZevaFilter::~ZevaFilter() {
    DllRelease();
}

HRESULT ZevaFilter::CreateInstance(REFIID riid, void** ppv) {
    // The constructor starts the count at 1. QueryInterface adds one and Release drops the
    // creation reference. If the interface is refused, the count reaches 0 and the object is
    // deleted.
    auto* pFilter = new (std::nothrow) ZevaFilter();
    if (pFilter == nullptr)
        return E_OUTOFMEMORY;
    const HRESULT hr = pFilter->QueryInterface(riid, ppv);
    pFilter->Release();
    return hr;
}

HRESULT ZevaFilter::QueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr)
        return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_ICredentialProviderFilter) {
        *ppv = static_cast<ICredentialProviderFilter*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

ULONG ZevaFilter::AddRef() {
    return static_cast<ULONG>(++m_cRef);
}

ULONG ZevaFilter::Release() {
    // The new count is kept in a local, so nothing touches the object after delete.
    const LONG cRef = --m_cRef;
    if (cRef == 0)
        delete this;
    return static_cast<ULONG>(cRef);
}

HRESULT ZevaFilter::Filter(CREDENTIAL_PROVIDER_USAGE_SCENARIO cpus, DWORD, const GUID* rgclsidProviders,
                           BOOL* rgbAllow, DWORD cProviders) {
    ZTRACE(ZEVA_LOG_NORMAL, ">>> Filter() cpus = %d", static_cast<int>(cpus));
    // With either array missing, nothing is read or written: every scenario loops zero times.
    if (rgclsidProviders == nullptr || rgbAllow == nullptr)
        cProviders = 0;
    switch (cpus) {
    case CPUS_LOGON:
    case CPUS_UNLOCK_WORKSTATION: {
        // By the code: a value of 0 clears every other provider and leaves only the product's
        // tile. Any other value clears the product's tile alone.
        const DWORD dwInstall = ZevaProvider::GetRegInstall();
        ZTRACE(ZEVA_LOG_NORMAL, "Install = %d", static_cast<int>(dwInstall));
        for (DWORD i = 0; i < cProviders; ++i) {
            const bool own = rgclsidProviders[i] == CLSID_ZevaProvider;
            // Active: the product's tile is the only one. Inactive: it is hidden.
            if (dwInstall != 0 ? own : !own)
                rgbAllow[i] = FALSE;
        }
        break;
    }
    // The product's tile is hidden for password changes and for credential prompts, whatever the
    // registry says.
    case CPUS_CHANGE_PASSWORD:
    case CPUS_CREDUI:
        for (DWORD i = 0; i < cProviders; ++i) {
            if (rgclsidProviders[i] == CLSID_ZevaProvider)
                rgbAllow[i] = FALSE;
        }
        break;
    default:
        break;
    }
    ZTRACE(ZEVA_LOG_NORMAL, "<<< Filter()");
    return S_OK;
}

// The serialization is passed over, and the out structure is left as given.
HRESULT ZevaFilter::UpdateRemoteCredential(const CREDENTIAL_PROVIDER_CREDENTIAL_SERIALIZATION*,
                                           CREDENTIAL_PROVIDER_CREDENTIAL_SERIALIZATION*) {
    return S_OK;
}
