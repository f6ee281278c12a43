// The process's one connection to the registry of the current machine
// ($ZEVA_ROOT/registry.db), shared by every thread under a mutex. Each
// registry operation runs as one transaction through Run: it is retried when
// another process holds the database, committed when the operation succeeds
// and rolled back otherwise. A storage failure becomes an error number and
// never escapes as an exception.
#pragma once

#include <cstdint>
#include <functional>

#include "Types.h"

namespace plat::reg::detail {

class RegistryTables;

enum class Access { Read, Write };

class RegistryStore {
public:
    // The operation returns a platform error number; ERROR_SUCCESS commits.
    // storeId identifies the database the operation ran on: keys opened under
    // one machine root are not used under another.
    using Operation = std::function<LONG(RegistryTables& tables, std::uint64_t storeId)>;
    static LONG Run(Access access, const Operation& operation);
};

} // namespace plat::reg::detail
