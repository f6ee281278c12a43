/*
 * Owns one SQLite connection to the registry database. The constructor opens the file, sets
 * locking and durability, and creates or checks the schema before any other call can run. Prepare
 * hands out statements from a cache that lives as long as the connection, while Execute runs
 * one-off SQL text. The destructor finalizes every cached statement before closing the handle.
 * Abandon empties the cache and drops the handle, so the destructor does neither.
 */
#include "RegistryConnection.h"

#include <sqlite3.h>

#include "RegistryStorageError.h"
#include "RegistryTables.h"

namespace plat::reg::detail {

namespace {

// Version of the stored layout (PRAGMA user_version). It covers the tables
// and the name folding of RegistryNameFold, whose results are stored.
constexpr int kSchemaVersion = 1;
// Other processes share the file, so a locked database makes a call wait up to ten seconds before
// it fails as busy.
constexpr int kBusyTimeoutMs = 10000;

constexpr const char* kCreateSchema = R"sql(
CREATE TABLE IF NOT EXISTS reg_keys(
    id     INTEGER PRIMARY KEY AUTOINCREMENT,
    parent INTEGER,
    name   TEXT NOT NULL,
    fold   TEXT NOT NULL,
    fixed  INTEGER NOT NULL DEFAULT 0);
CREATE UNIQUE INDEX IF NOT EXISTS reg_keys_by_name ON reg_keys(parent, fold);
CREATE TABLE IF NOT EXISTS reg_values(
    id    INTEGER PRIMARY KEY AUTOINCREMENT,
    key   INTEGER NOT NULL,
    name  TEXT NOT NULL,
    fold  TEXT NOT NULL,
    type  INTEGER NOT NULL,
    data  BLOB NOT NULL);
CREATE UNIQUE INDEX IF NOT EXISTS reg_values_by_name ON reg_values(key, fold);
)sql";

} // namespace

RegistryConnection::RegistryConnection(const std::string& path) : m_path(path) {
    int rc = sqlite3_open_v2(path.c_str(), &m_db,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    // sqlite3_open_v2 can return a handle even when it fails, so the message and extended code are
    // read from it before it is closed; a null handle means none could be allocated.
    if (rc != SQLITE_OK) {
        std::string message = m_db ? sqlite3_errmsg(m_db) : "out of memory";
        int code = m_db ? sqlite3_extended_errcode(m_db) : rc;
        sqlite3_close_v2(m_db);
        m_db = nullptr;
        throw RegistryStorageError(code, "open " + path + ": " + message);
    }
    // A throwing constructor never runs the destructor, so the handle is closed here when
    // configuration or schema setup fails.
    try {
        Configure();
        EnsureSchema();
    } catch (...) {
        sqlite3_close_v2(m_db);
        m_db = nullptr;
        throw;
    }
}

RegistryConnection::~RegistryConnection() {
    if (!m_db)
        return;
    for (auto& [sql, statement] : m_statements)
        sqlite3_finalize(statement);
    sqlite3_close_v2(m_db);
}

// Nothing is finalized or closed here; with m_db null the destructor returns at once.
void RegistryConnection::Abandon() {
    m_statements.clear();
    m_db = nullptr;
}

// The cache is keyed by the pointer, so equal texts at different addresses are prepared
// separately.
RegistryStatement RegistryConnection::Prepare(const char* sql) {
    auto it = m_statements.find(sql);
    if (it == m_statements.end()) {
        sqlite3_stmt* statement = nullptr;
        int rc = sqlite3_prepare_v3(m_db, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr);
        if (rc != SQLITE_OK)
            throw RegistryStorageError(sqlite3_extended_errcode(m_db),
                                       std::string("prepare: ") + sqlite3_errmsg(m_db));
        it = m_statements.emplace(sql, statement).first;
    }
    return RegistryStatement(m_db, it->second);
}

// sqlite3_exec runs each statement of the text in turn, which lets kCreateSchema's four statements
// go in one call.
void RegistryConnection::Execute(const char* sql) {
    char* error = nullptr;
    int rc = sqlite3_exec(m_db, sql, nullptr, nullptr, &error);
    if (rc != SQLITE_OK) {
        std::string message = error ? error : sqlite3_errstr(rc);
        sqlite3_free(error);
        throw RegistryStorageError(sqlite3_extended_errcode(m_db), message);
    }
}

void RegistryConnection::Configure() {
    sqlite3_busy_timeout(m_db, kBusyTimeoutMs);
    // Turned on so the codes put into RegistryStorageError carry the extended detail.
    sqlite3_extended_result_codes(m_db, 1);
    // Switching to write-ahead logging is stored in the file; it is a no-op once done.
    Execute("PRAGMA journal_mode=WAL");
    // FULL syncs the log at each commit, so a committed write survives a power loss.
    Execute("PRAGMA synchronous=FULL");
}

void RegistryConnection::EnsureSchema() {
    int version = 0;
    {
        // A new file reads 0 here, which is below kSchemaVersion and leads to the creation below.
        RegistryStatement query = Prepare("PRAGMA user_version");
        if (query.Step())
            version = static_cast<int>(query.Int(0));
    }
    if (version == kSchemaVersion)
        return;
    if (version > kSchemaVersion)
        throw RegistryStorageError(SQLITE_CORRUPT,
                                   m_path + " was written by a newer version of the registry");

    // IMMEDIATE takes the write lock at once, so two processes creating the schema together run
    // one after the other; IF NOT EXISTS and INSERT OR IGNORE let the second run change nothing.
    Execute("BEGIN IMMEDIATE");
    try {
        Execute(kCreateSchema);
        // The hive roots and the keys other hives are based on always exist.
        struct FixedKey {
            std::int64_t id;
            std::int64_t parent; // 0: a hive root
            const char* name;
            const char* fold;
        };
        // Each fold is the name passed through FoldRegistryChar, e.g. "Classes" becomes "CLASSES",
        // so lookups by folded name find these rows.
        static constexpr FixedKey kFixedKeys[] = {
            {kLocalMachineRootId, 0, "HKEY_LOCAL_MACHINE", "HKEY_LOCAL_MACHINE"},
            {kUsersRootId, 0, "HKEY_USERS", "HKEY_USERS"},
            {kSoftwareKeyId, kLocalMachineRootId, "SOFTWARE", "SOFTWARE"},
            {kClassesKeyId, kSoftwareKeyId, "Classes", "CLASSES"},
            {kDefaultUserKeyId, kUsersRootId, ".DEFAULT", ".DEFAULT"},
        };
        for (const FixedKey& key : kFixedKeys) {
            // NULLIF stores a hive root's parent 0 as NULL, and OR IGNORE skips a row whose fixed
            // id already exists.
            RegistryStatement insert = Prepare("INSERT OR IGNORE INTO reg_keys(id, parent, name, fold, "
                                               "fixed) VALUES(?, NULLIF(?, 0), ?, ?, 1)");
            insert.BindInt(1, key.id).BindInt(2, key.parent).BindText(3, key.name).BindText(4, key.fold);
            insert.Step();
        }
        static_assert(kSchemaVersion == 1, "the statement below writes the version");
        Execute("PRAGMA user_version=1");
        Execute("COMMIT");
    } catch (...) {
        // Rolling back drops the half-made schema and version so the next open tries again; its
        // result is ignored so the caught exception is what propagates.
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

} // namespace plat::reg::detail
