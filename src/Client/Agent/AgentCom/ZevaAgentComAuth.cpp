// The object's authentication methods: the credential check of a logon
// (ZEVAUserAuthenticate) and of an unlock (ZEVAUserAuthenticateUnlock), the
// check they share (UserAuth), and the login sequence's reset.
#include <cstring>
#include <mutex>

#include "AgentCom/ZevaAgentCom.h"
#include "AgentCom/ZevaAgentComFields.h"
#include "AgentCom/ZevaAuthOutcome.h"
#include "AgentCom/ZevaInterfaceManager.h"
#include "AgentCom/ZevaLoginFromUser.h"
#include "Common/ZevaComFuncAvailable.h"
#include "Common/ZevaUtil.h"
#include "Monitors/ZevaMediaMonitor.h"
#include "Monitors/ZevaNetworkAuthState.h"
#include "Platform/Text.h"
#include "Platform/Time.h"
#include "Service/CServiceModule.h"
#include "Service/ZevaAgentFlags.h"
#include "Service/ZevaComManager.h"
#include "Store/CZevaPolicy.h"
#include "Store/CZevaProfile.h"
#include "Store/CZevaUserManager.h"
#include "Store/ZevaDataStore.h"

namespace {

// errId values of authentication.
constexpr std::int32_t AUTH_ERR_INTERNAL = 0;
constexpr std::int32_t AUTH_ERR_REFUSED = 1;
constexpr std::int32_t AUTH_ERR_BUSY = 2;
constexpr std::int32_t AUTH_ERR_EXPIRED = 3;
constexpr std::int32_t AUTH_ERR_NOT_READY = 4;
constexpr std::int32_t AUTH_ERR_OTHER_USER = 5;
constexpr std::int32_t AUTH_ERR_SAME_USER = 6;
constexpr std::int32_t AUTH_ERR_SESSION = 7;
constexpr std::int32_t AUTH_ERR_KEYSERVER = 10;

// The built-in administrator may log on while a product has not connected once
// the agent has run this long.
constexpr long long kStartupGraceSeconds = 60;

// Security-log records of authentication.
constexpr int SECLOG_KIND_FAILURE = 1;
constexpr int SECLOG_KIND_WARNING = 2;
constexpr int SECLOG_KIND_INFO = 4;
constexpr int SECLOG_CATEGORY_AUTH = 215;
constexpr int SECLOG_CATEGORY_POLICY = 216;
constexpr int SECLOG_CODE_AUTH_FAILED = 21501;
constexpr int SECLOG_CODE_AUTH_FAILED_REMOTE = 21505;
constexpr int SECLOG_CODE_PASSWORD_EXPIRED = 21503;
constexpr int SECLOG_CODE_POLICY_CHANGED = 21600;

// The five characters of agentErrCode: a stage replaces the first two, a
// detail the last three.
void StartErrorCode(ZEVAERRORINFO& errInfo) {
    std::memset(errInfo.agentErrCode, 0, sizeof errInfo.agentErrCode);
    SetRecordText(errInfo.agentErrCode, u"00100");
}
void SetStage(ZEVAERRORINFO& errInfo, std::u16string_view stage) {
    // The stage's size is not checked, so callers must pass at least two characters. Every caller
    // here passes a two-character literal.
    errInfo.agentErrCode[0] = stage[0];
    errInfo.agentErrCode[1] = stage[1];
}
void SetDetail(ZEVAERRORINFO& errInfo, std::u16string_view detail) {
    // A detail of any other length, including an empty m_authDetail, leaves the last three
    // characters as they were. After StartErrorCode those are "100".
    if (detail.size() != 3)
        return;
    errInfo.agentErrCode[2] = detail[0];
    errInfo.agentErrCode[3] = detail[1];
    errInfo.agentErrCode[4] = detail[2];
}

bool IsAdministrator(std::u16string_view userId) {
    // Case-insensitive, so any spelling of the built-in administrator's id gets the
    // administrator's exceptions below.
    return plat::text::EqualsNoCase(userId, ZEVA_USER_ZEADMIN);
}

// Whole seconds since the agent started, by the system clock.
long long SecondsSinceAgentStart() {
    // Compared against kStartupGraceSeconds to decide when gAgentStarting is cleared.
    return static_cast<long long>(plat::time::Now() - plat::time::SystemTimeToTime(g_AgentStartTime));
}

// The day, as "%Y%m%d" in UTC (the clock of the user file's dates), the given
// number of days before now.
std::u16string DayBefore(long long days) {
    // Days become seconds before subtracting. For example, 90 days is 90*24*3600 = 7,776,000
    // seconds before now.
    const std::time_t then = plat::time::Now() - static_cast<std::time_t>(days * 24 * 3600);
    SYSTEMTIME st{};
    plat::time::TimeToSystemTime(then, true, st);
    char text[16];
    // The modulo keeps each field within its width, so the text is always eight digits. Being
    // fixed-width, these strings sort in date order, which the password-expiry string comparison
    // relies on.
    std::snprintf(text, sizeof text, "%04u%02u%02u", static_cast<unsigned>(st.wYear) % 10000u,
                  static_cast<unsigned>(st.wMonth) % 100u, static_cast<unsigned>(st.wDay) % 100u);
    return plat::text::FromUtf8(text);
}

// The user's stored Windows account handed back to the caller.
void FillAuthFromUser(const UserMngInfRec& user, ZEVAAUTHINFO& info) {
    // Copies the SSO flag and the stored Windows domain, user name and password into the caller's
    // structure, along with the user id.
    info.useSSO = user.sso;
    SetRecordText(info.winDomainName, user.winDomainName);
    SetRecordText(info.winUserName, user.winUserName);
    SetRecordText(info.winUserPasswd, user.winUserPasswd);
    SetRecordText(info.userId, user.userId);
}

// The first medium at the PC of the kind (0 all, 1 IC card, 2 USB) that
// belongs to the user, or to any known user when userId is empty.
bool MediumFromMonitor(const std::u16string& userId, int mediaKind, ZEVAMEDIASLOT& slot) {
    // count stays 0 when there is no monitor, so the result is then false and slot is whatever the
    // caller passed in.
    int count = 0;
    if (_MediaMonitor)
        _MediaMonitor->GetMediaInfo(userId, mediaKind, FALSE, slot, count);
    return count > 0;
}

// The policy a login is to follow: the default one (0) when the credential
// check said so, else the user manager's recommendation for the user. False,
// traced, when that cannot be determined.
bool RecommendedPolicy(const ZevaAuthOutcome& outcome, const CZevaUserManager& users, int& value) {
    // Zeroed first, so every early return leaves the default policy (0) in value.
    value = 0;
    if (outcome.recommendDefault) {
        ZTRACE(ZEVA_LOG_NORMAL, "recommend policy = default");
        return true;
    }
    // A nonzero status from GetRecommendPolicyStatus counts as failure, and value is then not to
    // be used.
    if (const DWORD asked = users.GetRecommendPolicyStatus(outcome.user.userId, value); asked != 0) {
        ZTRACE(ZEVA_LOG_ERROR, "GetRecommendPolicyStatus() failed:%d", asked);
        return false;
    }
    ZTRACE(ZEVA_LOG_NORMAL, "recommend policy = %d", value);
    return true;
}

} // namespace

// ---------------------------------------------------------------------------
// The login sequence

BOOL CZevaAgentCom::ResetLoginSeq() {
    ZTRACE(ZEVA_LOG_NORMAL, ">>> ResetLoginSeq()");
    const ZEVALOGININFO empty{};
    // Storing an all-zero record clears the recorded login, including its loginSeq. It returns
    // FALSE when there is no com manager or the store refuses.
    if (!_ComManager || !_ComManager->SetLoginUserInfo(empty)) {
        ZTRACE(ZEVA_LOG_ERROR, "SetLoginUserInfo() false");
        return FALSE;
    }
    ZTRACE(ZEVA_LOG_NORMAL, "<<< ResetLoginSeq()");
    return TRUE;
}

std::u16string CZevaAgentCom::GetDefaultPolicyName() {
    ZTRACE(ZEVA_LOG_NORMAL, ">>> GetDefaultPolicyName()");
    // Reads a fresh copy of the user file on each call. The default policy is the anonymous user's
    // policyName.
    CZevaUserManager users(ReportEventCallBack);
    UserMngInfRec anonymous;
    if (const DWORD loaded = users.LoadUserInfo(); loaded != 0) {
        ZTRACE(ZEVA_LOG_ERROR, "LoadUserInfo() failed:%d", loaded);
        // An empty name is returned on any load or lookup failure.
        return {};
    }
    if (const DWORD found = users.GetUserInfo(ZEVA_USER_ANONYMOUS, anonymous); found != 0) {
        ZTRACE(ZEVA_LOG_ERROR, "GetUserInfo() failed:%d", found);
        return {};
    }
    ZTRACE(ZEVA_LOG_NORMAL, "<<< GetDefaultPolicyName() :%s", anonymous.policyName);
    return anonymous.policyName;
}

// ---------------------------------------------------------------------------
// The credential check

bool CZevaAgentCom::UserAuth(const ZEVAAUTHINFO& info, CZevaUserManager& users, ZevaAuthOutcome& out) {
    // Handles three input shapes. No id and no password means an automatic network login or a
    // medium at the PC. A password without an id is refused. An id means a password check plus the
    // user's media rules. Each shape that passes ends with the key-server check.
    const std::u16string userId = RecordText(info.userId);
    const std::u16string password = RecordText(info.passwd);
    const bool hasUser = !userId.empty();
    const bool hasPass = !password.empty();
    // The outputs are reset so a stale medium flag, mark or detail from an earlier call is never
    // reported.
    out.mediaUse = false;
    out.autoLoginMark = ZEVA_NETWORKUSE_NONE;
    m_authDetail.clear();
    const ZevaNetworkAuthState network = GetNetworkAuthState();
    // With network authentication disabled the status reads as disconnected. Automatic login is
    // then never tried and the key-server switch is never reached.
    const int status = network.enabled ? network.status : ZEVA_NETWORKAUTH_DISCONNECTED;

    // Records errId and the three-character detail. ZEVAUserAuthenticate copies that detail into
    // agentErrCode via SetDetail.
    const auto fail = [&](std::int32_t errId, const char16_t* detail, const char* trace) {
        ZTRACE(ZEVA_LOG_ERROR, "%s", trace);
        out.errId = errId;
        m_authDetail = detail;
        return false;
    };

    bool fromMedium = false;
    if (!hasUser && !hasPass) {
        // Automatic login of the network user, when the key server knows the PC.
        if (status == ZEVA_NETWORKAUTH_CONNECTED ||
            (status == ZEVA_NETWORKAUTH_CHECKING && info.notice == 0)) {
            std::u16string networkUser;
            _ComManager->GetNetworkUser(networkUser);
            ZEVALOGININFO login{};
            _ComManager->GetLoginUserInfo(login);
            // Each refusal in this chain only traces and falls through to the medium path below,
            // so it does not fail the call.
            if (info.remote) {
                ZTRACE(ZEVA_LOG_NORMAL, "cannot auto login. not available in remote.");
            } else if (users.GetUserInfo(networkUser, out.user) != 0) {
                ZTRACE(ZEVA_LOG_NORMAL, "cannot auto login. not found user.");
            } else if (!(out.user.authMediaType & UM_MEDIATYPE_AUTOLOGIN)) {
                ZTRACE(ZEVA_LOG_NORMAL, "cannot auto login. denied auto login.");
            } else if (info.notice == 0 && !plat::text::EqualsNoCase(networkUser, RecordText(login.userId))) {
                ZTRACE(ZEVA_LOG_NORMAL, "cannot auto login(unlock). defferent user.");
            } else {
                out.autoLoginMark = ZEVA_NETWORKUSE_AUTOLOGIN;
                ZTRACE(ZEVA_LOG_NORMAL, "ZEVA_NETWORKUSE_AUTOLOGIN");
                return true;
            }
        }
        // Otherwise a medium at the PC may name the user.
        ZEVAMEDIASLOT seen;
        // With authMediaType2 equal to 3, the user is found from the mediaId the caller passed,
        // not from the media monitor.
        if (info.authMediaType2 == 3) {
            if (users.GetUserInfoFromMedia(info.mediaId, out.user) != 0)
                return fail(AUTH_ERR_REFUSED, u"1b4", "GetUserInfo() user not found from media");
            seen.userId = out.user.userId;
            std::memcpy(seen.mediaId, info.mediaId, sizeof seen.mediaId);
        } else {
            // Unless function RPQ03 is available, a medium must currently be up at the monitor.
            const bool anyTime = g_ZevaComFuncAvailable.IsFunctionQuiet(ZEVA_FNCNUM_RPQ03);
            CZevaComFuncAvailable::TraceDecision("LOGOFF MEDIA", "ZEVA_FNCNUM_RPQ03", anyTime);
            if (!anyTime && !(_MediaMonitor && _MediaMonitor->IsUpMedia())) {
                ZTRACE(ZEVA_LOG_ERROR, "_MediaMonitor->IsUpMedia() false");
                out.errId = AUTH_ERR_REFUSED;
                m_authDetail = u"1b1";
                return false;
            }
            // An empty userId asks the monitor for a medium of any known user, and that medium's
            // owner becomes the user.
            if (!MediumFromMonitor(u"", ZEVA_MEDIAINFO_ALL, seen) ||
                users.GetUserInfo(seen.userId, out.user) != 0)
                return fail(AUTH_ERR_REFUSED, u"1b4", "GetUserInfo() user not found from media");
        }
        out.medium.userId = out.user.userId;
        out.medium.mediaType = out.user.authMediaType;
        std::memcpy(out.medium.mediaId, seen.mediaId, sizeof out.medium.mediaId);
        ZTRACE(ZEVA_LOG_NORMAL, "AUTHTYPE :%d", out.user.auth);
        // A user whose auth forbids media, or who needs a password as well as a medium, cannot log
        // on with a medium alone.
        if (out.user.auth == UM_MEDIA_NOUSE)
            return fail(AUTH_ERR_REFUSED, u"1b2", "UM_MEDIA_NOUSE");
        if (IsPassAndMediaAuth(out.user.auth))
            return fail(AUTH_ERR_REFUSED, u"1b3", "UM_MEDIA_PASSANDMEDIA");
        out.mediaUse = true;
        fromMedium = true;
        ZTRACE(ZEVA_LOG_NORMAL, "GetUserInfo() ok from media");
    } else if (!hasUser) {
        // A password with no user id is refused with detail "1b5".
        return fail(AUTH_ERR_REFUSED, u"1b5", "USER=X PASS=O");
    }

    if (!fromMedium) {
        if (users.GetUserInfo(userId, out.user) != 0)
            return fail(AUTH_ERR_REFUSED, u"1b6", "GetUserInfo() user not found");
        std::u16string hash;
        // An empty password leaves hash empty, so it matches only a user whose stored passwdHash
        // is also empty.
        if (hasPass) {
            hash = GetHashedID(password);
            if (hash.empty())
                return fail(AUTH_ERR_INTERNAL, u"1b7", "hash() failed");
        }
        if (hash != out.user.passwdHash)
            return fail(AUTH_ERR_REFUSED, u"1b8", "GetUserInfo() passwd failed");
        ZTRACE(ZEVA_LOG_NORMAL, "AUTHTYPE :%d", out.user.auth);
        std::vector<std::u16string> mediaNames;
        // noMedia is true when the media list cannot be read or lists nothing.
        const bool noMedia =
            users.GetAuthMediaNameList(out.user.userId, mediaNames) != 0 || mediaNames.empty();
        // A password-plus-medium user with no registered media still passes, but is steered to the
        // default policy. Otherwise the monitor must show a medium of the user's kind, owned by
        // this same user.
        if (IsPassAndMediaAuth(out.user.auth)) {
            if (noMedia) {
                ZTRACE(ZEVA_LOG_NORMAL, "UM_MEDIA_PASSANDMEDIA force default policy.");
                out.recommendDefault = true;
            } else {
                ZEVAMEDIASLOT seen;
                const int kind = static_cast<int>(MediaKindOf(out.user.authMediaType));
                if (!MediumFromMonitor(out.user.userId, kind, seen) ||
                    !plat::text::EqualsNoCase(seen.userId, out.user.userId))
                    return fail(AUTH_ERR_REFUSED, u"1ba", "UM_MEDIA_PASSANDMEDIA not found user media");
                out.medium.userId = out.user.userId;
                out.medium.mediaType = out.user.authMediaType;
                std::memcpy(out.medium.mediaId, seen.mediaId, sizeof out.medium.mediaId);
                ZTRACE(ZEVA_LOG_NORMAL, "UM_MEDIA_PASSANDMEDIA ok");
                out.mediaUse = true;
            }
        } else if (IsMediaOnlyAuth(out.user.auth)) {
            if (noMedia) {
                ZTRACE(ZEVA_LOG_NORMAL, "UM_MEDIA_ONLY force default policy.");
                out.recommendDefault = true;
            } else if (MediaKindOf(out.user.authMediaType) == UM_MEDIAKIND_FINGER && !g_bFingerAuthEnable) {
                ZTRACE(ZEVA_LOG_NORMAL, "finger auth disable. default policy login.");
                out.recommendDefault = true;
            } else {
                return fail(AUTH_ERR_REFUSED, u"1bb", "UM_MEDIA_ONLY media only");
            }
        }
    }

    // The key server's word, for users that need it.
    if (gStopAllProduct) {
        // When all products are stopped, the key server is not consulted at all.
        ZTRACE(ZEVA_LOG_NORMAL, "gStopAllProduct is TRUE. disable network auth.");
        return true;
    }
    // The key server is consulted only when network authentication is on, the user carries the
    // key-server media flag, and the user is not the built-in administrator.
    if (!network.enabled || !(out.user.authMediaType & UM_MEDIATYPE_KEYSERVER) ||
        IsAdministrator(out.user.userId))
        return true;
    // DISCONNECTED is refused. CHECKING is refused only when notice is nonzero. CONNECTED passes
    // and marks the login with ZEVA_NETWORKUSE_KEYSERVER. Any other status is an internal error.
    switch (status) {
    case ZEVA_NETWORKAUTH_DISCONNECTED:
        return fail(AUTH_ERR_KEYSERVER, u"1bc", "NetwokAuthStatus : ZEVA_NETWORKAUTH_DISCONNECTED - ERROR");
    case ZEVA_NETWORKAUTH_CHECKING:
        if (info.notice != 0)
            return fail(AUTH_ERR_KEYSERVER, u"1bd", "NetwokAuthStatus : ZEVA_NETWORKAUTH_CHECKING - ERROR");
        ZTRACE(ZEVA_LOG_NORMAL, "NetwokAuthStatus : ZEVA_NETWORKAUTH_CHECKING - UNLOCK");
        return true;
    case ZEVA_NETWORKAUTH_CONNECTED:
        ZTRACE(ZEVA_LOG_NORMAL, "NetwokAuthStatus : ZEVA_NETWORKAUTH_CONNECTED");
        out.autoLoginMark = ZEVA_NETWORKUSE_KEYSERVER;
        return true;
    default:
        return fail(AUTH_ERR_INTERNAL, u"1be", "abnormal.");
    }
}

// ---------------------------------------------------------------------------
// ZEVAUserAuthenticate

HRESULT CZevaAgentCom::ZEVAUserAuthenticate(ZEVAAUTHINFO* pInfo, ZEVALOGININFO* pLogin,
                                            ZEVAERRORINFO* errInfo) {
    // Runs in a fixed order: readiness gates, user-file load, the credential check, the current
    // login-sequence state, password expiry, policy-file check, then storing a new login record in
    // state AUTH. When notice is nonzero it then notifies and waits on the interfaces. Every
    // refusal writes errId plus a stage code into errInfo.
    const std::u16string requestedId = RecordText(pInfo->userId);
    ZTRACE(ZEVA_LOG_NORMAL, ">>> ZEVAUserAuthenticate(usrId:%s)", requestedId);
    // Kept so the administrator override can hand back the caller's original errId.
    const std::int32_t callersErrId = errInfo->errId;
    StartErrorCode(*errInfo);
    const auto refuse = [&](std::int32_t errId, std::u16string_view stage) {
        errInfo->errId = errId;
        SetStage(*errInfo, stage);
    };
    // Checked before taking the agent lock.
    if (!IsInitialized()) {
        refuse(AUTH_ERR_INTERNAL, u"11");
        return S_FALSE;
    }

    // Held for the rest of the call, except around the Wait on the interfaces.
    std::unique_lock agentLock(_Module.AgentLock());
    const auto exitFalse = [&] {
        ZTRACE(ZEVA_LOG_NORMAL, "<<< ZEVAUserAuthenticate() : S_FALSE");
        return S_FALSE;
    };
    if (!IsAgentRunning() || !_Module.m_ifManager) {
        refuse(AUTH_ERR_NOT_READY, u"13");
        return exitFalse();
    }
    const std::u16string profilePath = _ComManager->GetInstallDirPath() + ZEVA_PROFILE_FILE;

    // The all-users and anonymous pseudo users can never log on.
    if (plat::text::EqualsNoCase(requestedId, ZEVA_USER_ALLUSERS) ||
        plat::text::EqualsNoCase(requestedId, ZEVA_USER_ANONYMOUS)) {
        ZTRACE(ZEVA_LOG_ERROR, "alluser,anonymous login.");
        refuse(AUTH_ERR_REFUSED, u"12");
        return exitFalse();
    }

    if (!_Module.m_ifManager->IsInterfaceCompleted()) {
        ZTRACE(ZEVA_LOG_NORMAL, "gAgentStarting = %d", gAgentStarting.load());
        // While interfaces are incomplete, only the administrator may pass, and only once
        // gAgentStarting is 0. A flag still at 1 is cleared after the grace period. For example,
        // at 45 seconds the administrator gets stage "13"; at 61 seconds the flag is cleared and
        // the administrator passes.
        if (gAgentStarting == 1 && SecondsSinceAgentStart() > kStartupGraceSeconds) {
            gAgentStarting = 0;
            ZTRACE(ZEVA_LOG_NORMAL, "timeup. gAgentStarting = %d", gAgentStarting.load());
        }
        if (!(IsAdministrator(requestedId) && gAgentStarting == 0)) {
            ZTRACE(ZEVA_LOG_ERROR, "IsInterfaceCompleted() false");
            refuse(AUTH_ERR_NOT_READY, u"13");
            return exitFalse();
        }
    }
    // When requests are not accepted, the interface manager's three-character detail is copied
    // into agentErrCode. The administrator bypasses this check.
    if (!_Module.m_ifManager->IsRequestable() && !IsAdministrator(requestedId)) {
        ZTRACE(ZEVA_LOG_ERROR, "IsRequestable() false");
        refuse(AUTH_ERR_BUSY, u"14");
        SetDetail(*errInfo, _Module.m_ifManager->GetErrorDetail());
        return exitFalse();
    }

    CZevaUserManager users(ReportEventCallBack);
    // The user file is loaded fresh for every call and shared with UserAuth and RecommendedPolicy.
    if (const DWORD loaded = users.LoadUserInfo(); loaded != 0) {
        ZTRACE(ZEVA_LOG_ERROR, "LoadUserInfo() failed:%d", loaded);
        refuse(AUTH_ERR_INTERNAL, u"15");
        return exitFalse();
    }

    ZevaAuthOutcome outcome;
    ZEVALOGININFO newLogin{};
    // Failures from here on write the authentication-failure record.
    const auto failWithRecord = [&] {
        // No record is written when the caller gave no id, as with medium or automatic network
        // logins. The text has the form "ErrorCode=[1]".
        if (!requestedId.empty()) {
            const std::u16string text = u"ErrorCode=[" + plat::text::IntToText(errInfo->errId) + u"]";
            WriteSecurityRecord(SECLOG_KIND_FAILURE, SECLOG_CATEGORY_AUTH, requestedId,
                                pInfo->remote ? SECLOG_CODE_AUTH_FAILED_REMOTE : SECLOG_CODE_AUTH_FAILED,
                                text, u"");
        }
        return exitFalse();
    };
    // Failures after the new login record was built.
    const auto failAfterRecord = [&] {
        ZTRACE(ZEVA_LOG_NORMAL, "label AUTHERROR_RESET");
        // Used only after the new record was stored. The administrator gets S_OK with that record
        // still in state AUTH and the caller's errId restored. Everyone else gets the sequence
        // reset.
        if (IsAdministrator(requestedId)) {
            // The built-in administrator is let through; the record stays in state 1.
            *pLogin = newLogin;
            errInfo->errId = callersErrId;
            StartErrorCode(*errInfo);
            ZTRACE(ZEVA_LOG_NORMAL, "<<< ZEVAUserAuthenticate() : admin force login");
            return S_OK;
        }
        // Each shown caller runs after loginSeq was set to AUTH, so the reset runs on every one of
        // these paths.
        if (newLogin.loginSeq == ZEVACOM_LOGINSEQ_AUTH) {
            ResetLoginSeq();
            ZTRACE(ZEVA_LOG_NORMAL, "loginSeq : AUTH -> LOGOUT");
        }
        return failWithRecord();
    };

    if (!UserAuth(*pInfo, users, outcome)) {
        ZTRACE(ZEVA_LOG_ERROR, "UserAuth() false");
        errInfo->errId = outcome.errId;
        // Stage "16" combines with UserAuth's detail, for example "161b8" for a wrong password.
        SetStage(*errInfo, u"16");
        SetDetail(*errInfo, m_authDetail);
        return failWithRecord();
    }
    // A login that used a medium is refused in a remote session.
    if (outcome.mediaUse && pInfo->remote) {
        ZTRACE(ZEVA_LOG_ERROR, "media remote use.");
        refuse(AUTH_ERR_REFUSED, u"17");
        return failWithRecord();
    }

    ZEVALOGININFO login{};
    if (!_ComManager->GetLoginUserInfo(login)) {
        ZTRACE(ZEVA_LOG_ERROR, "GetLoginUserInfo() false");
        refuse(AUTH_ERR_INTERNAL, u"18");
        return exitFalse();
    }
    const std::u16string winStation = GetWinStationName(static_cast<DWORD>(pInfo->sessionId));
    // AUTH, a pending earlier authentication, is dropped unless a login wait is on or its window
    // station still exists. LOGIN refuses with a same-user or other-user code. NOWLOGOUT is busy.
    // Any other state goes straight on.
    switch (login.loginSeq) {
    case ZEVACOM_LOGINSEQ_AUTH: {
        ZTRACE(ZEVA_LOG_NORMAL, "loginSeq:ZEVACOM_LOGINSEQ_AUTH");
        if (gLoginWait) {
            ZTRACE(ZEVA_LOG_NORMAL, "gLoginWait == 1");
            refuse(AUTH_ERR_SESSION, u"19");
            // The recorded user's id is written back so the caller can report who holds the
            // pending authentication.
            SetRecordText(pInfo->userId, RecordText(login.userId));
            return exitFalse();
        }
        const std::u16string recorded = RecordText(login.winStationName);
        if (!plat::text::EqualsNoCase(winStation, recorded)) {
            ZTRACE(ZEVA_LOG_NORMAL, "different winStationName req[%s] now[%s]", winStation, recorded);
            if (FindWinStation(recorded, nullptr)) {
                ZTRACE(ZEVA_LOG_NORMAL, "FindWinStation TRUE");
                refuse(AUTH_ERR_SESSION, u"19");
                SetRecordText(pInfo->userId, RecordText(login.userId));
                return exitFalse();
            }
            ZTRACE(ZEVA_LOG_NORMAL, "FindWinStation FALSE");
        } else {
            ZTRACE(ZEVA_LOG_NORMAL, "same winStationName req[%s] now[%s]", winStation, recorded);
        }
        // The earlier authentication is dropped; this one is a fresh login.
        const ZEVALOGININFO empty{};
        // The result is not checked; the new record stored below replaces this one anyway.
        _ComManager->SetLoginUserInfo(empty);
        break;
    }
    case ZEVACOM_LOGINSEQ_LOGIN:
        // For the same user the call still returns S_FALSE with SAME_USER, but pInfo and pLogin
        // are filled as on success. That includes the current medium, network mark, recommended
        // policy and window station.
        if (plat::text::EqualsNoCase(RecordText(login.userId), outcome.user.userId)) {
            ZTRACE(ZEVA_LOG_NORMAL, "same user has already logined");
            refuse(AUTH_ERR_SAME_USER, u"1a");
            FillAuthFromUser(outcome.user, *pInfo);
            SetRecordText(pInfo->winDomainNameLogin, RecordText(login.winDomainName));
            SetRecordText(pInfo->winUserNameLogin, RecordText(login.winUserName));
            *pLogin = login;
            ZTRACE(ZEVA_LOG_NORMAL, "bMediaUse:%d", outcome.mediaUse ? 1 : 0);
            if (outcome.mediaUse) {
                std::memcpy(pLogin->authMediaidId, outcome.medium.mediaId, sizeof pLogin->authMediaidId);
                std::memcpy(pLogin->deviceName, pInfo->deviceName, sizeof pLogin->deviceName);
            } else {
                std::memset(pLogin->authMediaidId, 0, sizeof pLogin->authMediaidId);
                std::memset(pLogin->deviceName, 0, sizeof pLogin->deviceName);
            }
            // Written after the deviceName copy, so this index always holds the network mark
            // rather than the caller's character.
            pLogin->deviceName[NETWORKUSE_MARK_INDEX] = outcome.autoLoginMark;
            int recommended = 0;
            if (!RecommendedPolicy(outcome, users, recommended)) {
                refuse(AUTH_ERR_INTERNAL, u"1l");
                return exitFalse();
            }
            pLogin->policyMode = recommended;
            SetRecordText(pLogin->winStationName, winStation);
            return exitFalse();
        }
        ZTRACE(ZEVA_LOG_NORMAL, "other user has already logined");
        refuse(AUTH_ERR_OTHER_USER, u"1b");
        SetRecordText(pInfo->userId, RecordText(login.userId));
        SetRecordText(pInfo->winDomainNameLogin, RecordText(login.winDomainName));
        SetRecordText(pInfo->winUserNameLogin, RecordText(login.winUserName));
        return exitFalse();
    case ZEVACOM_LOGINSEQ_NOWLOGOUT:
        ZTRACE(ZEVA_LOG_ERROR, "already login");
        refuse(AUTH_ERR_BUSY, u"1c");
        return exitFalse();
    default:
        break;
    }

    // Password expiry, unless a medium alone or the network login decided.
    const bool mediumDecided = outcome.mediaUse && !IsPassAndMediaAuth(outcome.user.auth);
    if (!mediumDecided && outcome.autoLoginMark != ZEVA_NETWORKUSE_AUTOLOGIN) {
        CZevaProfile profile;
        if (const DWORD loaded = profile.LoadProfileFile(profilePath); loaded != 0) {
            ZTRACE(ZEVA_LOG_ERROR, "LoadProfileFile() failed:%d", loaded);
            refuse(AUTH_ERR_INTERNAL, u"1d");
            return exitFalse();
        }
        const std::u16string& period = profile.GetPwdPeriod();
        // Period "0" turns the check off. With "90", DayBefore gives the day 90 days ago as an
        // eight-digit string. If that string is greater than passwdDate, the password is older
        // than 90 days and the call refuses with "1e".
        if (period != u"0" && DayBefore(TextToInt(period)) > outcome.user.passwdDate) {
            WriteSecurityRecord(SECLOG_KIND_WARNING, SECLOG_CATEGORY_AUTH, outcome.user.userId,
                                SECLOG_CODE_PASSWORD_EXPIRED, u"", u"");
            ZTRACE(ZEVA_LOG_NORMAL, "passwd expired");
            refuse(AUTH_ERR_EXPIRED, u"1e");
            return exitFalse();
        }
    }

    CZevaPolicy policy;
    const std::u16string policyPath =
        _ComManager->GetInstallDirPath() + ZEVA_POLICY_DIR + outcome.user.policyFile;
    // The user's policy file must load, and its own user id followed by ".zea" must equal the file
    // name, ignoring case.
    if (const DWORD loaded = policy.LoadPolicyFile(policyPath); loaded != 0) {
        ZTRACE(ZEVA_LOG_ERROR, "LoadPolicyFile() failed:%d", loaded);
        refuse(AUTH_ERR_INTERNAL, u"1f");
        return exitFalse();
    }
    if (!plat::text::EqualsNoCase(policy.GetUserId() + u".zea", outcome.user.policyFile)) {
        ZTRACE(ZEVA_LOG_ERROR, "policy user invalid");
        refuse(AUTH_ERR_INTERNAL, u"1g");
        return exitFalse();
    }

    int recommended = 0;
    if (!RecommendedPolicy(outcome, users, recommended)) {
        refuse(AUTH_ERR_INTERNAL, u"1h");
        return exitFalse();
    }

    // The new record starts in state AUTH with the recommended policy mode, the medium and device
    // when one was used, the network mark, session, window station and remote flag.
    FillLoginFromUser(outcome.user, newLogin);
    newLogin.loginSeq = ZEVACOM_LOGINSEQ_AUTH;
    newLogin.policyMode = recommended;
    if (outcome.mediaUse) {
        std::memcpy(newLogin.authMediaidId, outcome.medium.mediaId, sizeof newLogin.authMediaidId);
        std::memcpy(newLogin.deviceName, pInfo->deviceName, sizeof newLogin.deviceName);
    }
    newLogin.deviceName[NETWORKUSE_MARK_INDEX] = outcome.autoLoginMark;
    newLogin.sessionId = pInfo->sessionId;
    SetRecordText(newLogin.winStationName, winStation);
    newLogin.remote = pInfo->remote;
    ZTRACE(ZEVA_LOG_NORMAL, "update sessionid :%d", newLogin.sessionId);
    // From here on every failure goes through failAfterRecord, because a record in state AUTH now
    // exists.
    if (!_ComManager->SetLoginUserInfo(newLogin)) {
        ZTRACE(ZEVA_LOG_ERROR, "SetLoginUserInfo() false");
        refuse(AUTH_ERR_INTERNAL, u"1i");
        return failAfterRecord();
    }

    // With notice zero the interfaces are neither notified nor waited on, and the call succeeds as
    // soon as the record is stored.
    if (pInfo->notice != 0) {
        if (_Module.m_ifManager->Notify(CZAI_REQ_AUTH) != 0) {
            ZTRACE(ZEVA_LOG_ERROR, "Notify(CZAI_REQ_AUTH) failed");
            refuse(AUTH_ERR_INTERNAL, u"1j");
            return failAfterRecord();
        }
        ZEVAEventBroadcast(ZEVACOM_EVENT_AUTH, 0, outcome.user.userId);
        // The products answer through other objects, which need the agent lock.
        agentLock.unlock();
        const DWORD waited = _Module.m_ifManager->Wait(CZAI_REQ_AUTH);
        agentLock.lock();
        if (waited != 0) {
            ZTRACE(ZEVA_LOG_ERROR, "Wait(CZAI_REQ_AUTH) failed");
            refuse(AUTH_ERR_INTERNAL, u"1k");
            SetDetail(*errInfo, _Module.m_ifManager->GetErrorDetail());
            return failAfterRecord();
        }
    }

    // Hands back the user's stored Windows account and the new AUTH record.
    FillAuthFromUser(outcome.user, *pInfo);
    *pLogin = newLogin;
    ZTRACE(ZEVA_LOG_NORMAL, "<<< ZEVAUserAuthenticate()");
    return S_OK;
}

// ---------------------------------------------------------------------------
// ZEVAUserAuthenticateUnlock

HRESULT CZevaAgentCom::ZEVAUserAuthenticateUnlock(ZEVAAUTHINFO* pInfo, std::int32_t* errId) {
    // Handles simple notices without a credential check, or an unlock that re-checks credentials
    // through UserAuth. On unlock, the stored login record takes the new medium and network mark.
    // The policy mode is recomputed when the unlocking user is the logged-in user.
    ZTRACE(ZEVA_LOG_NORMAL, ">>> ZEVAUserAuthenticateUnlock()");
    if (!IsInitialized()) {
        *errId = AUTH_ERR_INTERNAL;
        return S_FALSE;
    }
    std::lock_guard agentLock(_Module.AgentLock());
    if (!IsAgentRunning()) {
        *errId = AUTH_ERR_INTERNAL;
        return S_FALSE;
    }
    // Only ZEVACOM_NOTIFY_UNLOCK goes on to a credential check. The other three notices change
    // state and return S_OK, and any unknown notice returns S_FALSE without setting errId.
    switch (pInfo->notice) {
    case ZEVACOM_NOTIFY_SAVEPASSWD:
        // Keeps the Windows password that a later successful unlock hands back in winUserPasswd.
        std::memcpy(SavedWindowsPassword, pInfo->winUserPasswd, sizeof SavedWindowsPassword);
        ZTRACE(ZEVA_LOG_NORMAL, "ZEVACOM_NOTIFY_SAVEPASSWD.");
        return S_OK;
    case ZEVACOM_NOTIFY_FINGERLOCK_DISABLE:
        gFingerUnitLockStop = 1;
        ZTRACE(ZEVA_LOG_NORMAL, "ZEVACOM_NOTIFY_FINGERLOCK_DISABLE.");
        return S_OK;
    case ZEVACOM_NOTIFY_FINGERLOCK_ENABLE:
        gFingerUnitLockStop = 0;
        ZTRACE(ZEVA_LOG_NORMAL, "ZEVACOM_NOTIFY_FINGERLOCK_ENABLE.");
        return S_OK;
    case ZEVACOM_NOTIFY_UNLOCK:
        ZTRACE(ZEVA_LOG_NORMAL, "ZEVACOM_NOTIFY_UNLOCK.");
        break;
    default:
        ZTRACE(ZEVA_LOG_ERROR, "bad request. pInfo->notice:%d", pInfo->notice);
        return S_FALSE;
    }

    const std::u16string requestedId = RecordText(pInfo->userId);
    // Set once credentials pass. From then on a failure for the administrator still returns S_OK,
    // with errId set.
    bool overrideReached = false;
    const auto fail = [&](std::int32_t code) {
        *errId = code;
        if (overrideReached && IsAdministrator(requestedId)) {
            ZTRACE(ZEVA_LOG_NORMAL, "<<< ZEVAUserAuthenticateUnlock() : adminforce login");
            return S_OK;
        }
        ZTRACE(ZEVA_LOG_NORMAL, "<<< ZEVAUserAuthenticateUnlock() : S_FALSE");
        return S_FALSE;
    };

    ZEVALOGININFO login{};
    if (!_ComManager->GetLoginUserInfo(login)) {
        ZTRACE(ZEVA_LOG_ERROR, "GetLoginUserInfo() false");
        return fail(AUTH_ERR_INTERNAL);
    }
    CZevaUserManager users(ReportEventCallBack);
    if (const DWORD loaded = users.LoadUserInfo(); loaded != 0) {
        ZTRACE(ZEVA_LOG_ERROR, "LoadUserInfo() failed:%d", loaded);
        return fail(AUTH_ERR_INTERNAL);
    }
    ZevaAuthOutcome outcome;
    if (!UserAuth(*pInfo, users, outcome)) {
        std::int32_t code = outcome.errId;
        // When the failing user is someone other than the logged-in one and not the administrator,
        // any nonzero code becomes REFUSED. For example, a key-server failure 10 for another user
        // is reported as 1.
        if (!plat::text::EqualsNoCase(outcome.user.userId, RecordText(login.userId)) &&
            !IsAdministrator(outcome.user.userId) && code != 0) {
            ZTRACE(ZEVA_LOG_NORMAL, "not unlock. user different :%s", outcome.user.userId);
            code = AUTH_ERR_REFUSED;
        }
        ZTRACE(ZEVA_LOG_ERROR, "UserAuth() false");
        return fail(code);
    }
    if (outcome.mediaUse && pInfo->remote) {
        ZTRACE(ZEVA_LOG_ERROR, "media remote use.");
        return fail(AUTH_ERR_REFUSED);
    }

    ZTRACE(ZEVA_LOG_NORMAL, "bMediaUse:%d", outcome.mediaUse ? 1 : 0);
    overrideReached = true;
    // The stored record takes the medium used now, or none, together with the network mark of this
    // unlock.
    if (outcome.mediaUse)
        std::memcpy(login.authMediaidId, outcome.medium.mediaId, sizeof login.authMediaidId);
    else
        std::memset(login.authMediaidId, 0, sizeof login.authMediaidId);
    login.deviceName[NETWORKUSE_MARK_INDEX] = outcome.autoLoginMark;
    if (!_ComManager->SetLoginUserInfo(login)) {
        ZTRACE(ZEVA_LOG_ERROR, "SetLoginUserInfo() false");
        return fail(AUTH_ERR_INTERNAL);
    }

    // Only the logged-in user's unlock can change the policy mode. For example, stored mode 1 with
    // a recommended 0 rewrites the record, writes a policy-change record and broadcasts the policy
    // event.
    if (plat::text::EqualsNoCase(outcome.user.userId, RecordText(login.userId))) {
        int recommended = 0;
        if (!RecommendedPolicy(outcome, users, recommended))
            return fail(AUTH_ERR_INTERNAL);
        if (recommended != login.policyMode) {
            login.policyMode = recommended;
            if (!_ComManager->SetLoginUserInfo(login)) {
                ZTRACE(ZEVA_LOG_ERROR, "SetLoginUserInfo() false");
                return fail(AUTH_ERR_INTERNAL);
            }
            const std::u16string policyName =
                recommended == 1 ? RecordText(login.policyName) : GetDefaultPolicyName();
            WriteSecurityRecord(SECLOG_KIND_INFO, SECLOG_CATEGORY_POLICY, u"", SECLOG_CODE_POLICY_CHANGED,
                                u"PolicyName=[" + policyName + u"]", u"");
            ZEVAEventBroadcast(ZEVACOM_EVENT_POLICY, 0, u"");
        }
    }

    // Returns the authenticated user's id, which can be the administrator rather than the
    // logged-in user. The Windows password is the one kept by an earlier SAVEPASSWD notice.
    SetRecordText(pInfo->userId, outcome.user.userId);
    std::memcpy(pInfo->winUserPasswd, SavedWindowsPassword, sizeof pInfo->winUserPasswd);
    ZTRACE(ZEVA_LOG_NORMAL, "<<< ZEVAUserAuthenticateUnlock()");
    return S_OK;
}
