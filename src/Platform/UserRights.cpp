/*
 * Answers rights questions from an environment variable alone: LimitedToken reads it on every
 * call, IsUserAnAdmin inverts it, and EnablePrivilege looks the name up in a fixed table. Each
 * path sets the last error, success included.
 */
#include "UserRights.h"

#include <cstdlib>
#include <cstring>

#include "LastError.h"
#include "Text.h"

namespace plat::rights {

namespace {

struct Privilege {
    const char16_t* name;
    bool limitedTokenHoldsIt;
};

// A true row is held by a limited token; a false row is granted only when the token is not
// limited.
constexpr Privilege kPrivileges[] = {
    {u"SeShutdownPrivilege", true},        {u"SeChangeNotifyPrivilege", true},
    {u"SeUndockPrivilege", true},          {u"SeIncreaseWorkingSetPrivilege", true},
    {u"SeTimeZonePrivilege", true},        {u"SeBackupPrivilege", false},
    {u"SeRestorePrivilege", false},        {u"SeDebugPrivilege", false},
    {u"SeTcbPrivilege", false},            {u"SeSecurityPrivilege", false},
    {u"SeTakeOwnershipPrivilege", false},  {u"SeLoadDriverPrivilege", false},
    {u"SeSystemtimePrivilege", false},     {u"SeRemoteShutdownPrivilege", false},
    {u"SeImpersonatePrivilege", false},    {u"SeCreateGlobalPrivilege", false},
};

bool LimitedToken() {
    // Only the exact value "1" counts, so unset, empty or "true" all mean the full token.
    const char* value = std::getenv("ZEVA_LIMITED_TOKEN");
    return value != nullptr && std::strcmp(value, "1") == 0;
}

} // namespace

bool IsUserAnAdmin() {
    const bool admin = !LimitedToken();
    SetLastError(admin ? ERROR_SUCCESS : ERROR_ACCESS_DENIED);
    return admin;
}

bool EnablePrivilege(std::u16string_view name) {
    for (const Privilege& privilege : kPrivileges) {
        // Case-insensitive, so "seshutdownprivilege" matches the first row.
        if (!text::EqualsNoCase(name, privilege.name))
            continue;
        if (LimitedToken() && !privilege.limitedTokenHoldsIt) {
            SetLastError(ERROR_NOT_ALL_ASSIGNED);
            return false;
        }
        SetLastError(ERROR_SUCCESS);
        return true;
    }
    // Reached only when no row matched the name.
    SetLastError(ERROR_NO_SUCH_PRIVILEGE);
    return false;
}

} // namespace plat::rights
