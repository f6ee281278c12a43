/*
 * Wraps session-table changes so that each successful change is followed by a session-change
 * broadcast to the services. The broadcast happens after the table is updated and logged. It never
 * affects the returned error.
 */
#include "SessionEvents.h"

#include "HostLog.h"
#include "Platform/Text.h"

namespace zevahost {

DWORD SessionEvents::LogOn(const std::u16string& user, const std::u16string& domain, bool remote,
                           const std::u16string& station, const std::u16string& client,
                           plat::wts::SessionDetails& session) {
    const DWORD error = m_sessions.Create(user, domain, remote, station, client, session);
    if (error != ERROR_SUCCESS)
        return error;
    HostLog("session {}: {}\\{} logged on at {}", session.sessionId, Utf8(session.domainName),
            Utf8(session.userName), Utf8(session.winStationName));
    // Only reached when the session was stored, so services never hear of a session that does not
    // exist.
    m_services.BroadcastSessionChange(plat::svc::WTS_SESSION_LOGON, session.sessionId);
    return ERROR_SUCCESS;
}

DWORD SessionEvents::SetLocked(DWORD sessionId, bool locked) {
    bool changed = false;
    const DWORD error = m_sessions.SetLocked(sessionId, locked, changed);
    // A lock of a session that is already locked succeeds without a broadcast. Only a real change
    // reaches the services.
    if (error == ERROR_SUCCESS && changed) {
        HostLog("session {}: {}", sessionId, locked ? "locked" : "unlocked");
        m_services.BroadcastSessionChange(
            locked ? plat::svc::WTS_SESSION_LOCK : plat::svc::WTS_SESSION_UNLOCK, sessionId);
    }
    return error;
}

} // namespace zevahost
