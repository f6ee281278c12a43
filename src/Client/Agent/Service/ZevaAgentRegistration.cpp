/*
 * Writes and removes the agent's registry entries under the classes root. The AppID and the class
 * are handed to the platform's COM registration helpers as descriptions built from the header's
 * constants. The type library and its two interfaces are written entry by entry from a fixed
 * table, with the module-path tokens expanded in each value, and are removed as whole key trees.
 * Each public function returns the registry code of its own step, so a caller can check each step
 * separately.
 */
#include "Service/ZevaAgentRegistration.h"

#include <span>
#include <string_view>

#include "Platform/Com.h"
#include "Platform/Registry.h"

namespace {

using plat::reg::Hive;

// One value of the type library's registration; an empty name is the key's default value.
// "%MODULE%" in a value stands for the program's full path, "%MODULEDIR%" for its folder.
struct RegEntry {
    // The key path relative to the classes root; ApplyScript creates it before setting the value,
    // so the parent keys need no entries of their own.
    const char16_t* key;
    const char16_t* name;
    const char16_t* value;
};

// The type library and the interfaces it describes.
constexpr RegEntry kTypeLibScript[] = {
    {u"TypeLib\\{B67676A6-F4F6-430F-9350-34BC8F6A3A2D}\\1.0", u"", u"zevaClientAgent 1.0 ﾀｲﾌﾟ ﾗｲﾌﾞﾗﾘ"},
    {u"TypeLib\\{B67676A6-F4F6-430F-9350-34BC8F6A3A2D}\\1.0\\0\\win32", u"", u"%MODULE%"},
    {u"TypeLib\\{B67676A6-F4F6-430F-9350-34BC8F6A3A2D}\\1.0\\FLAGS", u"", u"0"},
    {u"TypeLib\\{B67676A6-F4F6-430F-9350-34BC8F6A3A2D}\\1.0\\HELPDIR", u"", u"%MODULEDIR%"},
    {u"Interface\\{51828AD0-FD0F-4A60-9996-4A85E143C7E2}", u"", u"IZevaAgentCom"},
    {u"Interface\\{51828AD0-FD0F-4A60-9996-4A85E143C7E2}\\ProxyStubClsid32", u"",
     u"{00020424-0000-0000-C000-000000000046}"},
    {u"Interface\\{51828AD0-FD0F-4A60-9996-4A85E143C7E2}\\TypeLib", u"",
     u"{B67676A6-F4F6-430F-9350-34BC8F6A3A2D}"},
    {u"Interface\\{51828AD0-FD0F-4A60-9996-4A85E143C7E2}\\TypeLib", u"Version", u"1.0"},
    {u"Interface\\{1B278769-E9EF-42CD-8126-F68E5CBECBA7}", u"", u"_IZevaAgentComEvents"},
    {u"Interface\\{1B278769-E9EF-42CD-8126-F68E5CBECBA7}\\ProxyStubClsid32", u"",
     u"{00020420-0000-0000-C000-000000000046}"},
    {u"Interface\\{1B278769-E9EF-42CD-8126-F68E5CBECBA7}\\TypeLib", u"",
     u"{B67676A6-F4F6-430F-9350-34BC8F6A3A2D}"},
    {u"Interface\\{1B278769-E9EF-42CD-8126-F68E5CBECBA7}\\TypeLib", u"Version", u"1.0"},
};
// The roots that unregistration deletes as whole trees; every key of kTypeLibScript lies below one
// of these three, so removing them takes away every value the script wrote.
constexpr const char16_t* kTypeLibKeys[] = {u"TypeLib\\{B67676A6-F4F6-430F-9350-34BC8F6A3A2D}",
                                            u"Interface\\{51828AD0-FD0F-4A60-9996-4A85E143C7E2}",
                                            u"Interface\\{1B278769-E9EF-42CD-8126-F68E5CBECBA7}"};

// Starts from a zeroed GUID, which the parse then fills; the result of the parse is not checked
// here.
GUID Guid(std::u16string_view text) {
    GUID guid{};
    plat::com::GuidFromString(text, guid);
    return guid;
}

// Registry script 100: the AppID without its service values, which
// registration adds or removes itself.
plat::com::AppIdRegistration AgentAppId() {
    plat::com::AppIdRegistration registration;
    registration.appId = Guid(ZEVA_AGENT_APPID);
    registration.name = ZEVA_AGENT_SERVICE_NAME;
    registration.exeName = u"zevaClientAgent.EXE";
    return registration;
}

// Registry script 101: the class and its ProgIDs.
plat::com::ServerClassRegistration AgentClass(const std::u16string& modulePath) {
    // The server path is the only caller-supplied field; every other field comes from the header's
    // constants.
    plat::com::ServerClassRegistration registration;
    registration.clsid = Guid(ZEVA_AGENT_CLSID);
    registration.className = u"ZevaAgentCom Class";
    registration.serverPath = modulePath;
    registration.appId = Guid(ZEVA_AGENT_APPID);
    registration.progId = ZEVA_AGENT_PROGID;
    registration.versionIndependentProgId = ZEVA_AGENT_VERSIONLESS_PROGID;
    registration.typeLib = Guid(ZEVA_AGENT_LIBID);
    return registration;
}

// Builds a value from a script entry by replacing every occurrence of each token. The folder keeps
// its trailing separator: for "C:\Agent\zeva.exe" the folder is "C:\Agent\". With no separator at
// all, find_last_of returns npos, npos + 1 wraps to 0, and the folder is empty.
std::u16string Expand(std::u16string_view value, const std::u16string& modulePath) {
    std::u16string text(value);
    std::u16string folder = modulePath.substr(0, modulePath.find_last_of(u"\\/") + 1);
    for (auto [token, replacement] :
         {std::pair<std::u16string_view, const std::u16string*>{u"%MODULEDIR%", &folder},
          {u"%MODULE%", &modulePath}}) {
        // The search resumes just past the inserted text, so a replacement that itself contains
        // the token is not expanded again and the loop always ends.
        for (size_t pos = text.find(token); pos != std::u16string::npos;
             pos = text.find(token, pos + replacement->size()))
            text.replace(pos, token.size(), *replacement);
    }
    return text;
}

// Applies the entries in table order. It stops at the first failing entry and returns that entry's
// code; entries already written stay in the registry.
LONG ApplyScript(std::span<const RegEntry> script, const std::u16string& modulePath) {
    for (const RegEntry& entry : script) {
        plat::reg::Key key;
        LONG lRet = key.Create(Hive::ClassesRoot, entry.key);
        // A null name only creates the key. An empty name sets the key's default value.
        if (lRet == ERROR_SUCCESS && entry.name)
            lRet = key.SetString(entry.name, Expand(entry.value, modulePath));
        if (lRet != ERROR_SUCCESS)
            return lRet;
    }
    return ERROR_SUCCESS;
}

// Removes the script's keys; keys that are already gone are no failure.
LONG RemoveScript(std::span<const char16_t* const> keys) {
    LONG result = ERROR_SUCCESS;
    for (const char16_t* subKey : keys) {
        LONG lRet = plat::reg::DeleteTree(Hive::ClassesRoot, subKey);
        // A key that is already missing is not a failure. Any other error is remembered, and the
        // loop still tries the remaining keys; the last such error is the one returned.
        if (lRet != ERROR_SUCCESS && lRet != static_cast<LONG>(ERROR_FILE_NOT_FOUND))
            result = lRet;
    }
    return result;
}

} // namespace

LONG RegisterAgentAppId() {
    return plat::com::RegisterAppId(AgentAppId());
}
LONG UnregisterAgentAppId() {
    return plat::com::UnregisterAppId(AgentAppId());
}
LONG RegisterAgentClass(const std::u16string& modulePath) {
    return plat::com::RegisterServerClass(AgentClass(modulePath));
}
LONG UnregisterAgentClass() {
    // Builds the same description as registration, except that the server path is empty.
    return plat::com::UnregisterServerClass(AgentClass(u""));
}
LONG RegisterAgentTypeLib(const std::u16string& modulePath) {
    return ApplyScript(kTypeLibScript, modulePath);
}
LONG UnregisterAgentTypeLib() {
    // Removal goes by the fixed key list, not the entry table, so it also takes away any values
    // below those keys that the table never wrote.
    return RemoveScript(kTypeLibKeys);
}
