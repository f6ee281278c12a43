/*
 * Writes and removes the registry entries of classes served by a local server, reads them back for
 * activation, and maps a class to the Unix socket its server listens on. Every key path is built
 * from GuidToString text, so the braced upper-case form written under CLSID and AppID is the one
 * LookupLocalServer opens again. Activation checks the registration with LookupLocalServer first
 * and only then connects to the socket; the server side creates the socket's folder and listens
 * there. Registry functions return registry error numbers, activation returns HRESULTs.
 */
#include "Platform/Com.h"

#include <cstdio>
#include <filesystem>
#include <system_error>
#include <utility>

#include "Platform/Fs.h"
#include "Platform/Registry.h"
#include "Platform/Text.h"

namespace plat::com {

namespace {

using plat::reg::Hive;
using plat::reg::Key;

// The trailing backslash lets a GUID text be appended directly, giving CLSID\{...} and AppID\{...}
// paths under HKEY_CLASSES_ROOT.
const std::u16string kClsidRoot = u"CLSID\\";
const std::u16string kAppIdRoot = u"AppID\\";

// Value of one hex digit in either letter case, or -1 for any other character, which ReadHex
// treats as a parse failure.
int HexDigit(char16_t c) {
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    return -1;
}

// Reads count hex digits from text at pos into value.
bool ReadHex(std::u16string_view text, std::size_t pos, std::size_t count, std::uint64_t& value) {
    // Precondition: pos + count must lie within text, since string_view indexing is not
    // range-checked; GuidFromString ensures this by checking for length 38 first. Digits
    // accumulate most significant first, so "1F" gives 0x1F.
    value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const int digit = HexDigit(text[pos + i]);
        if (digit < 0)
            return false;
        value = (value << 4) | static_cast<std::uint64_t>(digit);
    }
    return true;
}

// Creates the key and sets its default value (skipped when empty).
LONG CreateKeyWithDefault(std::u16string_view subKey, std::u16string_view defaultValue) {
    Key key;
    if (LONG rc = key.Create(Hive::ClassesRoot, subKey))
        return rc;
    // An empty default leaves the key with no default value, which is how Programmable is written.
    return defaultValue.empty() ? ERROR_SUCCESS : key.SetString(u"", defaultValue);
}

LONG DeleteTreeIfPresent(std::u16string_view subKey) {
    const LONG rc = plat::reg::DeleteTree(Hive::ClassesRoot, subKey);
    // A tree that is already gone counts as removed, so unregistering twice succeeds.
    return rc == static_cast<LONG>(ERROR_FILE_NOT_FOUND) ? ERROR_SUCCESS : rc;
}

HRESULT RegistryReadFailure(LONG rc) {
    // A missing key means the class is not registered; any other failure is reported as an
    // unreadable registration.
    return rc == static_cast<LONG>(ERROR_FILE_NOT_FOUND) ? REGDB_E_CLASSNOTREG : REGDB_E_READREGDB;
}

} // namespace

std::u16string GuidToString(const GUID& guid) {
    // 38 characters plus the terminator fit in 40.
    char text[40];
    std::snprintf(text, sizeof(text), "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", guid.Data1,
                  guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3],
                  guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
    return plat::text::FromUtf8(text);
}

// Fields come from fixed positions: Data1 from 1..8, Data2 from 10..13, Data3 from 15..18, then
// the eight Data4 bytes as digit pairs at 20, 22 and 25 through 35. guid is assigned only after
// every digit parsed, so a failure leaves it unchanged.
bool GuidFromString(std::u16string_view text, GUID& guid) {
    // {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}
    if (text.size() != 38 || text[0] != u'{' || text[37] != u'}' || text[9] != u'-' || text[14] != u'-' ||
        text[19] != u'-' || text[24] != u'-')
        return false;
    GUID parsed{};
    std::uint64_t value = 0;
    if (!ReadHex(text, 1, 8, value))
        return false;
    parsed.Data1 = static_cast<std::uint32_t>(value);
    if (!ReadHex(text, 10, 4, value))
        return false;
    parsed.Data2 = static_cast<std::uint16_t>(value);
    if (!ReadHex(text, 15, 4, value))
        return false;
    parsed.Data3 = static_cast<std::uint16_t>(value);
    const std::size_t bytePositions[8] = {20, 22, 25, 27, 29, 31, 33, 35};
    for (int i = 0; i < 8; ++i) {
        if (!ReadHex(text, bytePositions[i], 2, value))
            return false;
        parsed.Data4[i] = static_cast<std::uint8_t>(value);
    }
    guid = parsed;
    return true;
}

bool IsNullGuid(const GUID& guid) {
    // The all-zero GUID marks an unset appId or typeLib, which registration then skips.
    return guid == GUID{};
}

// Writes the CLSID key first, then its subkeys, then the ProgID keys; the first failing write
// returns its error and the keys written before it stay.
LONG RegisterServerClass(const ServerClassRegistration& registration) {
    const std::u16string clsidText = GuidToString(registration.clsid);
    const std::u16string classKey = kClsidRoot + clsidText;
    Key key;
    if (LONG rc = key.Create(Hive::ClassesRoot, classKey))
        return rc;
    if (!registration.className.empty())
        if (LONG rc = key.SetString(u"", registration.className))
            return rc;
    if (!IsNullGuid(registration.appId))
        if (LONG rc = key.SetString(u"AppID", GuidToString(registration.appId)))
            return rc;

    // One optional subkey of the CLSID key, created only when wanted; names start with a backslash
    // so they append to classKey.
    struct SubKey {
        const char16_t* name;
        std::u16string value;
        bool wanted;
    };
    // TypeLib text is made only for a set GUID, so the null GUID is never written; Programmable
    // has an empty value, so only its key is created.
    const SubKey subKeys[] = {
        {u"\\LocalServer32", registration.serverPath, !registration.serverPath.empty()},
        {u"\\ProgID", registration.progId, !registration.progId.empty()},
        {u"\\VersionIndependentProgID", registration.versionIndependentProgId,
         !registration.versionIndependentProgId.empty()},
        {u"\\TypeLib", IsNullGuid(registration.typeLib) ? u"" : GuidToString(registration.typeLib),
         !IsNullGuid(registration.typeLib)},
        {u"\\Programmable", u"", registration.programmable},
    };
    for (const SubKey& subKey : subKeys)
        if (subKey.wanted)
            if (LONG rc = CreateKeyWithDefault(classKey + subKey.name, subKey.value))
                return rc;

    // Each ProgID gets the class name as default and a CLSID subkey pointing back to clsidText.
    if (!registration.progId.empty()) {
        if (LONG rc = CreateKeyWithDefault(registration.progId, registration.className))
            return rc;
        if (LONG rc = CreateKeyWithDefault(registration.progId + u"\\CLSID", clsidText))
            return rc;
    }
    if (!registration.versionIndependentProgId.empty()) {
        const std::u16string& id = registration.versionIndependentProgId;
        if (LONG rc = CreateKeyWithDefault(id, registration.className))
            return rc;
        if (LONG rc = CreateKeyWithDefault(id + u"\\CLSID", clsidText))
            return rc;
        // CurVer links the version-independent ProgID to the versioned one and is written only
        // when both are given.
        if (!registration.progId.empty())
            if (LONG rc = CreateKeyWithDefault(id + u"\\CurVer", registration.progId))
                return rc;
    }
    return ERROR_SUCCESS;
}

LONG UnregisterServerClass(const ServerClassRegistration& registration) {
    // Deletes the CLSID tree, then each non-empty ProgID tree; missing trees are skipped, so a
    // partial earlier registration is removed as far as it exists.
    if (LONG rc = DeleteTreeIfPresent(kClsidRoot + GuidToString(registration.clsid)))
        return rc;
    for (const std::u16string* id : {&registration.progId, &registration.versionIndependentProgId})
        if (!id->empty())
            if (LONG rc = DeleteTreeIfPresent(*id))
                return rc;
    return ERROR_SUCCESS;
}

LONG RegisterAppId(const AppIdRegistration& registration) {
    const std::u16string appIdText = GuidToString(registration.appId);
    Key key;
    if (LONG rc = key.Create(Hive::ClassesRoot, kAppIdRoot + appIdText))
        return rc;
    // Values with empty text are not written, including the default name.
    const std::pair<const char16_t*, const std::u16string*> values[] = {
        {u"", &registration.name},
        {u"LocalService", &registration.localService},
        {u"ServiceParameters", &registration.serviceParameters},
    };
    for (const auto& [name, value] : values)
        if (!value->empty())
            if (LONG rc = key.SetString(name, *value))
                return rc;
    // The key named after the executable carries an AppID value pointing back to the braced GUID
    // key.
    if (!registration.exeName.empty()) {
        Key exeKey;
        if (LONG rc = exeKey.Create(Hive::ClassesRoot, kAppIdRoot + registration.exeName))
            return rc;
        if (LONG rc = exeKey.SetString(u"AppID", appIdText))
            return rc;
    }
    return ERROR_SUCCESS;
}

LONG UnregisterAppId(const AppIdRegistration& registration) {
    if (LONG rc = DeleteTreeIfPresent(kAppIdRoot + GuidToString(registration.appId)))
        return rc;
    if (!registration.exeName.empty())
        return DeleteTreeIfPresent(kAppIdRoot + registration.exeName);
    return ERROR_SUCCESS;
}

HRESULT LookupLocalServer(const CLSID& clsid, LocalServerInfo& info) {
    // Reset first so fields the registry does not supply, such as appId when its text does not
    // parse, end up empty or null.
    info = LocalServerInfo{};
    Key classKey;
    if (LONG rc = classKey.Open(Hive::ClassesRoot, kClsidRoot + GuidToString(clsid)))
        return RegistryReadFailure(rc);

    Key serverKey;
    // LocalServer32 may be missing or lack a default value; both are accepted, and only other
    // failures are read errors.
    LONG rc = serverKey.Open(classKey, u"LocalServer32");
    if (rc == ERROR_SUCCESS) {
        rc = serverKey.QueryString(u"", info.serverPath);
        if (rc != ERROR_SUCCESS && rc != static_cast<LONG>(ERROR_FILE_NOT_FOUND))
            return REGDB_E_READREGDB;
    } else if (rc != static_cast<LONG>(ERROR_FILE_NOT_FOUND)) {
        return REGDB_E_READREGDB;
    }
    // A present LocalServer32 key counts even with an empty path, since a service may have none.
    const bool hasServerKey = serverKey.IsOpen();

    std::u16string appIdText;
    rc = classKey.QueryString(u"AppID", appIdText);
    // An AppID value that is missing or not a braced GUID is ignored (rc stays ERROR_SUCCESS for
    // unparsable text, so neither branch reports it); an AppID key that does not exist leaves
    // localService empty.
    if (rc == ERROR_SUCCESS && GuidFromString(appIdText, info.appId)) {
        Key appKey;
        rc = appKey.Open(Hive::ClassesRoot, kAppIdRoot + appIdText);
        if (rc == ERROR_SUCCESS)
            rc = appKey.QueryString(u"LocalService", info.localService);
        if (rc != ERROR_SUCCESS && rc != static_cast<LONG>(ERROR_FILE_NOT_FOUND))
            return REGDB_E_READREGDB;
    } else if (rc != ERROR_SUCCESS && rc != static_cast<LONG>(ERROR_FILE_NOT_FOUND)) {
        return REGDB_E_READREGDB;
    }

    // Example: a class with only an AppID whose LocalService is set is registered; one with
    // neither LocalServer32 nor a LocalService gets REGDB_E_CLASSNOTREG.
    return hasServerKey || !info.localService.empty() ? S_OK : REGDB_E_CLASSNOTREG;
}

std::string LocalServerSocketPath(const CLSID& clsid) {
    // Uses the same braced GUID text as the registry, so the path ends in run/com/{...}.sock under
    // the machine root.
    return plat::fs::MachineRoot() + "/run/com/" + plat::text::ToUtf8(GuidToString(clsid)) + ".sock";
}

HRESULT ConnectLocalServer(const CLSID& clsid, DWORD clsContext, LocalSocket& connection) {
    // Closing first leaves the caller's connection closed on every failure path.
    connection.Close();
    // Only the local and remote server bits count; a request for in-process contexts alone cannot
    // be served here.
    if ((clsContext & (CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER)) == 0)
        return REGDB_E_CLASSNOTREG;
    LocalServerInfo info;
    // The registration is checked before connecting, so an unregistered class gets
    // REGDB_E_CLASSNOTREG even if a socket file exists.
    if (HRESULT hr = LookupLocalServer(clsid, info); FAILED(hr))
        return hr;
    switch (const DWORD err = connection.Connect(LocalServerSocketPath(clsid))) {
    case ERROR_SUCCESS:
        return S_OK;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_CONNECTION_REFUSED:
    case ERROR_TIMEOUT: // the server does not take connections
        return CO_E_SERVER_EXEC_FAILURE;
    case ERROR_ACCESS_DENIED:
        return E_ACCESSDENIED;
    default:
        return HRESULT_FROM_WIN32(err);
    }
}

DWORD ListenLocalServer(const CLSID& clsid, LocalListener& listener) {
    const std::string path = LocalServerSocketPath(clsid);
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    std::error_code ec;
    // An existing folder is not an error; any failure to create it is reported as
    // ERROR_PATH_NOT_FOUND, whatever the cause.
    std::filesystem::create_directories(folder, ec);
    if (ec)
        return ERROR_PATH_NOT_FOUND;
    return listener.Listen(path);
}

} // namespace plat::com
