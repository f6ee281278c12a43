// The rights of the calling process's token. Every process of the machine runs
// with an administrator's elevated token unless it was started with a limited
// one: the environment variable ZEVA_LIMITED_TOKEN=1, which its children
// inherit as they would inherit the token. A test makes a program a
// non-administrator by starting it with that variable (or by setting it in its
// own process before the call).
#pragma once

#include <string_view>

#include "Types.h"

namespace plat::rights {

constexpr DWORD ERROR_NOT_ALL_ASSIGNED = 1300;
constexpr DWORD ERROR_NO_SUCH_PRIVILEGE = 1313;

// True when the token is an administrator's elevated token; otherwise false
// with the last error ERROR_ACCESS_DENIED.
bool IsUserAnAdmin();
// Enables one privilege of the token by name ("SeShutdownPrivilege"). False
// with ERROR_NO_SUCH_PRIVILEGE for an unknown name and ERROR_NOT_ALL_ASSIGNED
// when the token does not hold the privilege (a limited token holds only
// SeShutdownPrivilege, SeChangeNotifyPrivilege, SeUndockPrivilege,
// SeIncreaseWorkingSetPrivilege and SeTimeZonePrivilege, as a standard user's does).
bool EnablePrivilege(std::u16string_view name);

} // namespace plat::rights
