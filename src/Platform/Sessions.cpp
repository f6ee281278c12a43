/*
 * Session functions reached through the host daemon. Every query asks for the whole session list
 * with one SessionList request and picks the entry with the wanted id. Changes (logoff, lock,
 * create, exit) send one request built with HostMessageWriter and return the call's result.
 * WTS_CURRENT_SESSION stands for the caller's own session, read from ZEVA_SESSION_ID. A reply that
 * is shorter than expected fails with RPC_S_CALL_FAILED.
 */
#include "Platform/Sessions.h"

#include <cstdlib>
#include <string>

#include "Platform/HostClient.h"
#include "Platform/HostWire.h"
#include "Platform/LastError.h"
#include "Platform/Text.h"

namespace plat::wts {

namespace {

// The build number a remote desktop client reports.
constexpr DWORD kRemoteClientBuild = 7601;
// Values reported for WTSClientProtocolType: 0 for a console session and 2 for a remote one.
constexpr DWORD kProtocolConsole = 0;
constexpr DWORD kProtocolRemoteDesktop = 2;

// Sets the last error and returns false, so each error path is a single return statement.
bool Fail(DWORD error) {
    SetLastError(error);
    return false;
}

// With ZEVA_SESSION_ID set to "3", WTS_CURRENT_SESSION becomes 3. Any other id passes through
// unchanged.
DWORD ResolveSessionId(DWORD sessionId) {
    return sessionId == WTS_CURRENT_SESSION ? CurrentProcessSessionId() : sessionId;
}

bool Call(host::HostRequest request, const host::HostMessageWriter& message, host::HostMessageReader& reply) {
    return host::CallHost(request, message, reply);
}

} // namespace

// A missing, empty or non-numeric value gives 0, and so do trailing characters: "12" gives 12 but
// "12x" gives 0. Values at or above WTS_CURRENT_SESSION are refused, so the marker itself is never
// returned as a real id.
DWORD CurrentProcessSessionId() {
    const char* value = std::getenv("ZEVA_SESSION_ID");
    if (!value || !*value)
        return 0;
    char* end = nullptr;
    const unsigned long id = std::strtoul(value, &end, 10);
    if (*end != '\0' || id >= WTS_CURRENT_SESSION)
        return 0;
    return static_cast<DWORD>(id);
}

// The reply holds a count followed by that many session records. The caller's vector is cleared
// only after the count has been read. If a record fails to read partway through, the vector is
// left holding the records read before it.
bool ListSessions(std::vector<SessionDetails>& sessions) {
    host::HostMessageReader reply;
    if (!Call(host::HostRequest::SessionList, host::HostMessageWriter(), reply))
        return false;
    std::uint32_t count = 0;
    if (!reply.GetU32(count))
        return Fail(host::RPC_S_CALL_FAILED);
    sessions.clear();
    for (std::uint32_t i = 0; i < count; ++i) {
        SessionDetails session;
        if (!host::GetSession(reply, session))
            return Fail(host::RPC_S_CALL_FAILED);
        sessions.push_back(std::move(session));
    }
    return true;
}

// Fetches the full list on every call and returns the first match. An id missing from the list
// gives ERROR_CTX_WINSTATION_NOT_FOUND.
bool QuerySession(DWORD sessionId, SessionDetails& details) {
    const DWORD id = ResolveSessionId(sessionId);
    std::vector<SessionDetails> sessions;
    if (!ListSessions(sessions))
        return false;
    for (auto& session : sessions) {
        if (session.sessionId == id) {
            details = std::move(session);
            return true;
        }
    }
    return Fail(ERROR_CTX_WINSTATION_NOT_FOUND);
}

// Keeps only the id, station name and state of each session, in the order the daemon listed them.
bool WTSEnumerateSessions(std::vector<WTS_SESSION_INFO>& sessions) {
    std::vector<SessionDetails> details;
    if (!ListSessions(details))
        return false;
    sessions.clear();
    for (const auto& session : details)
        sessions.push_back(WTS_SESSION_INFO{session.sessionId, session.winStationName, session.state});
    return true;
}

bool WTSQuerySessionInformation(DWORD sessionId, WTS_INFO_CLASS infoClass, std::u16string& text) {
    SessionDetails session;
    if (!QuerySession(sessionId, session))
        return false;
    switch (infoClass) {
    case WTSUserName:
        text = session.userName;
        return true;
    case WTSDomainName:
        text = session.domainName;
        return true;
    case WTSWinStationName:
        text = session.winStationName;
        return true;
    case WTSClientName:
        text = session.clientName;
        return true;
    // These classes carry no data here, so they succeed with empty text. Classes not listed fail
    // with ERROR_INVALID_PARAMETER.
    case WTSInitialProgram:
    case WTSApplicationName:
    case WTSWorkingDirectory:
    case WTSOEMId:
        text.clear();
        return true;
    default:
        return Fail(ERROR_INVALID_PARAMETER);
    }
}

bool WTSQuerySessionInformation(DWORD sessionId, WTS_INFO_CLASS infoClass, DWORD& number) {
    SessionDetails session;
    if (!QuerySession(sessionId, session))
        return false;
    switch (infoClass) {
    case WTSSessionId:
        number = session.sessionId;
        return true;
    case WTSConnectState:
        number = session.state;
        return true;
    // A remote session reports the fixed build kRemoteClientBuild; a console session reports 0.
    case WTSClientBuildNumber:
        number = session.remote ? kRemoteClientBuild : 0;
        return true;
    case WTSClientProtocolType:
        number = session.remote ? kProtocolRemoteDesktop : kProtocolConsole;
        return true;
    case WTSIsRemoteSession:
        number = session.remote ? 1 : 0;
        return true;
    default:
        return Fail(ERROR_INVALID_PARAMETER);
    }
}

// The wait flag is ignored. The function returns when the SessionLogoff call returns.
bool WTSLogoffSession(DWORD sessionId, bool /*wait: the daemon answers after the services' handlers*/) {
    host::HostMessageWriter message;
    message.PutU32(ResolveSessionId(sessionId));
    host::HostMessageReader reply;
    return Call(host::HostRequest::SessionLogoff, message, reply);
}

// A failed call and a reply with no id both give WTS_NO_CONSOLE_SESSION, so the caller cannot tell
// them apart.
DWORD WTSGetActiveConsoleSessionId() {
    host::HostMessageReader reply;
    std::uint32_t id = WTS_NO_CONSOLE_SESSION;
    if (!Call(host::HostRequest::ConsoleSession, host::HostMessageWriter(), reply) || !reply.GetU32(id))
        return WTS_NO_CONSOLE_SESSION;
    return id;
}

bool WTSQueryUserToken(DWORD sessionId, UserToken& token) {
    SessionDetails session;
    if (!QuerySession(sessionId, session))
        return false;
    // Session 0 and any session without a user name give ERROR_NO_TOKEN.
    if (session.sessionId == 0 || session.userName.empty())
        return Fail(ERROR_NO_TOKEN);
    token = UserToken{session.sessionId, session.userName, session.domainName};
    return true;
}

bool LockSession(DWORD sessionId) {
    host::HostMessageWriter message;
    // Lock and unlock use the same SessionLock request. The bool after the id chooses lock (true)
    // or unlock (false).
    message.PutU32(ResolveSessionId(sessionId)).PutBool(true);
    host::HostMessageReader reply;
    return Call(host::HostRequest::SessionLock, message, reply);
}

bool UnlockSession(DWORD sessionId) {
    host::HostMessageWriter message;
    message.PutU32(ResolveSessionId(sessionId)).PutBool(false);
    host::HostMessageReader reply;
    return Call(host::HostRequest::SessionLock, message, reply);
}

// A process whose session id resolves to 0 locks the active console session instead. That fails
// with RPC_S_INVALID_BINDING when no daemon runs and with ERROR_NOT_SUPPORTED when there is no
// console session.
bool LockWorkStation() {
    DWORD id = CurrentProcessSessionId();
    if (id == 0) {
        if (!host::IsHostRunning())
            return Fail(RPC_S_INVALID_BINDING);
        id = WTSGetActiveConsoleSessionId();
        if (id == WTS_NO_CONSOLE_SESSION)
            return Fail(ERROR_NOT_SUPPORTED);
    }
    return LockSession(id);
}

bool ExitWindowsEx(UINT flags, DWORD reason) {
    host::HostMessageWriter message;
    // The message carries the flags, the reason and the caller's own session id, in that order.
    message.PutU32(flags).PutU32(reason).PutU32(CurrentProcessSessionId());
    host::HostMessageReader reply;
    return Call(host::HostRequest::ExitWindows, message, reply);
}

bool CreateSession(std::u16string_view userName, std::u16string_view domainName, bool remote,
                   std::u16string_view winStationName, std::u16string_view clientName, DWORD& sessionId) {
    host::HostMessageWriter message;
    // Fields are written in this order: user, domain, remote flag, station name, client name.
    message.PutText(userName).PutText(domainName).PutBool(remote).PutText(winStationName).PutText(clientName);
    host::HostMessageReader reply;
    if (!Call(host::HostRequest::SessionCreate, message, reply))
        return false;
    // sessionId is written only from the reply.
    if (!reply.GetU32(sessionId))
        return Fail(host::RPC_S_CALL_FAILED);
    return true;
}

bool QueryExitRequest(ExitRequest& request) {
    host::HostMessageReader reply;
    if (!Call(host::HostRequest::ExitRequestQuery, host::HostMessageWriter(), reply))
        return false;
    std::int64_t time = 0;
    // The reply is read in order: requested flag, flags, reason, then a 64-bit time. Reading stops
    // at the first missing field, so fields read before it keep their new values.
    if (!(reply.GetBool(request.requested) && reply.GetU32(request.flags) && reply.GetU32(request.reason) &&
          reply.GetI64(time)))
        return Fail(host::RPC_S_CALL_FAILED);
    request.time = static_cast<std::time_t>(time);
    return true;
}

} // namespace plat::wts
