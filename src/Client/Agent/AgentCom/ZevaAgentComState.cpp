// The object's methods on the agent's own state: the login record, the
// products' service states, the network user, the key-server settings, and the
// file copy that products use.
#include <mutex>

#include "AgentCom/ZevaAgentCom.h"
#include "AgentCom/ZevaAgentComFields.h"
#include "Common/ZevaUtil.h"
#include "Monitors/ZevaServiceMonitor.h"
#include "Platform/Fs.h"
#include "Platform/LastError.h"
#include "Platform/Text.h"
#include "Service/CServiceModule.h"
#include "Service/ZevaAgentFlags.h"
#include "Service/ZevaComManager.h"
#include "Store/CZevaUserManager.h"

namespace {

// Security-log record of ZEVAStopAllProduct.
constexpr int SECLOG_KIND_INFO = 4;
constexpr int SECLOG_CATEGORY_STOPALL = 214;
constexpr int SECLOG_CODE_STOPALL = 21400;

// Errors of ZEVASetNetworkUser.
constexpr std::int32_t NETWORKUSER_ERR_INTERNAL = 0;
constexpr std::int32_t NETWORKUSER_ERR_REFUSED = 1;
constexpr std::int32_t NETWORKUSER_ERR_NOT_AUTOLOGIN = 12;
constexpr std::int32_t NETWORKUSER_ERR_NO_MEDIA = 13;

bool NeedsRegisteredMedium(int auth) {
    return IsMediaOnlyAuth(auth) || IsPassAndMediaAuth(auth);
}

} // namespace

// Builds one "id:status" line per product from the service monitor and joins the lines with CRLF,
// with no separator at the end. Any status other than 0 or 1 is written as 2, so {A:0, B:5} gives
// "A:0\r\nB:2". With no monitor the list stays empty, and an empty string is returned with S_OK.
HRESULT CZevaAgentCom::ZEVAGetAPStatusList(BSTR* apStatusList) {
    ZTRACE(ZEVA_LOG_NORMAL, ">>> ZEVAGetAPStatusList()");
    if (!IsInitialized())
        return S_FALSE;
    std::lock_guard agentLock(_Module.AgentLock());
    std::vector<std::pair<std::u16string, DWORD>> statusList;
    if (_ServiceMonitor)
        _ServiceMonitor->GetAppStatus(statusList);
    std::u16string text;
    for (const auto& [productId, status] : statusList) {
        if (!text.empty())
            text += u"\r\n";
        text += productId;
        text += status == 0 ? u":0" : status == 1 ? u":1" : u":2";
    }
    *apStatusList = text;
    ZTRACE(ZEVA_LOG_NORMAL, "apStatusList :%s", text);
    ZTRACE(ZEVA_LOG_NORMAL, "<<< ZEVAGetAPStatusList()");
    return S_OK;
}

// Unlike every other method here, it answers a client that has not passed the handshake. That
// client gets only the user id, the domain and the Windows user name; every other field is zeroed.
HRESULT CZevaAgentCom::ZEVAGetLoginInfomation(ZEVALOGININFO* pLoginInfo) {
    ZTRACE(ZEVA_LOG_NORMAL, ">>> ZEVAGetLoginInfomation()");
    bool limited = false;
    {
        std::lock_guard agentLock(_Module.AgentLock());
        ZEVALOGININFO login{};
        // A stopped agent and a failed read both return S_FALSE before pLoginInfo is written.
        if (!IsAgentRunning() || !_ComManager->GetLoginUserInfo(login)) {
            ZTRACE(ZEVA_LOG_ERROR, "GetLoginUserInfo() false");
            return S_FALSE;
        }
        // m_initialized is read under the agent lock and kept in limited, so the exit trace below
        // needs no second read.
        limited = !m_initialized;
        if (limited) {
            // A client that has not passed the handshake learns who is logged in, nothing more.
            *pLoginInfo = ZEVALOGININFO{};
            SetRecordText(pLoginInfo->userId, RecordText(login.userId));
            SetRecordText(pLoginInfo->winDomainName, RecordText(login.winDomainName));
            SetRecordText(pLoginInfo->winUserName, RecordText(login.winUserName));
        } else {
            *pLoginInfo = login;
        }
    }
    // The most frequent query of all: its exit line is written after the agent lock is free.
    if (limited)
        ZTRACE(ZEVA_LOG_NORMAL, "<<< ZEVAGetLoginInfomation() : returned limited.");
    else
        ZTRACE(ZEVA_LOG_NORMAL, "<<< ZEVAGetLoginInfomation()");
    return S_OK;
}

// The order is fixed: the network-use mark is cleared in the stored login record, then
// gStopAllProduct is set, the security record is written, and the stop event is broadcast.
HRESULT CZevaAgentCom::ZEVAStopAllProduct() {
    ZTRACE(ZEVA_LOG_NORMAL, ">>> ZEVAStopAllProduct()");
    if (!IsInitialized())
        return S_FALSE;
    std::lock_guard agentLock(_Module.AgentLock());
    if (!IsAgentRunning())
        return S_FALSE;
    ZEVALOGININFO login{};
    // The record is written back only when a mark is present, so a repeated call does not store it
    // again.
    if (_ComManager->GetLoginUserInfo(login) &&
        login.deviceName[NETWORKUSE_MARK_INDEX] != ZEVA_NETWORKUSE_NONE) {
        login.deviceName[NETWORKUSE_MARK_INDEX] = ZEVA_NETWORKUSE_NONE;
        _ComManager->SetLoginUserInfo(login);
        ZTRACE(ZEVA_LOG_NORMAL, "set ZEVA_NETWORKUSE_NONE.");
    }
    gStopAllProduct = 1;
    WriteSecurityRecord(SECLOG_KIND_INFO, SECLOG_CATEGORY_STOPALL, u"", SECLOG_CODE_STOPALL, u"", u"");
    ZEVAEventBroadcast(ZEVACOM_EVENT_STOPALL, 0, u"");
    ZTRACE(ZEVA_LOG_NORMAL, "<<< ZEVAStopAllProduct()");
    return S_OK;
}

// errId is written only on failure: 1 when the client has not passed the handshake, 0 when the
// agent is stopped. On S_OK it keeps the caller's value.
HRESULT CZevaAgentCom::ZEVAGetNetworkUser(BSTR* userId, std::int32_t* errId) {
    ZTRACE(ZEVA_LOG_NORMAL, ">>> ZEVAGetNetworkUser()");
    if (!IsInitialized()) {
        *errId = NETWORKUSER_ERR_REFUSED;
        return S_FALSE;
    }
    std::lock_guard agentLock(_Module.AgentLock());
    if (!IsAgentRunning()) {
        *errId = NETWORKUSER_ERR_INTERNAL;
        return S_FALSE;
    }
    std::u16string user;
    _ComManager->GetNetworkUser(user);
    *userId = user;
    ZTRACE(ZEVA_LOG_NORMAL, "<<< ZEVAGetNetworkUser()");
    return S_OK;
}

// An empty userId clears the network user and drops the automatic-login mark if it is set. A
// non-empty userId must exist in the user store and match its stored password hash, unless the
// logged-in user is the built-in administrator. It must also be entered for automatic login and,
// where its auth mode needs a medium, have one registered. Only then is it stored.
HRESULT CZevaAgentCom::ZEVASetNetworkUser(const BSTR& userId, const BSTR& password, std::int32_t* errId) {
    ZTRACE(ZEVA_LOG_NORMAL, ">>> ZEVASetNetworkUser(userId:%s)", userId);
    if (!IsInitialized()) {
        *errId = NETWORKUSER_ERR_REFUSED;
        return S_FALSE;
    }
    std::lock_guard agentLock(_Module.AgentLock());
    if (!IsAgentRunning()) {
        *errId = NETWORKUSER_ERR_INTERNAL;
        return S_FALSE;
    }
    ZEVALOGININFO login{};
    _ComManager->GetLoginUserInfo(login);
    // mark refers into the local copy of the login record, so a change reaches the store only
    // through SetLoginUserInfo.
    BYTE& mark = login.deviceName[NETWORKUSE_MARK_INDEX];

    if (userId.empty()) {
        if (mark == ZEVA_NETWORKUSE_AUTOLOGIN) {
            mark = ZEVA_NETWORKUSE_NONE;
            _ComManager->SetLoginUserInfo(login);
        }
    } else {
        // The user store is loaded fresh on each call. A load error counts as internal (errId 0),
        // not as a refusal (errId 1).
        CZevaUserManager userManager(ReportEventCallBack);
        const DWORD dwRet = userManager.LoadUserInfo();
        if (dwRet != 0) {
            ZTRACE(ZEVA_LOG_ERROR, "LoadUserInfo() failed:%d", dwRet);
            *errId = NETWORKUSER_ERR_INTERNAL;
            return S_FALSE;
        }
        UserMngInfRec user;
        if (userManager.GetUserInfo(userId, user) != 0) {
            ZTRACE(ZEVA_LOG_ERROR, "GetUserInfo() user notfound");
            *errId = NETWORKUSER_ERR_REFUSED;
            return S_FALSE;
        }
        // The built-in administrator may name the network user without its password.
        const std::u16string loginUser = RecordText(login.userId);
        if (!plat::text::EqualsNoCase(loginUser, ZEVA_USER_ZEADMIN)) {
            std::u16string passwdHash;
            // With an empty password, passwdHash stays empty, so the check passes only if the
            // stored hash is empty too. A non-empty password whose hash comes back empty is an
            // internal error.
            if (!password.empty()) {
                passwdHash = GetHashedID(password);
                if (passwdHash.empty()) {
                    ZTRACE(ZEVA_LOG_ERROR, "hash() failed");
                    *errId = NETWORKUSER_ERR_INTERNAL;
                    return S_FALSE;
                }
            }
            if (passwdHash != user.passwdHash) {
                ZTRACE(ZEVA_LOG_ERROR, "GetUserInfo() passwd failed");
                *errId = NETWORKUSER_ERR_REFUSED;
                return S_FALSE;
            }
        }
        // These checks run in this order, so a user with neither an automatic-login entry nor a
        // medium gets 12, not 13.
        if ((user.authMediaType & UM_MEDIATYPE_AUTOLOGIN) == 0) {
            ZTRACE(ZEVA_LOG_ERROR, "not auto login entry.");
            *errId = NETWORKUSER_ERR_NOT_AUTOLOGIN;
            return S_FALSE;
        }
        // The medium is checked only when the auth mode is media-only or password-and-media.
        if (NeedsRegisteredMedium(user.auth) && !userManager.IsMediaEntry(userId)) {
            ZTRACE(ZEVA_LOG_ERROR, "no media entry.");
            *errId = NETWORKUSER_ERR_NO_MEDIA;
            return S_FALSE;
        }
        // When the logged-in user holds the automatic-login mark and the new network user is
        // someone else (compared without case), the mark is cleared so it stops applying to the
        // logged-in user.
        if (mark == ZEVA_NETWORKUSE_AUTOLOGIN && !plat::text::EqualsNoCase(loginUser, userId)) {
            mark = ZEVA_NETWORKUSE_NONE;
            _ComManager->SetLoginUserInfo(login);
        }
    }
    // Both branches reach this call after any mark change has already been saved. A failure here
    // returns errId 0 and leaves that saved change in place.
    if (!_ComManager->SetNetworkUser(userId)) {
        ZTRACE(ZEVA_LOG_ERROR, "_ComManager->SetNetworkUser() failed.");
        *errId = NETWORKUSER_ERR_INTERNAL;
        return S_FALSE;
    }
    ZTRACE(ZEVA_LOG_NORMAL, "<<< ZEVASetNetworkUser()");
    return S_OK;
}

HRESULT CZevaAgentCom::ZEVAGetNetworkAuthConf(ZEVANETWORKAUTHCONF* pConf) {
    ZTRACE(ZEVA_LOG_NORMAL, ">>> ZEVAGetNetworkAuthConf()");
    if (!IsInitialized())
        return S_FALSE;
    std::lock_guard agentLock(_Module.AgentLock());
    if (!IsAgentRunning())
        return S_FALSE;
    // Fills the caller's structure directly; S_OK follows whatever this call reports.
    _ComManager->GetNetworkAuthConf0(*pConf);
    ZTRACE(ZEVA_LOG_NORMAL, "<<< ZEVAGetNetworkAuthConf()");
    return S_OK;
}

// winErrorCode is ERROR_ACCESS_DENIED when the client has not passed the handshake or a path lies
// outside the machine. It is the platform's last error when the copy itself fails, and 0 on
// success.
HRESULT CZevaAgentCom::ZEVADuplicateFile(const BSTR& existingFileName, const BSTR& newFileName,
                                         std::int32_t failIfExists, std::uint32_t* winErrorCode) {
    ZTRACE(ZEVA_LOG_NORMAL, ">>> ZEVADuplicateFile(%s to %s, flg:%d)", existingFileName, newFileName,
           failIfExists);
    // The copy runs with the agent's rights, so only a client that passed the
    // handshake may ask for it.
    if (!IsInitialized()) {
        *winErrorCode = ERROR_ACCESS_DENIED;
        return S_FALSE;
    }
    *winErrorCode = 0;
    // Nor does it reach outside the machine: both files must lie inside it.
    const bool inside = plat::fs::IsInsideMachine(existingFileName) && plat::fs::IsInsideMachine(newFileName);
    // Because of short-circuiting, the copy runs only when both paths passed the check, so the
    // last error is read only after a real copy failure.
    if (!inside || !plat::fs::CopyFile(existingFileName, newFileName, failIfExists != 0)) {
        *winErrorCode = inside ? plat::GetLastError() : ERROR_ACCESS_DENIED;
        ZTRACE(ZEVA_LOG_ERROR, "CopyFileEx() GetLastError=%d", *winErrorCode);
        return S_FALSE;
    }
    ZTRACE(ZEVA_LOG_NORMAL, "<<< ZEVADuplicateFile() success.");
    return S_OK;
}
