// The object's user administration: reading and deleting users, their Windows
// single-sign-on account, their registered IC cards and their password. Every
// change goes through the user manager and is recorded in the security log.
#include <cstring>
#include <mutex>

#include "AgentCom/ZevaAgentCom.h"
#include "AgentCom/ZevaAgentComFields.h"
#include "AgentCom/ZevaLoginFromUser.h"
#include "Common/ZevaUtil.h"
#include "Monitors/ZevaMediaMonitor.h"
#include "Platform/Fs.h"
#include "Platform/LastError.h"
#include "Platform/Text.h"
#include "Service/CServiceModule.h"
#include "Service/ZevaComManager.h"
#include "Store/CZevaUserManager.h"
#include "Store/ZevaDataStore.h"

namespace {

// These kinds and category/code pairs are passed to WriteSecurityRecord for the user, password,
// media and single-sign-on records below.
constexpr int SECLOG_KIND_SUCCESS = 4;
constexpr int SECLOG_KIND_FAILURE = 1;

constexpr int SECLOG_CATEGORY_USER = 210;
constexpr int SECLOG_CODE_USER_DELETED = 21004;
constexpr int SECLOG_CODE_USER_DELETE_FAILED = 21005;

constexpr int SECLOG_CATEGORY_PASSWORD = 211;
constexpr int SECLOG_CODE_PASSWORD_CHANGED = 21100;
constexpr int SECLOG_CODE_PASSWORD_CHANGE_FAILED = 21101;

constexpr int SECLOG_CATEGORY_MEDIA = 212;
constexpr int SECLOG_CODE_MEDIA_DELETED = 21202;
constexpr int SECLOG_CODE_MEDIA_DELETE_FAILED = 21203;

constexpr int SECLOG_CATEGORY_SSO = 213;
constexpr int SECLOG_CODE_SSO_SET = 21300;
constexpr int SECLOG_CODE_SSO_SET_FAILED = 21301;

// A method puts this in *errId when the object is not initialized; ZEVAPasswordChange instead
// returns without setting *errId. A stopped agent reports UM_FAILED, and neither case writes a
// security record.
constexpr std::int32_t ADMIN_ERR_NOT_INITIALIZED = 1;
// A failure without a code of the user manager: several media at the readers,
// no medium, a medium name the user does not have, an unreadable login record.
constexpr DWORD ADMIN_ERR_NO_STORE_CODE = 1;

// The separator of the media names in a name list.
constexpr char16_t MEDIA_NAME_SEPARATOR = u'\t';

// Appended to failure texts; code 5, for example, gives ", ErrorCode=[5]".
std::u16string ErrorCodeText(DWORD code) {
    return u", ErrorCode=[" + plat::text::IntToText(static_cast<long long>(code)) + u"]";
}

// The stored spelling of a user's medium name: the exact one if the user has
// it, else the first that differs only in letter case. Empty when none.
std::u16string StoredMediaName(const std::vector<std::u16string>& names, const std::u16string& wanted) {
    // Two passes make an exact match win over a case-only one. With names {"Card", "card"},
    // wanting "card" gives "card" and wanting "CARD" gives "Card".
    for (const auto& name : names)
        if (name == wanted)
            return name;
    for (const auto& name : names)
        if (plat::text::EqualsNoCase(name, wanted))
            return name;
    return u"";
}

} // namespace

// An empty userId selects the user at position iCnt, and any other value looks the user up by id.
// *errId carries the last user-manager code, 0 on success, and pLoginInfo is filled only on
// success.
HRESULT CZevaAgentCom::ZEVAGetUserDetail(std::int32_t iCnt, const BSTR& userId, ZEVALOGININFO* pLoginInfo,
                                         std::int32_t* errId) {
    ZTRACE(ZEVA_LOG_NORMAL, ">>> ZEVAGetUserDetail(iCnt:%d, userId:%s)", iCnt, userId);
    if (!IsInitialized()) {
        *errId = ADMIN_ERR_NOT_INITIALIZED;
        return S_FALSE;
    }
    std::lock_guard agentLock(_Module.AgentLock());
    if (!IsAgentRunning()) {
        *errId = static_cast<std::int32_t>(UM_FAILED);
        return S_FALSE;
    }
    CZevaUserManager users(ReportEventCallBack);
    const DWORD loaded = users.LoadUserInfo();
    *errId = static_cast<std::int32_t>(loaded);
    if (loaded != 0) {
        ZTRACE(ZEVA_LOG_ERROR, "LoadUserInfo() failed:%d", loaded);
        return S_FALSE;
    }
    UserMngInfRec user;
    const DWORD found =
        userId.empty() ? users.GetUserInfoFromCount(iCnt, user) : users.GetUserInfo(userId, user);
    *errId = static_cast<std::int32_t>(found);
    if (found != 0) {
        ZTRACE(ZEVA_LOG_ERROR, "GetUserInfoXXXXX() failed:%d", found);
        return S_FALSE;
    }
    FillLoginFromUser(user, *pLoginInfo);
    ZTRACE(ZEVA_LOG_NORMAL, "<<< ZEVAGetUserDetail()");
    return S_OK;
}

HRESULT CZevaAgentCom::ZEVADeleteUser(const BSTR& userId, std::int32_t* errId) {
    ZTRACE(ZEVA_LOG_NORMAL, ">>> ZEVADeleteUser(userId:%s)", userId);
    if (!IsInitialized()) {
        *errId = ADMIN_ERR_NOT_INITIALIZED;
        return S_FALSE;
    }
    std::lock_guard agentLock(_Module.AgentLock());
    if (!IsAgentRunning()) {
        *errId = static_cast<std::int32_t>(UM_FAILED);
        return S_FALSE;
    }
    const std::u16string text = u"UserName=[" + userId + u"]";
    // Every failure after the running check stores its code in *errId and writes a delete-failed
    // record.
    const auto fail = [&](DWORD code) {
        *errId = static_cast<std::int32_t>(code);
        WriteSecurityRecord(SECLOG_KIND_FAILURE, SECLOG_CATEGORY_USER, u"", SECLOG_CODE_USER_DELETE_FAILED,
                            text + ErrorCodeText(code), u"");
        return S_FALSE;
    };
    CZevaUserManager users(ReportEventCallBack);
    if (const DWORD loaded = users.LoadUserInfo(); loaded != 0) {
        ZTRACE(ZEVA_LOG_ERROR, "LoadUserInfo() failed:%d", loaded);
        return fail(loaded);
    }
    UserMngInfRec user;
    if (const DWORD found = users.GetUserInfo(userId, user); found != 0) {
        ZTRACE(ZEVA_LOG_ERROR, "GetUserInfo() failed:%d", found);
        return fail(found);
    }
    // The deletion uses the stored id rather than the requested text.
    if (const DWORD deleted = users.DelUserMngInfRec(user.userId); deleted != 0) {
        ZTRACE(ZEVA_LOG_ERROR, "DelUserMngInfRec() failed:%d", deleted);
        return fail(deleted);
    }
    *errId = 0;
    // The shared policy of every user without one of their own stays.
    if (!user.policyFile.empty() && !plat::text::EqualsNoCase(user.policyFile, u"allusers.zea") &&
        user.policyFile.find_first_of(u"\\/") == std::u16string::npos && user.policyFile != u".." &&
        user.policyFile != u".") {
        const std::u16string policyPath =
            _ComManager->GetInstallDirPath() + ZEVA_POLICY_DIR + user.policyFile;
        if (plat::fs::DeleteFile(policyPath))
            ZTRACE(ZEVA_LOG_NORMAL, "DeleteFile(%s)", policyPath);
        else
            ZTRACE(ZEVA_LOG_ERROR, "DeleteFile(%s) failed:%d", policyPath, plat::GetLastError());
    }
    // A deleted user can no longer be the network auto-login user.
    std::u16string networkUser;
    _ComManager->GetNetworkUser(networkUser);
    if (!networkUser.empty() && plat::text::EqualsNoCase(networkUser, user.userId)) {
        if (_ComManager->SetNetworkUser(u""))
            ZTRACE(ZEVA_LOG_NORMAL, "network auto login user deleted.");
        else
            ZTRACE(ZEVA_LOG_ERROR, "_ComManager->SetNetworkUser() failed.");
    }
    WriteSecurityRecord(SECLOG_KIND_SUCCESS, SECLOG_CATEGORY_USER, u"", SECLOG_CODE_USER_DELETED, text, u"");
    ZTRACE(ZEVA_LOG_NORMAL, "<<< ZEVADeleteUser()");
    return S_OK;
}

HRESULT CZevaAgentCom::ZEVASetSingleSignOn(const BSTR& userId, const BSTR& winUserName,
                                           const BSTR& winPassword, const BSTR& winDomainName,
                                           std::int32_t* errId) {
    ZTRACE(ZEVA_LOG_NORMAL, ">>> ZEVASetSingleSignOn(userId:%s, winUserName:%s, winDomainName:%s)", userId,
           winUserName, winDomainName);
    if (!IsInitialized()) {
        *errId = ADMIN_ERR_NOT_INITIALIZED;
        return S_FALSE;
    }
    std::lock_guard agentLock(_Module.AgentLock());
    if (!IsAgentRunning()) {
        *errId = static_cast<std::int32_t>(UM_FAILED);
        return S_FALSE;
    }
    // The Windows password is kept out of both the trace and the record text.
    const std::u16string text = u"UserName=[" + userId + u"], WinUserName=[" + winUserName + u"]";
    const auto fail = [&](DWORD code) {
        *errId = static_cast<std::int32_t>(code);
        WriteSecurityRecord(SECLOG_KIND_FAILURE, SECLOG_CATEGORY_SSO, u"", SECLOG_CODE_SSO_SET_FAILED,
                            text + ErrorCodeText(code), u"");
        return S_FALSE;
    };
    CZevaUserManager users(ReportEventCallBack);
    if (const DWORD loaded = users.LoadUserInfo(); loaded != 0) {
        ZTRACE(ZEVA_LOG_ERROR, "LoadUserInfo() failed:%d", loaded);
        return fail(loaded);
    }
    if (const DWORD set = users.SetSSOUser(userId, winUserName, winPassword, winDomainName); set != 0) {
        ZTRACE(ZEVA_LOG_ERROR, "SetSSOUser() failed:%d", set);
        return fail(set);
    }
    *errId = 0;
    WriteSecurityRecord(SECLOG_KIND_SUCCESS, SECLOG_CATEGORY_SSO, u"", SECLOG_CODE_SSO_SET, text, u"");
    ZTRACE(ZEVA_LOG_NORMAL, "<<< ZEVASetSingleSignOn()");
    return S_OK;
}

HRESULT CZevaAgentCom::ZEVAGetICCardNameList(const BSTR& userId, BSTR* iccardInfo, std::int32_t* errId) {
    ZTRACE(ZEVA_LOG_NORMAL, ">>> ZEVAGetICCardNameList(userId:%s)", userId);
    if (!IsInitialized()) {
        *errId = ADMIN_ERR_NOT_INITIALIZED;
        return S_FALSE;
    }
    std::lock_guard agentLock(_Module.AgentLock());
    if (!IsAgentRunning()) {
        *errId = static_cast<std::int32_t>(UM_FAILED);
        return S_FALSE;
    }
    CZevaUserManager users(ReportEventCallBack);
    const DWORD loaded = users.LoadUserInfo();
    *errId = static_cast<std::int32_t>(loaded);
    if (loaded != 0) {
        ZTRACE(ZEVA_LOG_ERROR, "LoadUserInfo() failed:%d", loaded);
        return S_FALSE;
    }
    std::vector<std::u16string> names;
    const DWORD listed = users.GetAuthMediaNameList(userId, names);
    *errId = static_cast<std::int32_t>(listed);
    if (listed != 0) {
        ZTRACE(ZEVA_LOG_ERROR, "GetAuthMediaNameList() failed:%d", listed);
        return S_FALSE;
    }
    // Names are joined with tabs: {"A", "B"} gives "A\tB", and an empty list gives an empty
    // string. On failure iccardInfo is not written.
    std::u16string list;
    for (size_t i = 0; i < names.size(); ++i) {
        if (i > 0)
            list += MEDIA_NAME_SEPARATOR;
        list += names[i];
    }
    *iccardInfo = list;
    ZTRACE(ZEVA_LOG_NORMAL, "<<< ZEVAGetICCardNameList()");
    return S_OK;
}

HRESULT CZevaAgentCom::ZEVADeleteICCard(const BSTR& userId, const BSTR& iccardName, std::int32_t* errId) {
    ZTRACE(ZEVA_LOG_NORMAL, ">>> ZEVADeleteICCard(userId:%s, iccardName:%s)", userId, iccardName);
    if (!IsInitialized()) {
        *errId = ADMIN_ERR_NOT_INITIALIZED;
        return S_FALSE;
    }
    std::lock_guard agentLock(_Module.AgentLock());
    if (!IsAgentRunning()) {
        *errId = static_cast<std::int32_t>(UM_FAILED);
        return S_FALSE;
    }
    const std::u16string text = u"UserName=[" + userId + u"], MediaName=[" + iccardName + u"]";
    const auto fail = [&](DWORD code, const std::u16string& mediaType) {
        *errId = static_cast<std::int32_t>(code);
        WriteSecurityRecord(SECLOG_KIND_FAILURE, SECLOG_CATEGORY_MEDIA, u"", SECLOG_CODE_MEDIA_DELETE_FAILED,
                            text + u", MediaType=[" + mediaType + u"]" + ErrorCodeText(code), u"");
        return S_FALSE;
    };
    CZevaUserManager users(ReportEventCallBack);
    if (const DWORD loaded = users.LoadUserInfo(); loaded != 0) {
        ZTRACE(ZEVA_LOG_ERROR, "LoadUserInfo() failed:%d", loaded);
        return fail(loaded, u"");
    }
    UserMngInfRec user;
    if (const DWORD found = users.GetUserInfo(userId, user); found != 0) {
        ZTRACE(ZEVA_LOG_ERROR, "GetUserInfo() failed:%d", found);
        return fail(found, u"");
    }
    // From here on, every failure record names the media type taken from the user's stored flags.
    const std::u16string mediaType = MediaKindName(user.authMediaType);
    ZEVALOGININFO login{};
    // A failed read of the login fails the whole deletion with ADMIN_ERR_NO_STORE_CODE.
    if (!_ComManager->GetLoginUserInfo(login)) {
        ZTRACE(ZEVA_LOG_ERROR, "GetLoginUserInfo() false");
        return fail(ADMIN_ERR_NO_STORE_CODE, mediaType);
    }
    // Only a name the user has is deleted; the stored spelling is what the
    // user file removes.
    std::vector<std::u16string> names;
    if (const DWORD listed = users.GetAuthMediaNameList(user.userId, names); listed != 0) {
        ZTRACE(ZEVA_LOG_ERROR, "GetAuthMediaNameList() failed:%d", listed);
        return fail(listed, mediaType);
    }
    const std::u16string storedName = StoredMediaName(names, iccardName);
    if (storedName.empty()) {
        ZTRACE(ZEVA_LOG_ERROR, "media not found.");
        return fail(ADMIN_ERR_NO_STORE_CODE, mediaType);
    }
    // The stored medium's id is compared with the login's medium to tell whether the medium being
    // deleted is the one in use.
    BYTE mediaId[ZEVA_MEDIAID_SIZE] = {};
    if (const DWORD detail = users.GetMediaDetail(user.userId, storedName, mediaId); detail != 0) {
        ZTRACE(ZEVA_LOG_ERROR, "GetMediaDetail() failed:%d", detail);
        return fail(detail, mediaType);
    }
    // The login record is rewritten before the stored medium is deleted, and a failed write is
    // only traced.
    if (plat::text::EqualsNoCase(RecordText(login.userId), user.userId) &&
        std::memcmp(login.authMediaidId, mediaId, sizeof mediaId) == 0) {
        ZTRACE(ZEVA_LOG_NORMAL, "login media deleted");
        std::memset(login.authMediaidId, 0, sizeof login.authMediaidId);
        if (!_ComManager->SetLoginUserInfo(login))
            ZTRACE(ZEVA_LOG_ERROR, "SetLoginUserInfo() false");
    }
    if (const DWORD deleted = users.DeleteAuthMedia(user.userId, storedName); deleted != 0) {
        ZTRACE(ZEVA_LOG_ERROR, "DelUserMngInfRec() failed:%d", deleted);
        return fail(deleted, mediaType);
    }
    *errId = 0;
    WriteSecurityRecord(SECLOG_KIND_SUCCESS, SECLOG_CATEGORY_MEDIA, u"", SECLOG_CODE_MEDIA_DELETED,
                        text + u",MediaType=[" + mediaType + u"]", u"");
    ZTRACE(ZEVA_LOG_NORMAL, "<<< ZEVADeleteICCard()");
    return S_OK;
}

HRESULT CZevaAgentCom::ZEVAPasswordChange(const ZEVACHANGEPASSINFO* pInfo, std::int32_t* errId) {
    ZTRACE(ZEVA_LOG_NORMAL, ">>> ZEVAPasswordChange()");
    if (!IsInitialized())
        return S_FALSE;
    std::lock_guard agentLock(_Module.AgentLock());
    if (!IsAgentRunning()) {
        *errId = static_cast<std::int32_t>(UM_FAILED);
        return S_FALSE;
    }
    // A failed login read is not checked, so login stays zeroed and counts as nobody logged in.
    const std::u16string userId = RecordText(pInfo->userId);
    // The records name the logged-in user, or the changed one when nobody is.
    ZEVALOGININFO login{};
    _ComManager->GetLoginUserInfo(login);
    // The record names the changed user only when nobody is logged in, and is empty otherwise.
    const std::u16string recordUser = RecordText(login.userId).empty() ? userId : u"";
    const std::u16string text = u"UserName=[" + userId + u"]";
    const auto fail = [&](DWORD code) {
        WriteSecurityRecord(SECLOG_KIND_FAILURE, SECLOG_CATEGORY_PASSWORD, recordUser,
                            SECLOG_CODE_PASSWORD_CHANGE_FAILED, text + ErrorCodeText(code), u"");
        return S_FALSE;
    };
    CZevaUserManager users(ReportEventCallBack);
    if (const DWORD loaded = users.LoadUserInfo(); loaded != 0) {
        ZTRACE(ZEVA_LOG_ERROR, "LoadUserInfo() failed:%d", loaded);
        *errId = 0;
        return fail(loaded);
    }
    int minLength = pInfo->minLength;
    // The user manager checks the old password and the length rules according to checkFlag and
    // minLength. Its code becomes *errId either way.
    const DWORD changed = users.PasswordChange(userId, RecordText(pInfo->oldPasswd),
                                               RecordText(pInfo->newPasswd), pInfo->checkFlag, minLength);
    *errId = static_cast<std::int32_t>(changed);
    if (changed != 0) {
        ZTRACE(ZEVA_LOG_ERROR, "PasswordChange() failed:%d", changed);
        return fail(changed);
    }
    WriteSecurityRecord(SECLOG_KIND_SUCCESS, SECLOG_CATEGORY_PASSWORD, recordUser,
                        SECLOG_CODE_PASSWORD_CHANGED, text, u"");
    ZTRACE(ZEVA_LOG_NORMAL, "<<< ZEVAPasswordChange()");
    return S_OK;
}
