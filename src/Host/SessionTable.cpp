/*
 * Keeps user sessions and a few machine-wide counters in the machine table of host.db, with each
 * public call serialized by m_mutex. Session 0 is never stored and is added in front by List. Get,
 * UserSessionIds and ConsoleSession go through List and so take the lock only there. The
 * next_session and next_remote counters live in the database and hand out ids and station numbers.
 * The last exit request is stored as three machine values, which LastExitRequest reads back.
 */
#include "SessionTable.h"

#include "Platform/LastError.h"
#include "Platform/Text.h"
#include "Platform/Time.h"

namespace zevahost {

using namespace plat::wts;

namespace {

constexpr std::size_t kMaxNameChars = 256;
constexpr std::size_t kMaxStationChars = 32;

SessionDetails ServicesSession(std::time_t bootTime) {
    SessionDetails session;
    session.sessionId = 0;
    session.winStationName = u"Services";
    session.state = WTSDisconnected;
    session.logonTime = bootTime;
    return session;
}

} // namespace

bool SessionTable::Open() {
    std::lock_guard lock(m_mutex);
    m_bootTime = plat::time::Now();
    // Clearing next_session and next_remote restarts ids at 1 and remote station numbers at 0.
    // Clearing the exit values makes LastExitRequest report nothing until a new request is
    // recorded.
    return m_db.Open() && m_db.Execute("DELETE FROM sessions") &&
           m_db.Execute("DELETE FROM machine WHERE name IN ('next_session', 'next_remote', 'exit_flags', "
                        "'exit_reason', 'exit_time')");
}

// Returns the fallback when the row is missing.
long long SessionTable::MachineValue(const char* name, long long fallback) {
    auto query = m_db.Prepare("SELECT value FROM machine WHERE name = ?");
    query.BindText(1, plat::text::FromUtf8(name));
    return query.Step() ? query.Int(0) : fallback;
}

void SessionTable::SetMachineValue(const char* name, long long value) {
    auto update = m_db.Prepare("INSERT OR REPLACE INTO machine (name, value) VALUES (?, ?)");
    update.BindText(1, plat::text::FromUtf8(name)).BindInt(2, value);
    update.Run();
}

bool SessionTable::Exists(DWORD sessionId) {
    auto query = m_db.Prepare("SELECT 1 FROM sessions WHERE id = ?");
    query.BindInt(1, sessionId);
    return query.Step();
}

DWORD SessionTable::Create(const std::u16string& user, const std::u16string& domain, bool remote,
                           const std::u16string& station, const std::u16string& client,
                           SessionDetails& created) {
    // The lengths are checked before the lock is taken. An empty user is rejected, but empty
    // domain, station and client are allowed.
    if (user.empty() || user.size() > kMaxNameChars || domain.size() > kMaxNameChars ||
        station.size() > kMaxStationChars || client.size() > kMaxNameChars)
        return ERROR_INVALID_PARAMETER;
    std::lock_guard lock(m_mutex);
    const long long id = MachineValue("next_session", 1);
    // Once the counter reaches WTS_CURRENT_SESSION no more ids can be given out. Creation then
    // fails for the rest of the run.
    if (id >= WTS_CURRENT_SESSION)
        return ERROR_NOT_ENOUGH_MEMORY;
    created = SessionDetails{};
    created.sessionId = static_cast<DWORD>(id);
    created.userName = user;
    created.domainName = domain;
    created.clientName = client;
    created.remote = remote;
    created.state = WTSActive;
    created.logonTime = plat::time::Now();
    created.winStationName = station;
    // With no station given, remote sessions are numbered from next_remote. For example, the first
    // is "RDP-Tcp#0" and the second "RDP-Tcp#1". Local sessions get "Console".
    if (created.winStationName.empty()) {
        if (remote) {
            const long long n = MachineValue("next_remote", 0);
            created.winStationName = u"RDP-Tcp#" + plat::text::IntToText(n);
            SetMachineValue("next_remote", n + 1);
        } else {
            created.winStationName = u"Console";
        }
    }
    auto insert =
        m_db.Prepare("INSERT INTO sessions (id, user, domain, station, client, remote, locked, state, "
                     "logon_time) VALUES (?, ?, ?, ?, ?, ?, 0, ?, ?)");
    insert.BindInt(1, created.sessionId)
        .BindText(2, created.userName)
        .BindText(3, created.domainName)
        .BindText(4, created.winStationName)
        .BindText(5, created.clientName)
        .BindInt(6, remote ? 1 : 0)
        .BindInt(7, created.state)
        .BindInt(8, static_cast<std::int64_t>(created.logonTime));
    if (!insert.Run())
        return ERROR_WRITE_FAULT;
    // The counter advances only after the insert succeeded. A failed insert leaves the same id for
    // the next try.
    SetMachineValue("next_session", id + 1);
    return ERROR_SUCCESS;
}

// Goes through List, so Get(0) finds the built-in services session.
DWORD SessionTable::Get(DWORD sessionId, SessionDetails& session) {
    for (auto& s : List()) {
        if (s.sessionId == sessionId) {
            session = std::move(s);
            return ERROR_SUCCESS;
        }
    }
    return ERROR_CTX_WINSTATION_NOT_FOUND;
}

DWORD SessionTable::Remove(DWORD sessionId) {
    // Session 0 is not stored and cannot be removed.
    if (sessionId == 0)
        return ERROR_ACCESS_DENIED;
    std::lock_guard lock(m_mutex);
    if (!Exists(sessionId))
        return ERROR_CTX_WINSTATION_NOT_FOUND;
    auto remove = m_db.Prepare("DELETE FROM sessions WHERE id = ?");
    remove.BindInt(1, sessionId);
    return remove.Run() ? ERROR_SUCCESS : ERROR_WRITE_FAULT;
}

DWORD SessionTable::SetLocked(DWORD sessionId, bool locked, bool& changed) {
    if (sessionId == 0)
        return ERROR_NOT_SUPPORTED; // the services' session has no desktop to lock
    std::lock_guard lock(m_mutex);
    auto query = m_db.Prepare("SELECT locked FROM sessions WHERE id = ?");
    query.BindInt(1, sessionId);
    if (!query.Step())
        return ERROR_CTX_WINSTATION_NOT_FOUND;
    // The update below runs even when the state is unchanged. `changed` only tells the caller
    // whether to announce it.
    changed = (query.Int(0) != 0) != locked;
    auto update = m_db.Prepare("UPDATE sessions SET locked = ? WHERE id = ?");
    update.BindInt(1, locked ? 1 : 0).BindInt(2, sessionId);
    return update.Run() ? ERROR_SUCCESS : ERROR_WRITE_FAULT;
}

std::vector<SessionDetails> SessionTable::List() {
    std::lock_guard lock(m_mutex);
    // The services session is built fresh on each call from the boot time recorded by Open.
    std::vector<SessionDetails> sessions{ServicesSession(m_bootTime)};
    auto query = m_db.Prepare("SELECT id, user, domain, station, client, remote, locked, state, logon_time "
                              "FROM sessions ORDER BY id");
    while (query.Step()) {
        SessionDetails session;
        session.sessionId = static_cast<DWORD>(query.Int(0));
        session.userName = query.Text(1);
        session.domainName = query.Text(2);
        session.winStationName = query.Text(3);
        session.clientName = query.Text(4);
        session.remote = query.Int(5) != 0;
        session.locked = query.Int(6) != 0;
        const auto state = query.Int(7);
        // A stored state outside the enum's range is read as WTSActive.
        session.state =
            state >= 0 && state <= WTSInit ? static_cast<WTS_CONNECTSTATE_CLASS>(state) : WTSActive;
        session.logonTime = static_cast<std::time_t>(query.Int(8));
        sessions.push_back(std::move(session));
    }
    return sessions;
}

std::vector<DWORD> SessionTable::UserSessionIds() {
    std::vector<DWORD> ids;
    for (const auto& session : List())
        if (session.sessionId != 0)
            ids.push_back(session.sessionId);
    return ids;
}

// List is ordered by id, so the last local session seen has the highest id. For example, with 1
// local, 2 remote and 3 local, the answer is 3.
DWORD SessionTable::ConsoleSession() {
    DWORD console = WTS_NO_CONSOLE_SESSION;
    for (const auto& session : List())
        if (session.sessionId != 0 && !session.remote)
            console = session.sessionId;
    return console;
}

void SessionTable::RecordExitRequest(UINT flags, DWORD reason) {
    std::lock_guard lock(m_mutex);
    SetMachineValue("exit_flags", flags);
    SetMachineValue("exit_reason", reason);
    SetMachineValue("exit_time", static_cast<long long>(plat::time::Now()));
}

ExitRequest SessionTable::LastExitRequest() {
    std::lock_guard lock(m_mutex);
    ExitRequest request;
    // Any exit_time is 0 or more, so -1 marks that no request was recorded since Open. The default
    // ExitRequest is returned in that case.
    const long long time = MachineValue("exit_time", -1);
    if (time < 0)
        return request;
    request.requested = true;
    request.flags = static_cast<UINT>(MachineValue("exit_flags", 0));
    request.reason = static_cast<DWORD>(MachineValue("exit_reason", 0));
    request.time = static_cast<std::time_t>(time);
    return request;
}

} // namespace zevahost
