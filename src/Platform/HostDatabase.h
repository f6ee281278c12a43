// The machine's host.db (SQLite, write-ahead log): the event log, and the host
// daemon's sessions, devices, service run-time states and machine marks.
// Several processes open it at once; each open object is one connection, to be
// used by one thread at a time.
#pragma once

#include <string>

#include "HostStatement.h"

struct sqlite3;

namespace plat::host {

class HostDatabase {
public:
    HostDatabase() = default;
    ~HostDatabase();
    HostDatabase(const HostDatabase&) = delete;
    HostDatabase& operator=(const HostDatabase&) = delete;

    // Opens $ZEVA_ROOT/host.db, creating it and its tables when missing. False
    // with the last error (ERROR_OPEN_FAILED) when it cannot be opened.
    bool Open();
    bool IsOpen() const { return m_db != nullptr; }
    void Close();

    // Runs SQL without parameters or rows.
    bool Execute(const char* sql);
    HostStatement Prepare(const char* sql) { return HostStatement(m_db, sql); }
    long long LastInsertId() const;

    static std::string FilePath();

private:
    sqlite3* m_db = nullptr;
};

} // namespace plat::host
