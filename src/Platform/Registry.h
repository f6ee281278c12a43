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

// A value holds at most this many bytes.
constexpr DWORD MAX_VALUE_SIZE = 1024 * 1024;

// An open key. Results are platform error numbers: ERROR_SUCCESS, ERROR_FILE_NOT_FOUND (2),
// ERROR_MORE_DATA (234), ERROR_NO_MORE_ITEMS (259), ERROR_KEY_DELETED (1018) for a key
// deleted since it was opened, ERROR_INVALID_HANDLE (6) for a key that is not open (or was
// opened under another machine root), ERROR_INVALID_PARAMETER (87) for a bad name, size or
// type, ERROR_CANTREAD (1012) / ERROR_CANTWRITE (1013) / ERROR_CANTOPEN (1011) /
// ERROR_REGISTRY_CORRUPT (1015) for a storage failure.
// A key name is at most 255 characters, a value name at most 16383; both must be valid
// UTF-16. Empty names in a path ("A\\B", a trailing '\') are skipped.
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
    // QueryString reads REG_SZ and REG_EXPAND_SZ (not expanded); QueryDword gives
    // ERROR_INVALID_DATA (13) for a REG_DWORD that is not 4 bytes long.
    LONG QueryString(std::u16string_view name, std::u16string& value) const;
    LONG QueryDword(std::u16string_view name, DWORD& value) const;
    LONG QueryMultiString(std::u16string_view name, std::vector<std::u16string>& values) const;

    LONG SetValue(std::u16string_view name, DWORD type, const void* data, DWORD size);
    // REG_SZ, written with its terminating zero as the platform does.
    LONG SetString(std::u16string_view name, std::u16string_view value, DWORD type = REG_SZ);
    LONG SetDword(std::u16string_view name, DWORD value);
    LONG SetBinary(std::u16string_view name, const std::vector<std::uint8_t>& data);
    // Each string with its zero, then a final zero. An empty string cannot be part of the
    // list (it would end it): ERROR_INVALID_PARAMETER.
    LONG SetMultiString(std::u16string_view name, const std::vector<std::u16string>& values);
    LONG DeleteValue(std::u16string_view name);

    // Enumeration by index: sub keys in name order, values in the order they were created.
    LONG EnumKey(DWORD index, std::u16string& name) const;
    LONG EnumValue(DWORD index, std::u16string& name, DWORD* type = nullptr,
                   std::vector<std::uint8_t>* data = nullptr) const;

    // Deletes a sub key that has no sub keys of its own (ERROR_ACCESS_DENIED otherwise);
    // an empty sub key deletes this key. The hive roots, HKLM\SOFTWARE, HKLM\SOFTWARE\Classes
    // and HKU\.DEFAULT cannot be deleted (ERROR_ACCESS_DENIED).
    LONG DeleteSubKey(std::u16string_view subKey);
    // Deletes a sub key with everything below it; an empty sub key deletes the values and
    // sub keys of this key but keeps the key.
    LONG DeleteTree(std::u16string_view subKey);

    // Full path for messages: "HKEY_LOCAL_MACHINE\SOFTWARE\...".
    std::u16string Path() const;

private:
    std::int64_t m_id = 0;
    std::uint64_t m_store = 0; // the database the key was opened in
    std::u16string m_path;
};

// Whether two key or value names name the same key or value (the registry's own
// letter-case folding, the same in every process and locale).
bool NamesEqual(std::u16string_view a, std::u16string_view b);

// Convenience for one-shot operations on a path.
LONG DeleteKey(Hive hive, std::u16string_view subKey);
LONG DeleteTree(Hive hive, std::u16string_view subKey);

// Makes the next registry write (SetValue, DeleteValue, Create of a new key, delete)
// of this process fail with the given error, writing nothing. For tests of failure
// paths; 0 clears a pending failure.
void FailNextWrite(LONG error);
// Lets the given number of writes through, then makes the next count writes fail.
void FailWrites(LONG error, int letThrough, int count);

} // namespace plat::reg
