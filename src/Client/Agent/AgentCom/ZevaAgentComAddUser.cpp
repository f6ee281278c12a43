// The object's registration of users from a user policy file: new users and
// updates of existing ones, each with a policy file of its own named after the
// user, the profile and administrator password of the file, and the refresh of
// the logged-in user's record when its policy changed.
#include <cstring>
#include <mutex>

#include "AgentCom/ZevaAgentCom.h"
#include "AgentCom/ZevaAgentComFields.h"
#include "Common/ZevaUtil.h"
#include "Platform/Fs.h"
#include "Platform/LastError.h"
#include "Platform/Text.h"
#include "Service/CServiceModule.h"
#include "Service/ZevaAgentFlags.h"
#include "Service/ZevaComManager.h"
#include "Store/CZevaPolicy.h"
#include "Store/CZevaProfile.h"
#include "Store/CZevaUserManager.h"
#include "Store/CZevaUserPolicy.h"
#include "Store/ZevaDataStore.h"

namespace {

// The kind, category and code values below are passed to WriteSecurityRecord: a success and a
// failure kind, a user category with separate codes for added, add failed, updated and update
// failed, and a policy category whose one code is written after the logged-in user's record is
// refreshed.
constexpr int SECLOG_KIND_SUCCESS = 4;
constexpr int SECLOG_KIND_FAILURE = 1;
constexpr int SECLOG_CATEGORY_USER = 210;
constexpr int SECLOG_CODE_USER_ADDED = 21000;
constexpr int SECLOG_CODE_USER_ADD_FAILED = 21001;
constexpr int SECLOG_CODE_USER_UPDATED = 21002;
constexpr int SECLOG_CODE_USER_UPDATE_FAILED = 21003;
constexpr int SECLOG_CATEGORY_POLICY = 216;
constexpr int SECLOG_CODE_POLICY_CHANGED = 21600;

// Modes 0 and 1 both register new users, and any other mode updates existing ones (see IsAddMode).
// Mode 1 also requires the hash of the given password to equal the one listed in the user policy
// file. ADDUSER_WRONG_VERSION is what *errId receives when the file's version is refused.
constexpr std::int32_t ADDUSER_MODE_ADD = 0;
constexpr std::int32_t ADDUSER_MODE_ADD_CHECKED = 1;
constexpr std::int32_t ADDUSER_WRONG_VERSION = -1;
// The loaded file's version must start with this text, tested by rfind at position 0: "1.2.7"
// passes, while "1.20" and "1.3.0" fail.
inline constexpr char16_t kUserPolicyVersionPrefix[] = u"1.2.";
// This is the policy file name for the shared allusers record. It is also compared with the
// login's policy file to decide whether an allusers update must refresh the login.
inline constexpr char16_t kAllUsersPolicyFile[] = u"allusers.zea";
// A user's policy is first written under this name in the policy directory. It is moved onto the
// real name only after it loads back as a policy.
inline constexpr char16_t kTempPolicyFile[] = u"temp";

bool IsAddMode(std::int32_t mode) {
    return mode == ADDUSER_MODE_ADD || mode == ADDUSER_MODE_ADD_CHECKED;
}

// Base 0 lets stoi read decimal, "0x" hex and leading-zero octal text. A trailing suffix is
// ignored, so "12ab" gives 12. Empty, unparsable or out-of-range text gives 0 instead of throwing.
int ToInt(const std::u16string& text) {
    const std::string utf8 = plat::text::ToUtf8(text);
    try {
        return std::stoi(utf8, nullptr, 0);
    } catch (...) {
        return 0;
    }
}

// The file name part of a path.
std::u16string FileNameOf(const std::u16string& path) {
    const size_t slash = path.find_last_of(u"\\/");
    return slash == std::u16string::npos ? path : path.substr(slash + 1);
}

// A user id usable as a policy file name and as a user file field.
bool IsUsableUserId(const std::u16string& id) {
    // Besides empty, "." and "..", any path separator, wildcard, colon, quote, pipe, comma or line
    // break is refused. The id becomes "<id>.zea" in the policy directory, so a separator would
    // reach outside that directory.
    return !id.empty() && id != u"." && id != u".." &&
           id.find_first_of(u"\\/:*?\"<>|,\r\n") == std::u16string::npos;
}

// The result always has at least one element. Empty text gives one empty string, "a\t\tb" gives
// "a", "" and "b", and a trailing tab adds an empty last part. Empty parts later fail
// IsUsableUserId and are recorded as failures.
std::vector<std::u16string> SplitAtTabs(const std::u16string& text) {
    std::vector<std::u16string> parts;
    size_t start = 0;
    for (;;) {
        const size_t tab = text.find(u'\t', start);
        parts.push_back(text.substr(start, tab - start));
        if (tab == std::u16string::npos)
            return parts;
        start = tab + 1;
    }
}

// The media flags of a policy: a media kind alone (below 0x100) is shifted
// into place; a larger value is the whole flags word.
DWORD MediaFlagsOf(const std::u16string& type) {
    // A value at or below UM_MEDIAKIND_MASK is shifted left by UM_MEDIAKIND_SHIFT, and anything
    // larger is taken as the full flags word. Text that does not parse gives 0, which stays 0.
    const auto value = static_cast<DWORD>(ToInt(type));
    return value <= UM_MEDIAKIND_MASK ? value << UM_MEDIAKIND_SHIFT : value;
}

// The fields hold references to the caller's strings, so a request lives only for one AddOneUser
// call. userPolicyFile holds just the file name part that is stored in the user record.
struct AddUserRequest {
    const std::u16string& userId;
    const std::u16string& password;
    std::int32_t mode;
    CZevaUserPolicy* userPolicy; // null: no user policy file given
    const std::u16string& userPolicyFile;
};

// Registers or updates one user; 0 or the failing step's code. policyName
// receives the policy the user was given.
DWORD AddOneUser(const AddUserRequest& request, CZevaUserManager& users, std::u16string& policyName) {
    const std::u16string& id = request.userId;
    // listed is the user's entry in the user policy file. Failure records name its polName, and on
    // success the name is replaced by the policy actually applied.
    const ZevaImportUser* listed = request.userPolicy ? request.userPolicy->FindUser(id) : nullptr;
    policyName = listed ? listed->polName : u"";
    ZTRACE(ZEVA_LOG_NORMAL, ">>> AddUser(userid:%s, mode:%d, polname:%s)", id, request.mode, policyName);
    if (!IsUsableUserId(id)) {
        ZTRACE(ZEVA_LOG_ERROR, "AddUser UserId not usable");
        return UM_FAILED;
    }
    const bool adding = IsAddMode(request.mode);
    // An update starts from a copy of the stored record, so fields not set below keep their
    // values. A new user starts from a default record. An existing user keeps the stored id rather
    // than the requested text.
    UserMngInfRec existing;
    const bool exists = users.GetUserInfo(id, existing) == 0;
    UserMngInfRec rec = exists ? existing : UserMngInfRec{};
    rec.userId = exists ? existing.userId : id;

    if (adding) {
        // When adding from a policy file, the user must be listed in it.
        if (request.userPolicy && !listed) {
            ZTRACE(ZEVA_LOG_ERROR, "AddUser UserId Doesn't Exist In The UserPolicyFile");
            return UM_NOT_FOUND;
        }
        std::u16string given;
        // An empty password leaves given empty, so in mode 1 an empty hash is compared with the
        // listed one.
        if (!request.password.empty()) {
            given = CZevaAgentCom::GetHashedID(request.password);
            if (given.empty()) {
                ZTRACE(ZEVA_LOG_ERROR, "hash() failed");
                return UM_FAILED;
            }
        }
        // The password is checked before existence, so an existing user with a wrong password
        // reports UM_FAILED rather than UM_USER_ALREADY_EXIST.
        if (listed && request.mode == ADDUSER_MODE_ADD_CHECKED && given != listed->pwd) {
            ZTRACE(ZEVA_LOG_ERROR, "AddUser User Password Unmatch");
            return UM_FAILED;
        }
        if (exists) {
            ZTRACE(ZEVA_LOG_ERROR, "AddUser User Already Exist");
            return UM_USER_ALREADY_EXIST;
        }
        // A listed user gets the file's password hash. Without a policy file the user gets the
        // hash of the given password, or an empty hash when no password was given.
        rec.passwdHash = listed ? listed->pwd : given;
        rec.passwdDate = g_ZevaUtil.GetTime(ZEVA_TIMESTAMP_FORMAT);
    } else {
        // An update needs the user listed in the file, already stored, and a policy file present;
        // the checks run in that order.
        if (request.userPolicy && !listed) {
            ZTRACE(ZEVA_LOG_ERROR, "UpdUser UserId Doesn't Exist In The UserPolicyFile");
            return UM_NOT_FOUND;
        }
        if (!exists) {
            ZTRACE(ZEVA_LOG_ERROR, "AddUser User Not Exist");
            return UM_NOT_FOUND;
        }
        if (!request.userPolicy) {
            // Without a user policy file there is nothing to update from.
            ZTRACE(ZEVA_LOG_ERROR, "UpdUser no UserPolicyFile");
            return UM_FAILED;
        }
    }

    const bool allUsers = plat::text::EqualsNoCase(rec.userId, ZEVA_USER_ALLUSERS);
    const std::u16string policyDir = _ComManager->GetInstallDirPath() + ZEVA_POLICY_DIR;
    std::u16string writtenPolicy; // the policy file this call put in place
    if (listed) {
        // The policy file carries the user's name, as the logon looks for it.
        const std::u16string policyFile =
            allUsers ? std::u16string(kAllUsersPolicyFile) : rec.userId + u".zea";
        // The policy is written to the temp file, loaded to check it, then moved over "<id>.zea"
        // (or allusers.zea). Every failure deletes the temp file, so the user's current policy is
        // replaced only by one that loaded. A move failure returns the system error, or UM_FAILED
        // if that error is 0.
        const std::u16string tempPath = policyDir + kTempPolicyFile;
        if (const DWORD written = request.userPolicy->WriteXmlPolicy(listed->userId, tempPath);
            written != 0) {
            ZTRACE(ZEVA_LOG_ERROR, "WriteXmlPolicy failed:%d", written);
            plat::fs::DeleteFile(tempPath);
            return written;
        }
        CZevaPolicy policy;
        if (const DWORD loaded = policy.LoadPolicyFile(tempPath); loaded != 0) {
            ZTRACE(ZEVA_LOG_ERROR, "LoadPolicyFile failed:%d", loaded);
            plat::fs::DeleteFile(tempPath);
            return loaded;
        }
        if (!plat::fs::MoveFileEx(tempPath, policyDir + policyFile, plat::fs::MOVEFILE_REPLACE_EXISTING)) {
            const DWORD error = plat::GetLastError();
            ZTRACE(ZEVA_LOG_ERROR, "::MoveFile failed:%d", error);
            plat::fs::DeleteFile(tempPath);
            return error != 0 ? error : UM_FAILED;
        }
        // The path is kept so that a failing AddUserMngInfRec can remove the file again. Only the
        // add path deletes it.
        writtenPolicy = policyDir + policyFile;
        rec.policyName = policy.GetPolicyName();
        rec.policyFile = policyFile;
        rec.startDate = policy.GetStartDate();
        rec.endDate = policy.GetEndDate();
        rec.userPolicyFile = request.userPolicyFile;
        // sso and auth come through ToInt, so unparsable policy text stores 0.
        rec.sso = ToInt(policy.GetSso());
        rec.auth = ToInt(policy.GetAuthMedia());
        rec.authMediaType = MediaFlagsOf(policy.GetAuthMediaType());
        rec.authMediaName = policy.GetAuthMediaName();
        rec.userComment = listed->comment;
        rec.policyComment = policy.GetComment();
        policyName = rec.policyName;
    } else {
        // A new user without a user policy file follows the shared policy.
        UserMngInfRec shared;
        // This branch runs only when adding without a policy file, because every other path has
        // either listed or returned. The new user takes the allusers policy, and its file name
        // then stays allusers.zea, which ZEVADeleteUser never deletes.
        if (const DWORD found = users.GetUserInfo(ZEVA_USER_ALLUSERS, shared); found != 0) {
            ZTRACE(ZEVA_LOG_ERROR, "GetUserInfo(allusers) failed:%d", found);
            return found;
        }
        rec.policyName = shared.policyName;
        rec.policyFile = shared.policyFile;
        rec.startDate = shared.startDate;
        rec.endDate = shared.endDate;
        rec.sso = shared.sso;
        rec.auth = shared.auth;
        rec.authMediaType = shared.authMediaType;
        rec.authMediaName = shared.authMediaName;
        rec.policyComment = shared.policyComment;
        policyName = rec.policyName;
    }

    // With finger authentication enabled, every user except zeadmin and anonymous is forced to
    // media-only finger authentication, whatever the policy said.
    if (g_bFingerAuthEnable && !plat::text::EqualsNoCase(rec.userId, ZEVA_USER_ZEADMIN) &&
        !plat::text::EqualsNoCase(rec.userId, ZEVA_USER_ANONYMOUS)) {
        ZTRACE(ZEVA_LOG_NORMAL, "finger auth enable. change policy -> finger(always)");
        rec.auth = UM_MEDIA_ONLY;
        rec.authMediaType = UM_MEDIATYPE_FINGER_ALL;
        rec.authMediaName = MediaTypeNames[UM_MEDIAKIND_FINGER];
    }

    // Media of one kind are of no use to a user switched to another kind; a
    // user without a media kind before or after keeps what it registered.
    const DWORD oldKind = exists ? MediaKindOf(existing.authMediaType) : 0;
    const DWORD newKind = MediaKindOf(rec.authMediaType);
    const bool kindChanged = oldKind != 0 && newKind != 0 && oldKind != newKind;
    DWORD stored = 0;
    // Adding stores a new record. Updating allusers passes 1 to UpdateAUUserMngInfRec when the
    // kind changed. Any other update stores the record and then deletes each registered medium.
    if (adding) {
        stored = users.AddUserMngInfRec(rec);
        if (stored != 0) {
            ZTRACE(ZEVA_LOG_ERROR, "AddUserMngInfRec failed:%d", stored);
            if (!writtenPolicy.empty())
                plat::fs::DeleteFile(writtenPolicy);
            return stored;
        }
    } else if (allUsers) {
        // Medium deletion stops at the first failure. The record and any media already deleted
        // stay as they are.
        stored = users.UpdateAUUserMngInfRec(rec, kindChanged ? 1 : 0);
        if (stored != 0) {
            ZTRACE(ZEVA_LOG_ERROR, "UpdateAUUserMngInfRec failed:%d", stored);
            return stored;
        }
    } else {
        stored = users.UpdateUserMngInfRec(rec);
        if (stored != 0) {
            ZTRACE(ZEVA_LOG_ERROR, "UpdateUserMngInfRec failed:%d", stored);
            return stored;
        }
        if (kindChanged) {
            std::vector<std::u16string> names;
            users.GetAuthMediaNameList(rec.userId, names);
            for (const auto& name : names)
                if (const DWORD deleted = users.DeleteAuthMedia(rec.userId, name); deleted != 0) {
                    ZTRACE(ZEVA_LOG_ERROR, "DeleteAuthMedia failed:%d", deleted);
                    return deleted;
                }
        }
    }

    // When the user now needs a medium and IsMediaEntry reports true, the user stops being the
    // network auto-login user. A failed clear is only traced and does not fail the call.
    if ((IsMediaOnlyAuth(rec.auth) || IsPassAndMediaAuth(rec.auth)) && users.IsMediaEntry(rec.userId)) {
        std::u16string networkUser;
        _ComManager->GetNetworkUser(networkUser);
        if (!networkUser.empty() && plat::text::EqualsNoCase(networkUser, rec.userId)) {
            if (_ComManager->SetNetworkUser(u""))
                ZTRACE(ZEVA_LOG_NORMAL, "change to media auth. network auto login user deleted.");
            else
                ZTRACE(ZEVA_LOG_ERROR, "_ComManager->SetNetworkUser() failed.");
        }
    }
    ZTRACE(ZEVA_LOG_NORMAL, "<<< AddUser(S_OK)");
    return 0;
}

} // namespace

// S_OK is always returned. *errId is 0 when the agent is not ready, a file fails to load or no
// user succeeded. It is -1 for a refused version and otherwise the number of users that succeeded.
HRESULT CZevaAgentCom::ZEVAAddUser(const BSTR& userId, const BSTR& password, std::int32_t mode,
                                   const BSTR& userPolicyFile, std::int32_t* errId) {
    ZTRACE(ZEVA_LOG_NORMAL, ">>> ZEVAAddUser(userId:%s,mode:%d,userPolicyFile:%s )", userId, mode,
           userPolicyFile);
    *errId = 0;
    if (!IsInitialized())
        return S_OK;
    // The agent lock is held for the whole call, including the per-user loop and the login
    // refresh.
    std::lock_guard agentLock(_Module.AgentLock());
    if (!IsAgentRunning())
        return S_OK;

    CZevaUserPolicy userPolicy(ReportEventCallBack);
    // An empty path means no policy file, so only the add modes can succeed, because an update
    // needs one.
    const bool withPolicy = !userPolicyFile.empty();
    if (withPolicy) {
        if (const DWORD loaded = userPolicy.LoadUserPolicyFile(userPolicyFile); loaded != 0) {
            ZTRACE(ZEVA_LOG_ERROR, "LoadUserPolicyFile failed:%d", loaded);
            return S_OK;
        }
        if (userPolicy.GetVersion().rfind(kUserPolicyVersionPrefix, 0) != 0) {
            ZTRACE(ZEVA_LOG_ERROR, "policy version failed:%s", userPolicy.GetVersion());
            *errId = ADDUSER_WRONG_VERSION;
            return S_OK;
        }
    }
    CZevaUserManager users(ReportEventCallBack);
    if (const DWORD loaded = users.LoadUserInfo(); loaded != 0) {
        ZTRACE(ZEVA_LOG_ERROR, "LoadUserInfo failed:%d", loaded);
        return S_OK;
    }
    // The login is read once, before the loop. If the read fails, login stays zeroed and no update
    // can set refreshLogin.
    ZEVALOGININFO login{};
    if (!_ComManager->GetLoginUserInfo(login))
        ZTRACE(ZEVA_LOG_ERROR, "GetLoginUserInfo failed");
    const std::u16string loginUser = RecordText(login.userId);

    const bool adding = IsAddMode(mode);
    const std::u16string policyFileName = FileNameOf(userPolicyFile);
    std::int32_t succeeded = 0;
    bool refreshLogin = false;
    // Each tab-separated id is handled on its own. A failure is recorded and skipped, and users
    // already stored stay stored.
    for (const auto& id : SplitAtTabs(userId)) {
        std::u16string policyName;
        const AddUserRequest request{id, password, mode, withPolicy ? &userPolicy : nullptr, policyFileName};
        const DWORD result = AddOneUser(request, users, policyName);
        const std::u16string text = u"UserName=[" + id + u"], PolicyName[" + policyName;
        if (result != 0) {
            ZTRACE(ZEVA_LOG_ERROR, "AddUser failed:%d", result);
            WriteSecurityRecord(
                SECLOG_KIND_FAILURE, SECLOG_CATEGORY_USER, u"",
                adding ? SECLOG_CODE_USER_ADD_FAILED : SECLOG_CODE_USER_UPDATE_FAILED,
                text + u"], ErrorCode=[" + plat::text::IntToText(static_cast<long long>(result)) + u"]", u"");
            continue;
        }
        // The login is refreshed only after an update: either of the logged-in user, or of
        // allusers when the login uses allusers.zea.
        if (!adding) {
            if (!loginUser.empty() && plat::text::EqualsNoCase(id, loginUser)) {
                ZTRACE(ZEVA_LOG_NORMAL, "bLoginUserModify :true");
                refreshLogin = true;
            } else if (plat::text::EqualsNoCase(id, ZEVA_USER_ALLUSERS) &&
                       plat::text::EqualsNoCase(RecordText(login.policyFile), kAllUsersPolicyFile)) {
                ZTRACE(ZEVA_LOG_NORMAL, "bLoginUserModify :true (use allusers)");
                refreshLogin = true;
            }
        }
        WriteSecurityRecord(SECLOG_KIND_SUCCESS, SECLOG_CATEGORY_USER, u"",
                            adding ? SECLOG_CODE_USER_ADDED : SECLOG_CODE_USER_UPDATED, text + u"]", u"");
        ++succeeded;
    }

    const auto finish = [&] {
        ZTRACE(ZEVA_LOG_NORMAL, "<<< ZEVAAddUser()");
        *errId = succeeded;
        return S_OK;
    };
    // This runs after at least one success from a policy file. It writes the profile, rereads it
    // from the install directory and sets zeadmin's password from it. Failures here are only
    // traced, and *errId still gets the count.
    if (succeeded > 0 && withPolicy) {
        if (const DWORD written = userPolicy.WriteXmlProfile(); written != 0) {
            ZTRACE(ZEVA_LOG_ERROR, "WriteXmlProfile failed:%d", written);
            return finish();
        }
        CZevaProfile profile;
        if (const DWORD loaded =
                profile.LoadProfileFile(_ComManager->GetInstallDirPath() + ZEVA_PROFILE_FILE);
            loaded != 0) {
            ZTRACE(ZEVA_LOG_ERROR, "LoadProfileFile() failed:%d", loaded);
            return finish();
        }
        if (const DWORD changed = users.AdminPasswordChange(ZEVA_USER_ZEADMIN, profile.GetAdmPwd());
            changed != 0) {
            ZTRACE(ZEVA_LOG_ERROR, "zeadmin PasswordChange() failed:%d", changed);
            return finish();
        }
    }

    if (refreshLogin) {
        // The login is read afresh and the stored record's fields are copied in. If the user is
        // missing, the reread login is still written back with a recomputed policyMode.
        ZEVALOGININFO li{};
        if (!_ComManager->GetLoginUserInfo(li))
            ZTRACE(ZEVA_LOG_ERROR, "GetLoginUserInfo failed");
        UserMngInfRec user;
        if (users.GetUserInfo(RecordText(li.userId), user) != 0) {
            ZTRACE(ZEVA_LOG_ERROR, "GetUserInfo() user not found.");
        } else {
            SetRecordText(li.policyName, user.policyName);
            SetRecordText(li.policyFile, user.policyFile);
            SetRecordText(li.startDate, user.startDate);
            SetRecordText(li.endDate, user.endDate);
            SetRecordText(li.userPolicyFile, user.userPolicyFile);
            SetRecordText(li.authMediaName, user.authMediaName);
            SetRecordText(li.userComment, user.userComment);
            SetRecordText(li.policyComment, user.policyComment);
            li.sso = user.sso;
            li.auth = user.auth;
            li.authMediaType = static_cast<std::int32_t>(user.authMediaType);
        }
        ZTRACE(ZEVA_LOG_NORMAL, "li.auth :%d", li.auth);
        ZTRACE(ZEVA_LOG_NORMAL, "li.deviceName[sizeof(li.deviceName)-1] :%d",
               li.deviceName[NETWORKUSE_MARK_INDEX]);
        // Media authentication with a media id equal to kNoMedium and no mark of 1 at
        // deviceName[NETWORKUSE_MARK_INDEX] sets policyMode to 0. Otherwise the user manager's
        // recommended status is used, and policyMode is left as it was if that lookup fails.
        static constexpr BYTE kNoMedium[ZEVA_MEDIAID_SIZE] = {};
        const bool mediaAuth = IsMediaOnlyAuth(li.auth) || IsPassAndMediaAuth(li.auth);
        if (mediaAuth && std::memcmp(li.authMediaidId, kNoMedium, sizeof kNoMedium) == 0 &&
            li.deviceName[NETWORKUSE_MARK_INDEX] != 1) {
            ZTRACE(ZEVA_LOG_NORMAL, "no media. default policy.");
            li.policyMode = 0;
        } else {
            int status = li.policyMode;
            if (const DWORD asked = users.GetRecommendPolicyStatus(RecordText(li.userId), status); asked != 0)
                ZTRACE(ZEVA_LOG_ERROR, "GetRecommendPolicyStatus failed:%d", asked);
            else
                li.policyMode = status;
        }
        if (!_ComManager->SetLoginUserInfo(li))
            ZTRACE(ZEVA_LOG_ERROR, "SetLoginUserInfo() false");
        // A policyMode of 1 records the user's policy name, and any other value records the
        // default policy name. Listeners then get a policy event.
        const std::u16string policyName =
            li.policyMode == 1 ? RecordText(li.policyName) : GetDefaultPolicyName();
        WriteSecurityRecord(SECLOG_KIND_SUCCESS, SECLOG_CATEGORY_POLICY, u"", SECLOG_CODE_POLICY_CHANGED,
                            u"PolicyName=[" + policyName + u"]", u"");
        ZEVAEventBroadcast(ZEVACOM_EVENT_POLICY, 0, u"");
    }
    return finish();
}
