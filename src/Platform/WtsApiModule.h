// The machine's built-in "wtsapi32.dll": the terminal-services entry points
// that product code loads by name (LoadLibrary / GetProcAddress) rather than
// linking to. Registering it again is harmless.
#pragma once

#include "Sessions.h"

namespace plat::wts {

// WTSQueryUserToken as the built-in module exports it.
using PFN_WTSQueryUserToken = bool (*)(DWORD sessionId, UserToken& token);

void RegisterBuiltinWtsApiModule();

} // namespace plat::wts
