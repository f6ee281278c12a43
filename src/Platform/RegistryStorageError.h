// A failure of the registry's database, carried inside the registry code only:
// the transaction runner turns it into a platform error number.
#pragma once

#include <stdexcept>
#include <string>

namespace plat::reg::detail {

class RegistryStorageError : public std::runtime_error {
public:
    RegistryStorageError(int sqliteCode, const std::string& what)
        : std::runtime_error(what), m_code(sqliteCode) {}
    // The extended SQLite result code.
    int Code() const { return m_code; }

private:
    int m_code;
};

} // namespace plat::reg::detail
