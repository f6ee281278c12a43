/*
 * Runs the agent either as a Windows service or as an ordinary process, and registers or
 * unregisters it when started with a switch. WinMain reads the switches; otherwise the AppID's
 * LocalService value picks service mode, and StartDispatcher leads through ServiceMain, or
 * straight, to Run. Run serves the agent class, brings the subsystems up in AgentInitialize under
 * the agent lock m_csInit, blocks until a quit is posted (a stop control or, outside service mode,
 * the last Unlock), then tears everything down in AgentUninitialize. HandlerEx turns session
 * logons, logoffs and device removals into login-record updates, security-log entries and
 * fingerprint unit checks.
 */
#include "Service/CServiceModule.h"

#include <cstring>

#include "AgentCom/ZevaAgentCom.h"
#include "AgentCom/ZevaAgentComFields.h"
#include "AgentCom/ZevaInterfaceManager.h"
#include "Common/ZevaComFuncAvailable.h"
#include "Common/ZevaUtil.h"
#include "Interface/ZevaComServer.h"
#include "Monitors/ZevaAddrChangeNotifier.h"
#include "Monitors/ZevaFingerUnitManager.h"
#include "Monitors/ZevaMediaMonitor.h"
#include "Monitors/ZevaNetworkAuth.h"
#include "Monitors/ZevaNetworkAuthState.h"
#include "Monitors/ZevaServiceMonitor.h"
#include "Platform/EventLog.h"
#include "Platform/Fs.h"
#include "Platform/LastError.h"
#include "Platform/Modules.h"
#include "Platform/Registry.h"
#include "Platform/Sessions.h"
#include "Platform/Text.h"
#include "Platform/Time.h"
#include "Service/ZevaAgentFlags.h"
#include "Service/ZevaAgentMessages.h"
#include "Service/ZevaAgentRegistration.h"
#include "Service/ZevaComManager.h"
#include "Service/ZevaWinlogon.h"
#include "Store/CZevaUserManager.h"
#include "Store/ZevaDataStore.h"

// The one module object; the static entry points _ServiceMain and _HandlerEx and the free function
// ReportEventCallBack reach the agent through it.
CServiceModule _Module;

namespace {

using namespace plat::svc;
using plat::reg::Hive;

// Module number of the agent in the trace and the security log.
constexpr int ZEVA_AGENT_MODULE_ID = 200;
// Security-log record of a Windows session that logged off.
constexpr int SECLOG_KIND_INFO = 4;
constexpr int SECLOG_CATEGORY_AGENT = 200;
constexpr int SECLOG_CODE_SESSION_LOGOFF = 20001;

// Restart the service one second after its process failed.
constexpr DWORD SERVICE_RESTART_DELAY_MS = 1000;

} // namespace

// Starts as a stopped own-process service that accepts only session changes; ServiceMain sets the
// accepted controls again for the running system.
CServiceModule::CServiceModule() : m_szServiceName(ZEVA_AGENT_SERVICE_NAME) {
    m_status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    m_status.dwCurrentState = SERVICE_STOPPED;
    m_status.dwControlsAccepted = SERVICE_ACCEPT_SESSIONCHANGE;
}

CServiceModule::~CServiceModule() = default;

// ---------------------------------------------------------------------------
// Program entry and registration

int CServiceModule::WinMain(const std::vector<std::u16string>& args) {
    // The arguments are joined with single spaces so the switch search below works on one string,
    // e.g. {"-x", "/Service"} gives "-x /Service".
    std::u16string lpCmdLine;
    for (const auto& arg : args) {
        if (!lpCmdLine.empty())
            lpCmdLine += u' ';
        lpCmdLine += arg;
    }

    // Each '-' or '/' starts a switch that runs to the end of the command line.
    for (size_t pos = lpCmdLine.find_first_of(u"-/"); pos != std::u16string::npos;
         pos = lpCmdLine.find_first_of(u"-/", pos + 1)) {
        // The token is everything after the mark, so a switch matches only when it is last: in "-x
        // /Service" the first token "x /Service" matches nothing and the second, "Service",
        // registers the agent as a service. Case is ignored.
        std::u16string_view lpszToken = std::u16string_view(lpCmdLine).substr(pos + 1);
        if (plat::text::EqualsNoCase(lpszToken, u"UnregServer"))
            return UnregisterServer();
        if (plat::text::EqualsNoCase(lpszToken, u"RegServer"))
            return RegisterServer(FALSE);
        if (plat::text::EqualsNoCase(lpszToken, u"Service"))
            return RegisterServer(TRUE);
    }

    // Registered as a service exactly when the AppID names it.
    plat::reg::Key appId;
    DWORD size = 0;
    // Only the presence of the LocalService value is checked; its contents are not read.
    runAsService = appId.Open(Hive::ClassesRoot, ZEVA_AGENT_APPID_KEY) == ERROR_SUCCESS &&
                           appId.QueryValue(u"LocalService", nullptr, nullptr, &size) == ERROR_SUCCESS
                       ? TRUE
                       : FALSE;
    appId.Close();

    // The exit code is whatever the service status holds when the dispatcher or Run returns.
    StartDispatcher();
    return static_cast<int>(m_status.dwWin32ExitCode);
}

// Returns 0 on success and 1 at the first failing step; steps already done before a failure stay
// done.
int CServiceModule::RegisterServer(BOOL asService) {
    // Class activation through the service control manager comes with the agent
    // interface; registration itself needs only the registry.
    RemoveService();

    // The RemoveService call above has already stopped and deleted any installed service, so
    // registration always starts from no service entry.
    if (RegisterAgentAppId() != ERROR_SUCCESS)
        return 1;
    plat::reg::Key appId;
    if (appId.Open(Hive::ClassesRoot, ZEVA_AGENT_APPID_KEY) != ERROR_SUCCESS)
        return 1;
    // LocalService is deleted in both modes, so a plain RegServer leaves the AppID without it and
    // WinMain then runs the agent as an ordinary process.
    appId.DeleteValue(u"LocalService");

    if (asService) {
        // The AppID names the service and the parameters that start it; InstallService then
        // creates the service entry itself.
        if (appId.SetString(u"LocalService", m_szServiceName) != ERROR_SUCCESS ||
            appId.SetString(u"ServiceParameters", u"-Service") != ERROR_SUCCESS)
            return 1;
        if (!InstallService())
            return 1;
    }
    appId.Close();

    std::u16string modulePath = plat::fs::GetModuleFileName();
    if (RegisterAgentClass(modulePath) != ERROR_SUCCESS || RegisterAgentTypeLib(modulePath) != ERROR_SUCCESS)
        return 1;

    // The event viewer formats the agent's entries with these texts.
    std::vector<plat::evt::MessageText> messages;
    // Each entry of g_ZevaAgentMessages becomes one id-and-text pair of the table registered under
    // the service name.
    for (const auto& message : g_ZevaAgentMessages)
        messages.push_back({message.id, message.text});
    if (!plat::evt::RegisterMessageTable(m_szServiceName, messages))
        return 1;
    return 0;
}

// A temporary configuration manager is created only to read the install mode, and deleted again
// before the registry entries are removed.
int CServiceModule::UnregisterServer() {
    _ComManager = new CZevaComManager();
    if (!_ComManager->Init()) {
        ZTRACE(ZEVA_LOG_ERROR, "_ComManager->Init() false");
        delete _ComManager;
        _ComManager = nullptr;
        return 0;
    }
    // The GINA settings are reset only on systems other than Vista and 7, and only outside install
    // mode.
    if (!g_ZevaUtil.IsWindowsVista() && !g_ZevaUtil.IsWindows7()) {
        if (_ComManager->GetInstallMode())
            ZTRACE(ZEVA_LOG_NORMAL, " not call ResetGinaReg() : install mode.");
        else
            ResetGinaReg();
    }
    delete _ComManager;
    _ComManager = nullptr;

    // Returns 0 on every path; the results of these unregistration steps are not checked.
    UnregisterAgentAppId();
    RemoveService();
    UnregisterAgentClass();
    UnregisterAgentTypeLib();
    plat::evt::UnregisterMessageTable(m_szServiceName);
    return 0;
}

// The handles close when they go out of scope, so the check opens and releases the service without
// changing it.
BOOL CServiceModule::IsInstalled() {
    ScHandle hSCM = OpenSCManager();
    if (!hSCM)
        return FALSE;
    return OpenService(hSCM, m_szServiceName) ? TRUE : FALSE;
}

BOOL CServiceModule::InstallService() {
    // A service that is already installed keeps its present configuration and TRUE is returned.
    if (IsInstalled())
        return TRUE;
    ScHandle hSCM = OpenSCManager();
    if (!hSCM)
        return FALSE;

    ServiceConfig config;
    config.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    config.dwStartType = SERVICE_AUTO_START;
    config.dwErrorControl = SERVICE_ERROR_NORMAL;
    // The path is quoted so that a module path containing spaces is read as one program name.
    config.binaryPathName = u"\"" + plat::fs::GetModuleFileName() + u"\"";
    config.dependencies = {u"RPCSS"};
    config.serviceStartName = u"LocalSystem";
    config.displayName = m_szServiceName;
    ScHandle hService = CreateService(hSCM, m_szServiceName, config);
    if (!hService)
        return FALSE;

    // The single action restarts the service 1000 ms after its process fails. When this call
    // fails, FALSE is returned but the created service stays in place.
    SERVICE_FAILURE_ACTIONS failureActions;
    failureActions.dwResetPeriod = 0;
    failureActions.actions = {{SC_ACTION_RESTART, SERVICE_RESTART_DELAY_MS}};
    return ChangeServiceFailureActions(hService, failureActions) ? TRUE : FALSE;
}

// FALSE only when the service manager cannot be opened or the deletion fails; a service that does
// not exist counts as removed.
BOOL CServiceModule::RemoveService() {
    ScHandle hSCM = OpenSCManager();
    if (!hSCM)
        return FALSE;
    ScHandle hService = OpenService(hSCM, m_szServiceName);
    if (!hService)
        return TRUE;
    SERVICE_STATUS status;
    // The stop request's result is not checked; deletion is asked for whether or not the service
    // stopped.
    ControlService(hService, SERVICE_CONTROL_STOP, status);
    return DeleteService(hService) ? TRUE : FALSE;
}

// ---------------------------------------------------------------------------
// Service life

void CServiceModule::StartDispatcher() {
    // When the dispatcher cannot start, the agent runs in this process instead and runAsService
    // stays FALSE for the rest of the run, so the last Unlock can end it.
    if (runAsService) {
        if (!RunServiceDispatcher(m_szServiceName, &CServiceModule::_ServiceMain))
            runAsService = FALSE;
    }
    if (!runAsService)
        Run();
}

void CServiceModule::_ServiceMain(const std::vector<std::u16string>& args) {
    _Module.ServiceMain(args);
}

DWORD CServiceModule::_HandlerEx(DWORD dwControl, DWORD dwEventType, void* lpEventData, void* /*lpContext*/) {
    return _Module.HandlerEx(dwControl, dwEventType, lpEventData);
}

void CServiceModule::ServiceMain(const std::vector<std::u16string>& /*args*/) {
    m_status.dwCurrentState = SERVICE_START_PENDING;
    // The service accepts only session changes (none at all on Windows 2000);
    // it cannot be stopped, paused or shut down through the service manager.
    m_status.dwControlsAccepted = g_ZevaUtil.IsWindows2000() ? 0 : SERVICE_ACCEPT_SESSIONCHANGE;

    m_hServiceStatus = nullptr;
    // The handler registration is looked up in advapi32 at run time; when the library or entry
    // point is missing, m_hServiceStatus stays null and ServiceMain returns without reporting any
    // status.
    plat::HMODULE hAdvapi = plat::LoadLibrary(u"advapi32.dll");
    if (hAdvapi) {
        auto registerHandler = reinterpret_cast<RegisterServiceCtrlHandlerExAFunction>(
            plat::GetProcAddress(hAdvapi, "RegisterServiceCtrlHandlerExA"));
        ZTRACE(ZEVA_LOG_NORMAL, "RegisterServiceCtrlHandlerExA = %d",
               reinterpret_cast<std::uintptr_t>(registerHandler));
        if (registerHandler) {
            // The A entry point takes a narrow name, so the service name is passed as UTF-8.
            std::string name = plat::text::ToUtf8(m_szServiceName);
            m_hServiceStatus = registerHandler(name.c_str(), &CServiceModule::_HandlerEx, nullptr);
        }
        plat::FreeLibrary(hAdvapi);
    }
    if (!m_hServiceStatus) {
        ZTRACE(ZEVA_LOG_ERROR, "RegisterServiceCtrlHandlerExA() failed:%d", plat::GetLastError());
        return;
    }

    // This first report goes out before the exit code, check point and wait hint are cleared;
    // later reports carry the cleared values.
    SetServiceStatus(SERVICE_START_PENDING);
    m_status.dwWin32ExitCode = 0;
    m_status.dwCheckPoint = 0;
    m_status.dwWaitHint = 0;

    // Run blocks until a quit is posted; only then is the service reported stopped.
    Run();

    SetServiceStatus(SERVICE_STOPPED);
}

// m_status is updated even without a handle, as when the agent runs as an ordinary process, but
// reported only through a registered handle.
void CServiceModule::SetServiceStatus(DWORD dwState) {
    m_status.dwCurrentState = dwState;
    if (m_hServiceStatus)
        plat::svc::SetServiceStatus(m_hServiceStatus, m_status);
}

// Every control is answered with ERROR_SUCCESS, including the ones that are ignored.
DWORD CServiceModule::HandlerEx(DWORD dwControl, DWORD dwEventType, void* lpEventData) {
    switch (dwControl) {
    case SERVICE_CONTROL_STOP:
        // A stop request ends Run through the posted quit; ServiceMain then reports
        // SERVICE_STOPPED.
        SetServiceStatus(SERVICE_STOP_PENDING);
        PostQuitToRunThread();
        break;
    case SERVICE_CONTROL_PAUSE:
    case SERVICE_CONTROL_CONTINUE:
    case SERVICE_CONTROL_INTERROGATE:
    case SERVICE_CONTROL_SHUTDOWN:
        break;
    case SERVICE_CONTROL_DEVICEEVENT:
        ZTRACE(ZEVA_LOG_NORMAL, "SERVICE_CONTROL_DEVICEEVENT.dwEventType : %d", dwEventType);
        // Only completed removals are acted on; other device events are only traced.
        if (dwEventType == DBT_DEVICEREMOVECOMPLETE)
            OnDeviceEvent(dwEventType);
        break;
    case SERVICE_CONTROL_SESSIONCHANGE: {
        // The session id travels in the event data; without it there is nothing to act on.
        const auto* notification = static_cast<const WTSSESSION_NOTIFICATION*>(lpEventData);
        if (!notification)
            break;
        if (dwEventType == WTS_SESSION_LOGON)
            OnSessionLogon(notification->dwSessionId);
        else if (dwEventType == WTS_SESSION_LOGOFF)
            OnSessionLogoff(notification->dwSessionId);
        break;
    }
    default:
        break;
    }
    return ERROR_SUCCESS;
}

// Checks the fingerprint unit when a device is removed while a user is logged in with a
// fingerprint medium; each unmet condition ends the check with a trace.
void CServiceModule::OnDeviceEvent(DWORD /*dwEventType*/) {
    ZTRACE(ZEVA_LOG_NORMAL, "Event Detect : Device Remove");
    if (gFingerUnitLockStop) {
        ZTRACE(ZEVA_LOG_NORMAL, "gFingerUnitLockStop == TRUE");
        return;
    }
    ZEVALOGININFO li{};
    {
        // The login record is copied under the agent lock, which is released before the unit
        // check.
        std::lock_guard guard(m_csInit);
        if (!_ComManager || !_ComManager->GetLoginUserInfo(li))
            return;
    }
    if (li.loginSeq != ZEVACOM_LOGINSEQ_LOGIN) {
        ZTRACE(ZEVA_LOG_NORMAL, "ZEVALOGININFO.loginSeq != ZEVACOM_LOGINSEQ_LOGIN");
        return;
    }
    if (MediaKindOf(static_cast<DWORD>(li.authMediaType)) != UM_MEDIAKIND_FINGER) {
        ZTRACE(ZEVA_LOG_NORMAL, "ZEVALOGININFO.authMediaType != UM_MEDIATYPE_FINGER");
        return;
    }
    static constexpr BYTE kNoMedia[sizeof li.authMediaidId] = {};
    if (std::memcmp(li.authMediaidId, kNoMedia, sizeof kNoMedia) == 0) {
        ZTRACE(ZEVA_LOG_NORMAL, "ZEVALOGININFO.authMediaidId empty.");
        return;
    }
    if (_FingerUnitManager) {
        // The unit's name ends at its first zero, before the automatic-login mark.
        char unitName[sizeof li.deviceName] = {};
        // Only the first NETWORKUSE_MARK_INDEX bytes are copied; the rest of the buffer stays
        // zero.
        std::memcpy(unitName, li.deviceName, NETWORKUSE_MARK_INDEX);
        _FingerUnitManager->UnitCheck(unitName);
    }
}

// The steps depend on each other in this order: the interface id is hashed, and the hash
// initialises the object as the agent's own product. Any failing step is traced and gives false.
bool CServiceModule::InitializeOwnObject(CZevaAgentCom& object) {
    BSTR id;
    if (object.ZEVAGetInterfaceID(&id) != S_OK) {
        ZTRACE(ZEVA_LOG_ERROR, "ptrObject->ZEVAGetInterfaceID() failed");
        return false;
    }
    ZEVAINTERFACEIDINFO idInfo{};
    if (!CZevaAgentCom::GetHashedID(id, idInfo)) {
        ZTRACE(ZEVA_LOG_ERROR, "ptrObject->GetHashedID() failed");
        return false;
    }
    if (object.ZEVAInterfaceInitialize(&idInfo, ZEVA_PRODUCTID_AGENT) != S_OK) {
        ZTRACE(ZEVA_LOG_ERROR, "ptrObject->ZEVAInterfaceInitialize() failed");
        return false;
    }
    return true;
}

// Only on Windows 7 does a logon update the login record and the stored session list.
void CServiceModule::OnSessionLogon(DWORD dwSessionId) {
    ZTRACE(ZEVA_LOG_NORMAL, "HandlerEx dwEventType:WTS_SESSION_LOGON");
    if (!g_ZevaUtil.IsWindows7())
        return;
    ZTRACE(ZEVA_LOG_NORMAL, "OS is Windows7.");

    CZevaAgentCom ptrObject;
    if (!InitializeOwnObject(ptrObject))
        return;
    // The record is read, changed and stored back as one step: no interface
    // method changes it in between.
    std::lock_guard guard(m_csInit);
    ZEVALOGININFO li{};
    if (ptrObject.ZEVAGetLoginInfomation(&li) != S_OK) {
        ZTRACE(ZEVA_LOG_ERROR, "ptrObject->ZEVAGetLoginInfomation() failed");
        return;
    }

    const std::u16string winUserName = RecordText(li.winUserName);
    const std::u16string winDomainName = RecordText(li.winDomainName);
    ZTRACE(ZEVA_LOG_NORMAL, "winUserName = [%s],sessionId = [%d]", winUserName, dwSessionId);
    // A failed verification is traced but does not end the handler; it only decides below whether
    // a logged-on user's record takes the session.
    const bool verified = VerifySessionId(winUserName, dwSessionId);
    if (!verified)
        ZTRACE(ZEVA_LOG_ERROR, "VerifySessionId() is  failed.");

    // Whose session it is, when the machine can tell.
    std::u16string sessionUser, sessionDomain;
    // known is true only when both the user and the domain of the session can be queried.
    const bool known =
        plat::wts::WTSQuerySessionInformation(dwSessionId, plat::wts::WTSUserName, sessionUser) &&
        plat::wts::WTSQuerySessionInformation(dwSessionId, plat::wts::WTSDomainName, sessionDomain);

    // The session of a logon in progress becomes the login's session. Once a
    // user is logged on, only that user's own session may: another account's
    // session must not move the login's session (and the locks that follow it).
    const bool takeSession = li.loginSeq == ZEVACOM_LOGINSEQ_AUTH ||
                             (li.loginSeq == ZEVACOM_LOGINSEQ_LOGIN && (verified || !known));
    // Example: with loginSeq LOGIN for one user and a second account's session logging on,
    // verified is false and known is true, so the record keeps its session; with loginSeq AUTH any
    // session is taken, and with other sequences none is.
    if (takeSession) {
        li.sessionId = static_cast<std::int32_t>(dwSessionId);
        _ComManager->SetLoginUserInfo(li);
        if (gWinUserChanged) {
            const std::u16string message = winDomainName + u"\\" + winUserName + u"\\" +
                                           plat::text::IntToText(static_cast<long long>(dwSessionId));
            CZevaAgentCom::ZEVAEventBroadcast(ZEVACOM_EVENT_LOGIN, 0, message);
        }
    } else {
        ZTRACE(ZEVA_LOG_NORMAL, "not the login's session: the login keeps session %d", li.sessionId);
    }

    // Every session is remembered with its own Windows account, for its logoff.
    ZEVASESSIONINFO si;
    // When the session's own account cannot be queried, the login record's account is stored for
    // it.
    si.winDomainName = known ? sessionDomain : winDomainName;
    si.winUserName = known ? sessionUser : winUserName;
    si.sessionId = dwSessionId;
    if (!_ComManager->SetSessionInfo(si))
        ZTRACE(ZEVA_LOG_ERROR, "_ComManager->SetSessionInfo(si) failed.");
}

// The session's account is looked up under the agent lock, written to the security log as a
// logoff, and passed to the products as a logout notification.
void CServiceModule::OnSessionLogoff(DWORD dwSessionId) {
    ZTRACE(ZEVA_LOG_NORMAL, "HandlerEx dwEventType:WTS_SESSION_LOGOFF");
    ZEVASESSIONINFO si;
    si.sessionId = dwSessionId;
    {
        std::lock_guard guard(m_csInit);
        // Without a stored record for the session, neither the security-log entry nor the logout
        // notification is made.
        if (!_ComManager || !_ComManager->GetSessionInfo(si)) {
            ZTRACE(ZEVA_LOG_ERROR, "_ComManager->GetSessionInfo() failed");
            return;
        }
    }
    ZTRACE(ZEVA_LOG_NORMAL, "WinUserName=[%s]", si.winUserName);
    g_ZevaUtil.StoreSecurityLog(SECLOG_KIND_INFO, SECLOG_CATEGORY_AGENT, u"", u"", si.winUserName.c_str(),
                                SECLOG_CODE_SESSION_LOGOFF, u"", u"");
    ZTRACE(ZEVA_LOG_NORMAL, "Windows domain/userame session query [%s/%s]", si.winDomainName, si.winUserName);

    CZevaAgentCom ptrObject;
    if (!InitializeOwnObject(ptrObject))
        return;
    ZEVAAUTHINFO info{};
    SetRecordText(info.winDomainName, si.winDomainName);
    SetRecordText(info.winUserName, si.winUserName);
    // A failed notification is only traced.
    if (ptrObject.ZEVALogoutNotify(&info) != S_OK)
        ZTRACE(ZEVA_LOG_ERROR, "ptrObject->ZEVALogoutNotify() failed");
}

// ---------------------------------------------------------------------------
// Run and its message loop

void CServiceModule::Run() {
    {
        // The thread id is recorded and the quit flag cleared before any client can connect:
        // PostQuitToRunThread drops a quit while dwThreadID is 0, and a flag left set by an
        // earlier run would end this one at once.
        std::lock_guard guard(m_queueLock);
        m_quitPosted = false;
        dwThreadID = plat::GetCurrentThreadId();
    }
    // Calls of clients that connect from now on wait for the agent lock, which
    // AgentInitialize holds until every subsystem is up. An agent that cannot
    // serve its class (another one serves it) does not start.
    if (RegisterClassObjects() && AgentInitialize()) {
        if (runAsService)
            SetServiceStatus(SERVICE_RUNNING);

        // Multiple sessions are denied only on Windows XP.
        if (g_ZevaUtil.IsWindowsXP())
            DenyMultipleSession();

        if (g_ZevaComFuncAvailable.IsFunction(ZEVA_FNCNUM_RPQ02)) {
            ZTRACE(ZEVA_LOG_NORMAL, "========== Init Staff Number available [ZEVA_FNCNUM_RPQ02] ==========");
            // DelLogWinuserReg runs only when function ZEVA_FNCNUM_RPQ02 is available.
            DelLogWinuserReg();
        } else {
            ZTRACE(ZEVA_LOG_NORMAL,
                   "---------- Init Staff Number unavailable [ZEVA_FNCNUM_RPQ02] ----------");
        }

        // As in UnregisterServer, the GINA settings are touched only on systems other than Vista
        // and 7 and outside install mode; a failure is traced and start-up goes on.
        if (!g_ZevaUtil.IsWindowsVista() && !g_ZevaUtil.IsWindows7()) {
            if (_ComManager->GetInstallMode()) {
                ZTRACE(ZEVA_LOG_NORMAL, " not call SetGinaReg() : install mode.");
            } else {
                DWORD dwRet = SetGinaReg();
                if (dwRet != ERROR_SUCCESS)
                    ZTRACE(ZEVA_LOG_ERROR, "SetGinaReg() failed:%d", dwRet);
            }
        }

        // An existing user file stays as it is; a missing one is created empty.
        std::u16string userInfoPath = _ComManager->GetInstallDirPath() + ZEVA_USERINFO_FILE;
        if (!plat::fs::FileExists(userInfoPath) && !plat::fs::WriteFile(userInfoPath, ""))
            ZTRACE(ZEVA_LOG_ERROR, "Run() Failed to Create USERINFO file.");

        // Users are converted only in fingerprint mode, which AgentInitialize has read into
        // g_bFingerAuthEnable.
        if (g_bFingerAuthEnable)
            ConvertUsersToFingerAuth();

        ReportEventLog(plat::evt::EVENTLOG_INFORMATION_TYPE, 0, MSG_AGENT_STARTED, {});
        // GetRunMessage blocks until a quit is posted and then returns false, so the loop body
        // never runs.
        while (GetRunMessage()) {
            // No window of the agent receives messages; only the quit message counts.
        }
        // The stopped entry is written only for an agent that started; the AgentUninitialize call
        // below runs in either case and deletes whatever AgentInitialize created before a failure.
        ReportEventLog(plat::evt::EVENTLOG_INFORMATION_TYPE, 0, MSG_AGENT_STOPPED, {});
    }

    // Stops serving the class as well, once the products know the agent ends.
    AgentUninitialize();
}

BOOL CServiceModule::RegisterClassObjects() {
    ZevaComServerOptions options;
    options.log = [](int level, const std::string& text) { ZTRACE(level, "%s", text); };
    // The stall bound of a send is scaled by the process's time scale.
    options.sendStallTimeoutMs = plat::time::ScaleMs(options.sendStallTimeoutMs);
    m_comServer = std::make_unique<ZevaComServer>(
        [](const plat::PeerCredentials&) -> std::shared_ptr<IZevaAgentCom> {
            return std::make_shared<CZevaAgentCom>();
        },
        std::move(options));
    const DWORD dwRet = m_comServer->ListenForClass(CLSID_ZevaAgentCom);
    // On failure the server is dropped, so Run skips AgentInitialize and RevokeClassObjects later
    // finds nothing to stop.
    if (dwRet != ERROR_SUCCESS) {
        ZTRACE(ZEVA_LOG_ERROR, "CoRegisterClassObject() failed:%d", dwRet);
        m_comServer.reset();
        return FALSE;
    }
    return TRUE;
}

void CServiceModule::RevokeClassObjects() {
    if (!m_comServer)
        return;
    // The server is stopped before it is released, ending the connections first.
    m_comServer->Stop();
    m_comServer.reset();
}

void CServiceModule::ConvertUsersToFingerAuth() {
    // ReportEventCallBack turns the user manager's failure reports into event-log entries.
    CZevaUserManager userManager(ReportEventCallBack);
    DWORD ret = userManager.LoadUserInfo();
    // A load error stops the conversion; its code is only traced.
    if (ret != 0)
        ZTRACE(ZEVA_LOG_ERROR, "LoadUserInfo failed:%d", ret);
    else if (userManager.ConvertToFingerAuth())
        ZTRACE(ZEVA_LOG_NORMAL, "ConvertToFingerAuth() : TRUE");
    else
        ZTRACE(ZEVA_LOG_ERROR, "ConvertToFingerAuth() : FALSE");
}

bool CServiceModule::GetRunMessage() {
    // Waits until m_quitPosted is set and always returns false; the flag stays set until the next
    // Run clears it.
    std::unique_lock lock(m_queueLock);
    m_queueSignal.wait(lock, [this] { return m_quitPosted; });
    return false;
}

void CServiceModule::PostQuitToRunThread() {
    std::lock_guard guard(m_queueLock);
    // A quit posted before Run has recorded its thread is dropped.
    if (dwThreadID == 0)
        return;
    m_quitPosted = true;
    m_queueSignal.notify_all();
}

// Lock and Unlock count references under the queue lock.
LONG CServiceModule::Lock() {
    std::lock_guard guard(m_queueLock);
    return ++m_nLockCnt;
}

LONG CServiceModule::Unlock() {
    LONG count;
    {
        std::lock_guard guard(m_queueLock);
        count = --m_nLockCnt;
    }
    // Example: a count going from 1 to 0 ends an agent running as an ordinary process; a service
    // keeps running at 0.
    if (count == 0 && !runAsService)
        PostQuitToRunThread();
    return count;
}

// ---------------------------------------------------------------------------
// Start-up and shut-down of the agent's subsystems

BOOL CServiceModule::AgentInitialize() {
    g_ZevaUtil.SetModuleId(ZEVA_AGENT_MODULE_ID);
    ZTRACE(ZEVA_LOG_NORMAL, "####################################");
    ZTRACE(ZEVA_LOG_NORMAL, "#          AGENT START!!           #");
    ZTRACE(ZEVA_LOG_NORMAL, "####################################");
    ZTRACE(ZEVA_LOG_NORMAL, "CServiceModule::AgentInitialize() in");

    // The agent lock is held for the whole start-up, so interface calls and service-monitor
    // broadcasts wait until every subsystem is up. On a FALSE return the objects created so far
    // remain for AgentUninitialize to delete.
    std::lock_guard initGuard(m_csInit);
    {
        std::lock_guard loginGuard(m_csLogin);
        // The login backup is cleared under its own lock.
        std::memset(&m_loginBackup, 0, sizeof m_loginBackup);
    }

    ClearAgentFlags();
    gAgentStarting = 1;
    plat::time::GetSystemTime(g_AgentStartTime);

    _ComManager = new CZevaComManager();
    if (!_ComManager->Init()) {
        ZTRACE(ZEVA_LOG_ERROR, "_ComManager->Init() false");
        return FALSE;
    }

    m_ifManager = new CZevaInterfaceManager();
    DWORD dwRet = m_ifManager->Initialize(_ComManager->GetAPList());
    if (dwRet != 0) {
        ZTRACE(ZEVA_LOG_ERROR, "m_ifManager->Initialize() faild:%d", dwRet);
        return FALSE;
    }

    // The monitor is given the agent lock itself, so its broadcasts of service changes cannot run
    // while this function or any other holder keeps that lock.
    _ServiceMonitor = new CZevaServiceMonitor(m_csInit, &CZevaAgentCom::ZEVAEventBroadcast);
    if (!_ServiceMonitor->StartMonitor(_ComManager->GetAPList())) {
        ZTRACE(ZEVA_LOG_ERROR, "_ServiceMonitor->StartMonitor() false");
        return FALSE;
    }

    // Fingerprint mode decides which of the media monitor and the fingerprint unit manager is
    // started.
    g_bFingerAuthEnable = g_ZevaUtil.IsFingerAuthEnable();

    _MediaMonitor = new CZevaMediaMonitor();
    if (!g_bFingerAuthEnable) {
        if (!_MediaMonitor->StartMonitor()) {
            ZTRACE(ZEVA_LOG_ERROR, "_MediaMonitor->StartMonitor() false");
            return FALSE;
        }
    } else {
        // In fingerprint mode the media monitor exists but is not started; only its slots are
        // reset. A failed unit manager start is traced and does not end the start-up.
        _MediaMonitor->ResetSlots();
        _FingerUnitManager = new CZevaFingerUnitManager();
        if (!_FingerUnitManager->Init(m_hServiceStatus))
            ZTRACE(ZEVA_LOG_ERROR, "_FingerUnitManager->Init() false");
    }

    // The worker object is created whether or not key-server authentication is enabled; it is
    // started below only when it is.
    _NetworkAuth = new CZevaNetworkAuth();

    // Entry 0's en switch decides for all key servers; in fingerprint mode it is forced to 0 and
    // the changed configuration is stored back.
    ZEVANETWORKAUTHCONF conf[ZEVA_KEYSERVER_COUNT];
    _ComManager->GetNetworkAuthConf(conf);
    if (g_bFingerAuthEnable) {
        // Key-server authentication is always off in fingerprint mode.
        conf[0].en = 0;
        _ComManager->SetNetworkAuthConf(conf);
    }
    if (conf[0].en == 0) {
        ZTRACE(ZEVA_LOG_NORMAL, "Key Server Auth : Disable.");
    } else {
        ZTRACE(ZEVA_LOG_NORMAL, "Key Server Auth : Enable.");
        NWAUTH_INFO info{};
        // Each entry gets the configured address text (the buffers are the same size, checked at
        // compile time) and port; the timing and retry settings come from entry 0 only, the one
        // entry the worker reads them from.
        for (int i = 0; i < ZEVA_KEYSERVER_COUNT && i < ZEVA_NWAUTH_SERVER_COUNT; ++i) {
            static_assert(sizeof info.entry[i].name == sizeof conf[i].address);
            std::memcpy(info.entry[i].name, conf[i].address, sizeof info.entry[i].name);
            info.entry[i].port = static_cast<DWORD>(conf[i].port);
        }
        info.entry[0].connectInterval = static_cast<DWORD>(conf[0].connectInterval);
        info.entry[0].maxConnectInterval = static_cast<DWORD>(conf[0].maxConnectInterval);
        info.entry[0].connectRetryNum = static_cast<DWORD>(conf[0].connectRetryNum);
        _NetworkAuth->SetInfo(info);
        // A worker that cannot start fails the whole agent start.
        if (!_NetworkAuth->Start()) {
            ZTRACE(ZEVA_LOG_ERROR, "_NetworkAuth->Start() false");
            return FALSE;
        }
        // Authentication asks for the key-server status from now on.
        SetNetworkAuthSource([] {
            DWORD statusDetail = 0;
            // Reports enabled with the worker's status, or disconnected once _NetworkAuth has been
            // cleared.
            return ZevaNetworkAuthState{true, _NetworkAuth ? _NetworkAuth->GetStatus(&statusDetail)
                                                           : ZEVA_NETWORKAUTH_DISCONNECTED};
        });
        _AddrChangeNotifier = new CZevaAddrChangeNotifier();
        // Every address change asks the worker to authenticate again at once.
        _AddrChangeNotifier->Start([] {
            if (_NetworkAuth)
                _NetworkAuth->Auth();
        });
    }

    ZTRACE(ZEVA_LOG_NORMAL, "CServiceModule::AgentInitialize() out");
    return TRUE;
}

void CServiceModule::AgentUninitialize() {
    ZTRACE(ZEVA_LOG_NORMAL, "CServiceModule::AgentUninitialize() in");
    // The products are told the agent ends while their connections still exist.
    CZevaAgentCom::ZEVAEventBroadcast(ZEVACOM_EVENT_AGENTEND, 0, u"");
    // No interface call may run while the subsystems it uses go away: the
    // connections end here, after the calls in progress (which need the agent
    // lock, so it is not held while they finish).
    RevokeClassObjects();

    std::lock_guard initGuard(m_csInit);
    // The address watcher is stopped before the worker is deleted, since its callback calls into
    // _NetworkAuth.
    if (_AddrChangeNotifier) {
        _AddrChangeNotifier->Stop();
        delete _AddrChangeNotifier;
        _AddrChangeNotifier = nullptr;
    }
    if (_NetworkAuth) {
        // The source is removed before the worker stops, so authentication from then on sees
        // network authentication as disabled.
        SetNetworkAuthSource({});
        _NetworkAuth->Stop();
        delete _NetworkAuth;
        _NetworkAuth = nullptr;
    }
    if (_FingerUnitManager) {
        _FingerUnitManager->Unload();
        delete _FingerUnitManager;
        _FingerUnitManager = nullptr;
    }
    if (_MediaMonitor) {
        // EndMonitor is called only when the media monitor was started, that is outside
        // fingerprint mode.
        if (!g_bFingerAuthEnable)
            _MediaMonitor->EndMonitor();
        delete _MediaMonitor;
        _MediaMonitor = nullptr;
    }
    delete m_ifManager;
    m_ifManager = nullptr;
    delete _ComManager;
    _ComManager = nullptr;
    // The service monitor goes last. Its destructor signals the thread and waits up to 3000 ms
    // (scaled); while the agent lock is held here, a broadcast in progress cannot take it and ends
    // when it sees the stop event.
    delete _ServiceMonitor;
    _ServiceMonitor = nullptr;
    ZTRACE(ZEVA_LOG_NORMAL, "CServiceModule::AgentUninitialize() out");
}

void CServiceModule::ReportEventLog(WORD wType, WORD wCategory, DWORD dwEventId,
                                    const std::vector<std::u16string>& strings) {
    ZTRACE(ZEVA_LOG_NORMAL, ">>> ReportEventLog()");
    // An event source is registered and deregistered for each entry; failures are traced, the
    // entry is lost and nothing is returned to the caller.
    plat::evt::HANDLE_EVENTSOURCE hEventSource = plat::evt::RegisterEventSource(m_szServiceName);
    if (!hEventSource) {
        ZTRACE(ZEVA_LOG_ERROR, "RegisterEventSource() faild:%d", plat::GetLastError());
    } else {
        if (!plat::evt::ReportEvent(hEventSource, wType, wCategory, dwEventId, strings))
            ZTRACE(ZEVA_LOG_ERROR, "ReportEventW() FALSE:%d", plat::GetLastError());
        plat::evt::DeregisterEventSource(hEventSource);
    }
    ZTRACE(ZEVA_LOG_NORMAL, "<<< ReportEventLog()");
}

// Only function number 0 is handled: it writes an error entry for a failed settings update, with
// the message as its one insertion text (empty for a null message). Other numbers are only traced.
void ReportEventCallBack(int funcNo, int subNo, LPCWSTR message) {
    if (funcNo != 0) {
        ZTRACE(ZEVA_LOG_ERROR, "ReportEventCallBack() unknown funcno:%d, subno:%d, msg:%s", funcNo, subNo,
               message);
        return;
    }
    _Module.ReportEventLog(plat::evt::EVENTLOG_ERROR_TYPE, 0, MSG_SETTINGS_UPDATE_FAILED,
                           {message ? std::u16string(message) : std::u16string()});
}
