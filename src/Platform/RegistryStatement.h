// One prepared statement of the registry database, borrowed from the
// connection's cache: it is reset and its bindings cleared when this object
// ends, so the cached statement is ready for the next use. Errors throw
// RegistryStorageError.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace plat::reg::detail {

class RegistryStatement {
public:
    RegistryStatement(sqlite3* db, sqlite3_stmt* statement) : m_db(db), m_statement(statement) {}
    ~RegistryStatement();
    RegistryStatement(const RegistryStatement&) = delete;
    RegistryStatement& operator=(const RegistryStatement&) = delete;

    // Parameters are numbered from 1.
    RegistryStatement& BindInt(int index, std::int64_t value);
    RegistryStatement& BindText(int index, std::string_view text);
    RegistryStatement& BindBlob(int index, const void* data, std::size_t size);

    // Runs the statement to its next row: true when a row is there, false when done.
    bool Step();

    // Columns are numbered from 0.
    std::int64_t Int(int column) const;
    std::string Text(int column) const;
    std::vector<std::uint8_t> Blob(int column) const;

private:
    void Check(int rc, const char* what) const;

    sqlite3* m_db;
    sqlite3_stmt* m_statement;
};

} // namespace plat::reg::detail
