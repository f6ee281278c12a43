// The registry's rows, read and written inside a transaction that
// RegistryStore runs. Keys form a tree (reg_keys, a hive root has no parent);
// values belong to a key (reg_values) and keep their creation order. Names are
// stored as written and, for lookups, folded (RegistryNameFold), both UTF-8.
// Errors throw RegistryStorageError.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Types.h"

namespace plat::reg::detail {

class RegistryConnection;

// Keys present from the creation of the database; they cannot be deleted.
constexpr std::int64_t kLocalMachineRootId = 1;
constexpr std::int64_t kUsersRootId = 2;
constexpr std::int64_t kSoftwareKeyId = 3;    // HKLM\SOFTWARE
constexpr std::int64_t kClassesKeyId = 4;     // HKLM\SOFTWARE\Classes
constexpr std::int64_t kDefaultUserKeyId = 5; // HKU\.DEFAULT

class RegistryTables {
public:
    explicit RegistryTables(RegistryConnection& connection) : m_connection(connection) {}

    bool KeyExists(std::int64_t id);
    // The sub key of that name, with its stored spelling.
    std::optional<std::int64_t> FindChild(std::int64_t parent, std::u16string_view name,
                                          std::u16string* storedName = nullptr);
    std::int64_t AddChild(std::int64_t parent, std::u16string_view name);
    bool HasChildren(std::int64_t id);
    // Sub keys in the order of their folded names.
    bool ChildAt(std::int64_t parent, DWORD index, std::u16string& name);

    // Type and size of a value, and its data when asked for.
    bool FindValue(std::int64_t key, std::u16string_view name, DWORD& type, std::uint64_t& size,
                   std::vector<std::uint8_t>* data);
    // Values in creation order.
    bool ValueAt(std::int64_t key, DWORD index, std::u16string& name, DWORD& type,
                 std::vector<std::uint8_t>* data);
    // Replacing a value keeps its place in the order and its stored spelling.
    void PutValue(std::int64_t key, std::u16string_view name, DWORD type, const void* data, std::size_t size);
    bool RemoveValue(std::int64_t key, std::u16string_view name);

    // Whether deleting the key (withSelf) or only what is below it would
    // touch one of the fixed keys.
    bool TreeHoldsFixedKey(std::int64_t id, bool withSelf);
    // Deletes the key, its values and everything below it.
    void RemoveTree(std::int64_t id);
    // Deletes the values and sub keys of the key, keeping the key.
    void RemoveContents(std::int64_t id);

private:
    RegistryConnection& m_connection;
};

} // namespace plat::reg::detail
