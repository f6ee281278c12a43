// The logon screen's policies as the tile reads them.
#include "Common/ZevaUtil.h"
#include "Platform/Registry.h"
#include "Platform/Sessions.h"
#include "ZevaCredential.h"
#include "ZevaProvider.h"

namespace {

constexpr char16_t kPoliciesSystemKey[] = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System";

bool PolicyDword(const char16_t* name, DWORD& value) {
    plat::reg::Key key;
    return key.Open(plat::reg::Hive::LocalMachine, kPoliciesSystemKey) == ERROR_SUCCESS &&
           key.QueryDword(name, value) == ERROR_SUCCESS;
}

} // namespace

BOOL ZevaCredential::IsDontDisplayLastUserName() {
    DWORD value = 0;
    if (!PolicyDword(u"DontDisplayLastUserName", value)) {
        ZTRACE(ZEVA_LOG_WARNING, "GetRegDWORD() is failed.");
        return FALSE;
    }
    return value == 1 ? TRUE : FALSE;
}

BOOL ZevaCredential::IsDontDisplayLockedUserId() {
    DWORD value = 0;
    if (!PolicyDword(u"DontDisplayLockedUserId", value)) {
        ZTRACE(ZEVA_LOG_WARNING, "GetRegDWORD() is failed.");
        return FALSE;
    }
    return value == 2 || value == 3 ? TRUE : FALSE;
}

bool ZevaCredential::HideWinUserName(DWORD logonState) {
    return logonState == ZEVA_LOGONSTATE_LOGON ? IsDontDisplayLastUserName() : IsDontDisplayLockedUserId();
}

DWORD ZevaCredential::GetCurrentSessionId() {
    DWORD sessionId = 0;
    if (!plat::wts::WTSQuerySessionInformation(plat::wts::CurrentProcessSessionId(), plat::wts::WTSSessionId,
                                               sessionId))
        sessionId = plat::wts::CurrentProcessSessionId();
    return sessionId;
}
