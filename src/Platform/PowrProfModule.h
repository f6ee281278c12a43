// The machine's built-in "powrprof.dll": the active power scheme, which the
// product reads and sets again through LoadLibrary / GetProcAddress. The scheme
// is kept where the system keeps it: HKLM
// SYSTEM\CurrentControlSet\Control\Power\User\PowerSchemes, "ActivePowerScheme"
// (a GUID text without braces); missing reads as the balanced scheme.
// Registering it again is harmless.
#pragma once

#include "Types.h"

namespace plat::power {

// rootPowerKey must be null. The scheme comes back in a block freed with
// LocalFree. ERROR_SUCCESS or a registry error number.
using PFN_PowerGetActiveScheme = DWORD (*)(void* rootPowerKey, GUID** activePolicyGuid);
using PFN_PowerSetActiveScheme = DWORD (*)(void* rootPowerKey, const GUID* schemeGuid);

DWORD PowerGetActiveScheme(void* rootPowerKey, GUID** activePolicyGuid);
DWORD PowerSetActiveScheme(void* rootPowerKey, const GUID* schemeGuid);
// Frees a block the module handed out; null does nothing.
void LocalFree(void* block);

void RegisterBuiltinPowrProfModule();

} // namespace plat::power
