// The service manager with the real daemon and real service processes.
#include <chrono>

#include "HostTestMachine.h"
#include "Platform/EventLog.h"
#include "Platform/LastError.h"

using namespace plat::svc;
using zevatest::HostTestMachine;

namespace {

class ServiceManagerTest : public HostTestMachine {};

TEST_F(ServiceManagerTest, BootStartsAutomaticServicesDependenciesFirstAndShutdownStopsInReverse) {
    const std::string shared = "--record " + RecordPath("order");
    // alpha needs beta; both need the machine's own RPCSS, which always holds.
    CreateTestService("alpha", shared, SERVICE_AUTO_START, {u"beta", u"RPCSS"});
    CreateTestService("beta", shared, SERVICE_AUTO_START, {u"RPCSS"});
    CreateTestService("gamma", shared, SERVICE_DEMAND_START);
    Boot();

    EXPECT_NE(m_bootOutput.find("service beta: running"), std::string::npos) << m_bootOutput;
    EXPECT_NE(m_bootOutput.find("service alpha: running"), std::string::npos) << m_bootOutput;
    EXPECT_EQ(State("alpha"), SERVICE_RUNNING);
    EXPECT_EQ(State("beta"), SERVICE_RUNNING);
    EXPECT_EQ(State("gamma"), SERVICE_STOPPED);

    const zevatest::ProgramResult status = Host({"status"});
    EXPECT_EQ(status.exitCode, 0);
    EXPECT_NE(status.out.find("alpha RUNNING"), std::string::npos) << status.out;

    ASSERT_EQ(Host({"shutdown"}).exitCode, 0);
    m_booted = false;
    std::vector<std::string> events;
    for (const auto& line : RecordLines("order"))
        if (line.rfind("control=", 0) != 0)
            events.push_back(line.substr(0, line.find(" pid=")));
    EXPECT_EQ(events,
              (std::vector<std::string>{"start beta", "start alpha", "stopped alpha", "stopped beta"}));
    EXPECT_FALSE(std::filesystem::exists(m_root.File("run/host.sock")));
}

TEST_F(ServiceManagerTest, StartControlQueryStopAndDeleteThroughTheInterface) {
    CreateTestService("svc", "--record " + RecordPath("svc"));
    Boot();
    ScHandle service = Open("svc");
    ASSERT_TRUE(service);

    ASSERT_TRUE(StartService(service, {u"one", u"two"}));
    SERVICE_STATUS status;
    ASSERT_TRUE(WaitServiceState(service, SERVICE_RUNNING, 30000, status));
    EXPECT_EQ(status.dwControlsAccepted, SERVICE_ACCEPT_STOP);
    EXPECT_FALSE(StartService(service));
    EXPECT_EQ(plat::GetLastError(), ERROR_SERVICE_ALREADY_RUNNING);

    // Delivery is synchronous: the handler has run when ControlService returns.
    ASSERT_TRUE(ControlService(service, SERVICE_CONTROL_INTERROGATE, status));
    EXPECT_EQ(RecordLines("svc").back(), "control=4 type=0");
    EXPECT_FALSE(ControlService(service, SERVICE_CONTROL_SESSIONCHANGE, status));
    EXPECT_EQ(plat::GetLastError(), ERROR_INVALID_PARAMETER);

    // A service that runs is only marked for deletion.
    ASSERT_TRUE(DeleteService(service));
    ServiceConfig again;
    again.binaryPathName = u"x";
    EXPECT_FALSE(CreateService(OpenSCManager(), u"svc", again));
    EXPECT_EQ(plat::GetLastError(), ERROR_SERVICE_MARKED_FOR_DELETE);

    const zevatest::ProgramResult stop = Host({"service", "stop", "svc"});
    EXPECT_EQ(stop.exitCode, 0) << stop.err;
    EXPECT_EQ(RecordLines("svc").back(), "stopped svc");
    ASSERT_TRUE(WaitUntil([&] { return !Open("svc"); }));
    EXPECT_EQ(plat::GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST);
}

TEST_F(ServiceManagerTest, StartFailuresGiveThePlatformErrors) {
    plat::svc::ServiceConfig missing;
    missing.binaryPathName = u"C:\\Program Files\\Nowhere\\none.exe -Service";
    ASSERT_TRUE(CreateService(OpenSCManager(), u"missing", missing));
    CreateTestService("disabled", "", SERVICE_DISABLED);
    CreateTestService("orphan", "", SERVICE_DEMAND_START, {u"NoSuchService"});
    CreateTestService("needsdisabled", "", SERVICE_DEMAND_START, {u"disabled"});
    CreateTestService("refuses", "--fail-start 42");

    // Without a daemon nothing runs and nothing starts.
    ScHandle refuses = Open("refuses");
    SERVICE_STATUS status;
    ASSERT_TRUE(QueryServiceStatus(refuses, status));
    EXPECT_EQ(status.dwCurrentState, SERVICE_STOPPED);
    EXPECT_FALSE(StartService(refuses));
    EXPECT_EQ(plat::GetLastError(), RPC_S_SERVER_UNAVAILABLE);

    Boot();
    const std::pair<const char*, DWORD> cases[] = {
        {"missing", ERROR_FILE_NOT_FOUND},
        {"disabled", ERROR_SERVICE_DISABLED},
        {"orphan", ERROR_SERVICE_DEPENDENCY_DELETED},
        {"needsdisabled", ERROR_SERVICE_DEPENDENCY_FAIL},
    };
    for (const auto& [name, error] : cases) {
        EXPECT_FALSE(StartService(Open(name))) << name;
        EXPECT_EQ(plat::GetLastError(), error) << name;
        EXPECT_EQ(State(name), SERVICE_STOPPED) << name;
    }

    // A service that reports its own failure is stopped with its codes.
    ASSERT_TRUE(StartService(refuses));
    ASSERT_TRUE(WaitServiceState(refuses, SERVICE_STOPPED, 30000, status));
    EXPECT_EQ(status.dwWin32ExitCode, ERROR_SERVICE_SPECIFIC_ERROR);
    EXPECT_EQ(status.dwServiceSpecificExitCode, 42u);

    const zevatest::ProgramResult unknown = Host({"service", "start", "nosuch"});
    EXPECT_EQ(unknown.exitCode, 1);
    EXPECT_NE(unknown.err.find("1060"), std::string::npos) << unknown.err;
}

TEST_F(ServiceManagerTest, StopIsRefusedToAServiceThatDoesNotAcceptItUnlessForced) {
    CreateTestService("stubborn", "--accept session --record " + RecordPath("stubborn"), SERVICE_DEMAND_START,
                      {}, {{SC_ACTION_RESTART, 50}});
    Boot();
    ScHandle service = Open("stubborn");
    ASSERT_TRUE(StartService(service));
    SERVICE_STATUS status;
    ASSERT_TRUE(WaitServiceState(service, SERVICE_RUNNING, 30000, status));

    EXPECT_FALSE(ControlService(service, SERVICE_CONTROL_STOP, status));
    EXPECT_EQ(plat::GetLastError(), ERROR_INVALID_SERVICE_CONTROL);
    const zevatest::ProgramResult refused = Host({"service", "stop", "stubborn"});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.err.find("does not accept stop"), std::string::npos) << refused.err;
    EXPECT_EQ(State("stubborn"), SERVICE_RUNNING);
    EXPECT_EQ(CountLines("stubborn", "control="), 0);

    const zevatest::ProgramResult forced = Host({"service", "stop", "stubborn", "--force"});
    EXPECT_EQ(forced.exitCode, 0) << forced.err;
    EXPECT_EQ(State("stubborn"), SERVICE_STOPPED);
    // An administrator's forced end is not a failure: no restart follows.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(CountLines("stubborn", "start "), 1);
    EXPECT_EQ(State("stubborn"), SERVICE_STOPPED);
}

TEST_F(ServiceManagerTest, CrashedServiceIsRestartedAfterItsFailureDelay) {
    const std::string flag = m_root.File("crashed.flag");
    CreateTestService("fragile",
                      "--crash-after 50 --crash-flag " + flag + " --record " + RecordPath("fragile"),
                      SERVICE_DEMAND_START, {}, {{SC_ACTION_RESTART, 400}});
    Boot();
    ScHandle service = Open("fragile");
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(StartService(service));

    ASSERT_TRUE(WaitUntil([&] { return CountLines("fragile", "start ") == 2; }));
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(400));
    SERVICE_STATUS status;
    ASSERT_TRUE(WaitServiceState(service, SERVICE_RUNNING, 30000, status));
    EXPECT_EQ(CountLines("fragile", "crash "), 1);

    std::vector<plat::evt::EventRecord> records;
    ASSERT_TRUE(plat::evt::ReadEventLog({u"Service Control Manager", 0}, records));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(plat::text::ToUtf8(plat::evt::FormatEventMessage(records[0])),
              "The fragile service ended without reporting that it stopped (failure 1). "
              "Recovery action: restart the service after 400 ms.");
}

TEST_F(ServiceManagerTest, DispatcherOutsideTheServiceManagerFailsWith1063) {
    unsetenv("ZEVA_SERVICE_NAME");
    bool mainRan = false;
    EXPECT_FALSE(
        RunServiceDispatcher(u"zevatestsvc", [&](const std::vector<std::u16string>&) { mainRan = true; }));
    EXPECT_EQ(plat::GetLastError(), ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
    EXPECT_FALSE(mainRan);
    EXPECT_EQ(RegisterServiceCtrlHandlerEx(
                  u"zevatestsvc", [](DWORD, DWORD, void*, void*) -> DWORD { return 0; }, nullptr),
              nullptr);

    const zevatest::ProgramResult direct = zevatest::RunProgram("zevatestsvc", {});
    EXPECT_EQ(direct.exitCode, 2);
    EXPECT_NE(direct.err.find("1063"), std::string::npos) << direct.err;
}

} // namespace
