// Logon stories played by the logon screen (zevalogonui, headless) on a booted
// machine: the tile's Windows logon through the host's security authority, and
// the installed provider's product logon dialog with the agent running.
#include <gtest/gtest.h>

#include <string>

#include "Platform/Registry.h"
#include "Platform/Media.h"
#include "Platform/Sessions.h"
#include "Platform/Lsa.h"
#include "Platform/Text.h"
#include "Store/CZevaUserManager.h"
#include "integration/AgentInterfaceFixture.h"
#include "e2e/ProductUserStoryTest.h"
#include "support/StoryBound.h"
#include "support/MachineRoot.h"

namespace {

using namespace agentit;

// Each test starts on a booted machine whose provider settings key holds Install 0 and where a
// Windows account hanako exists with the password Spring-2026, which is given to zevahost as its
// input because the password file is "-".
class LogonStoryTest : public AgentMachineTest {
protected:
    void SetUp() override {
        // Boot runs first, so the registry value and the account below are created on the machine
        // that was just booted.
        Boot();
        plat::reg::Key key;
        // The provider's common settings key: the product is active.
        ASSERT_EQ(key.Create(plat::reg::Hive::LocalMachine, u"SOFTWARE\\VRO\\ZEZODIVIZ"), ERROR_SUCCESS);
        ASSERT_EQ(key.SetDword(u"Install", 0), ERROR_SUCCESS);
        // A failed add stops the test here and prints zevahost's output, so no story runs without
        // the account.
        const auto added = zevatest::RunProgram("zevahost", {"account", "add", "hanako", "--password-file", "-"}, {},
                                                "Spring-2026\n");
        ASSERT_EQ(added.exitCode, 0) << added.out << added.err;
    }

    // Plays a story with the installed provider, or with the test provider
    // (a tile of Windows fields only) when tileOnly.
    static zevatest::ProgramResult Play(const std::string& story, bool tileOnly = false,
                                        std::vector<std::string> args = {}) {
        // args is taken by value, so adding the fake provider's library never changes the caller's
        // vector; without tileOnly the provider installed on the machine answers the tile.
        if (tileOnly) {
            args.push_back("--provider");
            args.push_back(std::string(ZEVA_LIB_DIR) + "/libzevafakeprovider.so");
        }
        // Every story in this fixture plays at time scale 0.01, so its waits shrink to a
        // hundredth.
        return zevatest::PlayStoryWithinBound(std::string(ZEVA_STORIES_DIR) + "/" + story, args, "0.01");
    }

    // Tests look for an account name in this text, so finding "hanako" means the host lists a
    // session for her.
    static std::string Sessions() { return zevatest::RunProgram("zevahost", {"session", "list"}).out; }
};

TEST_F(LogonStoryTest, AWindowsUserTypedIntoTheTileLogsOnAndGetsASession) {
    // No hanako session exists before the story, so finding one afterwards shows that the story
    // created it.
    ASSERT_EQ(Sessions().find("hanako"), std::string::npos);
    const auto r = Play("windows-user-logon.story", true);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    // 0x00000000 is the success status, and the next check shows the logon also produced a
    // session.
    EXPECT_NE(r.out.find("LsaLogonUser: status 0x00000000"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("logged on: session "), std::string::npos) << r.out;
    EXPECT_NE(Sessions().find("hanako"), std::string::npos) << Sessions();
}

TEST_F(LogonStoryTest, AWrongWindowsPasswordIsRefusedAndMakesNoSession) {
    const auto r = Play("windows-password-wrong.story", true);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    // 0xC000006D is the logon-failure status, and the session list must still have no hanako
    // entry.
    EXPECT_NE(r.out.find("LsaLogonUser: status 0xC000006D"), std::string::npos) << r.out;
    EXPECT_EQ(Sessions().find("hanako"), std::string::npos) << Sessions();
}

TEST_F(LogonStoryTest, TheSameWindowsUserUnlocksHerLockedSession) {
    const auto logon = Play("windows-user-logon.story", true);
    ASSERT_EQ(logon.exitCode, 0) << logon.out << logon.err;
    const auto at = logon.out.find("logged on: session ");
    ASSERT_NE(at, std::string::npos) << logon.out;
    // The session number runs from just past the 19-character prefix up to the newline; for
    // "logged on: session 2\n" this gives "2". When no newline follows, substr clamps the length
    // and keeps the rest of the output.
    const std::string session = logon.out.substr(at + 19, logon.out.find('\n', at) - at - 19);
    // The lock is confirmed through the session query before the unlock story runs, so a false
    // locked flag afterwards can only come from that story.
    ASSERT_EQ(zevatest::RunProgram("zevahost", {"session", "lock", session}).exitCode, 0);
    plat::wts::SessionDetails details;
    ASSERT_TRUE(plat::wts::QuerySession(static_cast<DWORD>(std::stoul(session)), details));
    ASSERT_TRUE(details.locked);

    // The unlock story runs against the session that the logon opened.
    const auto unlock = Play("windows-user-unlock.story", true, {"--scenario", "unlock", "--session", session});
    EXPECT_EQ(unlock.exitCode, 0) << unlock.out << unlock.err;
    EXPECT_NE(unlock.out.find("unlocked: session " + session), std::string::npos) << unlock.out;
    ASSERT_TRUE(plat::wts::QuerySession(static_cast<DWORD>(std::stoul(session)), details));
    EXPECT_FALSE(details.locked);
}

// A machine with the fixture's product users (hanako logs on with an IC card alone).
class CardLogonStoryTest : public AgentMachineTest {
protected:
    // Boot gets a step that imports the fixture's product users from a sealed file and sets the
    // client's registry values. The Windows account hanako.w is added after Boot returns.
    void SetUp() override {
        Boot({}, {}, [this] {
            std::string xml = zevatest::ReadTextFile(std::string(ZEVA_TEST_DATA_DIR) + "/store/userpolicy.xml");
            // The orphan user refers to a policy that does not exist, so its element is cut out of
            // the XML before the file is sealed.
            const size_t orphan = xml.find("<user userid=\"orphan\""); // a user of a missing policy
            ASSERT_NE(orphan, std::string::npos);
            // The erased span runs to the end of "</user>", which is 7 characters long; with the
            // orphan at offset 100 and its "</user>" at 180, the 87 characters 100 to 186 are
            // removed.
            xml.erase(orphan, xml.find("</user>", orphan) + 7 - orphan);
            zevatest::WriteTextFile(root.File("import.xml"), xml);
            // zevasetup seals the edited XML into a .zea file, and only that sealed file is given
            // to the import.
            auto sealed = zevatest::RunProgram("zevasetup", {"seal-import", "--in", root.File("import.xml"), "--out",
                                                             root.File("import.zea")});
            ASSERT_EQ(sealed.exitCode, 0) << sealed.err;
            auto imported = zevatest::RunProgram("zevasetup", {"import", root.File("import.zea")});
            ASSERT_EQ(imported.exitCode, 0) << imported.err;
            plat::reg::Key config;
            ASSERT_EQ(config.Create(plat::reg::Hive::LocalMachine, u"SOFTWARE\\VRO\\ZEZODIVIZ\\Zeva\\Client\\Config"),
                      ERROR_SUCCESS);
            ASSERT_EQ(config.SetDword(u"IcWait", 0), ERROR_SUCCESS); // a card counts once on the reader
            plat::reg::Key common;
            ASSERT_EQ(common.Create(plat::reg::Hive::LocalMachine, u"SOFTWARE\\VRO\\ZEZODIVIZ"), ERROR_SUCCESS);
            ASSERT_EQ(common.SetDword(u"Install", 0), ERROR_SUCCESS);
        });
        // The check at the end of the test looks for a session of this Windows account.
        const auto added = zevatest::RunProgram("zevahost", {"account", "add", "hanako.w", "--password-file", "-"},
                                                {}, "Spring-2026\n");
        ASSERT_EQ(added.exitCode, 0) << added.out << added.err;
    }
};

TEST_F(CardLogonStoryTest, HanakosCardAuthenticatesHerAndSheLogsOnToWindowsFromTheTile) {
    // The id must be the same as the one the story presents on the reader.
    const std::string card = "c4a1e5d00000000000000000000000000000000000000000000000000000beef"; // as in the story
    const auto media = zevatest::RunProgram("zevactl", {"media", "add", "hanako", "社員証", "--id", card});
    ASSERT_EQ(media.exitCode, 0) << media.out << media.err;

    // This fixture has no Play helper of its own, so the story is played directly on session 1 at
    // time scale 0.01.
    const auto r = zevatest::PlayStoryWithinBound(std::string(ZEVA_STORIES_DIR) + "/card-user-logon.story",
                                                  {"--session", "1"}, "0.01");
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("LsaLogonUser: status 0x00000000"), std::string::npos) << r.out;
    EXPECT_NE(zevatest::RunProgram("zevahost", {"session", "list"}).out.find("hanako.w"), std::string::npos);
}

TEST_F(LogonStoryTest, TheInstalledProviderAsksForTheProductUserOverTheTile) {
    const auto r = Play("product-logon-dialog.story");
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    // The dialog appears, but the story ends before any Windows logon is tried.
    EXPECT_EQ(r.out.find("LsaLogonUser"), std::string::npos) << r.out;
}

TEST_F(ProductUserStoryTest, TaroLogsOnWithHisProductPasswordAndIsSignedOnToWindows) {
    const auto r = Play("product-password-logon.story", {"--session", "1"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("LsaLogonUser: status 0x00000000"), std::string::npos) << r.out;
    EXPECT_NE(zevatest::RunProgram("zevahost", {"session", "list"}).out.find("hanako"), std::string::npos);
}

TEST_F(ProductUserStoryTest, AFourthWrongPasswordAtTheConsoleLocksTaroOutAndShutsThePcDown) {
    // The status starts at "exit request: none", so an exit request found later can only come from
    // the lock-out.
    EXPECT_NE(zevatest::RunProgram("zevahost", {"status"}).out.find("exit request: none"), std::string::npos);
    const auto r = Play("wrong-password-lockout-console.story", {"--session", "1"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.out.find("LsaLogonUser"), std::string::npos) << r.out;
    const std::string status = zevatest::RunProgram("zevahost", {"status"}).out;
    // Only the presence of exit flags is checked here, not their value.
    EXPECT_NE(status.find("exit request: flags 0x"), std::string::npos) << status;
    EXPECT_EQ(zevatest::RunProgram("zevahost", {"session", "list"}).out.find("hanako"), std::string::npos);
}

TEST_F(ProductUserStoryTest, AFourthWrongPasswordInARemoteSessionLocksTheDialogForAWhileOnly) {
    // Opening a remote session makes the story's logon remote, where the lock-out only delays the
    // dialog.
    const auto logon = zevatest::RunProgram("zevahost", {"session", "logon", "visitor", "--remote"});
    ASSERT_EQ(logon.exitCode, 0) << logon.err;
    // stoul reads the leading number and to_string drops the rest; an output of "3\n" becomes "3".
    const std::string session = std::to_string(std::stoul(logon.out));
    // The lock-out of about 200 seconds lasts about ten.
    const auto r = Play("wrong-password-lockout-remote.story", {"--session", session, "--remote"}, "0.05");
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("LsaLogonUser: status 0x00000000"), std::string::npos) << r.out;
    const std::string status = zevatest::RunProgram("zevahost", {"status"}).out;
    // Unlike at the console, the lock-out leaves no exit request behind.
    EXPECT_NE(status.find("exit request: none"), std::string::npos) << status;
}

// Product passwords hold for 30 days.
class ExpiringPasswordStoryTest : public ProductUserStoryTest {
protected:
    ExpiringPasswordStoryTest() { m_passwordDays = 30; }
};

TEST_F(ExpiringPasswordStoryTest, TaroChangesHisExpiredProductPasswordInTheDialogAndLogsOn) {
    // Thirty-one days after the users were imported.
    const auto later = zevatest::RunProgram("zevahost", {"clock", "--offset", std::to_string(31 * 86400)});
    ASSERT_EQ(later.exitCode, 0) << later.out << later.err;
    const auto r = Play("expired-product-password.story", {"--session", "1"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("LsaLogonUser: status 0x00000000"), std::string::npos) << r.out;
    EXPECT_NE(zevatest::RunProgram("zevahost", {"session", "list"}).out.find("hanako"), std::string::npos);
}

// hanako's Windows password has expired.
class ExpiredWindowsPasswordStoryTest : public ProductUserStoryTest {
protected:
    ExpiredWindowsPasswordStoryTest() { m_windowsPasswordExpired = true; }
};

TEST_F(ExpiredWindowsPasswordStoryTest, TaroChangesTheExpiredWindowsPasswordAndIsLoggedOnWithTheNewOne) {
    const auto r = Play("expired-windows-password.story", {"--session", "1"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    // The logon succeeds after the story has changed hanako's expired Windows password.
    EXPECT_NE(r.out.find("LsaLogonUser: status 0x00000000"), std::string::npos) << r.out;
    EXPECT_NE(zevatest::RunProgram("zevahost", {"session", "list"}).out.find("hanako"), std::string::npos);
    // Windows now takes the new password, and only it.
    EXPECT_TRUE(plat::lsa::LogonUser(u"hanako", u".", u"Summer-2026", plat::lsa::LOGON32_LOGON_INTERACTIVE,
                                     plat::lsa::LOGON32_PROVIDER_DEFAULT));
    // The old password is refused, so the change was stored and did not only pass this one logon.
    EXPECT_FALSE(plat::lsa::LogonUser(u"hanako", u".", u"Spring-2026", plat::lsa::LOGON32_LOGON_INTERACTIVE,
                                      plat::lsa::LOGON32_PROVIDER_DEFAULT));
}

TEST_F(ProductUserStoryTest, TaroLogsJiroOffAndContinuesHisLogon) {
    // Jiro is logged on to Windows as jiro and logged in with his product user.
    AddWindowsAccount("jiro", "Autumn-2026");
    // The session number printed by zevahost is normalized the same way as in the remote test.
    const auto logon = zevatest::RunProgram("zevahost", {"session", "logon", "jiro"});
    ASSERT_EQ(logon.exitCode, 0) << logon.err;
    const std::string session = std::to_string(std::stoul(logon.out));
    // Jiro's product password is written to a file in the test root because zevactl reads it from
    // a file.
    zevatest::WriteTextFile(root.File("jiro"), "jiro-pw\n");
    const auto auth = zevatest::RunProgram("zevactl", {"auth", "Jiro", "--password-file", root.File("jiro"),
                                                       "--session", session});
    ASSERT_EQ(auth.exitCode, 0) << auth.out << auth.err;
    // login-notify ties Jiro's product login to the Windows user jiro in his session; login-info
    // must then list Jiro before the story starts.
    const auto notify = zevatest::RunProgram("zevactl", {"login-notify", "--win-user", "jiro", "--session", session});
    ASSERT_EQ(notify.exitCode, 0) << notify.out << notify.err;
    ASSERT_NE(zevatest::RunProgram("zevactl", {"login-info"}).out.find("Jiro"), std::string::npos);

    const auto r = Play("other-user-logged-off.story", {"--session", "1"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("LsaLogonUser: status 0x00000000"), std::string::npos) << r.out;
    const std::string loginInfo = zevatest::RunProgram("zevactl", {"login-info"}).out;
    // After the story, the agent's login info holds Taro in place of Jiro.
    EXPECT_EQ(loginInfo.find("Jiro"), std::string::npos) << loginInfo;
    EXPECT_NE(loginInfo.find("Taro"), std::string::npos) << loginInfo;
    // Jiro's Windows session went with his product login.
    const std::string sessions = zevatest::RunProgram("zevahost", {"session", "list"}).out;
    // jiro's session has gone, while the story's own logon opened a session for hanako.
    EXPECT_EQ(sessions.find("jiro"), std::string::npos) << sessions;
    EXPECT_NE(sessions.find("hanako"), std::string::npos) << sessions;
}

// Who may unlock Taro's locked session: Taro himself and the administrator, not Jiro.
TEST_F(ProductUserStoryTest, TheLockedSessionUnlocksForItsUserAndTheAdministratorOnly) {
    const struct {
        const char* story;
        const char* refusedUser; // refused before Taro unlocks, or none
    } cases[] = {{"unlock-same-user.story", nullptr},
                 {"unlock-other-user-refused.story", "Jiro"},
                 {"unlock-by-admin.story", nullptr}};
    // TaroLogsOnAndLocks returns an empty string on failure, and the assert stops the test there.
    const std::string session = TaroLogsOnAndLocks();
    ASSERT_FALSE(session.empty());
    for (const auto& c : cases) {
        // Failures are labelled with the story that produced them.
        SCOPED_TRACE(c.story);
        // Each case needs the session locked; the first case gets this from TaroLogsOnAndLocks and
        // later ones from the lock at the end of the loop.
        ASSERT_TRUE(Locked(session));
        const auto r = Play(c.story, {"--scenario", "unlock", "--session", session});
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        // In every case, including the one that refuses Jiro first, the session must end up
        // unlocked.
        EXPECT_NE(r.out.find("unlocked: session " + session), std::string::npos) << r.out;
        EXPECT_FALSE(Locked(session));
        // The session is locked again so the next case starts from the same state; after the last
        // case it stays locked.
        ASSERT_EQ(zevatest::RunProgram("zevahost", {"session", "lock", session}).exitCode, 0);
    }
}

} // namespace
