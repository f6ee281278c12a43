// Installs the credential provider into a machine and removes it again: the
// library as "ZevaProvider.dll" in the system folder, its class, and its
// entries in the logon screen's lists of credential providers and filters.
#pragma once

#include <ostream>
#include <string>

// The logon screen's lists (HKEY_LOCAL_MACHINE).
inline constexpr char16_t ZEVA_SETUP_CREDENTIAL_PROVIDERS_KEY[] =
    u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Authentication\\Credential Providers";
inline constexpr char16_t ZEVA_SETUP_CREDENTIAL_PROVIDER_FILTERS_KEY[] =
    u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Authentication\\Credential Provider Filters";
inline constexpr char16_t ZEVA_SETUP_PROVIDER_FILE[] = u"ZevaProvider.dll";

class ProviderInstaller {
public:
    ProviderInstaller(std::ostream& out, std::ostream& err) : m_out(out), m_err(err) {}

    // providerPath: the library to install; empty: the one of the build beside
    // zevasetup. True on success, false with a message.
    bool Install(const std::string& providerPath);
    bool Uninstall();

private:
    bool Fail(const std::string& message);

    std::ostream& m_out;
    std::ostream& m_err;
};
