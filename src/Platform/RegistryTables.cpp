/*
 * Runs the registry's SQL on the connection inside the transactions that RegistryStore opens. Each
 * method prepares a statement, binds it and steps it, and the statement resets when it leaves
 * scope. Lookups match the fold column with the folded UTF-8 name, while the name column keeps the
 * spelling as written. The recursive REG_KEYS_BELOW prefix gives the tree operations every
 * descendant of a key.
 */
#include "RegistryTables.h"

#include "RegistryConnection.h"
#include "RegistryNameFold.h"
#include "Text.h"

namespace plat::reg::detail {

namespace {

// Folding comes before encoding, so spellings that fold alike give identical bytes: "Run" and
// "RUN" both become "RUN".
std::string Folded(std::u16string_view name) {
    return text::ToUtf8(FoldRegistryName(name));
}

// The sub keys below ?1 (not ?1 itself), as a table "below".
#define REG_KEYS_BELOW                                                                                       \
    "WITH RECURSIVE below(id) AS (SELECT id FROM reg_keys WHERE parent = ?1 "                                \
    "UNION ALL SELECT k.id FROM reg_keys k JOIN below b ON k.parent = b.id) "

} // namespace

bool RegistryTables::KeyExists(std::int64_t id) {
    RegistryStatement query = m_connection.Prepare("SELECT 1 FROM reg_keys WHERE id = ?");
    query.BindInt(1, id);
    return query.Step();
}

std::optional<std::int64_t> RegistryTables::FindChild(std::int64_t parent, std::u16string_view name,
                                                      std::u16string* storedName) {
    RegistryStatement query =
        m_connection.Prepare("SELECT id, name FROM reg_keys WHERE parent = ? AND fold = ?");
    // Only the fold column is matched, so case differences as RegistryNameFold defines them do not
    // matter; storedName receives the spelling saved when the key was created.
    query.BindInt(1, parent).BindText(2, Folded(name));
    if (!query.Step())
        return std::nullopt;
    if (storedName)
        *storedName = text::FromUtf8(query.Text(1));
    return query.Int(0);
}

std::int64_t RegistryTables::AddChild(std::int64_t parent, std::u16string_view name) {
    RegistryStatement insert =
        m_connection.Prepare("INSERT INTO reg_keys(parent, name, fold) VALUES(?, ?, ?) RETURNING id");
    insert.BindInt(1, parent).BindText(2, text::ToUtf8(name)).BindText(3, Folded(name));
    // The first step yields the RETURNING row with the new id. The second step runs the insert to
    // completion before the statement is reset.
    insert.Step();
    std::int64_t id = insert.Int(0);
    insert.Step();
    return id;
}

bool RegistryTables::HasChildren(std::int64_t id) {
    RegistryStatement query = m_connection.Prepare("SELECT 1 FROM reg_keys WHERE parent = ? LIMIT 1");
    query.BindInt(1, id);
    return query.Step();
}

bool RegistryTables::ChildAt(std::int64_t parent, DWORD index, std::u16string& name) {
    // Ordering by fold gives an order that does not depend on spelling. Each call reruns the query
    // and skips index rows, so index 2 returns the third child.
    RegistryStatement query =
        m_connection.Prepare("SELECT name FROM reg_keys WHERE parent = ? ORDER BY fold LIMIT 1 OFFSET ?");
    query.BindInt(1, parent).BindInt(2, index);
    if (!query.Step())
        return false;
    name = text::FromUtf8(query.Text(0));
    return true;
}

bool RegistryTables::FindValue(std::int64_t key, std::u16string_view name, DWORD& type, std::uint64_t& size,
                               std::vector<std::uint8_t>* data) {
    if (data) {
        RegistryStatement query =
            m_connection.Prepare("SELECT type, data FROM reg_values WHERE key = ? AND fold = ?");
        query.BindInt(1, key).BindText(2, Folded(name));
        if (!query.Step())
            return false;
        type = static_cast<DWORD>(query.Int(0));
        *data = query.Blob(1);
        size = data->size();
        return true;
    }
    // Without a data buffer, length(data) gives the byte size of the blob without copying it out.
    RegistryStatement query =
        m_connection.Prepare("SELECT type, length(data) FROM reg_values WHERE key = ? AND fold = ?");
    query.BindInt(1, key).BindText(2, Folded(name));
    if (!query.Step())
        return false;
    type = static_cast<DWORD>(query.Int(0));
    size = static_cast<std::uint64_t>(query.Int(1));
    return true;
}

bool RegistryTables::ValueAt(std::int64_t key, DWORD index, std::u16string& name, DWORD& type,
                             std::vector<std::uint8_t>* data) {
    // Ordering by id gives creation order. PutValue's update keeps a row's id, so replacing a
    // value does not move it in the enumeration.
    RegistryStatement query = m_connection.Prepare(
        "SELECT name, type, data FROM reg_values WHERE key = ? ORDER BY id LIMIT 1 OFFSET ?");
    query.BindInt(1, key).BindInt(2, index);
    if (!query.Step())
        return false;
    name = text::FromUtf8(query.Text(0));
    type = static_cast<DWORD>(query.Int(1));
    if (data)
        *data = query.Blob(2);
    return true;
}

void RegistryTables::PutValue(std::int64_t key, std::u16string_view name, DWORD type, const void* data,
                              std::size_t size) {
    // When a name folds like an existing value's name, that row is updated in place: its id and
    // stored name stay, and only type and data change.
    RegistryStatement upsert = m_connection.Prepare(
        "INSERT INTO reg_values(key, name, fold, type, data) VALUES(?, ?, ?, ?, ?) "
        "ON CONFLICT(key, fold) DO UPDATE SET type = excluded.type, data = excluded.data");
    upsert.BindInt(1, key).BindText(2, text::ToUtf8(name)).BindText(3, Folded(name)).BindInt(4, type);
    upsert.BindBlob(5, data, size);
    upsert.Step();
}

bool RegistryTables::RemoveValue(std::int64_t key, std::u16string_view name) {
    RegistryStatement remove =
        m_connection.Prepare("DELETE FROM reg_values WHERE key = ? AND fold = ? RETURNING id");
    remove.BindInt(1, key).BindText(2, Folded(name));
    // The first step tells whether a row matched. The loop then steps until done, so the delete
    // finishes before the statement is reset.
    bool removed = remove.Step();
    while (remove.Step()) {
    }
    return removed;
}

bool RegistryTables::TreeHoldsFixedKey(std::int64_t id, bool withSelf) {
    // The CTE and the outer query both use ?1, so one binding serves both. Setting ?2 to 1 adds
    // the key itself to the keys searched.
    RegistryStatement query = m_connection.Prepare(
        REG_KEYS_BELOW
        "SELECT 1 FROM reg_keys WHERE fixed = 1 AND (id IN below OR (?2 AND id = ?1)) LIMIT 1");
    query.BindInt(1, id).BindInt(2, withSelf ? 1 : 0);
    return query.Step();
}

void RegistryTables::RemoveContents(std::int64_t id) {
    {
        // Values are deleted first, while the key rows still exist for the recursive query to find
        // every descendant. If the keys went first, their values would be left behind.
        RegistryStatement remove =
            m_connection.Prepare(REG_KEYS_BELOW "DELETE FROM reg_values WHERE key = ?1 OR key IN below");
        remove.BindInt(1, id);
        remove.Step();
    }
    // The first statement was reset at the end of its block. This one removes every key below id
    // and keeps id itself.
    RegistryStatement remove = m_connection.Prepare(REG_KEYS_BELOW "DELETE FROM reg_keys WHERE id IN below");
    remove.BindInt(1, id);
    remove.Step();
}

void RegistryTables::RemoveTree(std::int64_t id) {
    // The contents go first, and the key's own row is deleted last, once no row names it as
    // parent.
    RemoveContents(id);
    RegistryStatement remove = m_connection.Prepare("DELETE FROM reg_keys WHERE id = ?");
    remove.BindInt(1, id);
    remove.Step();
}

#undef REG_KEYS_BELOW

} // namespace plat::reg::detail
