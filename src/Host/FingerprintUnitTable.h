// The machine's fingerprint units, kept in host.db (table fpu_units). Like the
// media readers they are not emptied at boot: a unit stays plugged in across a
// restart of the daemon.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "Platform/FingerprintUnits.h"
#include "Platform/HostDatabase.h"

namespace zevahost {

class FingerprintUnitTable {
public:
    bool Open();

    // ERROR_INVALID_PARAMETER for a name plat::fpu::IsValidUnitName refuses,
    // plat::fpu::ERROR_UNIT_ATTACHED when the name is taken (any letter case),
    // plat::fpu::ERROR_TOO_MANY_UNITS when the machine holds kMaxUnits.
    DWORD Attach(const std::string& name);
    // plat::fpu::ERROR_DEVICE_NOT_CONNECTED for a unit that is not attached;
    // `attachedName` receives the name as it was attached.
    DWORD Detach(const std::string& name, std::string& attachedName);
    DWORD SetCaptureAnswer(const std::string& name, const plat::fpu::CaptureAnswer& answer);
    DWORD Capture(const std::string& name, plat::fpu::CaptureAnswer& answer);
    std::vector<plat::fpu::UnitInfo> List();

private:
    std::mutex m_mutex;
    plat::host::HostDatabase m_db;
};

} // namespace zevahost
