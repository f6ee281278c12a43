/*
 * Records the media currently in the readers as rows of a `media` table, one per (reader, slot)
 * pair, so a medium stays inserted across restarts. Each method takes m_mutex, so checking a slot
 * and the insert or delete that follows cannot interleave with another call. Open must succeed
 * before the other calls are made. A medium's age is its stored insertion time measured against
 * the real clock.
 */
#include "MediaReaders.h"

#include <chrono>
#include <cstring>

#include "Platform/LastError.h"

namespace zevahost {

using plat::media::MediumId;
using plat::media::MediumInfo;
using plat::media::Reader;

namespace {

// The primary key on (reader, slot) allows at most one row per slot, even apart from Insert's own
// check.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS media (
    reader INTEGER NOT NULL,
    slot INTEGER NOT NULL,
    id BLOB NOT NULL,
    type INTEGER NOT NULL,
    inserted_ms INTEGER NOT NULL,
    PRIMARY KEY (reader, slot));
)sql";

// Real time, so that the age of a medium stays right across a restart of the daemon.
std::int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Exposes the id's bytes for binding as a blob; the view is valid only as long as id is.
std::string_view Bytes(const MediumId& id) {
    return {reinterpret_cast<const char*>(id.data()), id.size()};
}

} // namespace

bool MediaReaders::Open() {
    std::lock_guard lock(m_mutex);
    return m_db.Open() && m_db.Execute(kSchema);
}

DWORD MediaReaders::Insert(Reader reader, DWORD slot, const MediumId& id, DWORD type) {
    // The slot is validated before the lock, so an out-of-range slot never reaches the database.
    if (!plat::media::IsValidSlot(reader, slot))
        return ERROR_INVALID_PARAMETER;
    // Whatever type the caller passed, a USB medium is stored with the fixed USB type; only IC
    // types are range-checked.
    if (reader == Reader::Usb)
        type = plat::media::kUsbMediumType;
    else if (type > plat::media::kMaxIcCardType)
        return ERROR_INVALID_PARAMETER;
    std::lock_guard lock(m_mutex);
    {
        auto query = m_db.Prepare("SELECT 1 FROM media WHERE reader = ? AND slot = ?");
        query.BindInt(1, static_cast<std::int64_t>(reader)).BindInt(2, slot);
        // Any row for this reader and slot means the slot is occupied.
        if (query.Step())
            return plat::media::ERROR_MEDIUM_PRESENT;
    }
    auto insert =
        m_db.Prepare("INSERT INTO media (reader, slot, id, type, inserted_ms) VALUES (?, ?, ?, ?, ?)");
    insert.BindInt(1, static_cast<std::int64_t>(reader))
        .BindInt(2, slot)
        .BindBlob(3, Bytes(id))
        .BindInt(4, type)
        .BindInt(5, NowMs());
    // A failed write is reported as ERROR_WRITE_FAULT.
    return insert.Run() ? ERROR_SUCCESS : ERROR_WRITE_FAULT;
}

DWORD MediaReaders::Remove(Reader reader, DWORD slot, MediumInfo& removed) {
    if (!plat::media::IsValidSlot(reader, slot))
        return ERROR_INVALID_PARAMETER;
    std::lock_guard lock(m_mutex);
    // Reset first, so an early return leaves no data from an earlier call in removed.
    removed = MediumInfo{};
    {
        auto query = m_db.Prepare("SELECT id, type, inserted_ms FROM media WHERE reader = ? AND slot = ?");
        query.BindInt(1, static_cast<std::int64_t>(reader)).BindInt(2, slot);
        if (!query.Step())
            return plat::media::ERROR_NO_MEDIA_IN_DRIVE;
        const std::string id = query.Blob(0);
        // A stored id of the wrong length is not copied, and removed.id stays as it was reset
        // above.
        if (id.size() == removed.id.size())
            std::memcpy(removed.id.data(), id.data(), id.size());
        removed.reader = reader;
        removed.slot = slot;
        removed.type = static_cast<DWORD>(query.Int(1));
        // A clock set back can make the age negative, so it is clamped to 0: inserted at 5000 ms
        // with now at 4000 ms gives 0.
        const std::int64_t age = NowMs() - query.Int(2);
        removed.presentMs = age > 0 ? static_cast<ULONGLONG>(age) : 0;
    }
    auto remove = m_db.Prepare("DELETE FROM media WHERE reader = ? AND slot = ?");
    remove.BindInt(1, static_cast<std::int64_t>(reader)).BindInt(2, slot);
    return remove.Run() ? ERROR_SUCCESS : ERROR_WRITE_FAULT;
}

std::vector<MediumInfo> MediaReaders::List() {
    std::lock_guard lock(m_mutex);
    std::vector<MediumInfo> media;
    // One reading of the clock serves every row, so all ages in one list are measured from the
    // same moment.
    const std::int64_t now = NowMs();
    auto query = m_db.Prepare("SELECT reader, slot, id, type, inserted_ms FROM media ORDER BY reader, slot");
    while (query.Step()) {
        MediumInfo medium;
        const std::int64_t reader = query.Int(0);
        const std::int64_t slot = query.Int(1);
        const std::string id = query.Blob(2);
        // A row the readers cannot hold (an edited database) is not a medium.
        if (reader < 0 || reader > static_cast<std::int64_t>(Reader::IcCard) || slot < 0 ||
            slot >= plat::media::kUsbSlotCount || id.size() != medium.id.size())
            continue;
        medium.reader = static_cast<Reader>(reader);
        medium.slot = static_cast<DWORD>(slot);
        // The range check above allows any USB-sized slot for either reader; IsValidSlot narrows
        // it to the slots that reader actually has.
        if (!plat::media::IsValidSlot(medium.reader, medium.slot))
            continue;
        std::memcpy(medium.id.data(), id.data(), id.size());
        medium.type = static_cast<DWORD>(query.Int(3));
        const std::int64_t age = now - query.Int(4);
        medium.presentMs = age > 0 ? static_cast<ULONGLONG>(age) : 0;
        media.push_back(medium);
    }
    return media;
}

} // namespace zevahost
