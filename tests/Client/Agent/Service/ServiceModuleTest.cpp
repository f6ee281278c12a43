// The service host inside the test process: command-line switches and
// registration, the start-up and message loop of Run, and the control handler.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "Client/Agent/ServiceHostTestSupport.h"
#include "Common/ZevaUtil.h"
#include "Monitors/ZevaFingerUnitManager.h"
#include "Monitors/ZevaMediaMonitor.h"
#include "Platform/EventLog.h"
#include "Platform/Fs.h"
#include "Platform/Registry.h"
#include "Platform/Services.h"
#include "Service/CServiceModule.h"
#include "Service/ZevaAgentFlags.h"
#include "Service/ZevaAgentMessages.h"
#include "Service/ZevaAgentRegistration.h"
#include "Service/ZevaComManager.h"
#include "Service/ZevaWinlogon.h"
#include "Store/CZevaUserManager.h"

namespace {

using namespace servicehost_test;
using namespace plat::svc;
using plat::reg::Hive;

// Tests write CurrentVersion under this key to steer the agent's version checks: 5.1 for the XP
// branch, 6.0 and 6.1 for the session-logon case.
constexpr char16_t kVersionKey[] = u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";

// Returns "(none)" when the key cannot be opened or the value cannot be read, so absence can be
// compared like any other string.
std::u16string ClassesRootString(const std::u16string& subKey, const char16_t* name) {
    plat::reg::Key key;
    std::u16string value;
    if (key.Open(Hive::ClassesRoot, subKey) != ERROR_SUCCESS || key.QueryString(name, value) != ERROR_SUCCESS)
        return u"(none)";
    return value;
}

// Event ids the agent wrote to the event log, in order.
std::vector<DWORD> AgentEvents() {
    // Only records whose source is the agent's service name are kept. The read's result is not
    // checked.
    std::vector<plat::evt::EventRecord> records;
    plat::evt::EventFilter filter;
    filter.source = ZEVA_AGENT_SERVICE_NAME;
    plat::evt::ReadEventLog(filter, records);
    std::vector<DWORD> ids;
    for (const auto& record : records)
        ids.push_back(record.eventId);
    return ids;
}

// Polls up to 1000 times, 10 ms apart, so a condition gets roughly ten seconds before false is
// returned.
bool WaitFor(const std::function<bool()>& condition) {
    for (int i = 0; i < 1000; ++i) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Tests here allocate _ComManager with new or let Run create it, so TearDown deletes it and also
// clears the agent flags before the base teardown.
class ServiceModuleTest : public ServiceHostTest {
protected:
    void TearDown() override {
        delete _ComManager;
        _ComManager = nullptr;
        ClearAgentFlags();
        ServiceHostTest::TearDown();
    }

    // Runs the agent's life on a thread, as the service main thread does.
    void StartRun() {
        // A future from std::launch::async blocks in its destructor until Run returns. A test that
        // never makes Run end therefore hangs when the fixture is destroyed, not at the failed
        // check.
        running = std::async(std::launch::async, [] { _Module.Run(); });
    }
    // Whether Run ended within a few seconds.
    bool RunEnded() { return running.wait_for(std::chrono::seconds(20)) == std::future_status::ready; }

    // An initialised configuration manager, as after a successful start.
    void StartConfiguration() {
        WriteAgentConfig();
        // Allocated with new because TearDown deletes it; a stack object here would be freed
        // twice.
        _ComManager = new CZevaComManager();
        ASSERT_TRUE(_ComManager->Init());
    }

    std::future<void> running;
};

// Each case runs in a fresh machine root. Switches are matched in any letter case, and "-x
// -service" shows an earlier unknown argument does not hide a later switch. Only the service
// switch adds the service, its LocalService value and its parameters. The registration switch
// leaves no service.
TEST_F(ServiceModuleTest, RegistrationSwitchesInAnyLetterCase) {
    const std::u16string modulePath = plat::fs::GetModuleFileName();
    struct Case {
        std::vector<std::u16string> args;
        bool asService;
    } cases[] = {
        {{u"-RegServer"}, false}, {{u"/regserver"}, false},     {{u"/Service"}, true},
        {{u"-SERVICE"}, true},    {{u"-x", u"-service"}, true},
    };
    for (const auto& c : cases) {
        zevatest::MachineRoot fresh;
        // The last argument is used only to label failure messages.
        const std::u16string name = c.args.back();
        ASSERT_EQ(_Module.WinMain(c.args), 0) << plat::text::ToUtf8(name);

        EXPECT_EQ(ClassesRootString(ZEVA_AGENT_APPID_KEY, u""), u"zevaClientAgent");
        EXPECT_EQ(ClassesRootString(u"AppID\\zevaClientAgent.EXE", u"AppID"), ZEVA_AGENT_APPID);
        EXPECT_EQ(ClassesRootString(std::u16string(u"CLSID\\") + ZEVA_AGENT_CLSID + u"\\LocalServer32", u""),
                  modulePath);
        EXPECT_EQ(ClassesRootString(u"ZevaClientAgent.ZevaAgentCom\\CurVer", u""), ZEVA_AGENT_PROGID);
        EXPECT_EQ(
            ClassesRootString(std::u16string(u"TypeLib\\") + ZEVA_AGENT_LIBID + u"\\1.0\\0\\win32", u""),
            modulePath);
        std::u16string text;
        EXPECT_TRUE(plat::evt::LoadMessageText(ZEVA_AGENT_SERVICE_NAME, MSG_AGENT_STARTED, text));
        EXPECT_EQ(text, u"クライアントエージェントを起動しました。\r\n");

        ScHandle scm = OpenSCManager();
        ScHandle service = OpenService(scm, ZEVA_AGENT_SERVICE_NAME);
        EXPECT_EQ(ClassesRootString(ZEVA_AGENT_APPID_KEY, u"LocalService"),
                  c.asService ? u"zevaClientAgent" : u"(none)");
        // For a plain server registration, the remaining service checks do not apply.
        if (!c.asService) {
            EXPECT_FALSE(service) << plat::text::ToUtf8(name);
            continue;
        }
        EXPECT_EQ(ClassesRootString(ZEVA_AGENT_APPID_KEY, u"ServiceParameters"), u"-Service");
        ASSERT_TRUE(service) << plat::text::ToUtf8(name);
        ServiceConfig config;
        ASSERT_TRUE(QueryServiceConfig(service, config));
        EXPECT_EQ(config.dwStartType, SERVICE_AUTO_START);
        EXPECT_EQ(config.dwServiceType, SERVICE_WIN32_OWN_PROCESS);
        // The service is expected to run the quoted module path, depend on RPCSS and have a single
        // failure action: restart after 1000 ms.
        EXPECT_EQ(config.binaryPathName, u"\"" + modulePath + u"\"");
        EXPECT_EQ(config.dependencies, std::vector<std::u16string>{u"RPCSS"});
        SERVICE_FAILURE_ACTIONS actions;
        ASSERT_TRUE(QueryServiceFailureActions(service, actions));
        ASSERT_EQ(actions.actions.size(), 1u);
        EXPECT_EQ(actions.actions[0].Type, SC_ACTION_RESTART);
        EXPECT_EQ(actions.actions[0].Delay, 1000u);
    }
}

// Registering as a plain server after a service registration removes the service and its
// LocalService value.
TEST_F(ServiceModuleTest, ReRegistrationAsPlainServerRemovesTheService) {
    ASSERT_EQ(_Module.WinMain({u"-Service"}), 0);
    ASSERT_EQ(_Module.WinMain({u"-RegServer"}), 0);
    EXPECT_FALSE(_Module.IsInstalled());
    EXPECT_EQ(ClassesRootString(ZEVA_AGENT_APPID_KEY, u"LocalService"), u"(none)");
}

TEST_F(ServiceModuleTest, UnregistrationNeedsAReadableConfiguration) {
    ASSERT_EQ(_Module.WinMain({u"-Service"}), 0);
    // Without configuration nothing is removed, and the result is still 0.
    EXPECT_EQ(_Module.WinMain({u"/UnregServer"}), 0);
    EXPECT_TRUE(Traced("_ComManager->Init() false"));
    EXPECT_TRUE(_Module.IsInstalled());

    // On Windows XP outside install mode the logon DLL goes back as it was.
    WriteAgentConfig();
    // The XP version and the agent's logon DLL value are set so that unregistration takes the path
    // that resets the logon DLL value.
    SetValue(kVersionKey, u"CurrentVersion", std::u16string(u"5.1"));
    SetValue(REG_ZE_WINLOGON_KEY, REG_ZE_GINADLL_VALUE, std::u16string(ZEVA_GINA_DLL));
    EXPECT_EQ(_Module.WinMain({u"-unregserver"}), 0);
    EXPECT_FALSE(_Module.IsInstalled());
    EXPECT_EQ(ClassesRootString(ZEVA_AGENT_APPID_KEY, u""), u"(none)");
    EXPECT_EQ(ClassesRootString(std::u16string(u"CLSID\\") + ZEVA_AGENT_CLSID, u""), u"(none)");
    EXPECT_EQ(ClassesRootString(std::u16string(u"TypeLib\\") + ZEVA_AGENT_LIBID + u"\\1.0", u""), u"(none)");
    std::u16string text;
    EXPECT_FALSE(plat::evt::LoadMessageText(ZEVA_AGENT_SERVICE_NAME, MSG_AGENT_STARTED, text));
    plat::reg::Key winlogon;
    ASSERT_EQ(winlogon.Open(Hive::LocalMachine, REG_ZE_WINLOGON_KEY), ERROR_SUCCESS);
    // After unregistration on XP outside install mode, the logon DLL value is gone entirely.
    EXPECT_EQ(winlogon.QueryString(REG_ZE_GINADLL_VALUE, text), static_cast<LONG>(ERROR_FILE_NOT_FOUND));

    // In install mode the logon DLL is not touched.
    SetValue(REG_ZE_COMMON_KEY, u"Install", 1);
    EXPECT_EQ(_Module.WinMain({u"-UnregServer"}), 0);
    EXPECT_TRUE(Traced(" not call ResetGinaReg() : install mode."));
}

// "-Servicex" matches no switch, so WinMain runs the agent in the foreground. The start fails, no
// event is logged and _ComManager is left null.
TEST_F(ServiceModuleTest, UnknownSwitchRunsTheAgentInTheForeground) {
    // Nothing is configured, so the start fails at once and the process would end with 0.
    EXPECT_EQ(_Module.WinMain({u"-Servicex"}), 0);
    EXPECT_FALSE(_Module.RunAsService());
    EXPECT_FALSE(_Module.IsInstalled());
    EXPECT_TRUE(TracedInOrder(
        {"AGENT START!!", "_ComManager->Init() false", "CServiceModule::AgentUninitialize() out"}));
    EXPECT_TRUE(AgentEvents().empty());
    EXPECT_EQ(_ComManager, nullptr);
}

// The data folder is created so the start can make the user file. The wait requires exactly one
// started event.
TEST_F(ServiceModuleTest, StopControlEndsTheMessageLoop) {
    WriteAgentConfig();
    ASSERT_TRUE(plat::fs::CreateDirectories(std::u16string(kInstallDir) + u"\\bin\\data"));
    StartRun();
    ASSERT_TRUE(WaitFor([] { return AgentEvents() == std::vector<DWORD>{MSG_AGENT_STARTED}; }));
    EXPECT_TRUE(TracedInOrder({"CServiceModule::AgentInitialize() in", "Key Server Auth : Disable.",
                               "CServiceModule::AgentInitialize() out",
                               "---------- Init Staff Number unavailable [ZEVA_FNCNUM_RPQ02] ----------"}));
    // The user file now exists, empty.
    std::uint64_t size = 1;
    EXPECT_TRUE(plat::fs::GetFileSize(std::u16string(kInstallDir) + u"\\bin\\data\\userinfo", size));
    EXPECT_EQ(size, 0u);
    // gAgentStarting is expected to be 1 once the start has finished.
    EXPECT_EQ(gAgentStarting.load(), 1);

    // The stop control returns 0 and ends Run. The stopped event follows the started one, and both
    // _ComManager and _MediaMonitor are reset during uninitialisation.
    EXPECT_EQ(_Module.HandlerEx(SERVICE_CONTROL_STOP, 0, nullptr), 0u);
    ASSERT_TRUE(RunEnded());
    EXPECT_EQ(AgentEvents(), (std::vector<DWORD>{MSG_AGENT_STARTED, MSG_AGENT_STOPPED}));
    EXPECT_EQ(_ComManager, nullptr);
    // The media monitor ran from the start to the end.
    EXPECT_TRUE(Traced(">>> MediaMonitor"));
    EXPECT_TRUE(TracedInOrder({"CServiceModule::AgentUninitialize() in", ">>> EndMonitor", "MediaMonitor End",
                               "<<< EndMonitor", "CServiceModule::AgentUninitialize() out"}));
    EXPECT_EQ(_MediaMonitor, nullptr);
}

// One Lock then one Unlock brings the count from 1 back to 0. Reaching zero ends a foreground Run
// just as the stop control does.
TEST_F(ServiceModuleTest, LastLockEndsTheForegroundAgent) {
    WriteAgentConfig();
    StartRun();
    ASSERT_TRUE(WaitFor([] { return !AgentEvents().empty(); }));
    // Without its data folder the user file cannot be made; the start goes on.
    EXPECT_TRUE(Traced("Run() Failed to Create USERINFO file."));
    EXPECT_EQ(_Module.Lock(), 1);
    EXPECT_EQ(_Module.Unlock(), 0);
    ASSERT_TRUE(RunEnded());
    EXPECT_EQ(AgentEvents(), (std::vector<DWORD>{MSG_AGENT_STARTED, MSG_AGENT_STOPPED}));
}

// The profile enables key-server authentication, yet the fingerprint marker is expected to switch
// it off and convert existing users.
TEST_F(ServiceModuleTest, FingerprintModeConvertsUsersAndSwitchesKeyServerOff) {
    WriteAgentConfig();
    std::u16string dataDir = std::u16string(kInstallDir) + u"\\bin\\data";
    ASSERT_TRUE(plat::fs::CreateDirectories(dataDir));
    std::u16string profile = u"<quillmar_c ver=\"1.2.0\" date=\"1\" type=\"p\"><profile><admpwd>a</admpwd>"
                             u"<useallusers>1</useallusers><pwdminlen>1</pwdminlen><pwdlockcnt>1</pwdlockcnt>"
                             u"<pwdperiod>0</pwdperiod><keyserverauth><enable>1</enable><address>ks</address>"
                             u"<port>1</port><connectinterval>1</connectinterval><maxconnectinterval>1"
                             u"</maxconnectinterval><connectretrynum>1</connectretrynum></keyserverauth>"
                             u"</profile></quillmar_c>";
    ASSERT_EQ(g_ZevaUtil.CZESeal(clientKey, profile, dataDir + u"\\profile.zea", nullptr), ZEVA_SEAL_OK);
    {
        // This temporary manager carries only the client key and the install folder, enough for
        // the user manager to write its file. The global is cleared before the manager leaves
        // scope.
        CZevaComManager keyHolder;
        keyHolder.SetClientKey(clientKey);
        keyHolder.SetInstallDirPath(kInstallDir);
        _ComManager = &keyHolder;
        CZevaUserManager users;
        users.LoadUserInfo();
        UserMngInfRec alice;
        alice.userId = u"alice";
        ASSERT_EQ(users.AddUserMngInfRec(alice), 0u);
        _ComManager = nullptr;
    }
    std::vector<BYTE> marker = CZevaUtil::FingerRegistryMarker();
    // The fingerprint runtime key holds the marker that puts the agent in fingerprint mode.
    SetValue(u"SOFTWARE\\VRO\\Tactora\\Fpu Runtime", u"FngKeyData", marker);

    StartRun();
    ASSERT_TRUE(WaitFor([] { return !AgentEvents().empty(); }));
    EXPECT_TRUE(TracedInOrder({"Key Server Auth : Disable.", "ConvertToFingerAuth() : TRUE"}));
    {
        // The agent lock is held while reading state that Run's thread may still change.
        std::lock_guard guard(_Module.AgentLock());
        ZEVANETWORKAUTHCONF conf{};
        _ComManager->GetNetworkAuthConf0(conf);
        EXPECT_EQ(conf.en, 0);
        CZevaUserManager users;
        ASSERT_EQ(users.LoadUserInfo(), 0u);
        UserMngInfRec alice;
        ASSERT_EQ(users.GetUserInfo(u"alice", alice), 0u);
        EXPECT_EQ(alice.auth, 1);
        EXPECT_EQ(alice.authMediaType, 0x3FFFFu);
        // The media monitor exists but never runs.
        ASSERT_NE(_MediaMonitor, nullptr);
        EXPECT_EQ(_MediaMonitor->GetSlots(), ZevaMediaSlots{});
        EXPECT_EQ(_MediaMonitor->GetRoundState().rounds, 0);
    }
    _Module.HandlerEx(SERVICE_CONTROL_STOP, 0, nullptr);
    ASSERT_TRUE(RunEnded());
}

// Each case stops at a different check on device removal, in this order: lock suspended, login
// sequence, media type, media id. The last trace names the check that ended the handling.
TEST_F(ServiceModuleTest, DeviceRemovalChecksTheFingerprintLogin) {
    StartConfiguration();
    BYTE mediaId[32] = {};
    mediaId[0] = 7;
    struct Case {
        const char* name;
        int lockStop;
        std::int32_t loginSeq;
        DWORD mediaKind;
        bool hasMedia;
        const char* lastTrace;
    } cases[] = {
        {"lock suspended", 1, ZEVACOM_LOGINSEQ_LOGIN, 3, true, "gFingerUnitLockStop == TRUE"},
        {"nobody logged in", 0, ZEVACOM_LOGINSEQ_NONE, 3, true,
         "ZEVALOGININFO.loginSeq != ZEVACOM_LOGINSEQ_LOGIN"},
        {"logged in with a USB key", 0, ZEVACOM_LOGINSEQ_LOGIN, 2, true,
         "ZEVALOGININFO.authMediaType != UM_MEDIATYPE_FINGER"},
        {"fingerprint login without medium", 0, ZEVACOM_LOGINSEQ_LOGIN, 3, false,
         "ZEVALOGININFO.authMediaidId empty."},
    };
    // A watcher without its runtime: a check that runs is traced, and nothing more.
    _FingerUnitManager = new CZevaFingerUnitManager([] { return FALSE; });
    // The watcher's runtime test always returns FALSE, so a check that reaches the unit stops
    // there.
    for (const auto& c : cases) {
        gFingerUnitLockStop = c.lockStop;
        ZEVALOGININFO li{};
        li.loginSeq = c.loginSeq;
        // The case's kind goes into the high 16 bits of authMediaType, so 3 becomes 0x30000.
        li.authMediaType = static_cast<std::int32_t>(c.mediaKind << 16);
        if (c.hasMedia)
            std::memcpy(li.authMediaidId, mediaId, sizeof mediaId);
        ASSERT_TRUE(_ComManager->SetLoginUserInfo(li));
        // The marker is traced before the event so TracedInOrder matches only this case's lines,
        // not an earlier case's.
        std::string marker = std::string("case ") + c.name;
        ZTRACE(ZEVA_LOG_NORMAL, "%s", marker);
        // The trace prints the event type in decimal: DBT_DEVICEREMOVECOMPLETE is 0x8004, which is
        // 32772. Likewise, arrival's 0x8000 is 32768 below.
        EXPECT_EQ(_Module.HandlerEx(SERVICE_CONTROL_DEVICEEVENT, DBT_DEVICEREMOVECOMPLETE, nullptr), 0u);
        EXPECT_TRUE(TracedInOrder({marker, "SERVICE_CONTROL_DEVICEEVENT.dwEventType : 32772",
                                   "Event Detect : Device Remove", c.lastTrace}))
            << c.name;
    }
    // Arrival is traced and otherwise ignored.
    _Module.HandlerEx(SERVICE_CONTROL_DEVICEEVENT, DBT_DEVICEARRIVAL, nullptr);
    EXPECT_TRUE(Traced("SERVICE_CONTROL_DEVICEEVENT.dwEventType : 32768"));
    // No case above reached the unit check, and arrival does not either, so this trace must still
    // be missing.
    EXPECT_FALSE(Traced(">>> CZevaFingerUnitWatcher::UnitCheck()"));

    // A fingerprint login: the watcher checks the login's unit.
    gFingerUnitLockStop = 0;
    ZEVALOGININFO li{};
    li.loginSeq = ZEVACOM_LOGINSEQ_LOGIN;
    li.authMediaType = static_cast<std::int32_t>(3u << 16);
    std::memcpy(li.authMediaidId, mediaId, sizeof mediaId);
    ASSERT_TRUE(_ComManager->SetLoginUserInfo(li));
    _Module.HandlerEx(SERVICE_CONTROL_DEVICEEVENT, DBT_DEVICEREMOVECOMPLETE, nullptr);
    EXPECT_TRUE(TracedInOrder({">>> CZevaFingerUnitWatcher::UnitCheck()",
                               "CZevaFingerUnitManager::IsRuntimeLoaded() FALSE",
                               "<<< CZevaFingerUnitWatcher::UnitCheck()"}));
    // The watcher is freed and the global cleared here because TearDown does not reset it.
    delete _FingerUnitManager;
    _FingerUnitManager = nullptr;
}

// On 6.0, a logon leaves no session entry. On 6.1, the session id from the notification (3) goes
// into the login record, and a session entry is added with the login's user and domain.
TEST_F(ServiceModuleTest, SessionLogonIsRecordedOnWindows7Only) {
    StartConfiguration();
    ZEVALOGININFO li{};
    li.loginSeq = ZEVACOM_LOGINSEQ_LOGIN;
    std::u16string user = u"bob", domain = u"DOM";
    std::copy(user.begin(), user.end(), li.winUserName);
    std::copy(domain.begin(), domain.end(), li.winDomainName);
    ASSERT_TRUE(_ComManager->SetLoginUserInfo(li));

    // The notification's second field is the session id, 3.
    WTSSESSION_NOTIFICATION notification{sizeof(WTSSESSION_NOTIFICATION), 3};
    SetValue(kVersionKey, u"CurrentVersion", std::u16string(u"6.0"));
    _Module.HandlerEx(SERVICE_CONTROL_SESSIONCHANGE, WTS_SESSION_LOGON, &notification);
    EXPECT_TRUE(Traced("HandlerEx dwEventType:WTS_SESSION_LOGON"));
    EXPECT_FALSE(Traced("OS is Windows7."));
    ZEVASESSIONINFO si;
    si.sessionId = 3;
    EXPECT_FALSE(_ComManager->GetSessionInfo(si));

    SetValue(kVersionKey, u"CurrentVersion", std::u16string(u"6.1"));
    _Module.HandlerEx(SERVICE_CONTROL_SESSIONCHANGE, WTS_SESSION_LOGON, &notification);
    // No terminal services run here: the check fails and the handling goes on.
    EXPECT_TRUE(TracedInOrder(
        {"OS is Windows7.", "winUserName = [bob],sessionId = [3]", "VerifySessionId() is  failed."}));
    ZEVALOGININFO stored{};
    ASSERT_TRUE(_ComManager->GetLoginUserInfo(stored));
    EXPECT_EQ(stored.sessionId, 3);
    ASSERT_TRUE(_ComManager->GetSessionInfo(si));
    EXPECT_EQ(si.winUserName, u"bob");
    EXPECT_EQ(si.winDomainName, u"DOM");

    // A session change without its notification record is ignored.
    EXPECT_EQ(_Module.HandlerEx(SERVICE_CONTROL_SESSIONCHANGE, WTS_SESSION_LOGON, nullptr), 0u);
}

// A logoff of an unknown session traces the failed lookup and writes no security record with id
// 200. Once session 5 is registered, one record is written, and its text is compared exactly.
TEST_F(ServiceModuleTest, SessionLogoffOfAKnownSessionIsRecorded) {
    StartConfiguration();
    WTSSESSION_NOTIFICATION notification{sizeof(WTSSESSION_NOTIFICATION), 5};
    _Module.HandlerEx(SERVICE_CONTROL_SESSIONCHANGE, WTS_SESSION_LOGOFF, &notification);
    EXPECT_TRUE(
        TracedInOrder({"HandlerEx dwEventType:WTS_SESSION_LOGOFF", "_ComManager->GetSessionInfo() failed"}));
    EXPECT_TRUE(SecurityRecords(200).empty());

    ZEVASESSIONINFO si;
    si.sessionId = 5;
    si.winDomainName = u"DOM";
    si.winUserName = u"carol";
    ASSERT_TRUE(_ComManager->SetSessionInfo(si));
    _Module.HandlerEx(SERVICE_CONTROL_SESSIONCHANGE, WTS_SESSION_LOGOFF, &notification);
    EXPECT_TRUE(TracedInOrder({"WinUserName=[carol]", "Windows domain/userame session query [DOM/carol]"}));
    EXPECT_EQ(SecurityRecords(200), std::vector<std::string>{"4/200/20001/carol"});
}

} // namespace
