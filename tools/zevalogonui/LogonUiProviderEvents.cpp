/*
 * Acts as the screen's event sink for a provider. QueryInterface hands out only the IUnknown and
 * ICredentialProviderEvents view. CredentialsChanged ignores its advise context and runs the
 * callback given at construction.
 */
#include "LogonUiProviderEvents.h"

using namespace plat::credui;

HRESULT LogonUiProviderEvents::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv)
        return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_ICredentialProviderEvents) {
        *ppv = static_cast<ICredentialProviderEvents*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

// The screen owns this object; references only count.
ULONG LogonUiProviderEvents::AddRef() {
    std::lock_guard lock(m_mutex);
    return ++m_references;
}

ULONG LogonUiProviderEvents::Release() {
    std::lock_guard lock(m_mutex);
    // The count never drops below 1, so Release never deletes the object.
    return m_references > 1 ? --m_references : 1;
}

HRESULT LogonUiProviderEvents::CredentialsChanged(std::uintptr_t) {
    if (m_onChanged)
        m_onChanged();
    return S_OK;
}
