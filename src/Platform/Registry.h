// The registry: hierarchical keys with typed values, persistent in the
// machine root's registry.db and shared by every process of the machine.
// Key and value names compare without regard to letter case.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Types.h"

namespace plat::reg {

enum class Hive { LocalMachine, Users, ClassesRoot, CurrentUser };
// HKEY_CLASSES_ROOT is HKLM\SOFTWARE\Classes; HKEY_CURRENT_USER is HKU\.DEFAULT.

constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_EXPAND_SZ = 2;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;
constexpr DWORD REG_MULTI_SZ = 7;
constexpr DWORD REG_QWORD = 11;

// Parses "HKLM", "HKEY_LOCAL_MACHINE", "HKU", "HKCR", "HKCU" (any case).
bool ParseHive(std::string_view name, Hive& hive);
const char* HiveName(Hive hive); // long form, "HKEY_LOCAL_MACHINE"

// An open key. Results are platform error numbers: ERROR_SUCCESS, ERROR_FILE_NOT_FOUND (2),
// ERROR_MORE_DATA (234), ERROR_NO_MORE_ITEMS (259), ERROR_KEY_DELETED (1018),
// ERROR_INVALID_HANDLE (6), ERROR_CANTWRITE (1013) for a storage failure.
class Key {
public:
    Key() = default;
    ~Key();
    Key(Key&& other) noexcept;
    Key& operator=(Key&& other) noexcept;
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;

    // Opens an existing key (an empty sub key opens the hive's root).
    LONG Open(Hive hive, std::u16string_view subKey);
    // Opens a sub key of this key.
    LONG Open(const Key& parent, std::u16string_view subKey);
    // Opens or creates a key with every missing parent; created tells which.
    LONG Create(Hive hive, std::u16string_view subKey, bool* created = nullptr);
    LONG Close();
    bool IsOpen() const { return m_id != 0; }

    // Raw query with the platform's buffer rules: with data null only the size is
    // returned; a too small buffer gives ERROR_MORE_DATA with the needed size.
    LONG QueryValue(std::u16string_view name, DWORD* type, void* data, DWORD* size) const;
    // Whole value.
    LONG QueryValue(std::u16string_view name, DWORD& type, std::vector<std::uint8_t>& data) const;
    // Typed helpers. A string's terminating zero is not part of the result; a missing
    // value gives ERROR_FILE_NOT_FOUND, a value of another type ERROR_UNSUPPORTED_TYPE.
    LONG QueryString(std::u16string_view name, std::u16string& value) const;
    LONG QueryDword(std::u16string_view name, DWORD& value) const;
    LONG QueryMultiString(std::u16string_view name, std::vector<std::u16string>& values) const;

    LONG SetValue(std::u16string_view name, DWORD type, const void* data, DWORD size);
    // REG_SZ, written with its terminating zero as the platform does.
    LONG SetString(std::u16string_view name, std::u16string_view value, DWORD type = REG_SZ);
    LONG SetDword(std::u16string_view name, DWORD value);
    LONG SetBinary(std::u16string_view name, const std::vector<std::uint8_t>& data);
    LONG SetMultiString(std::u16string_view name, const std::vector<std::u16string>& values);
    LONG DeleteValue(std::u16string_view name);

    // Enumeration by index: sub keys in name order, values in the order they were created.
    LONG EnumKey(DWORD index, std::u16string& name) const;
    LONG EnumValue(DWORD index, std::u16string& name, DWORD* type = nullptr,
                   std::vector<std::uint8_t>* data = nullptr) const;

    // Deletes a sub key that has no sub keys of its own (ERROR_ACCESS_DENIED otherwise).
    LONG DeleteSubKey(std::u16string_view subKey);
    // Deletes a sub key with everything below it.
    LONG DeleteTree(std::u16string_view subKey);

    // Full path for messages: "HKEY_LOCAL_MACHINE\SOFTWARE\...".
    std::u16string Path() const;

private:
    std::int64_t m_id = 0;
    std::u16string m_path;
};

// Convenience for one-shot operations on a path.
LONG DeleteKey(Hive hive, std::u16string_view subKey);
LONG DeleteTree(Hive hive, std::u16string_view subKey);

// Makes the next registry write (SetValue, DeleteValue, Create of a new key, delete)
// of this process fail with the given error. For tests of failure paths.
void FailNextWrite(LONG error);

} // namespace plat::reg
