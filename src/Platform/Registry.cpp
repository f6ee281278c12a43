/*
 * Implements registry keys on top of RegistryStore. Each operation runs as one read or write
 * transaction through RegistryStore::Run. A Key holds only the key's id, the id of the store it
 * was opened in, and its path text. Every use of an open key first goes through CheckKey, which
 * requires the same store and a key that still exists, so a key deleted through another handle
 * gives ERROR_KEY_DELETED. Paths are split and checked before any transaction. Writes call
 * TakeWriteFailure just before their first change, so an armed failure stops the operation before
 * anything has changed.
 */
#include "Registry.h"

#include <atomic>
#include <mutex>
#include <cstring>
#include <optional>

#include "RegistryNameFold.h"
#include "RegistryStore.h"
#include "RegistryTables.h"

namespace plat::reg {

using detail::Access;
using detail::RegistryStore;
using detail::RegistryTables;

namespace {

constexpr LONG kSuccess = static_cast<LONG>(ERROR_SUCCESS);
// Error numbers are DWORDs, but the registry calls return them as LONG.
constexpr LONG Error(DWORD code) {
    return static_cast<LONG>(code);
}

constexpr DWORD ERROR_INVALID_DATA = 13;
constexpr std::size_t kMaxKeyNameLength = 255;
constexpr std::size_t kMaxValueNameLength = 16383;

// The armed error, 0 when none. Being atomic lets TakeWriteFailure skip the mutex when nothing is
// armed.
std::atomic<LONG> g_nextWriteFailure{0};
// Writes still to let through before the armed failure, and how many writes fail.
std::mutex g_writeFailureMutex;
int g_writesToLetThrough = 0;
int g_writesToFail = 0;

// The pending injected failure, consumed; 0 when there is none. Called right
// before an operation's first change.
LONG TakeWriteFailure() {
    if (g_nextWriteFailure.load() == 0)
        return 0;
    std::lock_guard lock(g_writeFailureMutex);
    // Read again under the lock, because another thread may have consumed the failure after the
    // unlocked check.
    const LONG failure = g_nextWriteFailure.load();
    if (failure == 0)
        return 0;
    // For example, FailWrites(e, 2, 1) lets two writes through, makes the third return e, and then
    // disarms.
    if (g_writesToLetThrough > 0) {
        --g_writesToLetThrough;
        return 0;
    }
    // When the last failure is used, the error is cleared, so later writes go through.
    if (--g_writesToFail <= 0)
        g_nextWriteFailure.store(0);
    return failure;
}

bool IsValidUtf16(std::u16string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        char16_t c = text[i];
        // A high surrogate must be followed by a low one. A lone low surrogate is also refused, so
        // only well-formed UTF-16 reaches the store.
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 == text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF)
                return false;
            ++i;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return false;
        }
    }
    return true;
}

bool IsValidValueName(std::u16string_view name) {
    return name.size() <= kMaxValueNameLength && IsValidUtf16(name);
}

// The key names of a path, empty ones skipped; nothing when a name is invalid.
std::optional<std::vector<std::u16string_view>> SplitKeyPath(std::u16string_view path) {
    std::vector<std::u16string_view> names;
    // Repeated, leading or trailing backslashes give empty names, which are skipped: "\A\\B\"
    // gives A and B. An empty path gives no names, and the walk then stays on the starting key.
    while (!path.empty()) {
        std::size_t end = path.find(u'\\');
        std::u16string_view name = path.substr(0, end);
        if (!name.empty()) {
            if (name.size() > kMaxKeyNameLength || !IsValidUtf16(name))
                return std::nullopt;
            names.push_back(name);
        }
        if (end == std::u16string_view::npos)
            break;
        path.remove_prefix(end + 1);
    }
    return names;
}

// CurrentUser is the default user's key. The return of 0 after the switch is only reached for a
// value outside the enum.
std::int64_t BaseKeyId(Hive hive) {
    switch (hive) {
    case Hive::LocalMachine:
        return detail::kLocalMachineRootId;
    case Hive::Users:
        return detail::kUsersRootId;
    case Hive::ClassesRoot:
        return detail::kClassesKeyId;
    case Hive::CurrentUser:
        return detail::kDefaultUserKeyId;
    }
    return 0;
}

// The hive names are ASCII, so widening each char gives the UTF-16 text.
std::u16string AsciiToUtf16(const char* text) {
    return std::u16string(text, text + std::strlen(text));
}

// Whether an open key can be used in this transaction: it must belong to the
// database the transaction runs on and must not have been deleted.
LONG CheckKey(RegistryTables& tables, std::uint64_t storeId, std::uint64_t keyStore, std::int64_t keyId) {
    // Ids from another store would name an unrelated key, so a mismatch is ERROR_INVALID_HANDLE,
    // not a lookup.
    if (storeId != keyStore)
        return Error(ERROR_INVALID_HANDLE);
    if (!tables.KeyExists(keyId))
        return Error(ERROR_KEY_DELETED);
    return kSuccess;
}

// Follows the names down from a key; path gets the stored spelling appended.
LONG Walk(RegistryTables& tables, std::int64_t from, const std::vector<std::u16string_view>& names,
          std::int64_t& id, std::u16string& path) {
    id = from;
    for (std::u16string_view name : names) {
        std::u16string stored;
        // The path gets the spelling stored in the registry, not the caller's, so Path shows each
        // name as it was created.
        std::optional<std::int64_t> child = tables.FindChild(id, name, &stored);
        if (!child)
            return Error(ERROR_FILE_NOT_FOUND);
        id = *child;
        path += u'\\';
        path += stored;
    }
    return kSuccess;
}

// Each character is written low byte first, followed by a zero character (two zero bytes), which
// counts in the stored size.
void AppendUtf16Le(std::vector<std::uint8_t>& bytes, std::u16string_view text) {
    for (char16_t c : text) {
        bytes.push_back(static_cast<std::uint8_t>(c & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    bytes.push_back(0);
    bytes.push_back(0);
}

// UTF-16LE bytes as text; an odd last byte is ignored.
std::u16string Utf16LeToText(const std::vector<std::uint8_t>& bytes) {
    std::u16string text;
    text.reserve(bytes.size() / 2);
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
        text.push_back(static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8)));
    return text;
}

} // namespace

bool ParseHive(std::string_view name, Hive& hive) {
    static constexpr struct {
        const char* shortName;
        const char* longName;
        Hive hive;
    } kHives[] = {
        {"HKLM", "HKEY_LOCAL_MACHINE", Hive::LocalMachine},
        {"HKU", "HKEY_USERS", Hive::Users},
        {"HKCR", "HKEY_CLASSES_ROOT", Hive::ClassesRoot},
        {"HKCU", "HKEY_CURRENT_USER", Hive::CurrentUser},
    };
    auto equalsNoCase = [](std::string_view a, std::string_view b) {
        if (a.size() != b.size())
            return false;
        for (std::size_t i = 0; i < a.size(); ++i) {
            // Only the letters of name are upper-cased, because the table entries are already
            // upper case. So "hklm" and "HKey_Users" both match.
            char x = a[i] >= 'a' && a[i] <= 'z' ? static_cast<char>(a[i] - 32) : a[i];
            if (x != b[i])
                return false;
        }
        return true;
    };
    for (const auto& entry : kHives) {
        if (equalsNoCase(name, entry.shortName) || equalsNoCase(name, entry.longName)) {
            hive = entry.hive;
            return true;
        }
    }
    return false;
}

const char* HiveName(Hive hive) {
    switch (hive) {
    case Hive::LocalMachine:
        return "HKEY_LOCAL_MACHINE";
    case Hive::Users:
        return "HKEY_USERS";
    case Hive::ClassesRoot:
        return "HKEY_CLASSES_ROOT";
    case Hive::CurrentUser:
        return "HKEY_CURRENT_USER";
    }
    return "";
}

Key::~Key() = default;

// The moved-from key is left with id, store and path cleared, as Close leaves a key.
Key::Key(Key&& other) noexcept : m_id(other.m_id), m_store(other.m_store), m_path(std::move(other.m_path)) {
    other.m_id = 0;
    other.m_store = 0;
    other.m_path.clear();
}

Key& Key::operator=(Key&& other) noexcept {
    if (this != &other) {
        m_id = other.m_id;
        m_store = other.m_store;
        m_path = std::move(other.m_path);
        other.m_id = 0;
        other.m_store = 0;
        other.m_path.clear();
    }
    return *this;
}

LONG Key::Open(Hive hive, std::u16string_view subKey) {
    auto names = SplitKeyPath(subKey);
    if (!names) {
        // A failed Open closes the key even if it was open before, so a failure never leaves the
        // old key looking valid.
        Close();
        return Error(ERROR_INVALID_PARAMETER);
    }
    std::int64_t id = 0;
    std::uint64_t store = 0;
    std::u16string path;
    LONG rc = RegistryStore::Run(Access::Read, [&](RegistryTables& tables, std::uint64_t storeId) {
        // The store id comes from the transaction itself, and later calls are checked against it.
        store = storeId;
        path = AsciiToUtf16(HiveName(hive));
        // The path starts with the long hive name, as in "HKEY_LOCAL_MACHINE\SOFTWARE".
        return Walk(tables, BaseKeyId(hive), *names, id, path);
    });
    if (rc != kSuccess) {
        Close();
        return rc;
    }
    m_id = id;
    m_store = store;
    m_path = std::move(path);
    return kSuccess;
}

LONG Key::Open(const Key& parent, std::u16string_view subKey) {
    if (!parent.IsOpen()) {
        Close();
        return Error(ERROR_INVALID_HANDLE);
    }
    auto names = SplitKeyPath(subKey);
    if (!names) {
        Close();
        return Error(ERROR_INVALID_PARAMETER);
    }
    // Parent may be this very key. Its id and store are copied before any field is replaced.
    const std::int64_t parentId = parent.m_id;
    const std::uint64_t parentStore = parent.m_store;
    std::int64_t id = 0;
    std::u16string path;
    LONG rc = RegistryStore::Run(Access::Read, [&](RegistryTables& tables, std::uint64_t storeId) {
        if (LONG rc = CheckKey(tables, storeId, parentStore, parentId))
            return rc;
        path = parent.m_path;
        return Walk(tables, parentId, *names, id, path);
    });
    if (rc != kSuccess) {
        Close();
        return rc;
    }
    m_id = id;
    m_store = parentStore;
    m_path = std::move(path);
    return kSuccess;
}

LONG Key::Create(Hive hive, std::u16string_view subKey, bool* created) {
    auto names = SplitKeyPath(subKey);
    if (!names) {
        Close();
        return Error(ERROR_INVALID_PARAMETER);
    }
    std::int64_t id = 0;
    std::uint64_t store = 0;
    std::u16string path;
    bool madeNew = false;
    LONG rc = RegistryStore::Run(Access::Write, [&](RegistryTables& tables, std::uint64_t storeId) {
        store = storeId;
        // Every output is set from the start inside the body, so the body depends only on what it
        // computes itself.
        madeNew = false;
        path = AsciiToUtf16(HiveName(hive));
        id = BaseKeyId(hive);
        for (std::u16string_view name : *names) {
            std::u16string stored;
            std::optional<std::int64_t> child = tables.FindChild(id, name, &stored);
            if (child) {
                id = *child;
            } else {
                // The failure is taken once, before the first key is added. When every key on the
                // path already exists, Create changes nothing and consumes no armed failure.
                if (!madeNew) {
                    if (LONG failure = TakeWriteFailure())
                        return failure;
                    madeNew = true;
                }
                id = tables.AddChild(id, name);
                // A key made here keeps the caller's spelling.
                stored = name;
            }
            path += u'\\';
            path += stored;
        }
        return kSuccess;
    });
    if (rc != kSuccess) {
        Close();
        return rc;
    }
    m_id = id;
    m_store = store;
    m_path = std::move(path);
    // created reports whether any key on the path was new, not only the last one.
    if (created)
        *created = madeNew;
    return kSuccess;
}

LONG Key::Close() {
    if (!IsOpen())
        return Error(ERROR_INVALID_HANDLE);
    m_id = 0;
    m_store = 0;
    m_path.clear();
    return kSuccess;
}

LONG Key::QueryValue(std::u16string_view name, DWORD* type, void* data, DWORD* size) const {
    if (!IsOpen())
        return Error(ERROR_INVALID_HANDLE);
    // Data without a size could not be bounds-checked.
    if ((data && !size) || !IsValidValueName(name))
        return Error(ERROR_INVALID_PARAMETER);
    DWORD storedType = REG_NONE;
    std::uint64_t storedSize = 0;
    std::vector<std::uint8_t> bytes;
    LONG rc = RegistryStore::Run(Access::Read, [&](RegistryTables& tables, std::uint64_t storeId) {
        if (LONG rc = CheckKey(tables, storeId, m_store, m_id))
            return rc;
        // The bytes are fetched only when the caller gave a buffer. Otherwise only the type and
        // size are read.
        if (!tables.FindValue(m_id, name, storedType, storedSize, data ? &bytes : nullptr))
            return Error(ERROR_FILE_NOT_FOUND);
        return kSuccess;
    });
    if (rc != kSuccess)
        return rc;
    if (type)
        *type = storedType;
    if (!size)
        return kSuccess;
    // size is the buffer size going in and the stored size coming out. With a 4-byte buffer and a
    // 10-byte value, *size becomes 10, nothing is copied, and the call returns ERROR_MORE_DATA.
    // With data null, the call just reports the size.
    DWORD available = *size;
    *size = static_cast<DWORD>(storedSize);
    if (!data)
        return kSuccess;
    if (available < storedSize)
        return Error(ERROR_MORE_DATA);
    if (!bytes.empty())
        std::memcpy(data, bytes.data(), bytes.size());
    return kSuccess;
}

LONG Key::QueryValue(std::u16string_view name, DWORD& type, std::vector<std::uint8_t>& data) const {
    if (!IsOpen())
        return Error(ERROR_INVALID_HANDLE);
    if (!IsValidValueName(name))
        return Error(ERROR_INVALID_PARAMETER);
    DWORD storedType = REG_NONE;
    std::uint64_t storedSize = 0;
    std::vector<std::uint8_t> bytes;
    LONG rc = RegistryStore::Run(Access::Read, [&](RegistryTables& tables, std::uint64_t storeId) {
        if (LONG rc = CheckKey(tables, storeId, m_store, m_id))
            return rc;
        if (!tables.FindValue(m_id, name, storedType, storedSize, &bytes))
            return Error(ERROR_FILE_NOT_FOUND);
        return kSuccess;
    });
    if (rc != kSuccess)
        return rc;
    type = storedType;
    data = std::move(bytes);
    return kSuccess;
}

LONG Key::QueryString(std::u16string_view name, std::u16string& value) const {
    DWORD type = REG_NONE;
    std::vector<std::uint8_t> bytes;
    LONG rc = QueryValue(name, type, bytes);
    if (rc != kSuccess)
        return rc;
    if (type != REG_SZ && type != REG_EXPAND_SZ)
        return Error(ERROR_UNSUPPORTED_TYPE);
    value = Utf16LeToText(bytes);
    // A stored ending zero is dropped. A string stored without one comes back whole.
    if (!value.empty() && value.back() == u'\0')
        value.pop_back();
    return kSuccess;
}

LONG Key::QueryDword(std::u16string_view name, DWORD& value) const {
    DWORD type = REG_NONE;
    std::vector<std::uint8_t> bytes;
    LONG rc = QueryValue(name, type, bytes);
    if (rc != kSuccess)
        return rc;
    if (type != REG_DWORD)
        return Error(ERROR_UNSUPPORTED_TYPE);
    // A REG_DWORD must be exactly four bytes, read low byte first, the same order SetDword writes.
    if (bytes.size() != sizeof(DWORD))
        return Error(ERROR_INVALID_DATA);
    value = static_cast<DWORD>(bytes[0]) | (static_cast<DWORD>(bytes[1]) << 8) |
            (static_cast<DWORD>(bytes[2]) << 16) | (static_cast<DWORD>(bytes[3]) << 24);
    return kSuccess;
}

LONG Key::QueryMultiString(std::u16string_view name, std::vector<std::u16string>& values) const {
    DWORD type = REG_NONE;
    std::vector<std::uint8_t> bytes;
    LONG rc = QueryValue(name, type, bytes);
    if (rc != kSuccess)
        return rc;
    if (type != REG_MULTI_SZ)
        return Error(ERROR_UNSUPPORTED_TYPE);
    // Strings each ended by a zero; an empty string (the final zero) ends the
    // list. A last string without its zero still counts.
    std::u16string all = Utf16LeToText(bytes);
    values.clear();
    std::size_t start = 0;
    while (start < all.size()) {
        // For example, "a\0bc\0\0" gives "a" and "bc", and the second zero of the pair ends the
        // list.
        std::size_t end = all.find(u'\0', start);
        if (end == start)
            break;
        if (end == std::u16string::npos)
            end = all.size();
        values.emplace_back(all, start, end - start);
        start = end + 1;
    }
    return kSuccess;
}

LONG Key::SetValue(std::u16string_view name, DWORD type, const void* data, DWORD size) {
    if (!IsOpen())
        return Error(ERROR_INVALID_HANDLE);
    if ((!data && size != 0) || size > MAX_VALUE_SIZE || !IsValidValueName(name))
        return Error(ERROR_INVALID_PARAMETER);
    return RegistryStore::Run(Access::Write, [&](RegistryTables& tables, std::uint64_t storeId) {
        if (LONG rc = CheckKey(tables, storeId, m_store, m_id))
            return rc;
        // Called after CheckKey, so a deleted key reports itself before an armed failure is used.
        if (LONG failure = TakeWriteFailure())
            return failure;
        tables.PutValue(m_id, name, type, data, size);
        return kSuccess;
    });
}

LONG Key::SetString(std::u16string_view name, std::u16string_view value, DWORD type) {
    if (type != REG_SZ && type != REG_EXPAND_SZ)
        return Error(ERROR_INVALID_PARAMETER);
    std::vector<std::uint8_t> bytes;
    // n characters take 2n+2 bytes with the ending zero. Requiring n below half of MAX_VALUE_SIZE
    // keeps that within the limit.
    if (value.size() >= MAX_VALUE_SIZE / 2)
        return Error(ERROR_INVALID_PARAMETER);
    bytes.reserve(value.size() * 2 + 2);
    AppendUtf16Le(bytes, value);
    return SetValue(name, type, bytes.data(), static_cast<DWORD>(bytes.size()));
}

LONG Key::SetDword(std::u16string_view name, DWORD value) {
    // Little-endian byte order, matching what QueryDword reads.
    const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                                   static_cast<std::uint8_t>(value >> 16),
                                   static_cast<std::uint8_t>(value >> 24)};
    return SetValue(name, REG_DWORD, bytes, sizeof bytes);
}

LONG Key::SetBinary(std::u16string_view name, const std::vector<std::uint8_t>& data) {
    if (data.size() > MAX_VALUE_SIZE)
        return Error(ERROR_INVALID_PARAMETER);
    return SetValue(name, REG_BINARY, data.data(), static_cast<DWORD>(data.size()));
}

LONG Key::SetMultiString(std::u16string_view name, const std::vector<std::u16string>& values) {
    std::vector<std::uint8_t> bytes;
    for (const std::u16string& value : values) {
        // An empty string would read back as the end of the list, and an embedded zero would split
        // a string in two, so both are refused.
        if (value.empty() || value.find(u'\0') != std::u16string::npos)
            return Error(ERROR_INVALID_PARAMETER);
        if (bytes.size() + value.size() * 2 + 2 > MAX_VALUE_SIZE)
            return Error(ERROR_INVALID_PARAMETER);
        AppendUtf16Le(bytes, value);
    }
    // The extra zero character ends the list. An empty vector stores just these two bytes.
    bytes.push_back(0);
    bytes.push_back(0);
    if (bytes.size() > MAX_VALUE_SIZE)
        return Error(ERROR_INVALID_PARAMETER);
    return SetValue(name, REG_MULTI_SZ, bytes.data(), static_cast<DWORD>(bytes.size()));
}

LONG Key::DeleteValue(std::u16string_view name) {
    if (!IsOpen())
        return Error(ERROR_INVALID_HANDLE);
    if (!IsValidValueName(name))
        return Error(ERROR_INVALID_PARAMETER);
    return RegistryStore::Run(Access::Write, [&](RegistryTables& tables, std::uint64_t storeId) {
        if (LONG rc = CheckKey(tables, storeId, m_store, m_id))
            return rc;
        DWORD type = REG_NONE;
        std::uint64_t size = 0;
        // Deleting a missing value is ERROR_FILE_NOT_FOUND, found before any armed failure is
        // used.
        if (!tables.FindValue(m_id, name, type, size, nullptr))
            return Error(ERROR_FILE_NOT_FOUND);
        if (LONG failure = TakeWriteFailure())
            return failure;
        tables.RemoveValue(m_id, name);
        return kSuccess;
    });
}

LONG Key::EnumKey(DWORD index, std::u16string& name) const {
    if (!IsOpen())
        return Error(ERROR_INVALID_HANDLE);
    std::u16string found;
    LONG rc = RegistryStore::Run(Access::Read, [&](RegistryTables& tables, std::uint64_t storeId) {
        if (LONG rc = CheckKey(tables, storeId, m_store, m_id))
            return rc;
        // An index past the last child gives ERROR_NO_MORE_ITEMS. Callers count up from 0 until
        // they get it.
        return tables.ChildAt(m_id, index, found) ? kSuccess : Error(ERROR_NO_MORE_ITEMS);
    });
    if (rc == kSuccess)
        name = std::move(found);
    return rc;
}

LONG Key::EnumValue(DWORD index, std::u16string& name, DWORD* type, std::vector<std::uint8_t>* data) const {
    if (!IsOpen())
        return Error(ERROR_INVALID_HANDLE);
    std::u16string foundName;
    DWORD foundType = REG_NONE;
    std::vector<std::uint8_t> foundData;
    LONG rc = RegistryStore::Run(Access::Read, [&](RegistryTables& tables, std::uint64_t storeId) {
        if (LONG rc = CheckKey(tables, storeId, m_store, m_id))
            return rc;
        return tables.ValueAt(m_id, index, foundName, foundType, data ? &foundData : nullptr)
                   ? kSuccess
                   : Error(ERROR_NO_MORE_ITEMS);
    });
    if (rc != kSuccess)
        return rc;
    name = std::move(foundName);
    if (type)
        *type = foundType;
    if (data)
        *data = std::move(foundData);
    return kSuccess;
}

LONG Key::DeleteSubKey(std::u16string_view subKey) {
    if (!IsOpen())
        return Error(ERROR_INVALID_HANDLE);
    auto names = SplitKeyPath(subKey);
    if (!names)
        return Error(ERROR_INVALID_PARAMETER);
    return RegistryStore::Run(Access::Write, [&](RegistryTables& tables, std::uint64_t storeId) {
        if (LONG rc = CheckKey(tables, storeId, m_store, m_id))
            return rc;
        std::int64_t id = 0;
        std::u16string ignoredPath;
        if (LONG rc = Walk(tables, m_id, *names, id, ignoredPath))
            return rc;
        // Only a key with no subkeys can go. One that has subkeys, or that TreeHoldsFixedKey
        // reports, gives ERROR_ACCESS_DENIED.
        if (tables.HasChildren(id) || tables.TreeHoldsFixedKey(id, true))
            return Error(ERROR_ACCESS_DENIED);
        if (LONG failure = TakeWriteFailure())
            return failure;
        tables.RemoveTree(id);
        return kSuccess;
    });
}

LONG Key::DeleteTree(std::u16string_view subKey) {
    if (!IsOpen())
        return Error(ERROR_INVALID_HANDLE);
    auto names = SplitKeyPath(subKey);
    if (!names)
        return Error(ERROR_INVALID_PARAMETER);
    return RegistryStore::Run(Access::Write, [&](RegistryTables& tables, std::uint64_t storeId) {
        if (LONG rc = CheckKey(tables, storeId, m_store, m_id))
            return rc;
        std::int64_t id = 0;
        std::u16string ignoredPath;
        if (LONG rc = Walk(tables, m_id, *names, id, ignoredPath))
            return rc;
        // With an empty subKey the walk stays on this key. The key then remains and only its
        // subkeys and values are removed, so the fixed-key check leaves out the key itself.
        const bool withSelf = !names->empty();
        if (tables.TreeHoldsFixedKey(id, withSelf))
            return Error(ERROR_ACCESS_DENIED);
        if (LONG failure = TakeWriteFailure())
            return failure;
        if (withSelf)
            tables.RemoveTree(id);
        else
            tables.RemoveContents(id);
        return kSuccess;
    });
}

std::u16string Key::Path() const {
    return m_path;
}

bool NamesEqual(std::u16string_view a, std::u16string_view b) {
    // Names of different lengths never match. Names of equal length are compared after
    // FoldRegistryName.
    return a.size() == b.size() && detail::FoldRegistryName(a) == detail::FoldRegistryName(b);
}

LONG DeleteKey(Hive hive, std::u16string_view subKey) {
    Key root;
    // Opens the hive's base key with an empty path, then deletes relative to it.
    if (LONG rc = root.Open(hive, u""))
        return rc;
    return root.DeleteSubKey(subKey);
}

LONG DeleteTree(Hive hive, std::u16string_view subKey) {
    Key root;
    if (LONG rc = root.Open(hive, u""))
        return rc;
    return root.DeleteTree(subKey);
}

void FailNextWrite(LONG error) {
    // One failure, with no writes let through first.
    FailWrites(error, 0, 1);
}

void FailWrites(LONG error, int letThrough, int count) {
    std::lock_guard lock(g_writeFailureMutex);
    g_writesToLetThrough = letThrough;
    g_writesToFail = count;
    // A count of 0 or less disarms any failure that was pending.
    g_nextWriteFailure.store(count > 0 ? error : 0);
}

} // namespace plat::reg
