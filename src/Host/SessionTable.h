// The machine's session table, kept in host.db. Session 0 (services) always
// exists and is not stored; user sessions get ids from 1, never reused while
// the machine runs. Telling the services about changes is the caller's part.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "Platform/HostDatabase.h"
#include "Platform/Sessions.h"

namespace zevahost {

class SessionTable {
public:
    // Opens host.db and forgets the sessions of an earlier run (a boot logs everyone off).
    bool Open();

    // Every function returns ERROR_SUCCESS or a platform error number.
    DWORD Create(const std::u16string& user, const std::u16string& domain, bool remote,
                 const std::u16string& station, const std::u16string& client,
                 plat::wts::SessionDetails& created);
    DWORD Get(DWORD sessionId, plat::wts::SessionDetails& session);
    DWORD Remove(DWORD sessionId);
    // changed tells whether the lock state was different before.
    DWORD SetLocked(DWORD sessionId, bool locked, bool& changed);
    std::vector<plat::wts::SessionDetails> List(); // session 0 first
    std::vector<DWORD> UserSessionIds();
    // The newest local session, or WTS_NO_CONSOLE_SESSION.
    DWORD ConsoleSession();

    void RecordExitRequest(UINT flags, DWORD reason);
    plat::wts::ExitRequest LastExitRequest();

private:
    long long MachineValue(const char* name, long long fallback); // under m_mutex
    void SetMachineValue(const char* name, long long value);      // under m_mutex
    bool Exists(DWORD sessionId);                                 // under m_mutex

    std::mutex m_mutex;
    plat::host::HostDatabase m_db;
    std::time_t m_bootTime = 0;
};

} // namespace zevahost
