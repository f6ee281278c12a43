// The filter that leaves the product's tile alone on the logon and unlock
// screens while the product is active, and hides it where it has no part.
#pragma once

#include <atomic>

#include "Platform/CredUi.h"

class ZevaFilter final : public plat::credui::ICredentialProviderFilter {
public:
    // Made by the class factory (reference count 1).
    static HRESULT CreateInstance(REFIID riid, void** ppv);

    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override;
    ULONG Release() override;

    HRESULT Filter(plat::credui::CREDENTIAL_PROVIDER_USAGE_SCENARIO cpus, DWORD dwFlags,
                   const GUID* rgclsidProviders, BOOL* rgbAllow, DWORD cProviders) override;
    HRESULT UpdateRemoteCredential(const plat::credui::CREDENTIAL_PROVIDER_CREDENTIAL_SERIALIZATION* pcpcsIn,
                                   plat::credui::CREDENTIAL_PROVIDER_CREDENTIAL_SERIALIZATION* pcpcsOut) override;

private:
    ZevaFilter();
    ~ZevaFilter();

    std::atomic<LONG> m_cRef{1};
};
