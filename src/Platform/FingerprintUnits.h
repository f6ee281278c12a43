// The machine's fingerprint units: USB devices kept by the host daemon in
// host.db, so that every process of the machine sees the same units and they
// stay attached across a restart of the daemon. A unit has a name (printable
// ASCII, 1 to kMaxUnitNameBytes bytes, unique without regard to letter case)
// and the answer it gives to a capture: result 0 and three error numbers 0,
// unless a failure was set for it (`zevahost fpu fail`).
//
// Attaching and detaching are the machine's own actions (a person plugging a
// unit in or pulling it out: `zevahost fpu attach|detach`); each also adds or
// removes the unit in the device table, so the services registered for USB
// device interfaces receive DBT_DEVICEARRIVAL / DBT_DEVICEREMOVECOMPLETE. The
// fingerprint runtime reads the units with ListUnits and Capture. Every call
// needs the daemon (RPC_S_INVALID_BINDING without it). Functions return false
// with the last error set on failure.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Types.h"

namespace plat::fpu {

constexpr std::size_t kMaxUnitNameBytes = 63;
// The machine holds at most this many units at a time.
constexpr std::size_t kMaxUnits = 16;

// Attaching a unit whose name is taken.
constexpr DWORD ERROR_UNIT_ATTACHED = ERROR_ALREADY_EXISTS;
// Detaching, failing or capturing a unit that is not attached.
constexpr DWORD ERROR_DEVICE_NOT_CONNECTED = 1167;
// Attaching one unit more than kMaxUnits.
constexpr DWORD ERROR_TOO_MANY_UNITS = 1131; // ERROR_TOO_MANY_LINKS of the Windows table

// What a capture on the unit answers.
struct CaptureAnswer {
    std::int32_t result = 0;
    std::int32_t coreErrorNo = 0;
    std::int32_t coreErrorNoDetail1 = 0;
    std::int32_t coreErrorNoDetail2 = 0;
};

struct UnitInfo {
    std::string name;
    CaptureAnswer answer;
};

bool IsValidUnitName(std::string_view name);

// `notified` receives the number of services the device event reached.
bool AttachUnit(std::string_view name, DWORD& notified);
bool DetachUnit(std::string_view name, DWORD& notified);
// Sets what the unit's captures answer from now on (all zero: a good capture).
bool SetCaptureAnswer(std::string_view name, const CaptureAnswer& answer);
// The attached units in the order they were attached.
bool ListUnits(std::vector<UnitInfo>& units);
// A capture on the named unit (the name compares without regard to case).
bool Capture(std::string_view name, CaptureAnswer& answer);

} // namespace plat::fpu
