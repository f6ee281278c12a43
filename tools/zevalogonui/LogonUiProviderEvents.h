// The logon screen's side of ICredentialProviderEvents: a provider says its
// credentials changed (a card was inserted) and the screen asks for them again.
#pragma once

#include <functional>
#include <mutex>

#include "Platform/CredUi.h"

class LogonUiProviderEvents : public plat::credui::ICredentialProviderEvents {
public:
    explicit LogonUiProviderEvents(std::function<void()> onChanged) : m_onChanged(std::move(onChanged)) {}
    virtual ~LogonUiProviderEvents() = default;

    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT CredentialsChanged(std::uintptr_t upAdviseContext) override;

private:
    std::function<void()> m_onChanged;
    std::mutex m_mutex;
    ULONG m_references = 1;
};
