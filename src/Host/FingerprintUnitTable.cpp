/*
 * Persists the attached fingerprint units and the capture answer each one gives, in one table that
 * Open creates only when it is absent, so rows outlive a restart. Lookups and the unique column
 * use Key, so names that differ only in ASCII letter case find the same row, while the name column
 * keeps the spelling given at attach. Each public method first checks the name with
 * IsValidUnitName, then holds the mutex across its check and its write. This means two Attach
 * calls cannot both pass the duplicate and count checks. SetCaptureAnswer stores four numbers that
 * Capture and List later read back, narrowed to 32 bits.
 */
#include "FingerprintUnitTable.h"

#include "Platform/LastError.h"
#include "Platform/Text.h"

namespace zevahost {

using plat::fpu::CaptureAnswer;
using plat::fpu::UnitInfo;

namespace {

// `name_key` is the name folded to lower case: names are unique without
// regard to letter case, as the runtime compares them.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS fpu_units (
    seq INTEGER PRIMARY KEY AUTOINCREMENT,
    name_key TEXT NOT NULL UNIQUE,
    name TEXT NOT NULL,
    result INTEGER NOT NULL DEFAULT 0,
    core INTEGER NOT NULL DEFAULT 0,
    detail1 INTEGER NOT NULL DEFAULT 0,
    detail2 INTEGER NOT NULL DEFAULT 0);
)sql";

// Only ASCII 'A' to 'Z' are folded; every other byte passes unchanged. For example, "Unit-A"
// becomes "unit-a". Callers pass names already accepted by IsValidUnitName.
std::u16string Key(const std::string& name) {
    std::string folded = name;
    for (char& c : folded)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return plat::text::FromUtf8(folded);
}

// A stored number that does not fit 32 bits (an edited database) reads as 0.
std::int32_t Int32(std::int64_t value) {
    // Examples: 4294967296 reads as 0, and -5 reads as -5.
    return value >= INT32_MIN && value <= INT32_MAX ? static_cast<std::int32_t>(value) : 0;
}

} // namespace

// Unlike the device table, nothing is deleted here. CREATE TABLE IF NOT EXISTS leaves existing
// rows in place.
bool FingerprintUnitTable::Open() {
    std::lock_guard lock(m_mutex);
    return m_db.Open() && m_db.Execute(kSchema);
}

DWORD FingerprintUnitTable::Attach(const std::string& name) {
    if (!plat::fpu::IsValidUnitName(name))
        return ERROR_INVALID_PARAMETER;
    std::lock_guard lock(m_mutex);
    {
        // One query yields both the total row count and the number of rows whose key equals this
        // name, because a true comparison sums as 1.
        auto query = m_db.Prepare("SELECT COUNT(*), SUM(name_key = ?) FROM fpu_units");
        query.BindText(1, Key(name));
        if (!query.Step())
            return ERROR_READ_FAULT;
        // The duplicate check comes before the limit check. A taken name therefore reports
        // ERROR_UNIT_ATTACHED even when the machine is full.
        if (query.Int(1) > 0)
            return plat::fpu::ERROR_UNIT_ATTACHED;
        // With kMaxUnits rows present, the next Attach is refused, so Attach never grows the table
        // past kMaxUnits.
        if (query.Int(0) >= static_cast<std::int64_t>(plat::fpu::kMaxUnits))
            return plat::fpu::ERROR_TOO_MANY_UNITS;
    }
    // The UNIQUE name_key column also rejects a duplicate at this step. Any insert failure is
    // returned as ERROR_WRITE_FAULT.
    auto insert = m_db.Prepare("INSERT INTO fpu_units (name_key, name) VALUES (?, ?)");
    insert.BindText(1, Key(name)).BindText(2, plat::text::FromUtf8(name));
    return insert.Run() ? ERROR_SUCCESS : ERROR_WRITE_FAULT;
}

DWORD FingerprintUnitTable::Detach(const std::string& name, std::string& attachedName) {
    if (!plat::fpu::IsValidUnitName(name))
        return ERROR_INVALID_PARAMETER;
    std::lock_guard lock(m_mutex);
    {
        auto query = m_db.Prepare("SELECT name FROM fpu_units WHERE name_key = ?");
        query.BindText(1, Key(name));
        if (!query.Step())
            return plat::fpu::ERROR_DEVICE_NOT_CONNECTED;
        // This is the stored spelling, which may differ in letter case from the `name` argument.
        attachedName = plat::text::ToUtf8(query.Text(0));
    }
    auto remove = m_db.Prepare("DELETE FROM fpu_units WHERE name_key = ?");
    remove.BindText(1, Key(name));
    return remove.Run() ? ERROR_SUCCESS : ERROR_WRITE_FAULT;
}

DWORD FingerprintUnitTable::SetCaptureAnswer(const std::string& name, const CaptureAnswer& answer) {
    if (!plat::fpu::IsValidUnitName(name))
        return ERROR_INVALID_PARAMETER;
    std::lock_guard lock(m_mutex);
    {
        // The existence check lets an unknown name report ERROR_DEVICE_NOT_CONNECTED, instead of
        // an UPDATE that changes no row.
        auto query = m_db.Prepare("SELECT 1 FROM fpu_units WHERE name_key = ?");
        query.BindText(1, Key(name));
        if (!query.Step())
            return plat::fpu::ERROR_DEVICE_NOT_CONNECTED;
    }
    auto update =
        m_db.Prepare("UPDATE fpu_units SET result = ?, core = ?, detail1 = ?, detail2 = ? WHERE name_key = ?");
    update.BindInt(1, answer.result)
        .BindInt(2, answer.coreErrorNo)
        .BindInt(3, answer.coreErrorNoDetail1)
        .BindInt(4, answer.coreErrorNoDetail2)
        .BindText(5, Key(name));
    return update.Run() ? ERROR_SUCCESS : ERROR_WRITE_FAULT;
}

DWORD FingerprintUnitTable::Capture(const std::string& name, CaptureAnswer& answer) {
    if (!plat::fpu::IsValidUnitName(name))
        return ERROR_INVALID_PARAMETER;
    std::lock_guard lock(m_mutex);
    auto query = m_db.Prepare("SELECT result, core, detail1, detail2 FROM fpu_units WHERE name_key = ?");
    query.BindText(1, Key(name));
    if (!query.Step())
        return plat::fpu::ERROR_DEVICE_NOT_CONNECTED;
    // Each column is narrowed through Int32, so an out-of-range stored value comes back as 0.
    answer.result = Int32(query.Int(0));
    answer.coreErrorNo = Int32(query.Int(1));
    answer.coreErrorNoDetail1 = Int32(query.Int(2));
    answer.coreErrorNoDetail2 = Int32(query.Int(3));
    return ERROR_SUCCESS;
}

std::vector<UnitInfo> FingerprintUnitTable::List() {
    std::lock_guard lock(m_mutex);
    std::vector<UnitInfo> units;
    auto query = m_db.Prepare("SELECT name, result, core, detail1, detail2 FROM fpu_units ORDER BY seq");
    // The cap counts only units kept in the vector; skipped rows do not use up a slot. Ordering by
    // seq lists units in the order they were attached.
    while (query.Step() && units.size() < plat::fpu::kMaxUnits) {
        UnitInfo unit;
        unit.name = plat::text::ToUtf8(query.Text(0));
        // A row the machine could not have attached (an edited database) is not a unit.
        if (!plat::fpu::IsValidUnitName(unit.name))
            continue;
        unit.answer.result = Int32(query.Int(1));
        unit.answer.coreErrorNo = Int32(query.Int(2));
        unit.answer.coreErrorNoDetail1 = Int32(query.Int(3));
        unit.answer.coreErrorNoDetail2 = Int32(query.Int(4));
        units.push_back(std::move(unit));
    }
    return units;
}

} // namespace zevahost
