/*
 * Opens the machine's shared SQLite file under the machine root and makes sure its schema exists
 * before any use. Open replaces any earlier connection, sets a busy timeout and write-ahead
 * journaling, then runs the CREATE TABLE IF NOT EXISTS script, so opening an existing database
 * keeps its rows. On a closed object, Execute returns false and LastInsertId returns 0.
 */
#include "Platform/HostDatabase.h"

#include <sqlite3.h>

#include "Platform/Fs.h"
#include "Platform/LastError.h"

namespace plat::host {

namespace {

// Each statement is guarded by IF NOT EXISTS, so running the script on every Open is harmless.
// AUTOINCREMENT keeps the ids of deleted event and device rows from being reused, and service
// names compare without regard to case.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS eventlog (
    record INTEGER PRIMARY KEY AUTOINCREMENT,
    time INTEGER NOT NULL,
    source TEXT NOT NULL,
    type INTEGER NOT NULL,
    category INTEGER NOT NULL,
    event_id INTEGER NOT NULL,
    strings BLOB NOT NULL);
CREATE TABLE IF NOT EXISTS sessions (
    id INTEGER PRIMARY KEY,
    user TEXT NOT NULL,
    domain TEXT NOT NULL,
    station TEXT NOT NULL,
    client TEXT NOT NULL,
    remote INTEGER NOT NULL,
    locked INTEGER NOT NULL,
    state INTEGER NOT NULL,
    logon_time INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS devices (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    class TEXT NOT NULL,
    name TEXT NOT NULL,
    arrived INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS service_state (
    name TEXT PRIMARY KEY COLLATE NOCASE,
    pid INTEGER NOT NULL,
    state INTEGER NOT NULL,
    accepted INTEGER NOT NULL,
    exit_code INTEGER NOT NULL,
    specific_exit_code INTEGER NOT NULL,
    updated INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS machine (
    name TEXT PRIMARY KEY,
    value INTEGER NOT NULL);
)sql";

} // namespace

HostDatabase::~HostDatabase() {
    Close();
}

std::string HostDatabase::FilePath() {
    return fs::MachineRoot() + "/host.db";
}

bool HostDatabase::Open() {
    Close();
    // SQLITE_OPEN_FULLMUTEX makes SQLite serialize calls made on this connection.
    if (sqlite3_open_v2(FilePath().c_str(), &m_db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK) {
        // sqlite3_open_v2 can leave a handle even when it fails, and Close releases it.
        Close();
        SetLastError(ERROR_OPEN_FAILED);
        return false;
    }
    // Waits up to 10 seconds for a lock held by another process instead of failing at once with
    // SQLITE_BUSY.
    sqlite3_busy_timeout(m_db, 10000);
    // WAL lets readers in other processes keep going while one process writes, and
    // synchronous=NORMAL skips a disk sync on each commit.
    if (!Execute("PRAGMA journal_mode=WAL") || !Execute("PRAGMA synchronous=NORMAL") || !Execute(kSchema)) {
        Close();
        SetLastError(ERROR_OPEN_FAILED);
        return false;
    }
    return true;
}

void HostDatabase::Close() {
    if (m_db)
        sqlite3_close_v2(m_db);
    m_db = nullptr;
}

bool HostDatabase::Execute(const char* sql) {
    return m_db && sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

long long HostDatabase::LastInsertId() const {
    return m_db ? sqlite3_last_insert_rowid(m_db) : 0;
}

} // namespace plat::host
