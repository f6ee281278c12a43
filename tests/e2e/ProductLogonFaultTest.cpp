// Faults striking the product user's logon and unlock stories (zevalogonui,
// headless, the real host and agent): the host's security authority refusing
// the Windows logon the product user signs on with, and the provider's unlock
// with its registry value garbage. Each row states what the screen shows, and
// the run checks it, that no session came of a refusal, and that the logon
// screen's process ended cleanly without a sanitizer report.
#include <gtest/gtest.h>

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
// the security authority refuses; the story expects the tile's status text.
struct WindowsRefusal {
    const char* name;
    std::vector<std::string> fault; // zevahost arguments that bring it about
    const char* story;
    const char* status; // LsaLogonUser's status as zevalogonui reports it
};

class WindowsRefusalTest : public ProductUserStoryTest, public ::testing::WithParamInterface<WindowsRefusal> {};

TEST_P(WindowsRefusalTest, TheTileSaysWhyAndNobodyIsLoggedOn) {
    const WindowsRefusal& row = GetParam();
    std::vector<std::string> args = row.fault;
    std::string input;
    if (args[1] == "passwd") {
        args.insert(args.end(), {"--password-file", "-"});
        input = "Winter-2026\n";
    }
    const auto fault = zevatest::RunProgram("zevahost", args, {}, input);
    ASSERT_EQ(fault.exitCode, 0) << fault.out << fault.err;

    const auto r = Play(row.story, {"--session", "1"});
    ExpectCleanRun(r);
    EXPECT_NE(r.out.find(std::string("LsaLogonUser: status ") + row.status), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("logged on: session"), std::string::npos) << r.out;
    EXPECT_EQ(zevatest::RunProgram("zevahost", {"session", "list"}).out.find("hanako"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Lsa, WindowsRefusalTest,
    ::testing::Values(
        WindowsRefusal{"AccountLockedOut", {"account", "set", "hanako", "--locked", "on"}, "windows-account-locked.story",
                       "0xC0000234"},
        WindowsRefusal{"StoredPasswordStale", {"account", "passwd", "hanako"}, "windows-password-stale.story",
                       "0xC000006D"},
        WindowsRefusal{"ConsoleLogonNotGranted", {"account", "set", "hanako", "--no-interactive", "on"},
                       "windows-logon-not-granted.story", "0xC000015B"}),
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

} // namespace
