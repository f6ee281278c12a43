// Changes of the session table that the services hear of: a logon creates a
// session and sends WTS_SESSION_LOGON, a lock or an unlock that changes the
// session sends WTS_SESSION_LOCK or WTS_SESSION_UNLOCK. `zevahost session` and
// the packed logons of the authority take the same path.
#pragma once

#include "ServiceManager.h"
#include "SessionTable.h"

namespace zevahost {

class SessionEvents {
public:
    SessionEvents(ServiceManager& services, SessionTable& sessions)
        : m_services(services), m_sessions(sessions) {}

    DWORD LogOn(const std::u16string& user, const std::u16string& domain, bool remote,
                const std::u16string& station, const std::u16string& client,
                plat::wts::SessionDetails& session);
    DWORD SetLocked(DWORD sessionId, bool locked);

private:
    ServiceManager& m_services;
    SessionTable& m_sessions;
};

} // namespace zevahost
