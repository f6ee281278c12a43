// Faults between the logon screen and the host's security authority
// (zevalogonui, headless, the real host and agent): the authority gone at the
// step where the Windows logon is handed to it, after Taro's product user has
// passed, and a Windows user typed into a plain tile refused for the state of
// the account. Each row checks the status the logon screen got, the text the
// tile shows, that no session came of it, and that the logon screen's process
// ended its story cleanly without a sanitizer report.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "e2e/ProductUserStoryTest.h"
#include "support/RunningProgram.h"
#include "support/StoryBound.h"

namespace {

using namespace agentit;

void ExpectCleanRun(const zevatest::ProgramResult& r) {
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    for (const std::string* text : {&r.out, &r.err}) {
        EXPECT_EQ(text->find("AddressSanitizer"), std::string::npos) << *text;
        EXPECT_EQ(text->find("runtime error:"), std::string::npos) << *text;
    }
}

// The file a story's "hold" step waits for, in the machine root.
constexpr char kRelease[] = "lsa-release";

class LsaFaultTest : public ProductUserStoryTest {
protected:
    void TearDown() override {
        // With the host gone nothing stops the agent it started.
        if (m_agentPid > 0)
            kill(m_agentPid, SIGKILL);
        ProductUserStoryTest::TearDown();
    }

    // Kills the host (service manager, sessions, security authority) and waits
    // until its process has gone.
    void KillHost() {
        m_agentPid = AgentPid();
        const int host = std::atoi(zevatest::ReadTextFile(MachineFile("run/zevahost.pid")).c_str());
        ASSERT_GT(host, 0);
        ASSERT_EQ(kill(host, SIGKILL), 0);
        const bool gone = WaitFor(
            [&] {
                if (kill(host, 0) != 0)
                    return true;
                // A process that has ended but is not yet collected is gone too.
                const std::string stat = zevatest::ReadTextFile("/proc/" + std::to_string(host) + "/stat");
                const auto close = stat.rfind(')');
                return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
            },
            std::chrono::seconds(10));
        ASSERT_TRUE(gone) << "the host " << host << " did not end";
    }

    // Plays a story whose "hold" step stops the logon screen at the step the
    // fault strikes: once the screen waits there, the host is killed and the
    // screen goes on. The story must end within the sum of its bounds.
    zevatest::ProgramResult PlayWithTheHostKilledAtTheHold(const std::string& story,
                                                           std::vector<std::string> args) {
        const auto bound = zevatest::StoryBound(story, 0.01);
        const auto start = std::chrono::steady_clock::now();
        args.push_back("--script");
        args.push_back(story);
        zevatest::RunningProgram screen("zevalogonui", args, {"ZEVA_TIME_SCALE=0.01"});
        const bool held = screen.WaitForOutput("held: ", bound);
        EXPECT_TRUE(held) << screen.Output();
        if (held) {
            KillHost();
            zevatest::WriteTextFile(root.File(kRelease), "");
        }
        const auto left = bound - std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::steady_clock::now() - start);
        zevatest::ProgramResult r = screen.Finish(std::max(left, std::chrono::milliseconds(0)));
        EXPECT_FALSE(r.timedOut) << story << " ran past the sum of its bounds\n" << r.out << r.err;
        return r;
    }

    static std::string Story(const std::string& name) { return std::string(ZEVA_STORIES_DIR) + "/" + name; }

    int m_agentPid = 0;
};

// Taro's product user passes (at logon, or at the unlock of his locked
// session); the host dies at a step before Windows has taken the logon.
struct LsaGone {
    const char* name;
    bool unlock;
    const char* story;
    const char* status; // LsaLogonUser's status as the logon screen reports it; null: nothing is submitted
};

class LsaGoneTest : public LsaFaultTest, public ::testing::WithParamInterface<LsaGone> {};

TEST_P(LsaGoneTest, TheTileSaysTheWindowsLogonFailedAndNobodyIsLoggedOn) {
    const LsaGone& row = GetParam();
    std::string session = "1";
    if (row.unlock) {
        session = TaroLogsOnAndLocks();
        ASSERT_FALSE(session.empty());
    }
    std::vector<std::string> args{"--session", session};
    if (row.unlock)
        args.insert(args.end(), {"--scenario", "unlock"});
    const auto r = PlayWithTheHostKilledAtTheHold(Story(row.story), args);
    ExpectCleanRun(r);
    if (row.status)
        EXPECT_NE(r.out.find(std::string("LsaLogonUser: status ") + row.status), std::string::npos) << r.out;
    else
        EXPECT_EQ(r.out.find("LsaLogonUser"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("logged on: session"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("unlocked: session"), std::string::npos) << r.out;
}

INSTANTIATE_TEST_SUITE_P(
    Host, LsaGoneTest,
    ::testing::Values(
        LsaGone{"LogonAtSubmission", false, "lsa-gone-at-submission.story", "0xC0020017"},
        LsaGone{"UnlockAtSubmission", true, "lsa-gone-at-submission.story", "0xC0020017"},
        LsaGone{"LogonBeforeSerialization", false, "lsa-gone-before-serialization.story", nullptr},
        LsaGone{"UnlockBeforeSerialization", true, "lsa-gone-before-serialization.story", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// A Windows user types her user and password into a plain tile (the logon
// screen's own path, no product user) to log on, or to unlock hanako's locked
// session; the authority refuses for the state of the account, or is gone when
// the logon is handed to it.
enum class Fault { HostKilled, Account, AnotherUser };

struct WindowsUserFault {
    const char* name;
    bool unlock;
    Fault kind;
    std::vector<std::string> account; // zevahost arguments that put hanako's account in that state
    const char* status;
};

class WindowsUserFaultTest : public LsaFaultTest, public ::testing::WithParamInterface<WindowsUserFault> {
protected:
    static std::vector<std::string> PlainTile() {
        return {"--provider", std::string(ZEVA_LIB_DIR) + "/libzevafakeprovider.so"};
    }
};

TEST_P(WindowsUserFaultTest, TheTileSaysWhyAndNobodyIsLoggedOn) {
    const WindowsUserFault& row = GetParam();
    std::vector<std::string> args = PlainTile();
    std::string session;
    if (row.unlock) {
        // hanako has logged on at the tile and locked her session.
        auto logon = PlainTile();
        const auto r = zevatest::PlayStoryWithinBound(Story("windows-user-logon.story"), logon, "0.01");
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
        const auto at = r.out.find("logged on: session ");
        ASSERT_NE(at, std::string::npos) << r.out;
        session = r.out.substr(at + 19, r.out.find('\n', at) - at - 19);
        ASSERT_EQ(zevatest::RunProgram("zevahost", {"session", "lock", session}).exitCode, 0);
        args.insert(args.end(), {"--scenario", "unlock", "--session", session});
    } else {
        args.insert(args.end(), {"--session", "1"});
    }
    std::string user = "hanako", password = "Spring-2026";
    if (row.kind == Fault::Account) {
        const auto fault = zevatest::RunProgram("zevahost", row.account);
        ASSERT_EQ(fault.exitCode, 0) << fault.out << fault.err;
    } else if (row.kind == Fault::AnotherUser) {
        AddWindowsAccount("jiro", "Autumn-2026");
        user = "jiro";
        password = "Autumn-2026";
    }
    const std::string story = root.File("windows-user-fault.story");
    zevatest::WriteTextFile(
        story,
        std::string("timeout 30\n") + (row.kind == Fault::HostKilled ? "hold submission lsa-release\n" : "") +
            "expect-window \"" + (row.unlock ? "Unlock computer" : "Logon") + "\"\n" +
            "type \"Windows ユーザ名\" " + user + "\n" + "type \"Windows パスワード\" " + password + "\n" +
            "submit\n"
            "expect \"Logon refused (" +
            row.status + ")\"\n" + "expect-no-logon\n");
    const zevatest::ProgramResult r = row.kind == Fault::HostKilled
                                          ? PlayWithTheHostKilledAtTheHold(story, args)
                                          : zevatest::PlayStoryWithinBound(story, args, "0.01");
    ExpectCleanRun(r);
    EXPECT_NE(r.out.find(std::string("LsaLogonUser: status ") + row.status), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("logged on: session"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("unlocked: session"), std::string::npos) << r.out;
    if (row.kind == Fault::HostKilled)
        return; // nothing left to ask
    if (row.unlock) {
        EXPECT_TRUE(Locked(session));
    } else {
        const std::string sessions = zevatest::RunProgram("zevahost", {"session", "list"}).out;
        EXPECT_EQ(sessions.find("hanako"), std::string::npos) << sessions;
    }
}

const std::vector<std::string> kLocked{"account", "set", "hanako", "--locked", "on"};
const std::vector<std::string> kExpired{"account", "set", "hanako", "--expired", "on"};
const std::vector<std::string> kMustChange{"account", "set", "hanako", "--must-change", "on"};
const std::vector<std::string> kNoConsole{"account", "set", "hanako", "--no-interactive", "on"};

INSTANTIATE_TEST_SUITE_P(
    Lsa, WindowsUserFaultTest,
    ::testing::Values(
        WindowsUserFault{"HostGoneAtSubmission", false, Fault::HostKilled, {}, "0xC0020017"},
        WindowsUserFault{"AccountLockedOut", false, Fault::Account, kLocked, "0xC0000234"},
        WindowsUserFault{"PasswordExpired", false, Fault::Account, kExpired, "0xC0000071"},
        WindowsUserFault{"PasswordMustChange", false, Fault::Account, kMustChange, "0xC0000224"},
        WindowsUserFault{"ConsoleLogonNotGranted", false, Fault::Account, kNoConsole, "0xC000015B"},
        WindowsUserFault{"UnlockHostGoneAtSubmission", true, Fault::HostKilled, {}, "0xC0020017"},
        WindowsUserFault{"UnlockAccountLockedOut", true, Fault::Account, kLocked, "0xC0000234"},
        WindowsUserFault{"UnlockPasswordExpired", true, Fault::Account, kExpired, "0xC0000071"},
        WindowsUserFault{"UnlockByAnotherUser", true, Fault::AnotherUser, {}, "0xC0000022"}),
    [](const auto& info) { return std::string(info.param.name); });

// After a refusal the plain tile takes the next logon: hanako's account is
// locked out, the tile says so; an administrator releases the account while
// she types again, and her next submission logs her on.
TEST_F(WindowsUserFaultTest, AfterARefusalTheTileTakesTheNextLogon) {
    ASSERT_EQ(zevatest::RunProgram("zevahost", {"account", "set", "hanako", "--locked", "on"}).exitCode, 0);
    const std::string story = root.File("windows-user-again.story");
    zevatest::WriteTextFile(story, "timeout 30\n"
                                   "expect-window Logon\n"
                                   "type \"Windows ユーザ名\" hanako\n"
                                   "type \"Windows パスワード\" Spring-2026\n"
                                   "submit\n"
                                   "expect \"Logon refused (0xC0000234)\"\n"
                                   "expect-no-logon\n"
                                   "hold submission lsa-release\n"
                                   "type \"Windows パスワード\" Spring-2026\n"
                                   "submit\n"
                                   "expect-logon\n");
    std::vector<std::string> args = PlainTile();
    args.insert(args.end(), {"--session", "1", "--script", story});
    const auto bound = zevatest::StoryBound(story, 0.01);
    zevatest::RunningProgram screen("zevalogonui", args, {"ZEVA_TIME_SCALE=0.01"});
    ASSERT_TRUE(screen.WaitForOutput("held: ", bound)) << screen.Output();
    ASSERT_EQ(zevatest::RunProgram("zevahost", {"account", "set", "hanako", "--locked", "off"}).exitCode, 0);
    zevatest::WriteTextFile(root.File(kRelease), "");
    const auto r = screen.Finish(bound);
    EXPECT_FALSE(r.timedOut) << r.out << r.err;
    ExpectCleanRun(r);
    EXPECT_NE(r.out.find("LsaLogonUser: status 0xC0000234"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("LsaLogonUser: status 0x00000000"), std::string::npos) << r.out;
    EXPECT_NE(zevatest::RunProgram("zevahost", {"session", "list"}).out.find("hanako"), std::string::npos);
}

// Taro's product user passes and the host hangs (stopped) just as the logon
// is handed to it: the logon screen's call gives up after its bound (the host
// call's 120 s) and the tile says the Windows logon failed; when the host goes
// on, it does not make the logon its caller gave up on.
TEST_F(LsaFaultTest, TheHostHungAtTheSubmissionEndsInTheCallsBoundAndMakesNoSession) {
    const std::string story = Story("lsa-hung-at-submission.story");
    const auto bound = zevatest::StoryBound(story, 0.01);
    zevatest::RunningProgram screen("zevalogonui", {"--session", "1", "--script", story},
                                    {"ZEVA_TIME_SCALE=0.01"});
    ASSERT_TRUE(screen.WaitForOutput("held: ", bound)) << screen.Output();
    const int host = std::atoi(zevatest::ReadTextFile(MachineFile("run/zevahost.pid")).c_str());
    ASSERT_GT(host, 0);
    ASSERT_EQ(kill(host, SIGSTOP), 0);
    zevatest::WriteTextFile(root.File(kRelease), "");
    const auto r = screen.Finish(bound);
    kill(host, SIGCONT);
    EXPECT_FALSE(r.timedOut) << "the story ran past the sum of its bounds\n" << r.out << r.err;
    ExpectCleanRun(r);
    EXPECT_NE(r.out.find("LsaLogonUser: status 0xC0020017"), std::string::npos) << r.out;
    EXPECT_TRUE(WaitFor([&] {
        return zevatest::ReadTextFile(MachineFile("run/zevahost.log")).find("the caller has gone") !=
               std::string::npos;
    }));
    const std::string sessions = zevatest::RunProgram("zevahost", {"session", "list"}).out;
    EXPECT_EQ(sessions.find("hanako"), std::string::npos) << sessions;
}

} // namespace
