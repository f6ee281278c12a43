// One prepared statement of host.db. Errors are remembered (Ok() turns false)
// instead of thrown, so a caller checks once at the end.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace plat::host {

class HostStatement {
public:
    HostStatement(sqlite3* db, const char* sql);
    ~HostStatement();
    HostStatement(const HostStatement&) = delete;
    HostStatement& operator=(const HostStatement&) = delete;

    // Parameters are numbered from 1.
    HostStatement& BindInt(int index, std::int64_t value);
    HostStatement& BindText(int index, std::u16string_view text); // stored as UTF-8
    HostStatement& BindBlob(int index, std::string_view bytes);

    // True when a row is there; false when done or failed (see Ok).
    bool Step();
    // Runs a statement that returns no rows.
    bool Run();

    // Columns are numbered from 0.
    std::int64_t Int(int column) const;
    std::u16string Text(int column) const;
    std::string Blob(int column) const;

    bool Ok() const { return m_ok; }

private:
    sqlite3* m_db;
    sqlite3_stmt* m_statement = nullptr;
    bool m_ok = true;
};

} // namespace plat::host
