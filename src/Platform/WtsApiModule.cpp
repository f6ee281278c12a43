/*
 * Registers WTSQueryUserToken as an export of the built-in "wtsapi32.dll", so name lookups find
 * this implementation.
 */
#include "Platform/WtsApiModule.h"

#include "Platform/Modules.h"

namespace plat::wts {

void RegisterBuiltinWtsApiModule() {
    const PFN_WTSQueryUserToken queryUserToken = &WTSQueryUserToken;
    RegisterBuiltinModule(u"wtsapi32.dll",
                          {{"WTSQueryUserToken", reinterpret_cast<FARPROC>(queryUserToken)}});
}

} // namespace plat::wts
