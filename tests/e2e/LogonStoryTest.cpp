// Logon stories played by the logon screen (zevalogonui, headless) against the
// installed provider, the running agent and the host's security authority.
#include <gtest/gtest.h>

#include <string>

#include "Platform/Registry.h"
#include "integration/AgentInterfaceFixture.h"
#include "support/MachineRoot.h"

namespace {

using namespace agentit;

class LogonStoryTest : public AgentMachineTest {
protected:
    void SetUp() override {
        Boot();
        plat::reg::Key key;
        // The provider's common settings key.
        ASSERT_EQ(key.Create(plat::reg::Hive::LocalMachine, u"SOFTWARE\\VRO\\ZEZODIVIZ"), ERROR_SUCCESS);
        ASSERT_EQ(key.SetDword(u"Install", 0), ERROR_SUCCESS); // the product is active
        const auto added = zevatest::RunProgram("zevahost", {"account", "add", "hanako", "--password-file", "-"}, {},
                                                "Spring-2026\n");
        ASSERT_EQ(added.exitCode, 0) << added.out << added.err;
    }

    static zevatest::ProgramResult Play(const std::string& story) {
        return zevatest::RunProgram("zevalogonui", {"--script", std::string(ZEVA_STORIES_DIR) + "/" + story},
                                    {"ZEVA_TIME_SCALE=0.01"});
    }

    static std::string Sessions() { return zevatest::RunProgram("zevahost", {"session", "list"}).out; }
};

TEST_F(LogonStoryTest, AWindowsUserTypedIntoTheTileLogsOnAndGetsASession) {
    ASSERT_EQ(Sessions().find("hanako"), std::string::npos);
    const auto r = Play("windows-user-logon.story");
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("LsaLogonUser: status 0x00000000"), std::string::npos) << r.out;
    EXPECT_NE(Sessions().find("hanako"), std::string::npos) << Sessions();
}

TEST_F(LogonStoryTest, AWrongWindowsPasswordIsRefusedAndMakesNoSession) {
    const auto r = Play("windows-password-wrong.story");
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("LsaLogonUser: status 0xC000006D"), std::string::npos) << r.out;
    EXPECT_EQ(Sessions().find("hanako"), std::string::npos) << Sessions();
}

} // namespace
