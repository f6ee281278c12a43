#include "RegistryStore.h"

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>

#include "Fs.h"
#include "RegistryConnection.h"
#include "RegistryStorageError.h"
#include "RegistryTables.h"

namespace plat::reg::detail {

namespace {

// Beyond the connection's busy timeout, a transaction that still finds the
// database locked is tried again this many times.
constexpr int kBusyAttempts = 8;

struct StoreState {
    std::mutex mutex;
    std::unique_ptr<RegistryConnection> connection;
    pid_t connectionPid = 0;
    std::string storePath;
    std::uint64_t storeId = 0;
    // Every database path the process has used keeps its id, so keys opened
    // under a machine root work again when the process returns to that root.
    std::map<std::string, std::uint64_t> storeIds;
};

// Never destroyed: registry calls made while the process exits still work.
StoreState& State() {
    static StoreState* state = new StoreState;
    return *state;
}

bool IsBusy(int code) {
    int primary = code & 0xFF;
    return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

LONG ErrorFor(int code, Access access) {
    switch (code & 0xFF) {
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
        return static_cast<LONG>(ERROR_REGISTRY_CORRUPT);
    case SQLITE_NOMEM:
        return static_cast<LONG>(ERROR_NOT_ENOUGH_MEMORY);
    case SQLITE_CANTOPEN:
        return static_cast<LONG>(ERROR_CANTOPEN);
    default:
        return static_cast<LONG>(access == Access::Write ? ERROR_CANTWRITE : ERROR_CANTREAD);
    }
}

// The connection for the current machine root, opened when needed.
RegistryConnection& CurrentConnection(StoreState& state) {
    std::string path = fs::MachineRoot() + "/registry.db";
    if (path != state.storePath) {
        state.storePath = path;
        state.storeId = state.storeIds.emplace(path, state.storeIds.size() + 1).first->second;
    }
    pid_t pid = getpid();
    if (state.connection && state.connectionPid != pid) {
        state.connection->Abandon();
        state.connection.reset();
    }
    if (state.connection && state.connection->Path() != path)
        state.connection.reset();
    if (!state.connection) {
        state.connection = std::make_unique<RegistryConnection>(path);
        state.connectionPid = pid;
    }
    return *state.connection;
}

void RollBack(StoreState& state) {
    if (!state.connection)
        return;
    try {
        state.connection->Execute("ROLLBACK");
    } catch (const RegistryStorageError&) {
        // A connection that cannot end its transaction is not used again.
        state.connection.reset();
    }
}

} // namespace

LONG RegistryStore::Run(Access access, const Operation& operation) {
    StoreState& state = State();
    for (int attempt = 0;; ++attempt) {
        {
            std::lock_guard lock(state.mutex);
            bool inTransaction = false;
            try {
                RegistryConnection& connection = CurrentConnection(state);
                connection.Execute(access == Access::Write ? "BEGIN IMMEDIATE" : "BEGIN");
                inTransaction = true;
                RegistryTables tables(connection);
                LONG result = operation(tables, state.storeId);
                if (result == static_cast<LONG>(ERROR_SUCCESS))
                    connection.Execute("COMMIT");
                else
                    RollBack(state);
                return result;
            } catch (const RegistryStorageError& error) {
                if (inTransaction)
                    RollBack(state);
                if (!IsBusy(error.Code()) || attempt + 1 >= kBusyAttempts)
                    return ErrorFor(error.Code(), access);
            } catch (const std::bad_alloc&) {
                if (inTransaction)
                    RollBack(state);
                return static_cast<LONG>(ERROR_NOT_ENOUGH_MEMORY);
            } catch (const std::exception&) {
                if (inTransaction)
                    RollBack(state);
                return static_cast<LONG>(access == Access::Write ? ERROR_CANTWRITE : ERROR_CANTREAD);
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(1000, 10 << attempt)));
    }
}

} // namespace plat::reg::detail
