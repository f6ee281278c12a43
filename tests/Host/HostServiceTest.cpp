// The service manager with the real daemon and real service processes.
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "HostTestMachine.h"
#include "Platform/EventLog.h"
#include "Platform/LastError.h"

using namespace plat::svc;
using zevatest::HostTestMachine;

namespace {

// Fixture with no members of its own; every helper comes from HostTestMachine.
class ServiceManagerTest : public HostTestMachine {};

TEST_F(ServiceManagerTest, BootStartsAutomaticServicesDependenciesFirstAndShutdownStopsInReverse) {
    // All three services record into one file, so the order of events across processes can be
    // compared.
    const std::string shared = "--record " + RecordPath("order");
    // alpha needs beta; both need the machine's own RPCSS, which always holds.
    CreateTestService("alpha", shared, SERVICE_AUTO_START, {u"beta", u"RPCSS"});
    // alpha depends on beta, so boot must start beta first even though alpha was created first.
    CreateTestService("beta", shared, SERVICE_AUTO_START, {u"RPCSS"});
    // gamma starts only on demand, so boot leaves it stopped.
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
    // Only start and stop lines are kept, with their " pid=" suffix cut off; control lines are
    // dropped. Stops must come in the reverse order of starts.
    for (const auto& line : RecordLines("order"))
        if (line.rfind("control=", 0) != 0)
            events.push_back(line.substr(0, line.find(" pid=")));
    EXPECT_EQ(events,
              (std::vector<std::string>{"start beta", "start alpha", "stopped alpha", "stopped beta"}));
    // Shutdown also removes the daemon's socket file.
    EXPECT_FALSE(std::filesystem::exists(m_root.File("run/host.sock")));
}

TEST_F(ServiceManagerTest, StartControlQueryStopAndDeleteThroughTheInterface) {
    CreateTestService("svc", "--record " + RecordPath("svc"));
    Boot();
    ScHandle service = Open("svc");
    ASSERT_TRUE(service);

    // The two words are start arguments; the service must reach RUNNING within 30000 ms.
    ASSERT_TRUE(StartService(service, {u"one", u"two"}));
    SERVICE_STATUS status;
    ASSERT_TRUE(WaitServiceState(service, SERVICE_RUNNING, 30000, status));
    // With no --accept option, the test service accepts only stop.
    EXPECT_EQ(status.dwControlsAccepted, SERVICE_ACCEPT_STOP);
    // A second start of a running service is refused.
    EXPECT_FALSE(StartService(service));
    EXPECT_EQ(plat::GetLastError(), ERROR_SERVICE_ALREADY_RUNNING);

    // Delivery is synchronous: the handler has run when ControlService returns.
    ASSERT_TRUE(ControlService(service, SERVICE_CONTROL_INTERROGATE, status));
    // The handler's record line is already the last line, which shows ControlService returned only
    // after the handler ran.
    EXPECT_EQ(RecordLines("svc").back(), "control=4 type=0");
    // Session change cannot be sent through ControlService here and fails with
    // ERROR_INVALID_PARAMETER.
    EXPECT_FALSE(ControlService(service, SERVICE_CONTROL_SESSIONCHANGE, status));
    EXPECT_EQ(plat::GetLastError(), ERROR_INVALID_PARAMETER);

    // A service that runs is only marked for deletion.
    ASSERT_TRUE(DeleteService(service));
    ServiceConfig again;
    again.binaryPathName = u"x";
    EXPECT_FALSE(CreateService(OpenSCManager(), u"svc", again));
    EXPECT_EQ(plat::GetLastError(), ERROR_SERVICE_MARKED_FOR_DELETE);

    // Stopping through the host command runs the handler, and the deleted service then disappears,
    // so Open fails with ERROR_SERVICE_DOES_NOT_EXIST.
    const zevatest::ProgramResult stop = Host({"service", "stop", "svc"});
    EXPECT_EQ(stop.exitCode, 0) << stop.err;
    EXPECT_EQ(RecordLines("svc").back(), "stopped svc");
    ASSERT_TRUE(WaitUntil([&] { return !Open("svc"); }));
    EXPECT_EQ(plat::GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST);
}

TEST_F(ServiceManagerTest, StartFailuresGiveThePlatformErrors) {
    plat::svc::ServiceConfig missing;
    // The binary path names a file that does not exist.
    missing.binaryPathName = u"C:\\Program Files\\Nowhere\\none.exe -Service";
    ASSERT_TRUE(CreateService(OpenSCManager(), u"missing", missing));
    CreateTestService("disabled", "", SERVICE_DISABLED);
    // orphan depends on a service that was never created, and needsdisabled depends on the
    // disabled one.
    CreateTestService("orphan", "", SERVICE_DEMAND_START, {u"NoSuchService"});
    CreateTestService("needsdisabled", "", SERVICE_DEMAND_START, {u"disabled"});
    // The test service is told to report a start failure with the specific code 42.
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
    // Each failure must leave its service STOPPED with the error listed above.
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

    // An unknown service name gives status 1 and the numeric error in the message.
    const zevatest::ProgramResult unknown = Host({"service", "start", "nosuch"});
    EXPECT_EQ(unknown.exitCode, 1);
    EXPECT_NE(unknown.err.find("1060"), std::string::npos) << unknown.err;
}

TEST_F(ServiceManagerTest, StopIsRefusedToAServiceThatDoesNotAcceptItUnlessForced) {
    // --accept session leaves stop out of the accepted controls; a restart action is configured so
    // the test can show that none follows.
    CreateTestService("stubborn", "--accept session --record " + RecordPath("stubborn"), SERVICE_DEMAND_START,
                      {}, {{SC_ACTION_RESTART, 50}});
    Boot();
    ScHandle service = Open("stubborn");
    ASSERT_TRUE(StartService(service));
    SERVICE_STATUS status;
    ASSERT_TRUE(WaitServiceState(service, SERVICE_RUNNING, 30000, status));

    // The API refuses with ERROR_INVALID_SERVICE_CONTROL and the command with status 1, and the
    // handler never received a control.
    EXPECT_FALSE(ControlService(service, SERVICE_CONTROL_STOP, status));
    EXPECT_EQ(plat::GetLastError(), ERROR_INVALID_SERVICE_CONTROL);
    const zevatest::ProgramResult refused = Host({"service", "stop", "stubborn"});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.err.find("does not accept stop"), std::string::npos) << refused.err;
    EXPECT_EQ(State("stubborn"), SERVICE_RUNNING);
    EXPECT_EQ(CountLines("stubborn", "control="), 0);

    // --force ends the process even though it does not accept stop.
    const zevatest::ProgramResult forced = Host({"service", "stop", "stubborn", "--force"});
    EXPECT_EQ(forced.exitCode, 0) << forced.err;
    EXPECT_EQ(State("stubborn"), SERVICE_STOPPED);
    // An administrator's forced end is not a failure: no restart follows.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(CountLines("stubborn", "start "), 1);
    EXPECT_EQ(State("stubborn"), SERVICE_STOPPED);
}

TEST_F(ServiceManagerTest, CrashedServiceIsRestartedAfterItsFailureDelay) {
    // The flag file goes to the service with --crash-after; after two starts only one crash is
    // recorded.
    const std::string flag = m_root.File("crashed.flag");
    CreateTestService("fragile",
                      "--crash-after 50 --crash-flag " + flag + " --record " + RecordPath("fragile"),
                      SERVICE_DEMAND_START, {}, {{SC_ACTION_RESTART, 400}});
    Boot();
    ScHandle service = Open("fragile");
    // The time is taken before the start, so the second start line must come at least the 400 ms
    // failure delay later.
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(StartService(service));

    ASSERT_TRUE(WaitUntil([&] { return CountLines("fragile", "start ") == 2; }));
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(400));
    SERVICE_STATUS status;
    ASSERT_TRUE(WaitServiceState(service, SERVICE_RUNNING, 30000, status));
    EXPECT_EQ(CountLines("fragile", "crash "), 1);

    // The crash writes exactly one Service Control Manager event, which names the failure count
    // and the recovery action.
    std::vector<plat::evt::EventRecord> records;
    ASSERT_TRUE(plat::evt::ReadEventLog({u"Service Control Manager", 0}, records));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(plat::text::ToUtf8(plat::evt::FormatEventMessage(records[0])),
              "The fragile service ended without reporting that it stopped (failure 1). "
              "Recovery action: restart the service after 400 ms.");
}

// A busy machine: the daemon's thread that creates a service process is slow
// to record it, and the new process reaches its dispatcher first. It must still
// be taken as the service, on its first start and on every restart.
TEST_F(ServiceManagerTest, AServiceKilledTimeAfterTimeComesBackAttachedEachTime) {
    CreateTestService("phoenix", "--accept session --record " + RecordPath("phoenix"), SERVICE_DEMAND_START, {},
                      {{SC_ACTION_RESTART, 50}});
    // Boot passes this environment assignment to the daemon.
    Boot({"ZEVA_HOST_LAUNCH_PAUSE_MS=150"});
    ScHandle service = Open("phoenix");
    ASSERT_TRUE(StartService(service)) << plat::GetLastError();

    // Each of four rounds waits for the round-th start and RUNNING, checks that the handler
    // answers, then kills the process with SIGKILL so that the 50 ms restart begins the next
    // round.
    for (int round = 1; round <= 4; ++round) {
        SCOPED_TRACE("start " + std::to_string(round));
        ASSERT_TRUE(WaitUntil(
            [&] { return CountLines("phoenix", "start ") == round && State("phoenix") == SERVICE_RUNNING; }));
        SERVICE_STATUS status;
        ASSERT_TRUE(QueryServiceStatus(service, status));
        EXPECT_EQ(status.dwControlsAccepted, SERVICE_ACCEPT_SESSIONCHANGE);
        // Its handler answers: the dispatcher is connected.
        ASSERT_TRUE(ControlService(service, SERVICE_CONTROL_INTERROGATE, status)) << plat::GetLastError();
        EXPECT_EQ(RecordLines("phoenix").back(), "control=4 type=0");

        // The pid comes from the last "start " record line, taken as the number after "pid=".
        std::string started;
        for (const auto& line : RecordLines("phoenix"))
            if (line.rfind("start ", 0) == 0)
                started = line;
        ASSERT_EQ(kill(std::stoi(started.substr(started.find("pid=") + 4)), SIGKILL), 0);
    }
}

// Services whose program disappears while they wait for their restart: each
// restart that cannot start the service is one more failure, and the failure
// actions say what follows (the Nth failure takes the Nth action, the last
// one repeats).
TEST_F(ServiceManagerTest, ARestartThatCannotStartTheServiceCountsAsAnotherFailure) {
    struct Case {
        const char* name;
        std::vector<SC_ACTION> actions;
        bool comesBack;
    };
    const Case cases[] = {
        // restart, restart again (the last action repeats), then the program is back
        {"lazarus", {{SC_ACTION_RESTART, 50}}, true},
        // restart, restart, then no action: recovery ends, the service stays stopped
        {"mortal", {{SC_ACTION_RESTART, 50}, {SC_ACTION_RESTART, 50}, {SC_ACTION_NONE, 0}}, false},
    };
    for (const Case& c : cases) {
        // Each service runs through its own symlink to the test program, so removing the link
        // takes away only that service's program.
        const std::string program = m_root.File(std::string(c.name) + "-bin");
        std::filesystem::create_symlink(zevatest::BinPath("zevatestsvc"), program);
        ServiceConfig config;
        config.binaryPathName = plat::text::FromUtf8("\"" + program + "\" --record " + RecordPath(c.name));
        ScHandle created = CreateService(OpenSCManager(), plat::text::FromUtf8(c.name), config);
        ASSERT_TRUE(created);
        SERVICE_FAILURE_ACTIONS actions;
        // With an INFINITE reset period the failure count keeps growing through the whole test.
        actions.dwResetPeriod = INFINITE;
        actions.actions = c.actions;
        ASSERT_TRUE(ChangeServiceFailureActions(created, actions));
    }
    Boot();

    // Collects the formatted text of every Service Control Manager event whose first string is the
    // given service name.
    const auto events = [](const std::string& name) {
        std::vector<plat::evt::EventRecord> records;
        std::vector<std::string> texts;
        if (plat::evt::ReadEventLog({u"Service Control Manager", 0}, records))
            for (const auto& record : records)
                if (!record.strings.empty() && plat::text::ToUtf8(record.strings[0]) == name)
                    texts.push_back(plat::text::ToUtf8(plat::evt::FormatEventMessage(record)));
        return texts;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(StartService(Open(c.name)));
        ASSERT_TRUE(WaitUntil([&] { return State(c.name) == SERVICE_RUNNING; }));
        const std::string started = RecordLines(c.name).at(0);
        // The link is removed before the kill, so each restart attempt finds no program.
        std::filesystem::remove(m_root.File(std::string(c.name) + "-bin"));
        ASSERT_EQ(kill(std::stoi(started.substr(started.find("pid=") + 4)), SIGKILL), 0);
    }

    const std::string name = "lazarus";
    // After the crash event and one failed restart, the link is restored, so a later restart
    // brings the service back and records a second start line.
    ASSERT_TRUE(WaitUntil([&] { return events(name).size() >= 2; }));
    std::filesystem::create_symlink(zevatest::BinPath("zevatestsvc"), m_root.File(name + "-bin"));
    ASSERT_TRUE(WaitUntil([&] { return CountLines(name, "start ") == 2 && State(name) == SERVICE_RUNNING; }));
    const std::vector<std::string> revived = events(name);
    ASSERT_GE(revived.size(), 2u);
    EXPECT_EQ(revived[0], "The lazarus service ended without reporting that it stopped (failure 1). "
                          "Recovery action: restart the service after 50 ms.");
    // A start that failed is followed by a pause before the next one.
    EXPECT_EQ(revived[1], "The lazarus service could not be started again (error 2, failure 2). "
                          "Recovery action: restart the service after 1000 ms.");

    // mortal's third failure takes its third action, none, so the restarts stop.
    ASSERT_TRUE(WaitUntil([&] { return events("mortal").size() == 3; }));
    // Waiting another 300 ms shows that no fourth event follows.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(events("mortal"),
              (std::vector<std::string>{
                  "The mortal service ended without reporting that it stopped (failure 1). "
                  "Recovery action: restart the service after 50 ms.",
                  "The mortal service could not be started again (error 2, failure 2). "
                  "Recovery action: restart the service after 1000 ms.",
                  "The mortal service could not be started again (error 2, failure 3). Recovery action: none."}));
    EXPECT_EQ(State("mortal"), SERVICE_STOPPED);
}

// An administrator's forced stop is not a failure: it ends the service for
// good, whether its process runs or it waits for a restart after a crash.
TEST_F(ServiceManagerTest, AForcedStopEndsTheServiceForGoodAndCancelsAPendingRestart) {
    CreateTestService("pending", "--accept session --record " + RecordPath("pending"), SERVICE_DEMAND_START, {},
                      {{SC_ACTION_RESTART, 600}});
    Boot();
    ScHandle service = Open("pending");
    ASSERT_TRUE(StartService(service));
    ASSERT_TRUE(WaitUntil([&] { return State("pending") == SERVICE_RUNNING; }));
    const std::string started = RecordLines("pending").at(0);
    ASSERT_EQ(kill(std::stoi(started.substr(started.find("pid=") + 4)), SIGKILL), 0);
    // The crash event appearing means the restart is now pending.
    ASSERT_TRUE(WaitUntil([&] {
        std::vector<plat::evt::EventRecord> records;
        return plat::evt::ReadEventLog({u"Service Control Manager", 0}, records) && records.size() == 1;
    }));

    const zevatest::ProgramResult forced = Host({"service", "stop", "pending", "--force"});
    EXPECT_EQ(forced.exitCode, 0) << forced.err;
    EXPECT_NE(forced.out.find("pending restart is cancelled"), std::string::npos) << forced.out;
    // 1200 ms is twice the restart delay; the service must still have only its first start.
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    EXPECT_EQ(CountLines("pending", "start "), 1);
    EXPECT_EQ(State("pending"), SERVICE_STOPPED);

    // Nothing left to stop: said so, as before.
    const zevatest::ProgramResult again = Host({"service", "stop", "pending", "--force"});
    EXPECT_EQ(again.exitCode, 1);
    EXPECT_NE(again.err.find("1062"), std::string::npos) << again.err;
}

TEST_F(ServiceManagerTest, DispatcherOutsideTheServiceManagerFailsWith1063) {
    // Without ZEVA_SERVICE_NAME the process does not count as started by the service manager.
    unsetenv("ZEVA_SERVICE_NAME");
    bool mainRan = false;
    // The dispatcher fails without calling the service main, and registering a handler returns
    // nullptr.
    EXPECT_FALSE(
        RunServiceDispatcher(u"zevatestsvc", [&](const std::vector<std::u16string>&) { mainRan = true; }));
    EXPECT_EQ(plat::GetLastError(), ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
    EXPECT_FALSE(mainRan);
    EXPECT_EQ(RegisterServiceCtrlHandlerEx(
                  u"zevatestsvc", [](DWORD, DWORD, void*, void*) -> DWORD { return 0; }, nullptr),
              nullptr);

    // Running the test service program directly exits with status 2 and prints the error code on
    // stderr.
    const zevatest::ProgramResult direct = zevatest::RunProgram("zevatestsvc", {});
    EXPECT_EQ(direct.exitCode, 2);
    EXPECT_NE(direct.err.find("1063"), std::string::npos) << direct.err;
}

} // namespace
