// Classes served by a local server: their registration under HKEY_CLASSES_ROOT
// (CLSID, AppID, ProgID, TypeLib) and the activation that connects a client to
// the server's socket $ZEVA_ROOT/run/com/{CLSID}.sock.
//
// Activation does not start the server: a local server is a service that the
// host starts, and a client that finds it not running gets
// CO_E_SERVER_EXEC_FAILURE and may try again later.
#pragma once

#include <string>
#include <string_view>

#include "LocalSocket.h"
#include "Types.h"

namespace plat::com {

// Class contexts of an activation request.
constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
constexpr DWORD CLSCTX_INPROC_HANDLER = 0x2;
constexpr DWORD CLSCTX_LOCAL_SERVER = 0x4;
constexpr DWORD CLSCTX_REMOTE_SERVER = 0x10;
constexpr DWORD CLSCTX_ALL =
    CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;

// The registration could not be read.
constexpr HRESULT REGDB_E_READREGDB = static_cast<HRESULT>(0x80040150u);

// "{336A6B44-0354-46DF-A3AC-3B04D3318192}": upper case, with braces.
std::u16string GuidToString(const GUID& guid);
// Accepts the form above in any letter case; false for anything else.
bool GuidFromString(std::u16string_view text, GUID& guid);
bool IsNullGuid(const GUID& guid);

// A class served by a local server. Empty texts and null GUIDs are not written.
struct ServerClassRegistration {
    CLSID clsid{};
    std::u16string className;                // default value of the CLSID key
    std::u16string serverPath;               // LocalServer32
    GUID appId{};                            // value AppID of the CLSID key
    std::u16string progId;                   // HKCR\<progId>\CLSID, CLSID\...\ProgID
    std::u16string versionIndependentProgId; // HKCR\<id>\CLSID and CurVer
    GUID typeLib{};                          // CLSID\...\TypeLib
    bool programmable = true;                // CLSID\...\Programmable
};

// The application a local server belongs to: HKCR\AppID\{appId} named name,
// with LocalService and ServiceParameters when the server is a service, and
// HKCR\AppID\<exeName> pointing back to it.
struct AppIdRegistration {
    GUID appId{};
    std::u16string name;
    std::u16string exeName;
    std::u16string localService;
    std::u16string serviceParameters;
};

// Registry error numbers (ERROR_SUCCESS on success). Unregistering what is not
// registered succeeds.
LONG RegisterServerClass(const ServerClassRegistration& registration);
LONG UnregisterServerClass(const ServerClassRegistration& registration);
LONG RegisterAppId(const AppIdRegistration& registration);
LONG UnregisterAppId(const AppIdRegistration& registration);

// What activation needs to know about a registered class.
struct LocalServerInfo {
    std::u16string serverPath; // LocalServer32, may be empty for a service
    GUID appId{};
    std::u16string localService; // the AppID's LocalService, if any
};

// S_OK; REGDB_E_CLASSNOTREG when the class has no CLSID key or neither a
// LocalServer32 nor an AppID with LocalService; REGDB_E_READREGDB when the
// registry cannot be read.
HRESULT LookupLocalServer(const CLSID& clsid, LocalServerInfo& info);

// POSIX path of the socket the class's server listens on.
std::string LocalServerSocketPath(const CLSID& clsid);

// Activation of a local server: checks the registration and connects to the
// server's socket. S_OK; REGDB_E_CLASSNOTREG when the class is not registered
// or the context excludes a local server; CO_E_SERVER_EXEC_FAILURE when it is
// registered but no server listens; E_ACCESSDENIED; REGDB_E_READREGDB.
HRESULT ConnectLocalServer(const CLSID& clsid, DWORD clsContext, LocalSocket& connection);

// The server side: listens on the class's socket, creating run/com when
// needed. A platform error number (ERROR_ALREADY_EXISTS: a server of the
// class is already listening).
DWORD ListenLocalServer(const CLSID& clsid, LocalListener& listener);

} // namespace plat::com
