// The agent as a real service of a real machine: zevasetup installs it into a
// fresh machine root, zevahost boots the machine and its service manager runs
// the installed program.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "BackgroundProgram.h"
#include "Interface/ZevaComClient.h"
#include "Platform/Com.h"
#include "Platform/EventLog.h"
#include "Platform/Fs.h"
#include "Platform/Registry.h"
#include "Platform/Services.h"
#include "Platform/Text.h"
#include "support/MachineRoot.h"

namespace {

using namespace std::chrono_literals;
using plat::reg::Hive;
using zevatest::ProgramResult;
using zevatest::RunProgram;

constexpr DWORD kStartedEvent = 0x40005209;
constexpr DWORD kStoppedEvent = 0x4000520A;
constexpr char kAgentLog[] = "drive_c/ProgramData/VRO/ZEZODIVIZ/Log/zevaClientAgent.log";
constexpr char kInstalledAgent[] = "drive_c/Program Files/VRO/ZEZODIVIZ/Client/bin/zevaClientAgent.exe";
constexpr char16_t kWinlogonKey[] = u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon";

bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

class AgentServiceTest : public ::testing::Test {
protected:
    ~AgentServiceTest() override {
        if (m_booted)
            RunProgram("zevahost", {"shutdown"});
        if (HasFailure())
            PrintLogs();
    }

    // The machine of the test's current root.
    static std::string Machine() { return plat::fs::MachineRoot(); }
    static std::string MachineFile(const std::string& relative) { return Machine() + "/" + relative; }

    void Install(const std::vector<std::string>& extra = {}) {
        std::vector<std::string> args{"install", "--root", Machine()};
        args.insert(args.end(), extra.begin(), extra.end());
        ProgramResult result = RunProgram("zevasetup", args);
        ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
    }

    static void PrintLogs() {
        std::printf("---- agent trace ----\n%s", AgentTrace().c_str());
        std::printf("---- host log ----\n%s",
                    zevatest::ReadTextFile(MachineFile("run/zevahost.log")).c_str());
    }

    // env: extra "NAME=VALUE" entries for the daemon and its services.
    void Boot(const std::vector<std::string>& env = {}) {
        ProgramResult result = RunProgram("zevahost", {"boot"}, env);
        m_booted = true;
        ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
    }

    void Shutdown() {
        ProgramResult result = RunProgram("zevahost", {"shutdown"});
        m_booted = false;
        ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
    }

    ProgramResult Agent(const std::string& option) {
        return RunProgram(MachineFile(kInstalledAgent), {option});
    }

    static plat::svc::SERVICE_STATUS AgentStatus() {
        plat::svc::SERVICE_STATUS status;
        status.dwCurrentState = 0;
        plat::svc::ScHandle scm = plat::svc::OpenSCManager();
        plat::svc::ScHandle service = plat::svc::OpenService(scm, u"zevaClientAgent");
        if (service)
            plat::svc::QueryServiceStatus(service, status);
        return status;
    }
    static bool AgentInstalled() {
        plat::svc::ScHandle scm = plat::svc::OpenSCManager();
        return static_cast<bool>(plat::svc::OpenService(scm, u"zevaClientAgent"));
    }

    // Event ids the agent wrote, in order.
    static std::vector<DWORD> AgentEvents() {
        std::vector<plat::evt::EventRecord> records;
        plat::evt::EventFilter filter;
        filter.source = u"zevaClientAgent";
        plat::evt::ReadEventLog(filter, records);
        std::vector<DWORD> ids;
        for (const auto& record : records)
            ids.push_back(record.eventId);
        return ids;
    }

    static std::string AgentTrace() { return zevatest::ReadTextFile(MachineFile(kAgentLog)); }
    // The agent's writer thread puts its lines into the file a moment after they are
    // traced: a line is looked for until it appears (or 5 s have passed); TracedNow
    // looks once, for lines that must not be there.
    static bool TracedNow(const std::string& text) { return AgentTrace().find(text) != std::string::npos; }
    static bool Traced(const std::string& text) {
        return WaitFor([&] { return TracedNow(text); }, std::chrono::seconds(5));
    }

    // The agent's process id as the machine's status shows it; 0 when it does not run.
    static int AgentPid() {
        ProgramResult result = RunProgram("zevahost", {"status"});
        std::smatch match;
        static const std::regex pattern("zevaClientAgent RUNNING pid ([0-9]+)");
        return std::regex_search(result.out, match, pattern) ? std::stoi(match[1]) : 0;
    }

    static std::u16string RegString(const char16_t* subKey, const char16_t* name) {
        plat::reg::Key key;
        std::u16string value;
        if (key.Open(Hive::LocalMachine, subKey) != ERROR_SUCCESS ||
            key.QueryString(name, value) != ERROR_SUCCESS)
            return u"(none)";
        return value;
    }
    static DWORD RegDword(const char16_t* subKey, const char16_t* name) {
        plat::reg::Key key;
        DWORD value = 0xFFFFFFFFu;
        if (key.Open(Hive::LocalMachine, subKey) == ERROR_SUCCESS)
            key.QueryDword(name, value);
        return value;
    }

    zevatest::MachineRoot root;

private:
    bool m_booted = false;
};

TEST_F(AgentServiceTest, StartsWithTheMachineAndStopsWithIt) {
    Install();
    Boot();
    EXPECT_EQ(AgentStatus().dwCurrentState, plat::svc::SERVICE_RUNNING);
    EXPECT_EQ(AgentStatus().dwControlsAccepted, plat::svc::SERVICE_ACCEPT_SESSIONCHANGE);
    ASSERT_TRUE(WaitFor([] { return AgentEvents() == std::vector<DWORD>{kStartedEvent}; }));
    ProgramResult log = RunProgram("zevahost", {"eventlog", "--source", "zevaClientAgent"});
    EXPECT_NE(log.out.find("クライアントエージェントを起動しました。"), std::string::npos) << log.out;

    // The machine's shutdown is the stop control that ends the agent's loop.
    Shutdown();
    EXPECT_EQ(AgentEvents(), (std::vector<DWORD>{kStartedEvent, kStoppedEvent}));
    EXPECT_TRUE(Traced("CServiceModule::AgentUninitialize() out"));
}

TEST_F(AgentServiceTest, WithoutComKeyTheStartFailsCleanly) {
    Install();
    plat::reg::Key common;
    ASSERT_EQ(common.Open(Hive::LocalMachine, u"SOFTWARE\\VRO\\ZEZODIVIZ"), ERROR_SUCCESS);
    ASSERT_EQ(common.DeleteValue(u"ComKey"), ERROR_SUCCESS);
    Boot();
    ASSERT_TRUE(WaitFor([] { return AgentStatus().dwCurrentState == plat::svc::SERVICE_STOPPED; }));
    plat::svc::SERVICE_STATUS status = AgentStatus();
    EXPECT_EQ(status.dwWin32ExitCode, 0u);
    EXPECT_TRUE(Traced("_ComManager->Init() false"));
    EXPECT_TRUE(AgentEvents().empty());
    // A start that ended in order is no failure: the service is not restarted.
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(AgentStatus().dwCurrentState, plat::svc::SERVICE_STOPPED);
}

TEST_F(AgentServiceTest, RegistrationSwitchesInAnyLetterCase) {
    Install();
    ASSERT_TRUE(AgentInstalled());

    ProgramResult result = Agent("/REGSERVER");
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_FALSE(AgentInstalled());

    result = Agent("-sErViCe");
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_TRUE(AgentInstalled());

    // Not a switch: the agent runs in the foreground, here with a configuration
    // that does not load, so it ends at once with 0.
    plat::reg::Key common;
    ASSERT_EQ(common.Open(Hive::LocalMachine, u"SOFTWARE\\VRO\\ZEZODIVIZ"), ERROR_SUCCESS);
    std::vector<std::uint8_t> comKey;
    DWORD type = 0;
    ASSERT_EQ(common.QueryValue(u"ComKey", type, comKey), ERROR_SUCCESS);
    ASSERT_EQ(common.DeleteValue(u"ComKey"), ERROR_SUCCESS);
    result = Agent("-Servicex");
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_TRUE(Traced("_ComManager->Init() false"));
    EXPECT_TRUE(AgentInstalled());
    ASSERT_EQ(common.SetBinary(u"ComKey", comKey), ERROR_SUCCESS);

    result = Agent("-unregserver");
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_FALSE(AgentInstalled());
}

TEST_F(AgentServiceTest, LogonDllUpkeepOnXpOnly) {
    struct Case {
        const char* version;
        const char16_t* gina;
        DWORD allowMultiple;
    } cases[] = {
        {"5.1", u"ZevaGina.dll", 0},
        {"6.1", u"(none)", 0xFFFFFFFFu},
    };
    for (const auto& c : cases) {
        zevatest::MachineRoot machine;
        // This machine is shut down before its folder goes, whatever happens.
        struct ShutdownGuard {
            ~ShutdownGuard() {
                if (::testing::Test::HasFailure())
                    PrintLogs();
                RunProgram("zevahost", {"shutdown"});
            }
        } guard;
        Install({"--windows-version", c.version});
        ProgramResult boot = RunProgram("zevahost", {"boot"});
        ASSERT_EQ(boot.exitCode, 0) << boot.out << boot.err;
        ASSERT_TRUE(WaitFor([] { return !AgentEvents().empty(); })) << c.version;
        EXPECT_EQ(RegString(kWinlogonKey, u"GinaDLL"), c.gina) << c.version;
        EXPECT_EQ(RegDword(kWinlogonKey, u"AllowMultipleTSSessions"), c.allowMultiple) << c.version;
        ProgramResult shutdown = RunProgram("zevahost", {"shutdown"});
        ASSERT_EQ(shutdown.exitCode, 0) << shutdown.out << shutdown.err;

        // Uninstalling puts back the state before: no logon DLL at all.
        ProgramResult result = RunProgram("zevasetup", {"uninstall", "--root", machine.Path()});
        EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
        EXPECT_EQ(RegString(kWinlogonKey, u"GinaDLL"), u"(none)") << c.version;
        EXPECT_FALSE(AgentInstalled()) << c.version;
    }
}

TEST_F(AgentServiceTest, SessionChangesReachTheControlHandler) {
    Install();
    Boot();
    ProgramResult result = RunProgram("zevahost", {"session", "logon", "bob", "--domain", "DOM"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const std::string sessionId = result.out.substr(0, result.out.find('\n'));
    EXPECT_TRUE(Traced("HandlerEx dwEventType:WTS_SESSION_LOGON"));
    EXPECT_TRUE(Traced("OS is Windows7."));
    EXPECT_TRUE(Traced("winUserName = [],sessionId = [" + sessionId + "]"));

    result = RunProgram("zevahost", {"session", "logoff", sessionId});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_TRUE(Traced("HandlerEx dwEventType:WTS_SESSION_LOGOFF"));
    // The logon above recorded the session with its own account, so the logoff finds it.
    EXPECT_TRUE(Traced("WinUserName=[bob]"));
    EXPECT_FALSE(TracedNow("_ComManager->GetSessionInfo() failed"));
}

TEST_F(AgentServiceTest, CrashedAgentIsRestartedAfterItsFailureDelay) {
    Install();
    Boot();
    ASSERT_TRUE(WaitFor([] { return AgentEvents().size() == 1; }));
    int pid = AgentPid();
    ASSERT_GT(pid, 0);

    const auto killed = std::chrono::steady_clock::now();
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    ASSERT_TRUE(WaitFor([] { return AgentEvents().size() == 2; }));
    // The restart waits for the one second the agent registered as its failure delay.
    EXPECT_GE(std::chrono::steady_clock::now() - killed, 900ms);
    EXPECT_EQ(AgentEvents(), (std::vector<DWORD>{kStartedEvent, kStartedEvent}));
    ASSERT_TRUE(WaitFor([] { return AgentStatus().dwCurrentState == plat::svc::SERVICE_RUNNING; }));
    EXPECT_NE(AgentPid(), pid);
}

// The agent killed again and again while clients come and go, on a machine so
// busy that each new agent process asks to attach before the service manager
// has recorded it: every restart runs as the service (running, taking session
// changes), never as a plain local server that ends with its last client.
TEST_F(AgentServiceTest, AKilledAgentComesBackAsTheServiceEveryTime) {
    Install();
    Boot({"ZEVA_HOST_LAUNCH_PAUSE_MS=300"});
    int pid = 0;
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE("start " + std::to_string(round));
        ASSERT_TRUE(WaitFor([&] { return AgentPid() > 0 && AgentPid() != pid; }, 30s));
        const plat::svc::SERVICE_STATUS status = AgentStatus();
        EXPECT_EQ(status.dwCurrentState, plat::svc::SERVICE_RUNNING);
        EXPECT_EQ(status.dwControlsAccepted, plat::svc::SERVICE_ACCEPT_SESSIONCHANGE);
        {
            std::shared_ptr<IZevaAgentCom> client;
            ASSERT_TRUE(WaitFor([&] {
                return ZevaComClient::CreateInstance(CLSID_ZevaAgentCom, plat::com::CLSCTX_LOCAL_SERVER,
                                                     IID_IZevaAgentCom, client) == S_OK;
            }));
            BSTR challenge;
            EXPECT_EQ(client->ZEVAGetInterfaceID(&challenge), S_OK);
        }
        pid = AgentPid();
        ASSERT_GT(pid, 0);
        ASSERT_EQ(kill(pid, SIGKILL), 0);
    }
    ASSERT_TRUE(WaitFor([&] { return AgentPid() > 0 && AgentPid() != pid; }, 30s));
    EXPECT_EQ(zevatest::ReadTextFile(MachineFile("run/zevahost.log")).find("restart failed"), std::string::npos);
}

// "zevahost service stop --force zevaClientAgent" is an administrator's stop,
// not a failure: the agent stays stopped, whether it was running or had just
// been killed and waited for its restart.
TEST_F(AgentServiceTest, AForcedStopEndsTheAgentForGood) {
    Install();
    Boot();
    for (const bool killedFirst : {false, true}) {
        SCOPED_TRACE(killedFirst ? "killed, its restart pending" : "running");
        ASSERT_TRUE(WaitFor([] { return AgentPid() > 0; }, 30s));
        if (killedFirst) {
            ASSERT_EQ(kill(AgentPid(), SIGKILL), 0);
        }
        const ProgramResult stopped = RunProgram("zevahost", {"service", "stop", "--force", "zevaClientAgent"});
        EXPECT_EQ(stopped.exitCode, 0) << stopped.out << stopped.err;
        // Longer than the agent's one-second restart delay.
        std::this_thread::sleep_for(2s);
        EXPECT_EQ(AgentStatus().dwCurrentState, plat::svc::SERVICE_STOPPED);
        EXPECT_EQ(AgentPid(), 0);
        // Only a start on request brings it back.
        ProgramResult started = RunProgram("zevahost", {"service", "start", "zevaClientAgent"});
        ASSERT_EQ(started.exitCode, 0) << started.out << started.err;
    }
}

TEST_F(AgentServiceTest, AnAgentOutsideTheServiceManagerEndsWithItsLastClient) {
    Install();
    zevatest::BackgroundProgram agent(MachineFile(kInstalledAgent), {});
    const auto connect = [] {
        std::shared_ptr<IZevaAgentCom> object;
        WaitFor([&] {
            return ZevaComClient::CreateInstance(CLSID_ZevaAgentCom, plat::com::CLSCTX_LOCAL_SERVER,
                                                 IID_IZevaAgentCom, object) == S_OK;
        });
        return object;
    };
    std::shared_ptr<IZevaAgentCom> first = connect();
    ASSERT_TRUE(first);
    std::shared_ptr<IZevaAgentCom> second = connect();
    ASSERT_TRUE(second);
    BSTR challenge;
    ASSERT_EQ(first->ZEVAGetInterfaceID(&challenge), S_OK);

    // One client leaving is not the end while another holds an object.
    first.reset();
    std::this_thread::sleep_for(300ms);
    ASSERT_EQ(second->ZEVAGetInterfaceID(&challenge), S_OK);
    second.reset();
    EXPECT_EQ(agent.WaitForExit(20s), 0) << agent.Output();
}

} // namespace
