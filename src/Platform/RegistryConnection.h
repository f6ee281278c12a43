// One open connection to a machine's registry.db: write-ahead logging, a busy
// timeout, the schema created on first use, and a cache of prepared
// statements. Not thread-safe by itself; RegistryStore serialises its use.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "RegistryStatement.h"

struct sqlite3;
struct sqlite3_stmt;

namespace plat::reg::detail {

class RegistryConnection {
public:
    // Opens (creating when missing) the database file. Throws RegistryStorageError.
    explicit RegistryConnection(const std::string& path);
    ~RegistryConnection();
    RegistryConnection(const RegistryConnection&) = delete;
    RegistryConnection& operator=(const RegistryConnection&) = delete;

    const std::string& Path() const { return m_path; }

    // A statement of the cache; the SQL text must be a string literal (the cache
    // key is its address).
    RegistryStatement Prepare(const char* sql);
    // Runs SQL that returns no rows.
    void Execute(const char* sql);

    // Forgets the handle without closing it. A child process that inherited a
    // connection across fork must not close or use its parent's handle.
    void Abandon();

private:
    void Configure();
    void EnsureSchema();

    std::string m_path;
    sqlite3* m_db = nullptr;
    std::map<const char*, sqlite3_stmt*> m_statements;
};

} // namespace plat::reg::detail
