// The provider's calls into the agent: the binding with its handshake, and the
// wrappers the tile and its dialogs call. A failing HRESULT of the agent is
// thrown as a ZevaComError and caught by the wrapper, which drops the binding,
// binds again and repeats the call once.
#include <openssl/crypto.h>

#include <exception>
#include <iterator>
#include <string>

#include "Common/ZevaUtil.h"
#include "Interface/ZevaComClient.h"
#include "Platform/Com.h"
#include "Platform/LastError.h"
#include "Platform/Services.h"
#include "Platform/Time.h"
#include "ZevaAgentRecordTexts.h"
#include "ZevaComError.h"
#include "ZevaProvider.h"

namespace {

// Attempts of each of the three steps of the binding, 100 ms apart.
constexpr int kBindAttempts = 300;
constexpr DWORD kBindInterval = 100;
// Class context of the agent's activation: in-process server and handler,
// local server, remote server.
constexpr DWORD kAgentClassContext = 23;
static_assert(kAgentClassContext == plat::com::CLSCTX_ALL);
// The longest one call into the agent may take before the agent counts as
// gone. It is above the longest wait the agent itself may make inside a call
// (the products' answers to an authentication, a Windows session that has not
// appeared yet), so only an agent that hangs reaches it.
constexpr DWORD kAgentCallTimeout = 600000;

// "<name>() is failed. ErrCode = 0x%x, ErrMsg = %s" for a ZevaComError, the
// exception form for anything else.
void TraceCallFailure(const char* methodName) {
    try {
        throw;
    } catch (const ZevaComError& e) {
        ZTRACE(ZEVA_LOG_ERROR, "%s() is failed. ErrCode = 0x%x, ErrMsg = %s", methodName,
               static_cast<unsigned>(e.Error()), e.ErrorMessage());
    } catch (...) {
        ZTRACE(ZEVA_LOG_ERROR, "%s() is failed. *** Exception occurred!! *** ", methodName);
    }
}

// The first five attempts are traced with their number in brackets.
void TraceInterval(const char* what, char counter, int attempt) {
    if (attempt < 5)
        ZTRACE(ZEVA_LOG_WARNING, "%s() is interval. %c = [%d]", what, counter, attempt);
}

} // namespace

void ZevaProvider::DropBinding() {
    m_bInit = FALSE;
    m_pAgent.reset();
}

BOOL ZevaProvider::ComInterfaceInitialize() {
    ZTRACE(ZEVA_LOG_NORMAL, ">>> ComInterfaceInitialize()");
    if (m_bInit) {
        ZTRACE(ZEVA_LOG_NORMAL, "<<< ComInterfaceInitialize() already Init");
        return TRUE;
    }

    // The agent service may still be starting while the logon screen shows.
    int j = 0;
    HRESULT hr = E_FAIL;
    try {
        for (j = 0; j < kBindAttempts; ++j) {
            std::shared_ptr<IZevaAgentCom> agent;
            hr = ZevaComClient::CreateInstance(CLSID_ZevaAgentCom, kAgentClassContext, IID_IZevaAgentCom, agent,
                                                  kAgentCallTimeout);
            if (SUCCEEDED(hr)) {
                m_pAgent = std::move(agent);
                break;
            }
            TraceInterval("CoCreateInstance", 'j', j);
            plat::time::Sleep(kBindInterval);
        }
    } catch (...) {
        TraceCallFailure("CoCreateInstance");
        DropBinding();
        return FALSE;
    }
    ZTRACE(ZEVA_LOG_NORMAL, "j = %d", j);
    if (!m_pAgent) {
        ZTRACE(ZEVA_LOG_ERROR, "CoCreateInstance() is failed");
        return FALSE;
    }

    // The challenge.
    BSTR bstrInterfaceId;
    int k = 0;
    try {
        for (k = 0; k < kBindAttempts; ++k) {
            hr = ZevaComError::Check(m_pAgent->ZEVAGetInterfaceID(&bstrInterfaceId));
            if (hr == S_OK)
                break;
            TraceInterval("ZEVAGetInterfaceID", 'k', k);
            plat::time::Sleep(kBindInterval);
        }
    } catch (...) {
        TraceCallFailure("ZEVAGetInterfaceID");
        DropBinding();
        return FALSE;
    }
    ZTRACE(ZEVA_LOG_NORMAL, "k = %d", k);
    if (hr != S_OK) {
        ZTRACE(ZEVA_LOG_ERROR, "ZEVAGetInterfaceID() is failed");
        DropBinding();
        return FALSE;
    }

    // The answer: the keyed digest of the challenge with the client key.
    ZEVAINTERFACEIDINFO idInfo{};
    {
        BYTE clientKey[ZEVA_KEY_SIZE];
        if (!GetClientKey(clientKey)) {
            DropBinding();
            return FALSE;
        }
        const DWORD dwHash = g_ZevaUtil.CZEKeyedHash(bstrInterfaceId, clientKey, idInfo.id);
        OPENSSL_cleanse(clientKey, sizeof clientKey);
        if (dwHash != 0) {
            ZTRACE(ZEVA_LOG_ERROR, "GetHashedID() is failed");
            DropBinding();
            return FALSE;
        }
    }

    int l = 0;
    try {
        for (l = 0; l < kBindAttempts; ++l) {
            hr = ZevaComError::Check(m_pAgent->ZEVAInterfaceInitialize(&idInfo, ZEVA_PROVIDER_PRODUCT_ID));
            if (hr == S_OK)
                break;
            TraceInterval("ZEVAInterfaceInitialize", 'l', l);
            plat::time::Sleep(kBindInterval);
        }
    } catch (...) {
        TraceCallFailure("ZEVAInterfaceInitialize");
        DropBinding();
        return FALSE;
    }
    ZTRACE(ZEVA_LOG_NORMAL, "l = %d", l);
    if (hr != S_OK) {
        ZTRACE(ZEVA_LOG_ERROR, "ZEVAInterfaceInitialize() is failed");
        DropBinding();
        return FALSE;
    }
    ZTRACE(ZEVA_LOG_NORMAL, "ZEVAInterfaceInitialize() is success.");
    m_bInit = TRUE;
    ZTRACE(ZEVA_LOG_NORMAL, "<<< ComInterfaceInitialize()");
    return TRUE;
}

template <class Call>
int ZevaProvider::CallAgentOnce(const char* methodName, Call&& call) {
    try {
        return call(*m_pAgent);
    } catch (...) {
        TraceCallFailure(methodName);
        DropBinding();
        return -1;
    }
}

template <class Call>
int ZevaProvider::CallAgent(const char* wrapperName, const char* methodName, Call&& call, bool* repeated) {
    if (!m_bInit && !ComInterfaceInitialize()) {
        ZTRACE(ZEVA_LOG_ERROR, "<<< %s() is failed init", wrapperName);
        return -1;
    }
    int iResult = CallAgentOnce(methodName, call);
    if (iResult != -1)
        return iResult;
    // The agent may have been restarted: bind again and try once more.
    if (!ComInterfaceInitialize()) {
        ZTRACE(ZEVA_LOG_ERROR, "ComInterfaceInitialize() is failed");
        ZTRACE(ZEVA_LOG_ERROR, "<<< %s() is failed", wrapperName);
        return -1;
    }
    if (repeated)
        *repeated = true;
    iResult = CallAgentOnce(methodName, call);
    if (iResult == -1)
        ZTRACE(ZEVA_LOG_ERROR, "<<< %s() is failed", wrapperName);
    return iResult;
}

int ZevaProvider::ComUserAuthenticate(ZEVAAUTHINFO* pAuthInfo) {
    ZTRACE(ZEVA_LOG_NORMAL, ">>> ComUserAuthenticate() LogonState = %d", static_cast<int>(m_LogonState));
    int iResult = 1;
    if (m_LogonState == ZEVA_LOGONSTATE_LOGON) {
        iResult = CallAgent("ComUserAuthenticate", "ZEVAUserAuthenticate", [&](IZevaAgentCom& agent) {
            return static_cast<int>(
                ZevaComError::Check(agent.ZEVAUserAuthenticate(pAuthInfo, &m_LoginInfo, &m_ErrorInfo)));
        });
    } else if (m_LogonState == ZEVA_LOGONSTATE_UNLOCK) {
        std::int32_t errId = 0;
        iResult = CallAgent("ComUserAuthenticate", "ZEVAUserAuthenticateUnlock", [&](IZevaAgentCom& agent) {
            return static_cast<int>(ZevaComError::Check(agent.ZEVAUserAuthenticateUnlock(pAuthInfo, &errId)));
        });
        // The unlock call has no error code of its own.
        m_ErrorInfo.errId = errId;
        std::char_traits<WCHAR>::copy(m_ErrorInfo.agentErrCode, u"FFFFF", 6);
    }
    if (m_LogonState == ZEVA_LOGONSTATE_LOGON || m_LogonState == ZEVA_LOGONSTATE_UNLOCK) {
        TerminateRecordTexts(*pAuthInfo);
        TerminateRecordTexts(m_LoginInfo);
        TerminateRecordTexts(m_ErrorInfo);
    }
    ZTRACE(ZEVA_LOG_NORMAL, "<<< ComUserAuthenticate() iResult = %d", iResult);
    return iResult;
}

BOOL ZevaProvider::ComLoginNotify(ZEVAAUTHINFO* pAuthInfo) {
    ZTRACE(ZEVA_LOG_NORMAL, ">>> ComLoginNotify()");
    ZTRACE(ZEVA_LOG_NORMAL, "ZEVALoginNotify() : userId = %s, notice = %d", pAuthInfo->userId, pAuthInfo->notice);
    ZTRACE(ZEVA_LOG_NORMAL, "ZEVALoginNotify() : win_userId = %s, domain = %s, sso = %d", pAuthInfo->winUserName,
           pAuthInfo->winDomainName, m_LoginInfo.sso);
    const int iResult = CallAgent("ComLoginNotify", "ZEVALoginNotify", [&](IZevaAgentCom& agent) {
        return static_cast<int>(ZevaComError::Check(agent.ZEVALoginNotify(pAuthInfo, &m_LoginInfo)));
    });
    ZTRACE(ZEVA_LOG_NORMAL, "<<< ComLoginNotify() iResult = %d", iResult);
    return iResult == 0 ? TRUE : FALSE;
}

void ZevaProvider::ComLoginCancelNotify() {
    ZTRACE(ZEVA_LOG_NORMAL, ">>> ComLoginCancelNotify()");
    CallAgent("ComLoginCancelNotify", "ZEVALoginCancelNotify", [](IZevaAgentCom& agent) {
        return static_cast<int>(ZevaComError::Check(agent.ZEVALoginCancelNotify()));
    });
    ZTRACE(ZEVA_LOG_NORMAL, "<<< ComLoginCancelNotify()");
}

int ZevaProvider::ComPasswordChange(ZEVACHANGEPASSINFO* pChangeInfo, std::int32_t* pErrId) {
    ZTRACE(ZEVA_LOG_NORMAL, ">>> ComPasswordChange()");
    bool repeated = false;
    int iResult = CallAgent(
        "ComPasswordChange", "ZEVAPasswordChange",
        [&](IZevaAgentCom& agent) {
            return static_cast<int>(ZevaComError::Check(agent.ZEVAPasswordChange(pChangeInfo, pErrId)));
        },
        &repeated);
    // A change whose answer was lost with the connection may have been made:
    // the repeated call then finds the old password no longer in force. When
    // the new one is in force (a change from it to itself is accepted), the
    // change was made and is reported as such, not as a wrong old password.
    constexpr std::int32_t kOldPasswordWrong = 1;
    if (repeated && iResult != 0 && iResult != -1 && *pErrId == kOldPasswordWrong) {
        ZEVACHANGEPASSINFO check = *pChangeInfo;
        std::char_traits<WCHAR>::copy(check.oldPasswd, check.newPasswd, std::size(check.oldPasswd));
        std::int32_t checkErrId = 0;
        const int checked = CallAgentOnce("ZEVAPasswordChange", [&](IZevaAgentCom& agent) {
            return static_cast<int>(ZevaComError::Check(agent.ZEVAPasswordChange(&check, &checkErrId)));
        });
        OPENSSL_cleanse(&check, sizeof check);
        if (checked == 0) {
            ZTRACE(ZEVA_LOG_WARNING, "ZEVAPasswordChange() was made before the connection broke");
            iResult = 0;
            *pErrId = 0;
        }
    }
    ZTRACE(ZEVA_LOG_NORMAL, "<<< ComPasswordChange() iResult = %d", iResult);
    return iResult;
}

BOOL ZevaProvider::ComGetAgentInfo(ZEVAAGENTINFO* pAgentInfo) {
    ZTRACE(ZEVA_LOG_NORMAL, ">>> ComGetAgentInfo()");
    const int iResult = CallAgent("ComGetAgentInfo", "ZEVAGetAgentInfo", [&](IZevaAgentCom& agent) {
        return static_cast<int>(ZevaComError::Check(agent.ZEVAGetAgentInfo(pAgentInfo)));
    });
    TerminateRecordTexts(*pAgentInfo);
    if (iResult == 0) {
        ZTRACE(ZEVA_LOG_NORMAL, "lockcount = %d, minLength = %d, period = %d, useallusers = %d",
               pAgentInfo->lockcount, pAgentInfo->minLength, pAgentInfo->period, pAgentInfo->useallusers);
    }
    ZTRACE(ZEVA_LOG_NORMAL, "<<< ComGetAgentInfo() iResult = %d", iResult);
    return iResult == 0 ? TRUE : FALSE;
}

int ZevaProvider::ComUserLogoff(std::int32_t sessionId, std::int32_t keepAuth) {
    ZTRACE(ZEVA_LOG_NORMAL, ">>> ComUserLogoff() sessionId = %d, keepAuth = %d", sessionId, keepAuth);
    const int iResult = CallAgent("ComUserLogoff", "ZEVAMakeUserLogout", [&](IZevaAgentCom& agent) {
        return static_cast<int>(ZevaComError::Check(agent.ZEVAMakeUserLogout(sessionId, keepAuth)));
    });
    ZTRACE(ZEVA_LOG_NORMAL, "<<< ComUserLogoff() iResult = %d", iResult);
    return iResult;
}

BOOL ZevaProvider::ComGetLoginInfomation(ZEVALOGININFO* pLoginInfo) {
    // The login-information wrapper reports its failures under its own name.
    const int iResult = CallAgent("ComGetLoginInfomation", "ComGetLoginInfomation", [&](IZevaAgentCom& agent) {
        return static_cast<int>(ZevaComError::Check(agent.ZEVAGetLoginInfomation(pLoginInfo)));
    });
    TerminateRecordTexts(*pLoginInfo);
    return iResult == 0 ? TRUE : FALSE;
}

void ZevaProvider::ComInterfaceUnInitialize() {
    ZTRACE(ZEVA_LOG_NORMAL, ">>> ComInterfaceUnInitialize()");
    if (m_pAgent) {
        try {
            ZevaComError::Check(m_pAgent->ZEVAInterfaceUnInitialize(ZEVA_PROVIDER_PRODUCT_ID, 0, 0));
        } catch (...) {
            TraceCallFailure("ZEVAInterfaceUnInitialize");
        }
    }
    DropBinding();
    ZTRACE(ZEVA_LOG_NORMAL, "<<< ComInterfaceUnInitialize()");
}

DWORD ZevaProvider::GetServiceStatus(LPCWSTR lpwszServiceName) {
    plat::svc::ScHandle hSCM = plat::svc::OpenSCManager();
    if (!hSCM) {
        ZTRACE(ZEVA_LOG_ERROR, "GetServiceStatus OpenSCManager FALSE Err=%d)", static_cast<int>(plat::GetLastError()));
        return 0;
    }
    plat::svc::ScHandle hService = plat::svc::OpenService(hSCM, lpwszServiceName ? lpwszServiceName : u"");
    if (!hService) {
        ZTRACE(ZEVA_LOG_ERROR, "GetServiceStatus OpenService FALSE Err=%d)", static_cast<int>(plat::GetLastError()));
        return 0;
    }
    plat::svc::SERVICE_STATUS status{};
    if (!plat::svc::QueryServiceStatus(hService, status)) {
        ZTRACE(ZEVA_LOG_ERROR, "GetServiceStatus QueryServiceStatus FALSE Err=%d)",
               static_cast<int>(plat::GetLastError()));
        return 0;
    }
    return status.dwCurrentState;
}
