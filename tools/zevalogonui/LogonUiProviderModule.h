// The credential provider library as the logon screen loads it: the file, its
// two exports, its class factory, and the filter and provider objects it makes.
#pragma once

#include <string>

#include "Platform/CredUi.h"
#include "Platform/Modules.h"

class LogonUiProviderModule {
public:
    // The provider's class, written into its serializations as well.
    static const CLSID kProviderClsid;

    LogonUiProviderModule() = default;
    ~LogonUiProviderModule();
    LogonUiProviderModule(const LogonUiProviderModule&) = delete;
    LogonUiProviderModule& operator=(const LogonUiProviderModule&) = delete;

    // Loads the library (a path, or a bare "X.dll" from the system folder) and
    // asks its factory for the class; false with a message naming what failed.
    bool Load(const std::u16string& path, std::string& error);
    // The filter (null when the library offers none) and the provider; each a
    // reference for the caller to release.
    plat::credui::ICredentialProviderFilter* CreateFilter();
    plat::credui::ICredentialProvider* CreateProvider(std::string& error);
    // Releases the factory and unloads the library. A library that still has
    // objects alive (DllCanUnloadNow) stays loaded: false, with a note.
    bool Unload(std::string* note);

private:
    plat::HMODULE m_module = nullptr;
    plat::credui::DllCanUnloadNowFn m_canUnloadNow = nullptr;
    plat::credui::IClassFactory* m_factory = nullptr;
};
