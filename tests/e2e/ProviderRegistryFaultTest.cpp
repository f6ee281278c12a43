// The installed provider at the logon screen (zevalogonui, headless, the real
// host and agent) with its own registry values missing, of the wrong type or
// holding garbage: the logon screen never crashes, no sanitizer complains, and
// the product's logon dialog still opens over the tile.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "Platform/Registry.h"
#include "support/StoryBound.h"
#include "integration/AgentInterfaceFixture.h"
#include "support/MachineRoot.h"

namespace {

using namespace agentit;

const std::string kProductDialogStory = std::string(ZEVA_STORIES_DIR) + "/product-logon-dialog.story";
constexpr char16_t kConfigKey[] = u"SOFTWARE\\VRO\\ZEZODIVIZ\\Zeva\\Client\\Config";

enum class Kind { Missing, Text, Number, Bytes };

struct RegistryFault {
    const char* name;
    const char16_t* value;
    Kind kind;
    std::u16string text;
    DWORD number;
    std::vector<std::uint8_t> bytes;
};

class ProviderRegistryFaultTest : public AgentMachineTest, public ::testing::WithParamInterface<RegistryFault> {
protected:
    void SetUp() override {
        Boot();
        plat::reg::Key common;
        ASSERT_EQ(common.Create(plat::reg::Hive::LocalMachine, u"SOFTWARE\\VRO\\ZEZODIVIZ"), ERROR_SUCCESS);
        ASSERT_EQ(common.SetDword(u"Install", 0), ERROR_SUCCESS);
    }
};

TEST_P(ProviderRegistryFaultTest, TheProductDialogStillOpensAndNothingCrashes) {
    const RegistryFault& fault = GetParam();
    plat::reg::Key config;
    ASSERT_EQ(config.Create(plat::reg::Hive::LocalMachine, kConfigKey), ERROR_SUCCESS);
    config.DeleteValue(fault.value);
    switch (fault.kind) {
    case Kind::Missing:
        break;
    case Kind::Text:
        ASSERT_EQ(config.SetString(fault.value, fault.text), ERROR_SUCCESS);
        break;
    case Kind::Number:
        ASSERT_EQ(config.SetDword(fault.value, fault.number), ERROR_SUCCESS);
        break;
    case Kind::Bytes:
        ASSERT_EQ(config.SetBinary(fault.value, fault.bytes), ERROR_SUCCESS);
        break;
    }

    const auto r = zevatest::PlayStoryWithinBound(kProductDialogStory, {}, "0.01");
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.err.find("AddressSanitizer"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("runtime error:"), std::string::npos) << r.err;
}

const std::vector<std::uint8_t> kGarbage{0x00, 0xff, 0x41, 0x42, 0x13, 0x37, 0x80, 0x7f, 0x00, 0x01,
                                         0xde, 0xad, 0xbe, 0xef, 0x55, 0xaa, 0x10, 0x20};

INSTANTIATE_TEST_SUITE_P(
    Values, ProviderRegistryFaultTest,
    ::testing::Values(
        RegistryFault{"UserNameMissing", u"DefaultUserName", Kind::Missing, u"", 0, {}},
        RegistryFault{"UserNameNotBase64", u"DefaultUserName", Kind::Text, u"%%%not base64%%%", 0, {}},
        RegistryFault{"UserNameSealedGarbage", u"DefaultUserName", Kind::Text, u"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", 0, {}},
        RegistryFault{"UserNameANumber", u"DefaultUserName", Kind::Number, u"", 7, {}},
        RegistryFault{"LogonInfoGarbage", u"CpData1", Kind::Bytes, u"", 0, kGarbage},
        RegistryFault{"LogonInfoAText", u"CpData2", Kind::Text, u"not bytes", 0, {}},
        RegistryFault{"LockOutCountAText", u"LockOutCount", Kind::Text, u"three", 0, {}},
        RegistryFault{"LockOutCountBytes", u"LockOutCount", Kind::Bytes, u"", 0, kGarbage},
        RegistryFault{"LockOutTimeAText", u"LocalLockOutTime", Kind::Text, u"yesterday", 0, {}},
        RegistryFault{"LockOutTimeFarAhead", u"LocalLockOutTime", Kind::Number, u"", 0xFFFFFFFFu, {}},
        RegistryFault{"UnlockUserGarbage", u"UnLockUserName", Kind::Bytes, u"", 0, kGarbage},
        RegistryFault{"SleepTimeAText", u"DlgSleepTime", Kind::Text, u"soon", 0, {}}),
    [](const auto& info) { return std::string(info.param.name); });


// The agent at the logon screen: hanging (its process stopped, its socket still
// there) for the whole story, or killed just before and started again by the
// service manager while the tile binds. Either way every wait of the provider
// ends, the product dialog opens over the tile and nothing crashes.
enum class AgentFault { Hangs, KilledAndRestarted };

class AgentFaultTest : public AgentMachineTest, public ::testing::WithParamInterface<AgentFault> {
protected:
    void SetUp() override {
        Boot();
        plat::reg::Key common;
        ASSERT_EQ(common.Create(plat::reg::Hive::LocalMachine, u"SOFTWARE\\VRO\\ZEZODIVIZ"), ERROR_SUCCESS);
        ASSERT_EQ(common.SetDword(u"Install", 0), ERROR_SUCCESS);
    }
};

TEST_P(AgentFaultTest, TheTileStaysUsableAndEveryWaitEnds) {
    const int pid = AgentPid();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(kill(pid, GetParam() == AgentFault::Hangs ? SIGSTOP : SIGKILL), 0);
    const auto r = zevatest::PlayStoryWithinBound(kProductDialogStory, {}, "0.01");
    if (GetParam() == AgentFault::Hangs)
        kill(pid, SIGCONT);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.err.find("AddressSanitizer"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("runtime error:"), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Agent, AgentFaultTest, ::testing::Values(AgentFault::Hangs, AgentFault::KilledAndRestarted),
                         [](const auto& info) {
                             return std::string(info.param == AgentFault::Hangs ? "Hangs" : "KilledAndRestarted");
                         });

// The host (service manager, sessions, security authority) dies before the tile
// shows: the provider's service and security queries fail at once, and the
// tile still offers the product dialog.
TEST_F(AgentFaultTest, TheTileStaysUsableWhenTheHostIsGone) {
    const int hostPid = std::atoi(zevatest::ReadTextFile(MachineFile("run/zevahost.pid")).c_str());
    ASSERT_GT(hostPid, 0);
    ASSERT_EQ(kill(hostPid, SIGKILL), 0);
    const auto r = zevatest::PlayStoryWithinBound(kProductDialogStory, {}, "0.01");
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.err.find("AddressSanitizer"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("runtime error:"), std::string::npos) << r.err;
}

} // namespace
