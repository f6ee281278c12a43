// The requests of the local security authority (host requests 70 to 89):
// LogonUser, password changes, package lookups, packed logons that create or
// unlock sessions, trusts, and the administrator's account commands. Like
// HostRequestHandler it knows nothing about sockets.
#pragma once

#include <cstdint>

#include "AccountStore.h"
#include "Platform/HostMessageReader.h"
#include "Platform/HostMessageWriter.h"
#include "Platform/Lsa.h"
#include "SessionEvents.h"
#include "SessionTable.h"

namespace zevahost {

class LsaRequests {
public:
    LsaRequests(AccountStore& accounts, SessionTable& sessions, SessionEvents& sessionEvents)
        : m_accounts(accounts), m_sessions(sessions), m_sessionEvents(sessionEvents) {}

    // The error number of the answer; out receives the results.
    DWORD Dispatch(std::uint16_t kind, plat::host::HostMessageReader& in, plat::host::HostMessageWriter& out);

    // A packed logon as the logon screen submits it.
    struct Submission {
        ULONG package = 0;
        std::string block;
        bool remote = false;
        std::u16string station;
        std::u16string client;
        DWORD sessionToUnlock = 0;
    };
    plat::lsa::LogonOutcome SubmitLogon(const Submission& submission);

private:
    plat::lsa::LogonOutcome Unlock(const plat::lsa::AccountInfo& account, DWORD sessionToUnlock);
    DWORD DomainTrusts(const std::u16string& server, ULONG flags, plat::host::HostMessageWriter& out);

    AccountStore& m_accounts;
    SessionTable& m_sessions;
    SessionEvents& m_sessionEvents;
};

} // namespace zevahost
