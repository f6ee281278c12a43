// Terminal sessions of the machine, kept by the host daemon's session table.
//
// Session 0 always exists: it is where services run ("Services", no user).
// User sessions get ids from 1 when someone logs on (`zevahost session logon`
// or the logon facility); a local one is on the WinStation "Console", a remote
// one on "RDP-Tcp#<n>". A process belongs to the session named by its
// environment variable ZEVA_SESSION_ID (0 when it has none, as for services).
//
// Every query goes to the daemon: when it is not running the functions fail
// with RPC_S_INVALID_BINDING (1702), as the terminal-services interface does
// when its service has not started. An unknown session id gives
// ERROR_CTX_WINSTATION_NOT_FOUND (7022). Functions returning bool set the last
// error on failure.
#pragma once

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "Types.h"

namespace plat::wts {

constexpr DWORD ERROR_CTX_WINSTATION_NOT_FOUND = 7022;

constexpr DWORD WTS_CURRENT_SESSION = 0xFFFFFFFFu;
// WTSGetActiveConsoleSessionId when no local session is logged on.
constexpr DWORD WTS_NO_CONSOLE_SESSION = 0xFFFFFFFFu;

enum WTS_CONNECTSTATE_CLASS : DWORD {
    WTSActive = 0,
    WTSConnected,
    WTSConnectQuery,
    WTSShadow,
    WTSDisconnected,
    WTSIdle,
    WTSListen,
    WTSReset,
    WTSDown,
    WTSInit,
};

enum WTS_INFO_CLASS : DWORD {
    WTSInitialProgram = 0,
    WTSApplicationName = 1,
    WTSWorkingDirectory = 2,
    WTSOEMId = 3,
    WTSSessionId = 4,           // number
    WTSUserName = 5,            // text; empty for session 0
    WTSWinStationName = 6,      // text
    WTSDomainName = 7,          // text
    WTSConnectState = 8,        // number, WTS_CONNECTSTATE_CLASS
    WTSClientBuildNumber = 9,   // number
    WTSClientName = 10,         // text; the client's computer name (remote sessions)
    WTSClientProtocolType = 16, // number: 0 console, 2 remote desktop
    WTSIsRemoteSession = 29,    // number: 1 remote, 0 local
};

struct WTS_SESSION_INFO {
    DWORD SessionId = 0;
    std::u16string WinStationName;
    WTS_CONNECTSTATE_CLASS State = WTSActive;
};

// Sessions in id order, session 0 first.
bool WTSEnumerateSessions(std::vector<WTS_SESSION_INFO>& sessions);
// Text classes fill `text`, number classes `number` (the other one is left
// alone); a class this machine does not keep gives ERROR_INVALID_PARAMETER.
bool WTSQuerySessionInformation(DWORD sessionId, WTS_INFO_CLASS infoClass, std::u16string& text);
bool WTSQuerySessionInformation(DWORD sessionId, WTS_INFO_CLASS infoClass, DWORD& number);
// Logs the session off (services get WTS_SESSION_LOGOFF first). With wait the
// call returns after the services' handlers have returned; without it, too
// (the daemon delivers before it answers). Session 0 cannot be logged off
// (ERROR_ACCESS_DENIED).
bool WTSLogoffSession(DWORD sessionId, bool wait);
DWORD WTSGetActiveConsoleSessionId();

// The user of a session (WTSQueryUserToken). Session 0 and sessions without a
// user give ERROR_NO_TOKEN.
constexpr DWORD ERROR_NO_TOKEN = 1008;
struct UserToken {
    DWORD sessionId = 0;
    std::u16string userName;
    std::u16string domainName;
};
bool WTSQueryUserToken(DWORD sessionId, UserToken& token);

// Locks the desktop of a session ("rundll32.exe user32.dll,LockWorkStation" run
// in that session); services accepting session changes get WTS_SESSION_LOCK.
// Locking a locked session succeeds without a second notification.
bool LockSession(DWORD sessionId);
// The LockWorkStation of a process: locks the calling process's session, or,
// from session 0, the active console session (ERROR_NOT_SUPPORTED when none).
bool LockWorkStation();
bool UnlockSession(DWORD sessionId);

// ExitWindowsEx flags.
constexpr UINT EWX_LOGOFF = 0x0;
constexpr UINT EWX_SHUTDOWN = 0x1;
constexpr UINT EWX_REBOOT = 0x2;
constexpr UINT EWX_FORCE = 0x4;
constexpr UINT EWX_POWEROFF = 0x8;
constexpr UINT EWX_FORCEIFHUNG = 0x10;

// EWX_LOGOFF logs off the calling process's session, or every user session
// when called from session 0. Shutdown, reboot and power-off are recorded by
// the machine (see QueryExitRequest) and log every user session off; the
// machine itself keeps running until `zevahost shutdown`.
bool ExitWindowsEx(UINT flags, DWORD reason);

// What the machine knows about a session, for tools and tests.
struct SessionDetails {
    DWORD sessionId = 0;
    std::u16string userName;
    std::u16string domainName;
    std::u16string winStationName;
    std::u16string clientName;
    bool remote = false;
    bool locked = false;
    WTS_CONNECTSTATE_CLASS state = WTSActive;
    std::time_t logonTime = 0;
};
bool QuerySession(DWORD sessionId, SessionDetails& details);
bool ListSessions(std::vector<SessionDetails>& sessions); // session 0 included

// Creates a user session as a logon does and tells the services
// (WTS_SESSION_LOGON) before returning its id. An empty station gives "Console"
// for a local session and "RDP-Tcp#<n>" for a remote one.
bool CreateSession(std::u16string_view userName, std::u16string_view domainName, bool remote,
                   std::u16string_view winStationName, std::u16string_view clientName, DWORD& sessionId);

// The last ExitWindowsEx shutdown, reboot or power-off request.
struct ExitRequest {
    bool requested = false;
    UINT flags = 0;
    DWORD reason = 0;
    std::time_t time = 0;
};
bool QueryExitRequest(ExitRequest& request);

// The session of the calling process (ZEVA_SESSION_ID, 0 when unset or not a number).
DWORD CurrentProcessSessionId();

} // namespace plat::wts
