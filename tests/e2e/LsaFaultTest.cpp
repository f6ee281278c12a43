// Faults between the logon screen and the host's security authority
// (zevalogonui, headless, the real host and agent): the authority gone at the
// step where the Windows logon is handed to it, after Taro's product user has
// passed, and a Windows user typed into a plain tile refused for the state of
// the account. Each row checks the status the logon screen got, the text the
// tile shows, that no session came of it, and that the logon screen's process
// ended its story cleanly without a sanitizer report.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "e2e/ProductUserStoryTest.h"
#include "support/RunningProgram.h"

namespace {

using namespace agentit;
using namespace std::chrono_literals;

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
    // screen goes on.
    zevatest::ProgramResult PlayWithTheHostKilledAtTheHold(const std::string& story, std::vector<std::string> args) {
        args.push_back("--script");
        args.push_back(story);
        zevatest::RunningProgram screen("zevalogonui", args, {"ZEVA_TIME_SCALE=0.01"});
        const bool held = screen.WaitForOutput("held: ", 60s);
        EXPECT_TRUE(held) << screen.Output();
        if (held) {
            KillHost();
            zevatest::WriteTextFile(root.File(kRelease), "");
        }
        return screen.Finish(120s);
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
    ::testing::Values(LsaGone{"LogonAtSubmission", false, "lsa-gone-at-submission.story", "0xC0020017"},
                      LsaGone{"UnlockAtSubmission", true, "lsa-gone-at-submission.story", "0xC0020017"},
                      LsaGone{"LogonBeforeSerialization", false, "lsa-gone-before-serialization.story", nullptr},
                      LsaGone{"UnlockBeforeSerialization", true, "lsa-gone-before-serialization.story", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// hanako types her Windows user and password into a plain tile (the logon
// screen's own path, no product user); the authority refuses for the state of
// her account, or is gone when the logon is handed to it.
struct WindowsUserFault {
    const char* name;
    std::vector<std::string> fault; // zevahost arguments that bring it about; empty: the host killed at the submission
    const char* status;
};

class WindowsUserFaultTest : public LsaFaultTest, public ::testing::WithParamInterface<WindowsUserFault> {};

TEST_P(WindowsUserFaultTest, TheTileSaysWhyAndNobodyIsLoggedOn) {
    const WindowsUserFault& row = GetParam();
    const bool hostKilled = row.fault.empty();
    const std::string story = root.File("windows-user-fault.story");
    zevatest::WriteTextFile(story, std::string("timeout 30\n") + (hostKilled ? "hold submission lsa-release\n" : "") +
                                       "expect-window Logon\n"
                                       "type \"Windows ユーザ名\" hanako\n"
                                       "type \"Windows パスワード\" Spring-2026\n"
                                       "submit\n"
                                       "expect \"Logon refused (" +
                                       row.status +
                                       ")\"\n"
                                       "expect-no-logon\n");
    std::vector<std::string> args{"--session", "1", "--provider",
                                  std::string(ZEVA_LIB_DIR) + "/libzevafakeprovider.so"};
    zevatest::ProgramResult r;
    if (hostKilled) {
        r = PlayWithTheHostKilledAtTheHold(story, args);
    } else {
        const auto fault = zevatest::RunProgram("zevahost", row.fault);
        ASSERT_EQ(fault.exitCode, 0) << fault.out << fault.err;
        args.insert(args.end(), {"--script", story});
        r = zevatest::RunProgram("zevalogonui", args, {"ZEVA_TIME_SCALE=0.01"});
    }
    ExpectCleanRun(r);
    EXPECT_NE(r.out.find(std::string("LsaLogonUser: status ") + row.status), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("logged on: session"), std::string::npos) << r.out;
    if (!hostKilled) {
        const std::string sessions = zevatest::RunProgram("zevahost", {"session", "list"}).out;
        EXPECT_EQ(sessions.find("hanako"), std::string::npos) << sessions;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lsa, WindowsUserFaultTest,
    ::testing::Values(
        WindowsUserFault{"HostGoneAtSubmission", {}, "0xC0020017"},
        WindowsUserFault{"AccountLockedOut", {"account", "set", "hanako", "--locked", "on"}, "0xC0000234"},
        WindowsUserFault{"PasswordExpired", {"account", "set", "hanako", "--expired", "on"}, "0xC0000071"},
        WindowsUserFault{"PasswordMustChange", {"account", "set", "hanako", "--must-change", "on"}, "0xC0000224"},
        WindowsUserFault{"ConsoleLogonNotGranted", {"account", "set", "hanako", "--no-interactive", "on"},
                         "0xC000015B"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
