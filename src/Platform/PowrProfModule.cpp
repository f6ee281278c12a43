/*
 * Implements the two entry points of the built-in powrprof.dll over the registry and registers
 * them under that name. The get call reads the stored GUID text, puts braces around it for
 * GuidFromString, and returns a malloc'd GUID that LocalFree releases. The set call writes the
 * GUID text with its outer characters removed, creating the key if it is missing.
 */
#include "Platform/PowrProfModule.h"

#include <cstdlib>
#include <new>
#include <string>

#include "Platform/Com.h"
#include "Platform/Modules.h"
#include "Platform/Registry.h"

namespace plat::power {

namespace {

constexpr char16_t kSchemesKey[] = u"SYSTEM\\CurrentControlSet\\Control\\Power\\User\\PowerSchemes";
// {381B4222-F694-41F0-9685-FF5BB260DF2E}: balanced.
constexpr GUID kBalanced = {0x381B4222, 0xF694, 0x41F0, {0x96, 0x85, 0xFF, 0x5B, 0xB2, 0x60, 0xDF, 0x2E}};

} // namespace

DWORD PowerGetActiveScheme(void* rootPowerKey, GUID** activePolicyGuid) {
    if (rootPowerKey != nullptr || activePolicyGuid == nullptr)
        return ERROR_INVALID_PARAMETER;
    GUID scheme = kBalanced;
    reg::Key key;
    std::u16string text;
    if (key.Open(reg::Hive::LocalMachine, kSchemesKey) == ERROR_SUCCESS &&
        key.QueryString(u"ActivePowerScheme", text) == ERROR_SUCCESS) {
        // A value that is present but unreadable as a GUID gives ERROR_INVALID_DATA. Only a
        // missing key or value falls back to the balanced scheme.
        if (!com::GuidFromString(u"{" + text + u"}", scheme))
            return 13; // ERROR_INVALID_DATA
    }
    // The block comes from malloc so that LocalFree, which calls std::free, matches it.
    auto* block = static_cast<GUID*>(std::malloc(sizeof(GUID)));
    if (block == nullptr)
        return ERROR_NOT_ENOUGH_MEMORY;
    *block = scheme;
    *activePolicyGuid = block;
    return ERROR_SUCCESS;
}

DWORD PowerSetActiveScheme(void* rootPowerKey, const GUID* schemeGuid) {
    if (rootPowerKey != nullptr || schemeGuid == nullptr)
        return ERROR_INVALID_PARAMETER;
    std::u16string text = com::GuidToString(*schemeGuid);
    // Drops the first and last character of GuidToString's text, so the braces are not stored.
    text = text.substr(1, text.size() - 2);
    reg::Key key;
    LONG lRet = key.Create(reg::Hive::LocalMachine, kSchemesKey);
    if (lRet == ERROR_SUCCESS)
        lRet = key.SetString(u"ActivePowerScheme", text);
    return static_cast<DWORD>(lRet);
}

void LocalFree(void* block) {
    std::free(block);
}

void RegisterBuiltinPowrProfModule() {
    // The functions are held in their PFN_ types first, so the table carries exactly those
    // signatures for callers to cast back to.
    const PFN_PowerGetActiveScheme get = &PowerGetActiveScheme;
    const PFN_PowerSetActiveScheme set = &PowerSetActiveScheme;
    RegisterBuiltinModule(u"powrprof.dll", {{"PowerGetActiveScheme", reinterpret_cast<FARPROC>(get)},
                                            {"PowerSetActiveScheme", reinterpret_cast<FARPROC>(set)}});
}

} // namespace plat::power
