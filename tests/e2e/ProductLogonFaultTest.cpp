// Faults striking the product user's logon and unlock stories (zevalogonui,
// headless, the real host and agent): the host's security authority refusing
// the Windows logon the product user signs on with, and the provider's unlock
// with its registry value garbage. Each row states what the screen shows, and
// the run checks it, that no session came of a refusal, and that the logon
// screen's process ended cleanly without a sanitizer report.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/ProductUserStoryTest.h"

namespace {

using namespace agentit;

void ExpectCleanRun(const zevatest::ProgramResult& r) {
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.err.find("AddressSanitizer"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("runtime error:"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("AddressSanitizer"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("runtime error:"), std::string::npos) << r.out;
}

// The Windows account hanako, which Taro's product user signs on as, in a state
// the security authority refuses, at Taro's logon or at the unlock of his locked
// session; the story expects the tile's status text.
struct WindowsRefusal {
    const char* name;
    bool unlock;
    std::vector<std::string> fault; // zevahost arguments that bring it about
    const char* story;
    const char* status; // LsaLogonUser's status as zevalogonui reports it
};

class WindowsRefusalTest : public ProductUserStoryTest, public ::testing::WithParamInterface<WindowsRefusal> {};

TEST_P(WindowsRefusalTest, TheTileSaysWhyAndNobodyIsLoggedOn) {
    const WindowsRefusal& row = GetParam();
    std::string session = "1";
    if (row.unlock) {
        session = TaroLogsOnAndLocks();
        ASSERT_FALSE(session.empty());
    }
    std::vector<std::string> args = row.fault;
    std::string input;
    if (args[1] == "passwd") {
        args.insert(args.end(), {"--password-file", "-"});
        input = "Winter-2026\n";
    }
    const auto fault = zevatest::RunProgram("zevahost", args, {}, input);
    ASSERT_EQ(fault.exitCode, 0) << fault.out << fault.err;

    std::vector<std::string> playArgs{"--session", session};
    if (row.unlock)
        playArgs.insert(playArgs.end(), {"--scenario", "unlock"});
    const auto r = Play(row.story, playArgs);
    ExpectCleanRun(r);
    EXPECT_NE(r.out.find(std::string("LsaLogonUser: status ") + row.status), std::string::npos) << r.out;
    if (row.unlock) {
        EXPECT_EQ(r.out.find("unlocked: session"), std::string::npos) << r.out;
        EXPECT_TRUE(Locked(session));
    } else {
        EXPECT_EQ(r.out.find("logged on: session"), std::string::npos) << r.out;
        EXPECT_EQ(zevatest::RunProgram("zevahost", {"session", "list"}).out.find("hanako"), std::string::npos);
    }
}

const std::vector<std::string> kLock{"account", "set", "hanako", "--locked", "on"};
const std::vector<std::string> kNewPassword{"account", "passwd", "hanako"};
const std::vector<std::string> kNoConsole{"account", "set", "hanako", "--no-interactive", "on"};

INSTANTIATE_TEST_SUITE_P(
    Lsa, WindowsRefusalTest,
    ::testing::Values(
        WindowsRefusal{"AccountLockedOut", false, kLock, "windows-account-locked.story", "0xC0000234"},
        WindowsRefusal{"StoredPasswordStale", false, kNewPassword, "windows-password-stale.story", "0xC000006D"},
        WindowsRefusal{"ConsoleLogonNotGranted", false, kNoConsole, "windows-logon-not-granted.story", "0xC000015B"},
        WindowsRefusal{"UnlockAccountLockedOut", true, kLock, "windows-account-locked.story", "0xC0000234"},
        WindowsRefusal{"UnlockStoredPasswordStale", true, kNewPassword, "windows-password-stale.story", "0xC000006D"},
        WindowsRefusal{"UnlockConsoleLogonNotGranted", true, kNoConsole, "windows-logon-not-granted.story",
                       "0xC000015B"}),
    [](const auto& info) { return std::string(info.param.name); });

// Taro's locked session with the unlock dialog's remembered user name garbage:
// the dialog still opens and Taro unlocks.
TEST_F(ProductUserStoryTest, UnlockWithTheRememberedUserNameGarbageStillUnlocks) {
    const std::string session = TaroLogsOnAndLocks();
    ASSERT_FALSE(session.empty());
    plat::reg::Key config;
    ASSERT_EQ(config.Create(plat::reg::Hive::LocalMachine, u"SOFTWARE\\VRO\\ZEZODIVIZ\\Zeva\\Client\\Config"),
              ERROR_SUCCESS);
    const std::vector<std::uint8_t> garbage{0x00, 0xff, 0x41, 0x42, 0x13, 0x37, 0x80, 0x7f, 0xde, 0xad, 0xbe, 0xef};
    ASSERT_EQ(config.SetBinary(u"UnLockUserName", garbage), ERROR_SUCCESS);
    const auto r = Play("unlock-same-user.story", {"--scenario", "unlock", "--session", session});
    ExpectCleanRun(r);
    EXPECT_NE(r.out.find("unlocked: session " + session), std::string::npos) << r.out;
    EXPECT_FALSE(Locked(session));
}

// The box the product dialog shows when the agent answers with an internal error.
constexpr char kAgentError[] = "クライアントエージェントでエラーが発生したため、ログインできません。PCを再起動してください。";

// What the agent reads to check a product user (under its install folder),
// unreadable: garbage where the sealed file should be, or a folder in its place.
enum class Unreadable { Garbage, AFolder };

struct StoreFault {
    const char* name;
    const char* file; // under the install folder; a folder's name ends in '/': every file in it
    Unreadable kind;
    const char* code; // the agent's error code, at the end of the box's text
};

class AgentStoreFaultTest : public ProductUserStoryTest, public ::testing::WithParamInterface<StoreFault> {
protected:
    static constexpr char kInstallDir[] = "drive_c/Program Files/VRO/ZEZODIVIZ/Client/";
};

TEST_P(AgentStoreFaultTest, TheDialogShowsTheAgentsAnswerAndStaysUsable) {
    const StoreFault& row = GetParam();
    std::vector<std::string> paths;
    const std::string at = MachineFile(std::string(kInstallDir) + row.file);
    if (at.back() == '/') {
        for (const auto& entry : std::filesystem::directory_iterator(at))
            paths.push_back(entry.path().string());
    } else {
        paths.push_back(at);
    }
    ASSERT_FALSE(paths.empty());
    for (const auto& path : paths) {
        ASSERT_TRUE(std::filesystem::remove(path)) << path;
        if (row.kind == Unreadable::Garbage)
            zevatest::WriteTextFile(path, std::string("\x00\xff\x13\x37garbage\x80\x7f", 13));
        else
            std::filesystem::create_directory(path);
    }
    // Taro types his product user and password; the dialog shows the agent's
    // error answer with its code, and once that is closed the dialog is still
    // there, taking his typing again.
    const std::string story = root.File("store-fault.story");
    zevatest::WriteTextFile(story, std::string("timeout 30\n"
                                               "expect-window \"Quillmarセキュリティ認証\"\n"
                                               "fill Quillmarユーザ名 Taro\n"
                                               "fill パスワード taro-pw\n"
                                               "press OK\n"
                                               "expect \"") +
                                       kAgentError + "(" + row.code + ")\"\n"
                                       "press OK\n"
                                       "expect-window \"Quillmarセキュリティ認証\"\n"
                                       "fill Quillmarユーザ名 Jiro\n"
                                       "fill パスワード jiro-pw\n"
                                       "expect-no-logon\n");
    const auto r = zevatest::PlayStoryWithinBound(story, {"--session", "1"}, "0.01");
    ExpectCleanRun(r);
    EXPECT_EQ(r.out.find("LsaLogonUser"), std::string::npos) << r.out;
}

INSTANTIATE_TEST_SUITE_P(
    Store, AgentStoreFaultTest,
    ::testing::Values(StoreFault{"UserFileGarbage", "bin/data/userinfo", Unreadable::Garbage, "15100"},
                      StoreFault{"UserFileAFolder", "bin/data/userinfo", Unreadable::AFolder, "15100"},
                      StoreFault{"PolicyFilesGarbage", "bin/data/policy/", Unreadable::Garbage, "1f100"},
                      StoreFault{"PolicyFilesFolders", "bin/data/policy/", Unreadable::AFolder, "1f100"},
                      StoreFault{"ProfileGarbage", "bin/data/profile.zea", Unreadable::Garbage, "1d100"}),
    [](const auto& info) { return std::string(info.param.name); });

// Taro's locked session while the agent hangs (its process stopped, its socket
// still there): every wait on it ends, the dialog says the agent can not be
// reached and logs the session off.
TEST_F(ProductUserStoryTest, UnlockWithTheAgentHungSaysSoAndLogsTheSessionOff) {
    const std::string session = TaroLogsOnAndLocks();
    ASSERT_FALSE(session.empty());
    const int pid = AgentPid();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(kill(pid, SIGSTOP), 0);
    const auto r = Play("unlock-agent-hung.story", {"--scenario", "unlock", "--session", session});
    kill(pid, SIGCONT);
    ExpectCleanRun(r);
    EXPECT_EQ(r.out.find("LsaLogonUser"), std::string::npos) << r.out;
    const std::string sessions = zevatest::RunProgram("zevahost", {"session", "list"}).out;
    EXPECT_EQ(sessions.find("hanako"), std::string::npos) << sessions;
}

// Taro's locked session with the agent's user file garbage: the unlock dialog
// shows the agent's error answer and the session is logged off.
TEST_F(ProductUserStoryTest, UnlockWithTheUserFileGarbageSaysSoAndLogsTheSessionOff) {
    const std::string session = TaroLogsOnAndLocks();
    ASSERT_FALSE(session.empty());
    zevatest::WriteTextFile(MachineFile("drive_c/Program Files/VRO/ZEZODIVIZ/Client/bin/data/userinfo"),
                            std::string("\x00\xff\x13\x37garbage\x80\x7f", 13));
    const auto r = Play("unlock-agent-store-unreadable.story", {"--scenario", "unlock", "--session", session});
    ExpectCleanRun(r);
    EXPECT_EQ(r.out.find("LsaLogonUser"), std::string::npos) << r.out;
    const std::string sessions = zevatest::RunProgram("zevahost", {"session", "list"}).out;
    EXPECT_EQ(sessions.find("hanako"), std::string::npos) << sessions;
}

// Taro's locked session after the agent was killed and started again by the
// service manager: the agent has no Windows password for the unlock, so the
// tile asks for it instead of submitting an unlock Windows must refuse, and
// the Windows password typed into the tile unlocks.
TEST_F(ProductUserStoryTest, UnlockAfterTheAgentRestartedAsksForTheWindowsPassword) {
    const std::string session = TaroLogsOnAndLocks();
    ASSERT_FALSE(session.empty());
    const int pid = AgentPid();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    const auto r = Play("unlock-agent-restarted.story", {"--scenario", "unlock", "--session", session});
    ExpectCleanRun(r);
    EXPECT_EQ(r.out.find("LsaLogonUser: status 0xC000006D"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("unlocked: session " + session), std::string::npos) << r.out;
    EXPECT_FALSE(Locked(session));
    const std::string hostLog = zevatest::ReadTextFile(MachineFile("run/zevahost.log"));
    EXPECT_EQ(hostLog.find("refused"), std::string::npos) << hostLog;
}

// Taro's locked session with the tile's stored Windows user gone: the unlock
// the agent signs on to takes the locked session's own user.
TEST_F(ProductUserStoryTest, UnlockWithoutTheStoredWindowsUserTakesTheLockedSessionsUser) {
    const std::string session = TaroLogsOnAndLocks();
    ASSERT_FALSE(session.empty());
    plat::reg::Key config;
    ASSERT_EQ(config.Open(plat::reg::Hive::LocalMachine, u"SOFTWARE\\VRO\\ZEZODIVIZ\\Zeva\\Client\\Config"),
              ERROR_SUCCESS);
    ASSERT_EQ(config.DeleteValue(u"CpData1"), ERROR_SUCCESS);
    ASSERT_EQ(config.DeleteValue(u"CpData2"), ERROR_SUCCESS);
    const auto r = Play("unlock-same-user.story", {"--scenario", "unlock", "--session", session});
    ExpectCleanRun(r);
    EXPECT_NE(r.out.find("unlocked: session " + session), std::string::npos) << r.out;
    EXPECT_FALSE(Locked(session));
}

} // namespace
