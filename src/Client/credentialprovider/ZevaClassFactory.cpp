/*
 * Hands out logon-screen objects: Create makes the factory for DllGetClassObject, CreateInstance
 * builds a filter or a provider, and LockServer moves the library's object count.
 */
#include "ZevaClassFactory.h"

#include <new>

#include "ZevaDllObjectCount.h"
#include "ZevaFilter.h"
#include "ZevaProvider.h"

using namespace plat::credui;

// The factory starts at one reference; QueryInterface adds one and Release drops the starting one,
// so on success the caller holds the only reference, and on a refused interface the count falls to
// zero and the factory is deleted.
HRESULT ZevaClassFactory::Create(REFIID riid, void** ppv) {
    auto* pFactory = new (std::nothrow) ZevaClassFactory();
    if (pFactory == nullptr)
        return E_OUTOFMEMORY;
    const HRESULT hr = pFactory->QueryInterface(riid, ppv);
    pFactory->Release();
    return hr;
}

HRESULT ZevaClassFactory::QueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr)
        return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IClassFactory) {
        *ppv = static_cast<IClassFactory*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

ULONG ZevaClassFactory::AddRef() {
    return static_cast<ULONG>(++m_cRef);
}

ULONG ZevaClassFactory::Release() {
    const LONG cRef = --m_cRef;
    if (cRef == 0)
        delete this;
    return static_cast<ULONG>(cRef);
}

HRESULT ZevaClassFactory::CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppv) {
    if (ppv == nullptr)
        return E_POINTER;
    *ppv = nullptr;
    if (pUnkOuter != nullptr)
        return CLASS_E_NOAGGREGATION;
    if (riid == IID_ICredentialProviderFilter)
        return ZevaFilter::CreateInstance(riid, ppv);
    return ZevaProvider::CreateInstance(riid, ppv);
}

HRESULT ZevaClassFactory::LockServer(BOOL fLock) {
    if (fLock)
        DllAddRef();
    else
        DllRelease();
    return S_OK;
}
