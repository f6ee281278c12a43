// The machine's table of present devices, kept in host.db and emptied at boot.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "Platform/Devices.h"
#include "Platform/HostDatabase.h"

namespace zevahost {

class DeviceTable {
public:
    bool Open();

    DWORD Arrive(const std::u16string& deviceClass, const std::u16string& name,
                 plat::dev::DeviceInfo& device);
    // Removes the named device, or the last arrived of the class; a device the
    // table does not know is still reported (id 0), as it may predate the boot.
    DWORD Remove(const std::u16string& deviceClass, const std::u16string& name,
                 plat::dev::DeviceInfo& device);
    std::vector<plat::dev::DeviceInfo> List();

private:
    std::mutex m_mutex;
    plat::host::HostDatabase m_db;
};

} // namespace zevahost
