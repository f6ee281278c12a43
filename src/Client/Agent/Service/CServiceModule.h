// The agent's service host: program entry and command line, registration of the
// service and of the agent class, the service main routine and control handler,
// the start-up of every agent subsystem in a fixed order, the message loop that
// keeps the service alive, and the shut-down in reverse.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Interface/ZevaRecords.h"
#include "Platform/Services.h"
#include "Platform/Sync.h"
#include "Platform/Types.h"

class CZevaAgentCom;
class CZevaInterfaceManager;
class ZevaComServer;

class CServiceModule {
public:
    CServiceModule();
    ~CServiceModule();
    CServiceModule(const CServiceModule&) = delete;
    CServiceModule& operator=(const CServiceModule&) = delete;

    // The program entry: the arguments after the program name. Returns the
    // process exit code.
    int WinMain(const std::vector<std::u16string>& args);

    // Registration. 0 on success, 1 on failure.
    int RegisterServer(BOOL asService);
    // Always 0.
    int UnregisterServer();
    BOOL InstallService();
    BOOL RemoveService();
    BOOL IsInstalled();

    // Runs the service through the service manager, or in the foreground.
    void StartDispatcher();
    void ServiceMain(const std::vector<std::u16string>& args);
    DWORD HandlerEx(DWORD dwControl, DWORD dwEventType, void* lpEventData);
    // The service's life on the calling thread: start-up, message loop, shut-down.
    void Run();
    BOOL AgentInitialize();
    void AgentUninitialize();

    void SetServiceStatus(DWORD dwState);
    void ReportEventLog(WORD wType, WORD wCategory, DWORD dwEventId,
                        const std::vector<std::u16string>& strings);

    // The module's lock count; reaching zero outside a service ends the loop.
    LONG Lock();
    LONG Unlock();
    // Posts the quit message to the thread that runs Run.
    void PostQuitToRunThread();

    // The agent lock: held for the whole start-up and by every interface method.
    plat::CriticalSection& AgentLock() { return m_csInit; }
    BOOL RunAsService() const { return runAsService; }

    // Serving the agent class: every client connection gets an object of its
    // own. FALSE when the class's socket cannot be listened on.
    BOOL RegisterClassObjects();
    // Ends every connection (waiting for the calls in progress) and stops listening.
    void RevokeClassObjects();

    // The product-interface manager, created by AgentInitialize; used by the
    // interface methods under the agent lock.
    CZevaInterfaceManager* m_ifManager = nullptr;

private:
    static void _ServiceMain(const std::vector<std::u16string>& args);
    static DWORD _HandlerEx(DWORD dwControl, DWORD dwEventType, void* lpEventData, void* lpContext);

    void OnDeviceEvent(DWORD dwEventType);
    void OnSessionLogon(DWORD dwSessionId);
    void OnSessionLogoff(DWORD dwSessionId);
    // The handshake of an object the service host uses as a client; false,
    // traced, when a step fails.
    static bool InitializeOwnObject(CZevaAgentCom& object);
    // Switches the users to fingerprint authentication (fingerprint mode).
    void ConvertUsersToFingerAuth();
    // Blocks until a message arrives; false for the quit message.
    bool GetRunMessage();

    std::u16string m_szServiceName;
    plat::svc::SERVICE_STATUS_HANDLE m_hServiceStatus = nullptr;
    plat::svc::SERVICE_STATUS m_status;
    BOOL runAsService = FALSE;
    DWORD dwThreadID = 0;
    LONG m_nLockCnt = 0;
    std::unique_ptr<ZevaComServer> m_comServer;

    // The agent lock (initialisation lock) and the login-state lock.
    plat::CriticalSection m_csInit;
    plat::CriticalSection m_csLogin;
    ZEVALOGININFO m_loginBackup{};

    // The message queue of the Run thread: only the quit message is ever posted.
    std::mutex m_queueLock;
    std::condition_variable m_queueSignal;
    bool m_quitPosted = false;
};

// The one service module of the process.
extern CServiceModule _Module;

// Failure reporter of the data store's writers: function number 0 writes the
// record as a "settings update failed" entry of the event log.
void ReportEventCallBack(int funcNo, int subNo, LPCWSTR message);
