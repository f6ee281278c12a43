// The library's class factory: a filter when the logon screen asks for the
// filter's interface, a provider for any other.
#pragma once

#include <atomic>

#include "Platform/CredUi.h"

class ZevaClassFactory final : public plat::credui::IClassFactory {
public:
    // What DllGetClassObject answers for the product's class id.
    static HRESULT Create(REFIID riid, void** ppv);

    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override;
    ULONG Release() override;

    HRESULT CreateInstance(plat::credui::IUnknown* pUnkOuter, REFIID riid, void** ppv) override;
    HRESULT LockServer(BOOL fLock) override;

private:
    ZevaClassFactory() = default;
    ~ZevaClassFactory() = default;

    std::atomic<LONG> m_cRef{1};
};
