// Faults at the seam between the logon screen's provider and the agent
// (zevalogonui headless, the real host and agent, time scaled): the agent
// killed while the product dialog's authentication call is in flight, the
// connection cut in the middle of a reply, the agent stopped for good, and the
// agent absent when the tile shows and started again while the provider waits
// for it. Each row names the step the fault strikes at and the outcome: the
// story's end, what the provider's trace says about its binding and calls,
// zevalogonui's exit status, and no sanitizer report in its output.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "Interface/ZevaMethodTable.h"
#include "Platform/Com.h"
#include "e2e/ProductUserStoryTest.h"
#include "support/FrameProxy.h"
#include "support/RunningProgram.h"
#include "support/StoryBound.h"

namespace {

using namespace agentit;
using namespace std::chrono_literals;

enum class Scenario { Logon, Unlock };

enum class Fault {
    KillDuringCall,   // SIGKILL while the chosen call is in flight; the service manager starts the agent again
    CutReply,         // the chosen call's reply reaches the provider only half, the connection closes
    StoppedForGood,   // the service ended before the story, no restart
    AbsentThenBack,   // the service ended before the story, started again while the tile waits for it
};

enum class Outcome {
    LoggedOn,              // the story's Windows logon took place
    Unlocked,              // the locked session was unlocked by the story
    ShutDown,              // no logon; the provider asked the machine to shut down
    LoggedOff,             // no unlock; the locked session was logged off
    UnlockRefusedThenTile, // the Windows unlock after the product user is refused, the tile unlocks
};

struct SeamFault {
    const char* name;
    Scenario scenario;
    Fault fault;
    const char* method; // the call struck at (KillDuringCall, CutReply)
    const char* marker; // text the struck call carries ("" for any)
    const char* story;
    const char* timeScale;
    Outcome outcome;
    std::vector<std::string> traced;    // lines of the provider's trace the run must show
    std::vector<std::string> notTraced; // and must not
    int bindings;                       // handshakes completed during the story (-1: not counted)
    bool expired = false;    // Taro's product password has expired (the clock a month on)
    bool thenUnlock = false; // afterwards Taro locks and unlocks: the agent kept his login
};

void PrintTo(const SeamFault& row, std::ostream* os) {
    *os << row.name;
}

std::string ProviderTraceFile() {
    return plat::fs::MachineRoot() + "/drive_c/ProgramData/VRO/ZEZODIVIZ/Log/zevalogonui.log";
}

std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++n;
    return n;
}

// Waits until the file holds text at or after byte offset from (the file may
// not exist yet); false when the limit passed first.
bool WaitForFileText(const std::string& path, const std::string& text, std::chrono::milliseconds limit,
                     std::size_t from) {
    return WaitFor(
        [&] {
            const std::string content = zevatest::ReadTextFile(path);
            return content.size() > from && content.find(text, from) != std::string::npos;
        },
        limit);
}

void ExpectCleanRun(const zevatest::ProgramResult& r) {
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    for (const char* report : {"AddressSanitizer", "runtime error:"}) {
        EXPECT_EQ(r.err.find(report), std::string::npos) << r.err;
        EXPECT_EQ(r.out.find(report), std::string::npos) << r.out;
    }
}

std::string AgentSocketPath() {
    return plat::com::LocalServerSocketPath(CLSID_ZevaAgentCom);
}

class AgentSeamFaultTest : public ProductUserStoryTest, public ::testing::WithParamInterface<SeamFault> {
protected:
    AgentSeamFaultTest() {
        if (GetParam().expired)
            m_passwordDays = 30;
    }

    static std::string HostStatus() { return zevatest::RunProgram("zevahost", {"status"}).out; }

    static void StopAgentForGood() {
        const auto stopped = zevatest::RunProgram("zevahost", {"service", "stop", "--force", "zevaClientAgent"});
        ASSERT_EQ(stopped.exitCode, 0) << stopped.out << stopped.err;
        ASSERT_TRUE(WaitFor([] { return HostStatus().find("zevaClientAgent STOPPED") != std::string::npos; }));
    }
};

TEST_P(AgentSeamFaultTest, TheStoryEndsAsTheFaultAllows) {
    const SeamFault& row = GetParam();
    std::string session = "1";
    if (row.scenario == Scenario::Unlock) {
        session = TaroLogsOnAndLocks();
        ASSERT_FALSE(session.empty());
    }
    const std::size_t traceStart = zevatest::ReadTextFile(ProviderTraceFile()).size();
    const int agentBefore = AgentPid();
    ASSERT_GT(agentBefore, 0);

    if (row.expired) {
        const auto later = zevatest::RunProgram("zevahost", {"clock", "--offset", std::to_string(31 * 86400)});
        ASSERT_EQ(later.exitCode, 0) << later.out << later.err;
    }
    std::unique_ptr<zevatest::FrameProxy> proxy;
    if (row.fault == Fault::KillDuringCall || row.fault == Fault::CutReply) {
        const ZevaMethodEntry* method = FindZevaMethod(row.method);
        ASSERT_NE(method, nullptr) << row.method;
        proxy = std::make_unique<zevatest::FrameProxy>(
            AgentSocketPath(),
            row.fault == Fault::CutReply ? zevatest::FrameProxy::Strike::Cut : zevatest::FrameProxy::Strike::Hold,
            zevatest::FrameProxy::CallMatch{method->dispId, zevatest::FrameProxy::Utf16Marker(row.marker), 1});
        std::string error;
        ASSERT_TRUE(proxy->Start(error)) << error;
    }
    if (row.fault == Fault::StoppedForGood || row.fault == Fault::AbsentThenBack) {
        StopAgentForGood();
        ASSERT_FALSE(HasFatalFailure());
    }

    const std::string story = std::string(ZEVA_STORIES_DIR) + "/" + row.story;
    std::vector<std::string> args{"--session", session, "--script", story};
    if (row.scenario == Scenario::Unlock)
        args.insert(args.end(), {"--scenario", "unlock"});
    zevatest::RunningProgram logonUi("zevalogonui", args, {std::string("ZEVA_TIME_SCALE=") + row.timeScale});
    // The story may take no longer than the sum of its steps' bounds.
    const auto bound = zevatest::StoryBound(story, std::strtod(row.timeScale, nullptr));

    switch (row.fault) {
    case Fault::KillDuringCall:
        // The agent has answered the call and the answer is held back, so the
        // provider still waits for it: kill the agent now.
        ASSERT_TRUE(proxy->WaitForStrike(60s)) << logonUi.Output();
        ASSERT_EQ(kill(agentBefore, SIGKILL), 0);
        break;
    case Fault::AbsentThenBack: {
        // The tile waits for the agent's service (90 s, scaled); the agent comes
        // back one second into that wait.
        ASSERT_TRUE(WaitForFileText(ProviderTraceFile(), "m_dwSleepTime = [", 60s, traceStart))
            << logonUi.Output();
        std::this_thread::sleep_for(1s);
        const auto started = zevatest::RunProgram("zevahost", {"service", "start", "zevaClientAgent"});
        ASSERT_EQ(started.exitCode, 0) << started.out << started.err;
        break;
    }
    case Fault::CutReply:
    case Fault::StoppedForGood:
        break;
    }

    const zevatest::ProgramResult r = logonUi.Finish(bound);
    EXPECT_FALSE(r.signaled) << "zevalogonui ran past the sum of its story's bounds ("
                             << std::chrono::duration<double>(bound).count() << " s)";
    ExpectCleanRun(r);
    if (proxy && row.fault == Fault::CutReply) {
        EXPECT_TRUE(proxy->WaitForStrike(0ms)) << "the reply was never cut";
    }
    proxy.reset();

    const std::string trace = zevatest::ReadTextFile(ProviderTraceFile()).substr(traceStart);
    for (const auto& line : row.traced) {
        EXPECT_NE(trace.find(line), std::string::npos) << "not traced: " << line;
    }
    for (const auto& line : row.notTraced) {
        EXPECT_EQ(trace.find(line), std::string::npos) << "traced: " << line;
    }
    if (row.bindings >= 0) {
        EXPECT_EQ(Count(trace, "ZEVAInterfaceInitialize() is success."), static_cast<std::size_t>(row.bindings));
    }

    const std::string sessions = zevatest::RunProgram("zevahost", {"session", "list"}).out;
    switch (row.outcome) {
    case Outcome::LoggedOn:
        EXPECT_NE(r.out.find("logged on: session"), std::string::npos) << r.out;
        break;
    case Outcome::Unlocked:
    case Outcome::UnlockRefusedThenTile:
        EXPECT_NE(r.out.find("unlocked: session " + session), std::string::npos) << r.out;
        EXPECT_FALSE(Locked(session));
        break;
    case Outcome::ShutDown:
        EXPECT_EQ(r.out.find("LsaLogonUser"), std::string::npos) << r.out;
        EXPECT_EQ(sessions.find("hanako"), std::string::npos) << sessions;
        EXPECT_NE(HostStatus().find("exit request: flags 0x5 "), std::string::npos) << HostStatus();
        break;
    case Outcome::LoggedOff:
        EXPECT_EQ(r.out.find("LsaLogonUser"), std::string::npos) << r.out;
        EXPECT_EQ(sessions.find("hanako"), std::string::npos) << sessions;
        break;
    }
    if (row.thenUnlock) {
        const std::string lockedSession = r.out.substr(r.out.find("logged on: session ") + 19, 1);
        ASSERT_EQ(zevatest::RunProgram("zevahost", {"session", "lock", lockedSession}).exitCode, 0);
        const auto unlock = Play("unlock-same-user.story", {"--scenario", "unlock", "--session", lockedSession});
        ExpectCleanRun(unlock);
        EXPECT_FALSE(Locked(lockedSession));
    }
    if (row.fault == Fault::KillDuringCall) {
        // The service manager started the agent again and the provider bound to it.
        const int agentAfter = AgentPid();
        EXPECT_GT(agentAfter, 0);
        EXPECT_NE(agentAfter, agentBefore);
    }
}

// The provider's trace when a call's connection broke and the call was made
// again on a new binding.
const std::string kBroken = "() is failed. ErrCode = 0x80010108";

INSTANTIATE_TEST_SUITE_P(
    Seams, AgentSeamFaultTest,
    ::testing::Values(
        // 1. The agent killed while the product dialog's OK is being answered.
        SeamFault{"LogonAgentKilledDuringAuthentication", Scenario::Logon, Fault::KillDuringCall,
                  "ZEVAUserAuthenticate", "Taro", "product-password-logon.story", "0.5", Outcome::LoggedOn,
                  {"ZEVAUserAuthenticate" + kBroken},
                  {"<<< ComUserAuthenticate() is failed", "ComInterfaceInitialize() is failed"}, 2},
        SeamFault{"UnlockAgentKilledDuringAuthentication", Scenario::Unlock, Fault::KillDuringCall,
                  "ZEVAUserAuthenticateUnlock", "Taro", "unlock-agent-restarted.story", "0.5",
                  Outcome::UnlockRefusedThenTile, {"ZEVAUserAuthenticateUnlock" + kBroken},
                  {"<<< ComUserAuthenticate() is failed", "ComInterfaceInitialize() is failed"}, -1},
        // 2. The connection cut in the middle of a reply, once.
        SeamFault{"LogonReplyCutInHandshake", Scenario::Logon, Fault::CutReply, "ZEVAGetInterfaceID", "",
                  "product-password-logon.story", "0.01", Outcome::LoggedOn,
                  {"ZEVAGetInterfaceID" + kBroken, "<<< ComGetAgentInfo() is failed init"}, {}, 1},
        SeamFault{"LogonReplyCutInAgentInfo", Scenario::Logon, Fault::CutReply, "ZEVAGetAgentInfo", "",
                  "product-password-logon.story", "0.01", Outcome::LoggedOn, {"ZEVAGetAgentInfo" + kBroken},
                  {"<<< ComGetAgentInfo() is failed", "ComGetAgentInfo() is failed"}, 2},
        SeamFault{"LogonReplyCutInAuthentication", Scenario::Logon, Fault::CutReply, "ZEVAUserAuthenticate",
                  "Taro", "product-password-logon.story", "0.01", Outcome::LoggedOn,
                  {"ZEVAUserAuthenticate" + kBroken}, {"<<< ComUserAuthenticate() is failed"}, 2},
        SeamFault{"UnlockReplyCutInAuthentication", Scenario::Unlock, Fault::CutReply,
                  "ZEVAUserAuthenticateUnlock", "Taro", "unlock-same-user.story", "0.01", Outcome::Unlocked,
                  {"ZEVAUserAuthenticateUnlock" + kBroken}, {"<<< ComUserAuthenticate() is failed"}, 2},
        SeamFault{"LogonReplyCutInLoginNotify", Scenario::Logon, Fault::CutReply, "ZEVALoginNotify", "",
                  "product-password-logon.story", "0.01", Outcome::LoggedOn, {"ZEVALoginNotify" + kBroken},
                  {"<<< ComLoginNotify() is failed"}, 2, false, true},
        // The change was made before its answer was lost: the repeated call finds
        // the old password no longer in force, and the change is still reported
        // as made (not as a wrong old password that counts towards a lock-out).
        SeamFault{"LogonReplyCutInPasswordChange", Scenario::Logon, Fault::CutReply, "ZEVAPasswordChange", "",
                  "expired-product-password.story", "0.01", Outcome::LoggedOn,
                  {"ZEVAPasswordChange" + kBroken, "ZEVAPasswordChange() was made before the connection broke"},
                  {"<<< ComPasswordChange() is failed", "Entered lockout state"}, 2, true},
        // A change the agent refused (wrong old password) whose answer was lost:
        // the repeated call and the check refuse it too, and the dialog says so.
        SeamFault{"LogonReplyCutInRefusedPasswordChange", Scenario::Logon, Fault::CutReply, "ZEVAPasswordChange",
                  "", "expired-product-password-wrong-old.story", "0.01", Outcome::LoggedOn,
                  {"ZEVAPasswordChange" + kBroken},
                  {"<<< ComPasswordChange() is failed", "was made before the connection broke"}, 2, true},
        SeamFault{"LogonAgentKilledDuringPasswordChange", Scenario::Logon, Fault::KillDuringCall,
                  "ZEVAPasswordChange", "", "expired-product-password.story", "0.5", Outcome::LoggedOn,
                  {"ZEVAPasswordChange" + kBroken, "ZEVAPasswordChange() was made before the connection broke"},
                  {"<<< ComPasswordChange() is failed", "Entered lockout state"}, 2, true},
        // 3. The agent stopped for good before the tile shows.
        SeamFault{"LogonAgentStoppedForGood", Scenario::Logon, Fault::StoppedForGood, "", "",
                  "product-logon-agent-stopped.story", "0.01", Outcome::ShutDown,
                  {"Service status watch is timeout.", "CoCreateInstance() is failed",
                   "<<< ComUserAuthenticate() is failed init"},
                  {}, 0},
        SeamFault{"UnlockAgentStoppedForGood", Scenario::Unlock, Fault::StoppedForGood, "", "",
                  "unlock-agent-stopped.story", "0.01", Outcome::LoggedOff,
                  {"Service status watch is timeout.", "CoCreateInstance() is failed",
                   "<<< ComUserAuthenticate() is failed init"},
                  {}, 0},
        // 4. The agent absent when the tile shows, back a second later.
        SeamFault{"LogonAgentBackDuringServiceWait", Scenario::Logon, Fault::AbsentThenBack, "", "",
                  "product-password-logon.story", "0.1", Outcome::LoggedOn, {},
                  {"Service status watch is timeout.", "CoCreateInstance() is failed", "is failed init"}, 1},
        SeamFault{"UnlockAgentBackDuringServiceWait", Scenario::Unlock, Fault::AbsentThenBack, "", "",
                  "unlock-agent-restarted.story", "0.1", Outcome::UnlockRefusedThenTile, {},
                  {"Service status watch is timeout.", "CoCreateInstance() is failed", "is failed init"}, -1}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
