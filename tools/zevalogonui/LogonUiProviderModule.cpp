/*
 * Loads a credential provider library, resolves its class-object and can-unload exports and keeps
 * the class factory for kProviderClsid. CreateFilter and CreateProvider then ask that factory for
 * new instances, so both yield nothing until Load has succeeded. On any failure Load calls Unload
 * itself, which returns the object to its empty state. Unload, also run by the destructor,
 * releases the factory before asking the library whether it may be freed.
 */
#include "LogonUiProviderModule.h"

#include <fmt/format.h>

#include "Platform/Text.h"

using namespace plat::credui;

// {CCCAFEA1-D3DC-4785-806B-F44FDD38C1D0}
const CLSID LogonUiProviderModule::kProviderClsid = {
    0xCCCAFEA1, 0xD3DC, 0x4785, {0x80, 0x6B, 0xF4, 0x4F, 0xDD, 0x38, 0xC1, 0xD0}};

// With no note given, a library that has to stay loaded is dropped without a message.
LogonUiProviderModule::~LogonUiProviderModule() { Unload(nullptr); }

bool LogonUiProviderModule::Load(const std::u16string& path, std::string& error) {
    m_module = plat::LoadLibrary(path);
    if (!m_module) {
        error = "cannot load the provider \"" + plat::text::ToUtf8(path) + "\": " + plat::LoaderErrorText();
        return false;
    }
    auto getClassObject =
        reinterpret_cast<DllGetClassObjectFn>(plat::GetProcAddress(m_module, kDllGetClassObjectName));
    // Kept in a member because Unload asks it later; both exports are checked together below.
    m_canUnloadNow = reinterpret_cast<DllCanUnloadNowFn>(plat::GetProcAddress(m_module, kDllCanUnloadNowName));
    if (!getClassObject || !m_canUnloadNow) {
        // The message names the class-object export when both are missing, since that one is
        // tested first.
        error = fmt::format("the provider \"{}\" does not export {}", plat::text::ToUtf8(path),
                            getClassObject ? kDllCanUnloadNowName : kDllGetClassObjectName);
        Unload(nullptr);
        return false;
    }
    void* factory = nullptr;
    const HRESULT hr = getClassObject(kProviderClsid, IID_IClassFactory, &factory);
    if (FAILED(hr) || !factory) {
        error = fmt::format("the provider \"{}\" has no class factory for its class (0x{:08X})",
                            plat::text::ToUtf8(path), static_cast<std::uint32_t>(hr));
        Unload(nullptr);
        return false;
    }
    // The reference from the class-object call is held until Unload releases it.
    m_factory = static_cast<IClassFactory*>(factory);
    return true;
}

ICredentialProviderFilter* LogonUiProviderModule::CreateFilter() {
    void* filter = nullptr;
    // A missing factory and a failed CreateInstance both read as "no filter", so Run simply skips
    // filtering.
    if (!m_factory || FAILED(m_factory->CreateInstance(nullptr, IID_ICredentialProviderFilter, &filter)))
        return nullptr;
    return static_cast<ICredentialProviderFilter*>(filter);
}

ICredentialProvider* LogonUiProviderModule::CreateProvider(std::string& error) {
    void* provider = nullptr;
    // Without a factory the error still carries a code, E_UNEXPECTED.
    const HRESULT hr =
        m_factory ? m_factory->CreateInstance(nullptr, IID_ICredentialProvider, &provider) : E_UNEXPECTED;
    if (FAILED(hr) || !provider) {
        error = fmt::format("the provider's factory made no provider (0x{:08X})", static_cast<std::uint32_t>(hr));
        return nullptr;
    }
    return static_cast<ICredentialProvider*>(provider);
}

bool LogonUiProviderModule::Unload(std::string* note) {
    bool unloaded = true;
    // The factory is released first so that the library is asked about unloading without it alive.
    if (m_factory) {
        m_factory->Release();
        m_factory = nullptr;
    }
    if (m_module) {
        // A library with objects alive stays loaded: its code may still run.
        if (m_canUnloadNow && m_canUnloadNow() != S_OK) {
            if (note)
                *note = "the provider keeps objects alive; it stays loaded";
            unloaded = false;
        } else {
            plat::FreeLibrary(m_module);
        }
        // Cleared even when the library stays loaded, so a second Unload neither asks nor frees
        // again.
        m_module = nullptr;
    }
    m_canUnloadNow = nullptr;
    return unloaded;
}
