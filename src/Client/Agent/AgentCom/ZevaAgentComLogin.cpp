// The object's login, logout and session methods: what Windows did after an
// authentication (the logon went through, was abandoned, the user logged off),
// a product's request to log a session off, and the Windows sessions they look
// at.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <mutex>

#include "AgentCom/ZevaAgentCom.h"
#include "AgentCom/ZevaAgentComFields.h"
#include "AgentCom/ZevaInterfaceManager.h"
#include "Common/ZevaComFuncAvailable.h"
#include "Common/ZevaUtil.h"
#include "Monitors/ZevaMediaMonitor.h"
#include "Platform/LastError.h"
#include "Platform/OsVersion.h"
#include "Platform/Sessions.h"
#include "Platform/Text.h"
#include "Platform/Time.h"
#include "Service/CServiceModule.h"
#include "Service/ZevaAgentFlags.h"
#include "Service/ZevaComManager.h"
#include "Service/ZevaWinlogon.h"
#include "Store/ZevaDataStore.h"

namespace {

// Security-log records of logon and logoff.
constexpr int SECLOG_KIND_INFO = 4;
constexpr int SECLOG_CATEGORY_AUTH = 215;
// ZEVALoginNotify writes the first of these two codes for a local logon and the second for a
// remote one; ZEVALogoutNotify writes the logoff code for either kind of logon.
constexpr int SECLOG_CODE_LOGON = 21500;
constexpr int SECLOG_CODE_LOGON_REMOTE = 21504;
constexpr int SECLOG_CODE_LOGOFF = 21502;

// How long a logon waits for the Windows session of its user, and how much a
// logoff during the wait adds.
constexpr DWORD kSessionWaitMs = 60000;
// The logon's wait polls at this interval, so one kSessionWaitMs wait is about 600 polls. The
// timeout is checked before each sleep, so with no extension it fires after 601 polls, with 60100
// ms counted.
constexpr DWORD kSessionPollMs = 100;

// Windows user names are compared by their first characters, as the sessions
// report them.
constexpr size_t kShortWinUserNameLength = 20;

// GetWinStationName treats a station name longer than this many units as a failed query: it traces
// it and returns an empty name.
constexpr size_t kWinStationNameMax = 255;

// The login record saved by a logon notification, to be put back when its
// Windows session never appears.
std::mutex g_loginBackupLock;
// Guarded by g_loginBackupLock. ZEVALoginNotify fills it before its wait and reads it only when
// that wait times out; ZEVALogoutNotify empties it.
ZEVALOGININFO LoginBackup{};

// The whole record is copied under the backup lock, so a timed-out logon never reads a backup that
// is only half written.
void SetLoginBackup(const ZEVALOGININFO& record) {
    std::lock_guard lock(g_loginBackupLock);
    LoginBackup = record;
}

// On this family the logon does not wait for a Windows session. It keeps the session id its login
// record came with and skips the login broadcast and the session info.
bool IsWindows7Family() {
    return g_ZevaUtil.IsWindows7();
}

// Every byte of the two records is compared. Any field changed since the snapshot counts as a
// different record, not only the Windows names.
bool SameRecord(const ZEVALOGININFO& a, const ZEVALOGININFO& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// The media-kind name of the authentication text; an unknown kind is traced.
std::u16string AuthMediaKindName(DWORD authMediaType) {
    // MediaKindOf gives the index into MediaTypeNames. An index at or past its end is only traced
    // here, and the name still comes from MediaKindName.
    if (MediaKindOf(authMediaType) >= MediaTypeNames.size())
        ZTRACE(ZEVA_LOG_ERROR, "media auth type failed.fullMediaType:%d", static_cast<int>(authMediaType));
    return MediaKindName(authMediaType);
}

} // namespace

// ---------------------------------------------------------------------------
// Windows sessions

std::u16string CZevaAgentCom::GetWinStationName(DWORD sessionId) {
    ZTRACE(ZEVA_LOG_NORMAL, ">>> GetWinStationName(sessionId:%d)", static_cast<int>(sessionId));
    std::u16string name;
    if (g_ZevaUtil.IsWindows2000()) {
        ZTRACE(ZEVA_LOG_NORMAL, "IsW2kOS() = TRUE, use default WinStationName = Console");
        name = u"Console";
    } else if (std::u16string queried;
               plat::wts::WTSQuerySessionInformation(sessionId, plat::wts::WTSWinStationName, queried)) {
        // A longer name, for example one of 300 units, is traced and dropped, so the result is
        // empty just as for a failed query.
        if (queried.size() > kWinStationNameMax)
            ZTRACE(ZEVA_LOG_ERROR, "WTSQuerySessionInformation(WTSWinStationName) bufferover");
        else
            name = queried;
    } else {
        const DWORD error = plat::GetLastError();
        ZTRACE(ZEVA_LOG_ERROR, "WTSQuerySessionInformation(WTSWinStationName) GetLastError=%d",
               static_cast<int>(error));
        if (error == RPC_S_INVALID_BINDING) {
            ZTRACE(ZEVA_LOG_NORMAL, "terminal service not started. use WinStationName = Console");
            name = u"Console";
        }
    }
    ZTRACE(ZEVA_LOG_NORMAL, "<<< GetWinStationName(sessionId:%d) = %s", static_cast<int>(sessionId), name);
    return name;
}

// Finds the session with this station name, ignoring case, and writes its id through pSessionId
// when one is given. Windows 2000 and a stopped terminal service both answer session 0. A failed
// query on any one session ends the whole search with false, even if a later session would have
// matched. The first match in enumeration order wins.
bool CZevaAgentCom::FindWinStation(const std::u16string& name, DWORD* pSessionId) {
    ZTRACE(ZEVA_LOG_NORMAL, ">>> FindWinStation(szWinStationName:%s)", name);
    const auto found = [&](DWORD sessionId) {
        if (pSessionId) {
            *pSessionId = sessionId;
            ZTRACE(ZEVA_LOG_NORMAL, "<<< FindWinStation(szWinStationName:%s) = %d", name,
                   static_cast<int>(sessionId));
        } else {
            ZTRACE(ZEVA_LOG_NORMAL, "<<< FindWinStation(szWinStationName:%s)", name);
        }
        return true;
    };
    if (g_ZevaUtil.IsWindows2000()) {
        ZTRACE(ZEVA_LOG_NORMAL, "IsW2kOS() = TRUE, use default sessionId = 0");
        return found(0);
    }
    std::vector<plat::wts::WTS_SESSION_INFO> sessions;
    if (!plat::wts::WTSEnumerateSessions(sessions)) {
        const DWORD error = plat::GetLastError();
        ZTRACE(ZEVA_LOG_ERROR, "WTSEnumerateSessions() GetLastError=%d", static_cast<int>(error));
        if (error == RPC_S_INVALID_BINDING) {
            ZTRACE(ZEVA_LOG_NORMAL, "terminal service not started. use default sessionId = 0");
            return found(0);
        }
        return false;
    }
    for (const auto& session : sessions) {
        std::u16string station;
        if (!plat::wts::WTSQuerySessionInformation(session.SessionId, plat::wts::WTSWinStationName,
                                                   station)) {
            ZTRACE(ZEVA_LOG_ERROR, "WTSEnumerateSessions(WTSWinStationName, sessionId:%d) GetLastError=%d",
                   static_cast<int>(session.SessionId), static_cast<int>(plat::GetLastError()));
            return false;
        }
        if (plat::text::EqualsNoCase(station, name))
            return found(session.SessionId);
    }
    ZTRACE(ZEVA_LOG_NORMAL, "<<< FindWinStation(szWinStationName:%s)", name);
    return false;
}

// Finds the first session whose user name matches, ignoring case and comparing only the first
// kShortWinUserNameLength units of each side. For example, a 25-unit name matches a session whose
// user shares its first 20 units. As in FindWinStation, Windows 2000 or a stopped terminal service
// gives session 0, and a failed query on any session ends the search with false.
bool CZevaAgentCom::WinUserToSessionId(const std::u16string& userName, DWORD* pSessionId) {
    ZTRACE(ZEVA_LOG_NORMAL, ">>> WinUserToSessionId(szWinUserName:%s)", userName);
    const std::u16string shortName = userName.substr(0, kShortWinUserNameLength);
    const auto found = [&](DWORD sessionId) {
        if (pSessionId)
            *pSessionId = sessionId;
        ZTRACE(ZEVA_LOG_NORMAL, "<<< WinUserToSessionId(szWinUserNameShort:%s) = %d", shortName,
               static_cast<int>(sessionId));
        return true;
    };
    if (g_ZevaUtil.IsWindows2000()) {
        ZTRACE(ZEVA_LOG_NORMAL, "IsW2kOS() = TRUE, use default sessionId = 0");
        return found(0);
    }
    if (shortName.size() != userName.size())
        ZTRACE(ZEVA_LOG_NORMAL, "convert to short winusername (%s -> %s)", userName, shortName);
    std::vector<plat::wts::WTS_SESSION_INFO> sessions;
    if (!plat::wts::WTSEnumerateSessions(sessions)) {
        const DWORD error = plat::GetLastError();
        ZTRACE(ZEVA_LOG_ERROR, "WTSEnumerateSessions() GetLastError=%d", static_cast<int>(error));
        if (error == RPC_S_INVALID_BINDING) {
            ZTRACE(ZEVA_LOG_NORMAL, "terminal service not started. use default sessionId = 0");
            return found(0);
        }
        return false;
    }
    for (const auto& session : sessions) {
        std::u16string user;
        if (!plat::wts::WTSQuerySessionInformation(session.SessionId, plat::wts::WTSUserName, user)) {
            ZTRACE(ZEVA_LOG_ERROR, "WTSEnumerateSessions(WTSUserName, sessionId:%d) GetLastError=%d",
                   static_cast<int>(session.SessionId), static_cast<int>(plat::GetLastError()));
            return false;
        }
        ZTRACE(ZEVA_LOG_NORMAL, "compare (%s, %s)", shortName, user);
        // Sessions with no user name are skipped, so they can never match even an empty requested
        // name.
        if (!user.empty() && plat::text::EqualsNoCase(user.substr(0, kShortWinUserNameLength), shortName)) {
            ZTRACE(ZEVA_LOG_NORMAL, "WindowsUserToSessionId(%s) found sessionId=%d", shortName,
                   static_cast<int>(session.SessionId));
            return found(session.SessionId);
        }
    }
    ZTRACE(ZEVA_LOG_NORMAL, "<<< WinUserToSessionId(szWinUserNameShort:%s)", shortName);
    return false;
}

// Returns true only when ExitWindowsEx accepted the request; the flags are passed through
// unchanged.
bool CZevaAgentCom::ExitOS(UINT uExitFlag) {
    ZTRACE(ZEVA_LOG_NORMAL, ">>> ExitOS(uExitFlag:%d)", static_cast<int>(uExitFlag));
    // The machine grants the agent's account the shutdown right; asking for it is all there is.
    if (!plat::wts::ExitWindowsEx(uExitFlag, 0)) {
        ZTRACE(ZEVA_LOG_ERROR, "ExitWindowsEx() GetLastError=%d", static_cast<int>(plat::GetLastError()));
        return false;
    }
    ZTRACE(ZEVA_LOG_NORMAL, "<<< ExitOS() = %d", 1);
    return true;
}

// Builds the AuthType text of the logon security record. The automatic-login mark gives the
// network name alone. Otherwise an all-zero medium id means password only, and the auth value
// picks either the media kind (0, 1, 3, 4, 6) or password plus media kind (2, 5). An unknown auth
// value is traced and leaves the text empty. A key-server mark then appends the network name, so
// auth 5 with that mark gives password, kind and network, separated by commas.
std::u16string CZevaAgentCom::AuthenticationText(const ZEVALOGININFO& login) {
    const BYTE mark = login.deviceName[NETWORKUSE_MARK_INDEX];
    if (mark == ZEVA_NETWORKUSE_AUTOLOGIN)
        return ZEVA_MEDIANAME_NETWORK;
    std::u16string text;
    const BYTE noMedium[sizeof login.authMediaidId] = {};
    if (std::memcmp(login.authMediaidId, noMedium, sizeof noMedium) == 0) {
        text = ZEVA_MEDIANAME_PASSWORD;
    } else {
        switch (login.auth) {
        case 0:
        case 1: // media only, as 4 is
        case 3:
        case 4:
        case 6:
            text = AuthMediaKindName(static_cast<DWORD>(login.authMediaType));
            break;
        case 2:
        case 5:
            text = std::u16string(ZEVA_MEDIANAME_PASSWORD) + u"," +
                   AuthMediaKindName(static_cast<DWORD>(login.authMediaType));
            break;
        default:
            ZTRACE(ZEVA_LOG_ERROR, "media auth type failed. pLogin->auth:%d", login.auth);
            break;
        }
    }
    if (mark == ZEVA_NETWORKUSE_KEYSERVER)
        text += std::u16string(u",") + ZEVA_MEDIANAME_NETWORK;
    return text;
}

// ---------------------------------------------------------------------------
// ZEVALoginNotify

HRESULT CZevaAgentCom::ZEVALoginNotify(const ZEVAAUTHINFO* pInfo, const ZEVALOGININFO* pLogin) {
    // Handles Windows reporting a completed logon. Under the agent lock it compares the Windows
    // user with the stored login and saves a backup. It then drops the lock and, except on the
    // Windows 7 family, polls for the user's Windows session. With the lock held again it stores
    // the new login record, keeps the Windows password until logoff, broadcasts and stores the
    // session, and writes the logon security record.
    ZTRACE(ZEVA_LOG_NORMAL, ">>> ZEVALoginNotify()");
    if (!IsInitialized())
        return S_FALSE;
    std::unique_lock agentLock(_Module.AgentLock());
    if (!IsAgentRunning())
        return S_FALSE;
    const std::u16string winDomain = RecordText(pInfo->winDomainName);
    const std::u16string winUser = RecordText(pInfo->winUserName);
    ZTRACE(ZEVA_LOG_NORMAL, "winDomainName :%s", winDomain);
    ZTRACE(ZEVA_LOG_NORMAL, "winUserName   :%s", winUser);

    // A session id of -1 makes the machine exit Windows instead of accepting the logon. The call
    // then returns S_FALSE whether or not the exit was accepted.
    if (pInfo->sessionId == -1) {
        if (!ExitOS(plat::wts::EWX_FORCE))
            ZTRACE(ZEVA_LOG_ERROR, "sessinId=-1. ExitOS(EWX_FORCE) failed.");
        return S_FALSE;
    }

    ZEVALOGININFO current{};
    _ComManager->GetLoginUserInfo(current);
    // A backup is kept only for a completed login. In any other state the backup is an empty
    // record, which is what a timed-out wait then writes back.
    if (current.loginSeq == ZEVACOM_LOGINSEQ_LOGIN) {
        ZTRACE(ZEVA_LOG_NORMAL, "LoginInfo is saved.");
        SetLoginBackup(current);
    } else {
        ZTRACE(ZEVA_LOG_NORMAL, "LoginInfo is not saved. loginSeq = [%d]", current.loginSeq);
        SetLoginBackup(ZEVALOGININFO{});
    }

    // gWinUserChanged stays 1 unless a completed login of the same domain and user, compared
    // ignoring case, is already stored. Only that case skips the login event broadcast.
    gWinUserChanged = 1;
    if (current.loginSeq == ZEVACOM_LOGINSEQ_LOGIN) {
        ZTRACE(ZEVA_LOG_NORMAL, "loginSeq:ZEVACOM_LOGINSEQ_LOGIN");
        const std::u16string nowDomain = RecordText(current.winDomainName);
        const std::u16string nowUser = RecordText(current.winUserName);
        if (plat::text::EqualsNoCase(nowDomain, winDomain) && plat::text::EqualsNoCase(nowUser, winUser)) {
            gWinUserChanged = 0;
        } else {
            ZTRACE(ZEVA_LOG_NORMAL, "different winusername req[%s/%s] now[%s/%s]", winDomain, winUser,
                   nowDomain, nowUser);
            // A different Windows user is taking over, so the stored login drops back to the
            // authenticated state. This is also the state in which the previous user's
            // ZEVALogoutNotify sets gWinUserSwap instead of ending the authentication.
            current.loginSeq = ZEVACOM_LOGINSEQ_AUTH;
            _ComManager->SetLoginUserInfo(current);
        }
    }
    // The record as this call left it. At timeout it is rolled back only if nothing has changed
    // the stored record since.
    const ZEVALOGININFO seen = current;

    // The wait runs without the agent lock, so other notifications, such as the previous user's
    // logoff, can run meanwhile. gLoginWait marks that a logon is waiting.
    gLoginWait = 1;
    agentLock.unlock();

    DWORD sessionId = 0;
    if (!IsWindows7Family()) {
        DWORD elapsed = 0;
        DWORD limit = kSessionWaitMs;
        while (!WinUserToSessionId(winUser, &sessionId)) {
            // The timeout cannot fire while a swap is pending. The next poll consumes the swap and
            // moves the limit 60000 ms further, so one swap turns a 60 s wait into 120 s.
            if (elapsed > limit && gWinUserSwap != 1) {
                ZTRACE(ZEVA_LOG_ERROR, "WinUserToSessionId() timeout.");
                ZEVALOGININFO now{};
                // The agent lock is taken again only to read the record and possibly restore it.
                // The call returns S_OK even on timeout.
                std::lock_guard relock(_Module.AgentLock());
                if (_ComManager && _ComManager->GetLoginUserInfo(now) && SameRecord(now, seen)) {
                    ZTRACE(ZEVA_LOG_NORMAL, "ZEVALOGININFO rollback.");
                    std::lock_guard backupLock(g_loginBackupLock);
                    _ComManager->SetLoginUserInfo(LoginBackup);
                } else {
                    ZTRACE(ZEVA_LOG_NORMAL, "ZEVALOGININFO no rollback. other session loggined.");
                }
                // No session will come for this logon: later authentications
                // must not wait for it.
                gLoginWait = 0;
                return S_OK;
            }
            plat::time::Sleep(kSessionPollMs);
            elapsed += kSessionPollMs;
            if (gWinUserSwap) {
                ZTRACE(ZEVA_LOG_NORMAL, "gWinUserSwap == 1. timeout extended.");
                limit += kSessionWaitMs;
                gWinUserSwap = 0;
            }
        }
    }

    // The agent may have stopped during the wait, so its running state is checked again before
    // anything is stored.
    agentLock.lock();
    gLoginWait = 0;
    if (!IsAgentRunning())
        return S_FALSE;
    // The new record starts from the caller's login record. The Windows names come from the
    // authentication info and are cut to fit the record fields, the station name is emptied, and
    // the remote flag is taken from pInfo.
    ZEVALOGININFO login = *pLogin;
    login.loginSeq = ZEVACOM_LOGINSEQ_LOGIN;
    SetRecordText(login.winDomainName, winDomain);
    SetRecordText(login.winUserName, winUser);
    if (!IsWindows7Family()) {
        login.sessionId = static_cast<std::int32_t>(sessionId);
        ZTRACE(ZEVA_LOG_NORMAL, "update sessionid :%d", login.sessionId);
    }
    SetRecordText(login.winStationName, u"");
    login.remote = pInfo->remote;
    _ComManager->SetLoginUserInfo(login);
    // The Windows password stays here until ZEVALogoutNotify zeroes it.
    std::memcpy(SavedWindowsPassword, pInfo->winUserPasswd, sizeof SavedWindowsPassword);

    if (!IsWindows7Family()) {
        if (gWinUserChanged) {
            // For example, domain CORP, user alice and session 2 give the event text CORP\alice\2.
            const std::u16string text = RecordText(login.winDomainName) + u"\\" +
                                        RecordText(login.winUserName) + u"\\" +
                                        plat::text::IntToText(login.sessionId);
            ZEVAEventBroadcast(ZEVACOM_EVENT_LOGIN, 0, text);
        }
        ZEVASESSIONINFO session;
        session.userId = RecordText(login.userId);
        session.winDomainName = RecordText(login.winDomainName);
        session.winUserName = RecordText(login.winUserName);
        session.sessionId = static_cast<DWORD>(login.sessionId);
        session.remote = login.remote;
        // The session info is stored whether or not the Windows user changed; a failure is only
        // traced.
        if (!_ComManager->SetSessionInfo(session))
            ZTRACE(ZEVA_LOG_ERROR, "_ComManager->SetSessionInfo(si) failed.");
    }

    // A record with policy mode 1 and policy name Sales gives PolicyName=[Sales]; any other mode
    // uses the default policy name. Remote logons get no AuthType part and use their own security
    // code.
    const std::u16string policyName =
        login.policyMode == 1 ? RecordText(login.policyName) : GetDefaultPolicyName();
    std::u16string text = u"PolicyName=[" + policyName + u"]";
    if (!login.remote)
        text += u", AuthType=[" + AuthenticationText(login) + u"]";
    WriteSecurityRecord(SECLOG_KIND_INFO, SECLOG_CATEGORY_AUTH, u"",
                        login.remote ? SECLOG_CODE_LOGON_REMOTE : SECLOG_CODE_LOGON, text, u"");
    ZTRACE(ZEVA_LOG_NORMAL, "<<< ZEVALoginNotify()");
    return S_OK;
}

// ---------------------------------------------------------------------------
// ZEVALoginCancelNotify

HRESULT CZevaAgentCom::ZEVALoginCancelNotify() {
    // Handles Windows abandoning a logon after authentication. A stored login that is already
    // complete is left alone and the call returns S_FALSE. Otherwise the login sequence is reset
    // through ResetLoginSeq, and a failure there also gives S_FALSE.
    ZTRACE(ZEVA_LOG_NORMAL, ">>> ZEVALoginCancelNotify()");
    if (!IsInitialized())
        return S_FALSE;
    std::lock_guard agentLock(_Module.AgentLock());
    if (!IsAgentRunning())
        return S_FALSE;
    ZEVALOGININFO login{};
    _ComManager->GetLoginUserInfo(login);
    if (login.loginSeq == ZEVACOM_LOGINSEQ_LOGIN) {
        ZTRACE(ZEVA_LOG_NORMAL, "not cancel (ZEVACOM_LOGINSEQ_LOGIN)");
        return S_FALSE;
    }
    if (!ResetLoginSeq())
        return S_FALSE;
    ZTRACE(ZEVA_LOG_NORMAL, "<<< ZEVALoginCancelNotify()");
    return S_OK;
}

// ---------------------------------------------------------------------------
// ZEVALogoutNotify

HRESULT CZevaAgentCom::ZEVALogoutNotify(const ZEVAAUTHINFO* pInfo) {
    // Handles a Windows user logging off. A logoff of any user other than the stored one changes
    // nothing and returns S_OK. For the stored user it updates the login state, writes the logoff
    // security record, notifies the products and waits for them, then finishes the state change.
    // It also ends the media monitor's session for local logons and zeroes the saved Windows
    // password. A failed product notification or wait makes the result S_FALSE but does not stop
    // the remaining steps.
    ZTRACE(ZEVA_LOG_NORMAL, ">>> ZEVALogoutNotify()");
    if (!IsInitialized())
        return S_FALSE;
    std::unique_lock agentLock(_Module.AgentLock());
    if (!IsAgentRunning())
        return S_FALSE;
    // Any backup a waiting logon saved is dropped, so that logon's timeout rollback would restore
    // an empty record instead of this user's login.
    SetLoginBackup(ZEVALOGININFO{});
    HRESULT result = S_OK;

    ZEVALOGININFO login{};
    _ComManager->GetLoginUserInfo(login);
    const std::u16string notifiedUser = RecordText(pInfo->winUserName);
    const std::u16string notifiedDomain = RecordText(pInfo->winDomainName);
    const std::u16string lastUser = RecordText(login.winUserName);
    const std::u16string lastDomain = RecordText(login.winDomainName);
    if (!plat::text::EqualsNoCase(notifiedUser, lastUser) ||
        !plat::text::EqualsNoCase(notifiedDomain, lastDomain)) {
        ZTRACE(ZEVA_LOG_NORMAL, "<<< ZEVALogoutNotify(): other user logout");
        ZTRACE(ZEVA_LOG_NORMAL, "    Windows userame notify[%s] last[%s]", notifiedUser, lastUser);
        ZTRACE(ZEVA_LOG_NORMAL, "    Windows domain  notify[%s] last[%s]", notifiedDomain, lastDomain);
        return S_OK;
    }

    // A stored login still in the authenticated state is being replaced by another Windows user's
    // logon. The record is left as it is, and gWinUserSwap extends that logon's wait. Any other
    // state becomes NOWLOGOUT, with the policy mode cleared.
    if (login.loginSeq != ZEVACOM_LOGINSEQ_AUTH) {
        login.policyMode = 0;
        login.loginSeq = ZEVACOM_LOGINSEQ_NOWLOGOUT;
        _ComManager->SetLoginUserInfo(login);
        ZTRACE(ZEVA_LOG_NORMAL, "loginSeq != ZEVACOM_LOGINSEQ_AUTH. change to ZEVACOM_LOGINSEQ_NOWLOGOUT");
    } else {
        gWinUserSwap = 1;
        ZTRACE(ZEVA_LOG_NORMAL, "loginSeq == ZEVACOM_LOGINSEQ_AUTH. no change. & gWinUserSwap = 1");
    }

    // The logoff record is written for every logoff of the stored user, whichever branch was
    // taken.
    WriteSecurityRecord(SECLOG_KIND_INFO, SECLOG_CATEGORY_AUTH, u"", SECLOG_CODE_LOGOFF, u"", u"");

    const bool staffNumber = g_ZevaComFuncAvailable.IsFunctionQuiet(ZEVA_FNCNUM_RPQ02);
    CZevaComFuncAvailable::TraceDecision("Logout Staff Number", "ZEVA_FNCNUM_RPQ02", staffNumber);
    if (staffNumber)
        DelLogWinuserReg();

    // With no interface manager there is no notification and no wait, and the wait result then
    // counts as success.
    if (_Module.m_ifManager && _Module.m_ifManager->Notify(CZAI_REQ_LOGOFF) != 0) {
        ZTRACE(ZEVA_LOG_ERROR, "Notify(CZAI_REQ_LOGOFF) failed");
        result = S_FALSE;
    }
    const std::u16string text = lastDomain + u"\\" + lastUser + u"\\" +
                                plat::text::IntToText(login.sessionId) + u"\\" + RecordText(login.userId);
    ZEVAEventBroadcast(ZEVACOM_EVENT_LOGOUT, 0, text);

    // The agent lock is released while waiting for the products' answers, so the agent's running
    // state is checked again afterwards.
    agentLock.unlock();
    const DWORD waited = _Module.m_ifManager ? _Module.m_ifManager->Wait(CZAI_REQ_LOGOFF) : 0;
    agentLock.lock();
    if (waited != 0) {
        ZTRACE(ZEVA_LOG_ERROR, "Wait(CZAI_REQ_LOGOFF) failed");
        result = S_FALSE;
    }
    if (!IsAgentRunning())
        return S_FALSE;

    // This tests the local copy's state as set above, not the stored record, which may have
    // changed during the wait.
    if (login.loginSeq == ZEVACOM_LOGINSEQ_NOWLOGOUT) {
        if (!ResetLoginSeq()) {
            result = S_FALSE;
            ZTRACE(ZEVA_LOG_ERROR, "loginSeq != ZEVACOM_LOGINSEQ_AUTH");
        }
    } else if (login.loginSeq == ZEVACOM_LOGINSEQ_AUTH) {
        // On Vista and Windows 7 the Windows names are cleared from the stored authentication; on
        // other versions they stay.
        if (g_ZevaUtil.IsWindowsVista() || g_ZevaUtil.IsWindows7()) {
            SetRecordText(login.winDomainName, u"");
            SetRecordText(login.winUserName, u"");
            _ComManager->SetLoginUserInfo(login);
            ZTRACE(ZEVA_LOG_NORMAL, "loginSeq == ZEVACOM_LOGINSEQ_AUTH. winuser clear.");
        } else {
            ZTRACE(ZEVA_LOG_NORMAL, "loginSeq == ZEVACOM_LOGINSEQ_AUTH. winuser no clear.");
        }
    }

    if (!login.remote && _MediaMonitor)
        _MediaMonitor->Logoff();

    std::memset(SavedWindowsPassword, 0, sizeof SavedWindowsPassword);
    ZTRACE(ZEVA_LOG_NORMAL, "<<< ZEVALogoutNotify()");
    return result;
}

// ---------------------------------------------------------------------------
// ZEVAMakeUserLogout

HRESULT CZevaAgentCom::ZEVAMakeUserLogout(std::int32_t sessionId, std::int32_t keepAuth) {
    // Logs a Windows session off at a product's request. A session id of -1 stands for the session
    // of the stored login and needs a completed login. With keepAuth set and the agent still
    // running, the authentication stays in the stored record after the logoff. Returns S_FALSE
    // when not initialized, when the record cannot be read or when the logoff fails.
    ZTRACE(ZEVA_LOG_NORMAL, ">>> ZEVAMakeUserLogout(sessionId:%d, keepAuth:%d", sessionId, keepAuth);
    if (!IsInitialized())
        return S_FALSE;
    std::unique_lock agentLock(_Module.AgentLock());
    ZEVALOGININFO login{};
    if (!IsAgentRunning() || !_ComManager->GetLoginUserInfo(login)) {
        ZTRACE(ZEVA_LOG_ERROR, "GetLoginUserInfo() failed");
        return S_FALSE;
    }
    if (sessionId == -1) {
        if (login.loginSeq != ZEVACOM_LOGINSEQ_LOGIN) {
            ZTRACE(ZEVA_LOG_ERROR, "not login");
            return S_FALSE;
        }
        sessionId = login.sessionId;
    }
    // The machine tells the agent's own control handler of the logoff before it
    // answers, and that handler takes the agent lock: the logoff runs without it.
    agentLock.unlock();
    const bool loggedOff = plat::wts::WTSLogoffSession(static_cast<DWORD>(sessionId), true);
    // The error code is read before the lock is taken again, so nothing done while locking can
    // overwrite it.
    const DWORD error = plat::GetLastError();
    agentLock.lock();
    if (!loggedOff) {
        ZTRACE(ZEVA_LOG_ERROR, "WTSLogoffSession(WTS_CURRENT_SERVER_HANDLE, %d, TRUE) failed.(ErrId:%d)",
               sessionId, static_cast<int>(error));
        return S_FALSE;
    }
    ZTRACE(ZEVA_LOG_NORMAL, "WTSLogoffSession(WTS_CURRENT_SERVER_HANDLE, %d, TRUE) Success.", sessionId);
    if (keepAuth && IsAgentRunning()) {
        // The authentication survives the logoff: the record read before it, back in
        // state 1, without the Windows session that is gone (the logon screen waits
        // for the Windows names to be empty before it logs the next Windows user on).
        login.loginSeq = ZEVACOM_LOGINSEQ_AUTH;
        std::fill(std::begin(login.winDomainName), std::end(login.winDomainName), u'\0');
        std::fill(std::begin(login.winUserName), std::end(login.winUserName), u'\0');
        std::fill(std::begin(login.winStationName), std::end(login.winStationName), u'\0');
        login.sessionId = 0;
        _ComManager->SetLoginUserInfo(login);
    }
    ZTRACE(ZEVA_LOG_NORMAL, "<<< ZEVAMakeUserLogout()");
    return S_OK;
}
