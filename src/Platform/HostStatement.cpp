/*
 * Wraps one SQLite prepared statement with a sticky m_ok flag. A failed prepare, bind or step sets
 * it false, and every later bind or step then does nothing, so a caller binds, steps and checks Ok
 * once. Rows are read with the column getters after a Step that returned true, before the next
 * Step.
 */
#include "Platform/HostStatement.h"

#include <sqlite3.h>

#include "Platform/Text.h"

namespace plat::host {

HostStatement::HostStatement(sqlite3* db, const char* sql) : m_db(db) {
    // With a null db, the statement pointer stays null and m_ok is false.
    if (!db || sqlite3_prepare_v2(db, sql, -1, &m_statement, nullptr) != SQLITE_OK)
        m_ok = false;
}

HostStatement::~HostStatement() {
    sqlite3_finalize(m_statement);
}

HostStatement& HostStatement::BindInt(int index, std::int64_t value) {
    if (m_ok && sqlite3_bind_int64(m_statement, index, value) != SQLITE_OK)
        m_ok = false;
    return *this;
}

HostStatement& HostStatement::BindText(int index, std::u16string_view text) {
    const std::string utf8 = text::ToUtf8(text);
    // SQLITE_TRANSIENT makes SQLite copy the bytes, which is needed because utf8 is destroyed when
    // this call returns.
    if (m_ok && sqlite3_bind_text(m_statement, index, utf8.data(), static_cast<int>(utf8.size()),
                                  SQLITE_TRANSIENT) != SQLITE_OK)
        m_ok = false;
    return *this;
}

HostStatement& HostStatement::BindBlob(int index, std::string_view bytes) {
    if (m_ok && sqlite3_bind_blob(m_statement, index, bytes.data(), static_cast<int>(bytes.size()),
                                  SQLITE_TRANSIENT) != SQLITE_OK)
        m_ok = false;
    return *this;
}

bool HostStatement::Step() {
    if (!m_ok)
        return false;
    const int rc = sqlite3_step(m_statement);
    if (rc == SQLITE_ROW)
        return true;
    // SQLITE_DONE leaves m_ok true; any other result, such as a busy or constraint error, clears
    // it.
    if (rc != SQLITE_DONE)
        m_ok = false;
    return false;
}

bool HostStatement::Run() {
    // The row result of Step is ignored: a statement that yields a row still counts as success,
    // and only an error makes Run fail.
    Step();
    return m_ok;
}

std::int64_t HostStatement::Int(int column) const {
    return sqlite3_column_int64(m_statement, column);
}

std::u16string HostStatement::Text(int column) const {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_statement, column));
    // A NULL column reads as an empty text.
    if (!text)
        return {};
    return text::FromUtf8(
        std::string_view(text, static_cast<std::size_t>(sqlite3_column_bytes(m_statement, column))));
}

std::string HostStatement::Blob(int column) const {
    const void* data = sqlite3_column_blob(m_statement, column);
    const int size = sqlite3_column_bytes(m_statement, column);
    // A NULL blob and an empty blob both give an empty string.
    return data && size > 0 ? std::string(static_cast<const char*>(data), static_cast<std::size_t>(size))
                            : std::string();
}

} // namespace plat::host
