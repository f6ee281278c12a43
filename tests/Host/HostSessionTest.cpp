// Sessions and devices: the daemon's tables, the terminal-services queries and
// the controls the services receive.
#include "HostTestMachine.h"
#include "Platform/LastError.h"
#include "Platform/Sessions.h"

using namespace plat::svc;
using namespace plat::wts;
using zevatest::HostTestMachine;

namespace {

class SessionTest : public HostTestMachine {
protected:
    // Starts the named service and waits up to 30000 ms for SERVICE_RUNNING, opening a fresh
    // handle for each call; an ASSERT failure here returns only from this helper, so the calling
    // test keeps running.
    void StartService(const std::string& name) {
        ASSERT_TRUE(plat::svc::StartService(Open(name))) << name;
        SERVICE_STATUS status;
        ASSERT_TRUE(WaitServiceState(Open(name), SERVICE_RUNNING, 30000, status)) << name;
    }

    // Runs "zevahost session logon" with the given arguments and returns its standard output,
    // which the tests compare with the new session id and a newline; a non-zero exit is recorded
    // as a failure, but the output is still returned.
    std::string LogOn(const std::vector<std::string>& args) {
        std::vector<std::string> command{"session", "logon"};
        command.insert(command.end(), args.begin(), args.end());
        const zevatest::ProgramResult result = Host(command);
        EXPECT_EQ(result.exitCode, 0) << result.err;
        return result.out;
    }
};

// No Boot runs here, so no daemon answers. Each query fails with RPC_S_INVALID_BINDING, while the
// console query returns WTS_NO_CONSOLE_SESSION instead of failing. The command line exits with 1
// and shows the same number, 1702, in its error text.
TEST_F(SessionTest, QueriesFailWith1702WithoutTheDaemon) {
    std::vector<WTS_SESSION_INFO> sessions;
    EXPECT_FALSE(WTSEnumerateSessions(sessions));
    EXPECT_EQ(plat::GetLastError(), RPC_S_INVALID_BINDING);
    std::u16string user;
    EXPECT_FALSE(WTSQuerySessionInformation(1, WTSUserName, user));
    EXPECT_EQ(plat::GetLastError(), RPC_S_INVALID_BINDING);
    EXPECT_FALSE(WTSLogoffSession(1, true));
    EXPECT_EQ(plat::GetLastError(), RPC_S_INVALID_BINDING);
    EXPECT_EQ(WTSGetActiveConsoleSessionId(), WTS_NO_CONSOLE_SESSION);

    const zevatest::ProgramResult list = Host({"session", "list"});
    EXPECT_EQ(list.exitCode, 1);
    EXPECT_NE(list.err.find("1702"), std::string::npos) << list.err;
}

TEST_F(SessionTest, LogonCreatesSessionsTheQueriesSee) {
    // Session 0, "Services", exists from boot and user sessions are numbered from 1 in logon
    // order, so three logons make four listed sessions.
    Boot();
    // With neither --remote nor --station, a session is local and its station is named "Console".
    EXPECT_EQ(LogOn({"alice", "--domain", "CORP"}), "1\n");
    EXPECT_EQ(LogOn({"bob", "--remote", "--client", "LAPTOP7"}), "2\n");
    EXPECT_EQ(LogOn({"carol", "--station", "Kiosk"}), "3\n");

    std::vector<WTS_SESSION_INFO> sessions;
    ASSERT_TRUE(WTSEnumerateSessions(sessions));
    ASSERT_EQ(sessions.size(), 4u);
    EXPECT_EQ(sessions[0].SessionId, 0u);
    EXPECT_EQ(sessions[0].WinStationName, u"Services");

    struct TextCase {
        DWORD session;
        WTS_INFO_CLASS infoClass;
        std::u16string expected;
    };
    // Each case pairs a session and an info class with the expected text, and a failure prints
    // "session/class"; session 0 answers WTSUserName with an empty name instead of failing.
    const TextCase texts[] = {
        {1, WTSUserName, u"alice"},
        {1, WTSDomainName, u"CORP"},
        {1, WTSWinStationName, u"Console"},
        {2, WTSWinStationName, u"RDP-Tcp#0"},
        {2, WTSClientName, u"LAPTOP7"},
        {3, WTSWinStationName, u"Kiosk"},
        {0, WTSUserName, u""},
    };
    for (const auto& c : texts) {
        std::u16string value;
        ASSERT_TRUE(WTSQuerySessionInformation(c.session, c.infoClass, value))
            << c.session << "/" << c.infoClass;
        EXPECT_EQ(value, c.expected) << c.session << "/" << c.infoClass;
    }
    // Starts at 9 so each check shows that the query wrote the value: 1 for the --remote session,
    // then 0 for the console session.
    DWORD remote = 9;
    ASSERT_TRUE(WTSQuerySessionInformation(2, WTSIsRemoteSession, remote));
    EXPECT_EQ(remote, 1u);
    ASSERT_TRUE(WTSQuerySessionInformation(1, WTSIsRemoteSession, remote));
    EXPECT_EQ(remote, 0u);
    std::u16string text;
    // WTSIsRemoteSession only has a numeric answer, so asking for it as text fails with
    // ERROR_INVALID_PARAMETER.
    EXPECT_FALSE(WTSQuerySessionInformation(1, WTSIsRemoteSession, text));
    EXPECT_EQ(plat::GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(WTSGetActiveConsoleSessionId(), 3u); // the newest local session

    UserToken token;
    ASSERT_TRUE(WTSQueryUserToken(1, token));
    EXPECT_EQ(token.userName, u"alice");
    // Session 0 has no user, so there is no token, and the error is ERROR_NO_TOKEN.
    EXPECT_FALSE(WTSQueryUserToken(0, token));
    EXPECT_EQ(plat::GetLastError(), ERROR_NO_TOKEN);

    // After the log-off, queries on session 2 fail with ERROR_CTX_WINSTATION_NOT_FOUND.
    ASSERT_EQ(Host({"session", "logoff", "2"}).exitCode, 0);
    EXPECT_FALSE(WTSQuerySessionInformation(2, WTSUserName, text));
    EXPECT_EQ(plat::GetLastError(), ERROR_CTX_WINSTATION_NOT_FOUND);
    EXPECT_EQ(LogOn({"dave", "--remote"}), "4\n"); // ids are not reused
    std::u16string station;
    // Remote stations count up separately: bob got RDP-Tcp#0 and dave gets RDP-Tcp#1, even though
    // bob's session is gone.
    ASSERT_TRUE(WTSQuerySessionInformation(4, WTSWinStationName, station));
    EXPECT_EQ(station, u"RDP-Tcp#1");

    const zevatest::ProgramResult list = Host({"session", "list"});
    EXPECT_EQ(list.out, "0 Services\n1 Console CORP\\alice local unlocked\n3 Kiosk carol local unlocked\n"
                        "4 RDP-Tcp#1 dave remote unlocked\n");
    // A non-numeric id is a usage error with exit code 2, unlike the exit code 1 of a log-off of a
    // session that no longer exists.
    const zevatest::ProgramResult bad = Host({"session", "logoff", "two"});
    EXPECT_EQ(bad.exitCode, 2);
}

TEST_F(SessionTest, SessionChangesReachOnlyServicesThatAcceptThem) {
    // Only "listener" accepts session changes. "deaf" accepts stop alone, so it must record no
    // control lines at all.
    CreateTestService("listener", "--accept stop,session --record " + RecordPath("listener"));
    CreateTestService("deaf", "--accept stop --record " + RecordPath("deaf"));
    Boot();
    StartService("listener");
    StartService("deaf");

    ASSERT_EQ(LogOn({"alice"}), "1\n");
    ASSERT_EQ(LogOn({"bob", "--remote"}), "2\n");
    ASSERT_EQ(Host({"session", "lock", "1"}).exitCode, 0);
    ASSERT_EQ(Host({"session", "lock", "1"}).exitCode, 0); // already locked: no second notice
    ASSERT_EQ(Host({"session", "unlock", "1"}).exitCode, 0);
    ASSERT_EQ(Host({"session", "logoff", "2"}).exitCode, 0);
    // The session was already logged off, so this exits with 1 and sends no notice.
    EXPECT_EQ(Host({"session", "logoff", "2"}).exitCode, 1);

    std::vector<std::string> controls;
    // The record holds other lines too; only lines starting with "control=" are compared.
    for (const auto& line : RecordLines("listener"))
        if (line.rfind("control=", 0) == 0)
            controls.push_back(line);
    // One line per actual change, in call order: logon 1, logon 2, lock 1, unlock 1, logoff 2. The
    // repeated lock and the failed second log-off add nothing.
    EXPECT_EQ(controls, (std::vector<std::string>{
                            "control=14 type=5 session=1",
                            "control=14 type=5 session=2",
                            "control=14 type=7 session=1",
                            "control=14 type=8 session=1",
                            "control=14 type=6 session=2",
                        }));
    EXPECT_EQ(CountLines("deaf", "control="), 0);
}

TEST_F(SessionTest, ExitWindowsLogsOffAndRecordsShutdownRequests) {
    CreateTestService("listener", "--accept stop,session --record " + RecordPath("listener"));
    Boot();
    StartService("listener");
    LogOn({"alice"});
    LogOn({"bob"});

    ExitRequest request;
    // Before any ExitWindowsEx call, no exit request is stored.
    ASSERT_TRUE(QueryExitRequest(request));
    EXPECT_FALSE(request.requested);
    // From session 0 (a service) a forced log-off ends every user session.
    ASSERT_TRUE(ExitWindowsEx(EWX_LOGOFF | EWX_FORCE, 0));
    std::vector<SessionDetails> sessions;
    // Only session 0 is left, and listener got one log-off notice for each of the two user
    // sessions (alice and bob).
    ASSERT_TRUE(ListSessions(sessions));
    EXPECT_EQ(sessions.size(), 1u);
    EXPECT_EQ(CountLines("listener", "control=14 type=6"), 2);

    LogOn({"carol"});
    // The shutdown request is stored with its flags and reason unchanged, and it also ends carol's
    // session, leaving only session 0.
    ASSERT_TRUE(ExitWindowsEx(EWX_SHUTDOWN | EWX_FORCE, 0x80020003));
    ASSERT_TRUE(QueryExitRequest(request));
    EXPECT_TRUE(request.requested);
    EXPECT_EQ(request.flags, EWX_SHUTDOWN | EWX_FORCE);
    EXPECT_EQ(request.reason, 0x80020003u);
    ASSERT_TRUE(ListSessions(sessions));
    EXPECT_EQ(sessions.size(), 1u);
    EXPECT_EQ(State("listener"), SERVICE_RUNNING); // the machine itself keeps running
}

TEST_F(SessionTest, DeviceEventsReachOnlyRegisteredServices) {
    // Only "watcher" registers for USB device events. "other" accepts session changes but
    // registered for none, so it must get no device control.
    CreateTestService("watcher", "--register-usb --record " + RecordPath("watcher"));
    CreateTestService("other", "--accept stop,session --record " + RecordPath("other"));
    Boot();
    StartService("watcher");
    StartService("other");

    const zevatest::ProgramResult arrive = Host({"device", "arrive", "usb", "--name", "Finger Unit"});
    EXPECT_EQ(arrive.exitCode, 0) << arrive.err;
    EXPECT_EQ(arrive.out, "Finger Unit arrived: 1 service(s) notified\n");
    // The device type matches without regard to case ("usb" then "USB"); the removal is found by
    // type and reported with the device's name.
    const zevatest::ProgramResult remove = Host({"device", "remove", "USB"});
    EXPECT_EQ(remove.exitCode, 0) << remove.err;
    EXPECT_EQ(remove.out, "Finger Unit removed: 1 service(s) notified\n");
    EXPECT_EQ(Host({"device", "list"}).out, "");

    // The expected first line is taken from the record itself, so whatever the service writes
    // first is not checked; only the arrival line followed by the removal line is pinned.
    EXPECT_EQ(RecordLines("watcher"), (std::vector<std::string>{RecordLines("watcher").front(),
                                                                "control=11 type=32768 device=Finger Unit",
                                                                "control=11 type=32772 device=Finger Unit"}));
    EXPECT_EQ(CountLines("other", "control="), 0);
    // An unknown device type is a usage error with exit code 2.
    EXPECT_EQ(Host({"device", "remove", "floppy"}).exitCode, 2);
}

} // namespace
