/*
 * Keeps the machine's present devices in one database table, guarded by one mutex that every
 * method holds for its whole body. Open empties the table, so each start of the host begins with
 * no devices. Arrive inserts a row and, when no name is given, names the device after its class
 * and the row's new id. Remove deletes the named device or the newest of a class. List returns
 * every row in id order. Because the mutex is held throughout, Arrive's insert and its follow-up
 * rename are never interleaved with another call on the same table.
 */
#include "DeviceTable.h"

#include "Platform/LastError.h"
#include "Platform/Text.h"
#include "Platform/Time.h"

namespace zevahost {

using plat::dev::DeviceInfo;

namespace {

constexpr std::size_t kMaxDeviceNameChars = 256;

// The default name is the class passed through plat::text::ToUpper, followed by " Device". Arrive
// also appends the id; Remove does not.
std::u16string DefaultName(const std::u16string& deviceClass) {
    return plat::text::ToUpper(deviceClass) + u" Device";
}

} // namespace

bool DeviceTable::Open() {
    std::lock_guard lock(m_mutex);
    return m_db.Open() && m_db.Execute("DELETE FROM devices");
}

DWORD DeviceTable::Arrive(const std::u16string& deviceClass, const std::u16string& name, DeviceInfo& device) {
    // The limit counts UTF-16 code units. An over-long name is refused before the lock is taken or
    // anything is written.
    if (name.size() > kMaxDeviceNameChars)
        return ERROR_INVALID_PARAMETER;
    std::lock_guard lock(m_mutex);
    // Resetting the out-parameter keeps fields from the caller's earlier use of `device` out of
    // the result.
    device = DeviceInfo{};
    device.deviceClass = deviceClass;
    device.arrived = plat::time::Now();
    auto insert = m_db.Prepare("INSERT INTO devices (class, name, arrived) VALUES (?, ?, ?)");
    insert.BindText(1, deviceClass).BindText(2, name).BindInt(3, static_cast<std::int64_t>(device.arrived));
    if (!insert.Run())
        return ERROR_WRITE_FAULT;
    // The id is read while the mutex is still held, so no other call on this table can insert a
    // row between the INSERT and this read.
    device.deviceId = m_db.LastInsertId();
    // The unnamed form depends on the id, so it is only known after the insert. For example, class
    // "usb" with new id 7 gives the default name, a space and "7". That name is then written back
    // by the UPDATE below.
    device.name =
        name.empty() ? DefaultName(deviceClass) + u" " + plat::text::IntToText(device.deviceId) : name;
    if (name.empty()) {
        auto rename = m_db.Prepare("UPDATE devices SET name = ? WHERE id = ?");
        rename.BindText(1, device.name).BindInt(2, device.deviceId);
        if (!rename.Run())
            return ERROR_WRITE_FAULT;
    }
    return ERROR_SUCCESS;
}

DWORD DeviceTable::Remove(const std::u16string& deviceClass, const std::u16string& name, DeviceInfo& device) {
    if (name.size() > kMaxDeviceNameChars)
        return ERROR_INVALID_PARAMETER;
    std::lock_guard lock(m_mutex);
    device = DeviceInfo{};
    device.deviceClass = deviceClass;
    // Presetting the name means that when no row matches, the caller still gets a name to report,
    // together with deviceId 0.
    device.name = name.empty() ? DefaultName(deviceClass) : name;
    {
        // Descending ids make the first matching row the most recently arrived one. With an empty
        // name, the first row of the class wins.
        auto query = m_db.Prepare("SELECT id, name, arrived FROM devices WHERE class = ? ORDER BY id DESC");
        query.BindText(1, deviceClass);
        while (query.Step()) {
            if (name.empty() || plat::text::EqualsNoCase(query.Text(1), name)) {
                device.deviceId = query.Int(0);
                device.name = query.Text(1);
                device.arrived = static_cast<std::time_t>(query.Int(2));
                break;
            }
        }
    }
    // deviceId keeps the value DeviceInfo{} gave it when no row matched. In that case nothing is
    // deleted and success is still returned.
    if (device.deviceId != 0) {
        auto remove = m_db.Prepare("DELETE FROM devices WHERE id = ?");
        remove.BindInt(1, device.deviceId);
        if (!remove.Run())
            return ERROR_WRITE_FAULT;
    }
    return ERROR_SUCCESS;
}

// Ascending ids list devices in the order they arrived.
std::vector<DeviceInfo> DeviceTable::List() {
    std::lock_guard lock(m_mutex);
    std::vector<DeviceInfo> devices;
    auto query = m_db.Prepare("SELECT id, class, name, arrived FROM devices ORDER BY id");
    while (query.Step()) {
        DeviceInfo device;
        device.deviceId = query.Int(0);
        device.deviceClass = query.Text(1);
        device.name = query.Text(2);
        device.arrived = static_cast<std::time_t>(query.Int(3));
        devices.push_back(std::move(device));
    }
    return devices;
}

} // namespace zevahost
