/*
 * Wraps one prepared statement borrowed from the connection. It binds parameters, steps through
 * rows and reads columns, and turns every SQLite failure into a RegistryStorageError that carries
 * the extended result code and the connection's message. The destructor returns the statement to a
 * clean state for whoever borrows it next.
 */
#include "RegistryStatement.h"

#include <sqlite3.h>

#include "RegistryStorageError.h"

namespace plat::reg::detail {

RegistryStatement::~RegistryStatement() {
    // Reset and clear run whatever happened before, so an aborted step or a throw in the middle of
    // binding leaves no pending row and no stale parameter for the next borrower.
    sqlite3_reset(m_statement);
    sqlite3_clear_bindings(m_statement);
}

void RegistryStatement::Check(int rc, const char* what) const {
    if (rc != SQLITE_OK)
        throw RegistryStorageError(sqlite3_extended_errcode(m_db),
                                   std::string(what) + ": " + sqlite3_errmsg(m_db));
}

RegistryStatement& RegistryStatement::BindInt(int index, std::int64_t value) {
    Check(sqlite3_bind_int64(m_statement, index, value), "bind");
    return *this;
}

RegistryStatement& RegistryStatement::BindText(int index, std::string_view text) {
    // SQLITE_TRANSIENT makes SQLite copy the text, so the view need not outlive the call.
    Check(sqlite3_bind_text64(m_statement, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8),
          "bind");
    return *this;
}

RegistryStatement& RegistryStatement::BindBlob(int index, const void* data, std::size_t size) {
    // A zero-length blob still binds as a blob, never as NULL.
    static const std::uint8_t empty = 0;
    Check(sqlite3_bind_blob64(m_statement, index, size ? data : &empty, size, SQLITE_TRANSIENT), "bind");
    return *this;
}

bool RegistryStatement::Step() {
    int rc = sqlite3_step(m_statement);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    throw RegistryStorageError(sqlite3_extended_errcode(m_db), std::string("step: ") + sqlite3_errmsg(m_db));
}

std::int64_t RegistryStatement::Int(int column) const {
    return sqlite3_column_int64(m_statement, column);
}

std::string RegistryStatement::Text(int column) const {
    const auto* text = sqlite3_column_text(m_statement, column);
    // The size is read after the text, so it counts the bytes of the UTF-8 form just returned.
    int size = sqlite3_column_bytes(m_statement, column);
    return text ? std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(size))
                : std::string();
}

std::vector<std::uint8_t> RegistryStatement::Blob(int column) const {
    const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(m_statement, column));
    int size = sqlite3_column_bytes(m_statement, column);
    return data ? std::vector<std::uint8_t>(data, data + size) : std::vector<std::uint8_t>();
}

} // namespace plat::reg::detail
