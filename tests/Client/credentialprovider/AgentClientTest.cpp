// The provider's calls into the real agent of a booted machine: the binding
// with its retries while the agent is not there yet, a binding rebuilt after
// the agent was restarted, the unlock authentication's error code, the
// handshake without a usable key, and the lock-out values of a remote session.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "Platform/Services.h"
#include "ProviderTestSupport.h"
#include "integration/AgentInterfaceFixture.h"

namespace {

using namespace agentit;
using cptest::ProviderRef;

class ProviderAgentTest : public AgentMachineTest {
protected:
    ProviderAgentTest() { g_ZevaUtil.ReopenLog(); }
    ~ProviderAgentTest() override {
        unsetenv("ZEVA_TIME_SCALE");
        unsetenv("ZEVA_SESSION_ID");
    }

    static std::string ProviderTrace() {
        g_ZevaUtil.FlushLog();
        return zevatest::ReadTextFile(MachineFile("drive_c/ProgramData/VRO/ZEZODIVIZ/Log/" +
                                                  plat::text::ToUtf8(plat::fs::FileNamePart(
                                                      plat::fs::GetModuleFileName())) +
                                                  ".log"));
    }
    static bool ProviderTraced(const std::string& text) { return ProviderTrace().find(text) != std::string::npos; }
};

TEST_F(ProviderAgentTest, BindsOnceTheAgentHasStartedAndGivesUpAfterItsAllowance) {
    zevatest::ProgramResult setup =
        zevatest::RunProgram("zevasetup", {"install", "--root", plat::fs::MachineRoot(), "--no-provider"});
    ASSERT_EQ(setup.exitCode, 0) << setup.err;
    g_ZevaUtil.ReopenLog();
    // 300 attempts 100 ms apart take 0.3 s at this scale.
    setenv("ZEVA_TIME_SCALE", "0.01", 1);
    {
        ProviderRef provider;
        ZEVAAGENTINFO info{};
        EXPECT_FALSE(provider->ComGetAgentInfo(&info));
        EXPECT_FALSE(provider->m_bInit);
        EXPECT_TRUE(ProviderTraced("CoCreateInstance() is interval. j = [4]"));
        EXPECT_FALSE(ProviderTraced("CoCreateInstance() is interval. j = [5]"));
        EXPECT_TRUE(ProviderTraced("j = 300"));
        EXPECT_TRUE(ProviderTraced("CoCreateInstance() is failed"));
        EXPECT_TRUE(ProviderTraced("<<< ComGetAgentInfo() is failed init"));
    }

    // The agent starts while the provider is already trying: it binds.
    unsetenv("ZEVA_TIME_SCALE"); // the full 30 s allowance, however slow the boot
    struct Shutdown {
        ~Shutdown() { zevatest::RunProgram("zevahost", {"shutdown"}); }
    } shutdown;
    std::thread boot([] { zevatest::RunProgram("zevahost", {"boot"}); });
    ProviderRef provider;
    ZEVALOGININFO login{};
    const bool bound = provider->ComGetLoginInfomation(&login);
    boot.join();
    EXPECT_TRUE(bound) << ProviderTrace();
    EXPECT_TRUE(provider->m_bInit);
    EXPECT_TRUE(ProviderTraced("ZEVAInterfaceInitialize() is success."));
}

TEST_F(ProviderAgentTest, ARestartedAgentIsBoundAgainWithinTheSameCall) {
    Boot();
    ProviderRef provider;
    ZEVALOGININFO login{};
    ASSERT_TRUE(provider->ComGetLoginInfomation(&login)) << ProviderTrace();
    const int firstPid = AgentPid();

    // The agent goes away; the service manager starts it again after its
    // failure delay.
    ASSERT_GT(firstPid, 0);
    ASSERT_EQ(kill(firstPid, SIGKILL), 0);
    // A killed process still takes connections until it has died: the next call
    // is made once it has (gone, or a zombie the service manager has yet to reap).
    // Its main thread shows as a zombie while its other threads are still being
    // torn down, with its sockets open: only a zombie without them is dead.
    const auto died = [firstPid] {
        const std::string folder = "/proc/" + std::to_string(firstPid);
        std::ifstream stat(folder + "/stat");
        std::string line;
        if (!std::getline(stat, line))
            return true;
        const auto state = line.rfind(") ");
        if (state == std::string::npos || state + 2 >= line.size() || line[state + 2] != 'Z')
            return false;
        std::error_code ec;
        std::size_t threads = 0;
        for (auto it = std::filesystem::directory_iterator(folder + "/task", ec);
             !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
            ++threads;
        return threads <= 1;
    };
    for (int i = 0; i < 500 && !died(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(died());

    // The old binding is broken: the call fails once, binds again (waiting for
    // the new agent) and succeeds.
    EXPECT_TRUE(provider->ComGetLoginInfomation(&login)) << ProviderTrace();
    EXPECT_TRUE(provider->m_bInit);
    EXPECT_TRUE(ProviderTraced("ComGetLoginInfomation() is failed. ErrCode = 0x80010108")) << ProviderTrace();
    EXPECT_FALSE(ProviderTraced("<<< ComGetLoginInfomation() is failed\n"));
    EXPECT_NE(AgentPid(), firstPid);
}

TEST_F(ProviderAgentTest, UnlockAuthenticationAlwaysLeavesTheFiveFs) {
    Boot();
    ProviderRef provider;
    ZEVAAUTHINFO auth{};
    std::char_traits<WCHAR>::copy(auth.userId, u"nobody", 7);
    std::char_traits<WCHAR>::copy(auth.passwd, u"wrong", 6);
    auth.sessionId = -1;

    provider->m_LogonState = ZEVA_LOGONSTATE_LOGON;
    const int logonResult = provider->ComUserAuthenticate(&auth);
    EXPECT_NE(logonResult, 0);
    EXPECT_NE(logonResult, -1);
    EXPECT_NE(std::u16string(provider->m_ErrorInfo.agentErrCode), u"FFFFF");
    EXPECT_EQ(std::u16string(provider->m_ErrorInfo.agentErrCode).size(), 5u);

    provider->m_LogonState = ZEVA_LOGONSTATE_UNLOCK;
    const int unlockResult = provider->ComUserAuthenticate(&auth);
    EXPECT_NE(unlockResult, 0);
    EXPECT_NE(unlockResult, -1);
    EXPECT_NE(provider->m_ErrorInfo.errId, 0);
    EXPECT_EQ(std::u16string(provider->m_ErrorInfo.agentErrCode), u"FFFFF");

    // Neither logon nor unlock: no call at all.
    provider->m_LogonState = 0;
    EXPECT_EQ(provider->ComUserAuthenticate(&auth), 1);
}

TEST_F(ProviderAgentTest, AClientKeyOfTwoBytesMakesEveryWrapperFailAtItsBinding) {
    Boot();
    cptest::SetClientKeyValue({0, 0});
    ProviderRef provider;
    ZEVAAGENTINFO info{};
    EXPECT_FALSE(provider->ComGetAgentInfo(&info));
    ZEVALOGININFO login{};
    EXPECT_FALSE(provider->ComGetLoginInfomation(&login));
    EXPECT_EQ(provider->ComUserLogoff(-1, 0), -1);
    EXPECT_FALSE(provider->m_bInit);
    EXPECT_FALSE(provider->m_pAgent);
    EXPECT_TRUE(ProviderTraced("SHRegGetUSValue FALSE ClientKey"));
    EXPECT_TRUE(ProviderTraced("<<< ComUserLogoff() is failed init"));
}

TEST_F(ProviderAgentTest, ARemoteSessionKeepsItsOwnLockOutValues) {
    Boot();
    EXPECT_EQ(ZevaProvider::GetServiceStatus(u"zevaClientAgent"), plat::svc::SERVICE_RUNNING);
    EXPECT_EQ(ZevaProvider::GetServiceStatus(u"noSuchService"), 0u);

    const zevatest::ProgramResult local = zevatest::RunProgram("zevahost", {"session", "logon", "taro"});
    const zevatest::ProgramResult remote =
        zevatest::RunProgram("zevahost", {"session", "logon", "jiro", "--remote"});
    ASSERT_EQ(local.exitCode, 0) << local.err;
    ASSERT_EQ(remote.exitCode, 0) << remote.err;
    auto idOf = [](const std::string& out) { return out.substr(0, out.find_first_of("\r\n")); };

    ProviderRef provider;
    setenv("ZEVA_SESSION_ID", idOf(local.out).c_str(), 1);
    ASSERT_FALSE(ZevaProvider::IsRemoteSession());
    ASSERT_TRUE(provider->SetRegLockOutCount(2));
    ASSERT_TRUE(provider->SetRegLockOutTime(123456));

    setenv("ZEVA_SESSION_ID", idOf(remote.out).c_str(), 1);
    ASSERT_TRUE(ZevaProvider::IsRemoteSession());
    DWORD count = 99;
    // The local counter is not seen: the remote one is the installer's zero.
    ASSERT_TRUE(provider->GetRegLockOutCount(&count));
    EXPECT_EQ(count, 0u);
    ASSERT_TRUE(provider->SetRegLockOutCount(5));
    ASSERT_TRUE(provider->GetRegLockOutCount(&count));
    EXPECT_EQ(count, 5u);
    DWORD time = 0;
    EXPECT_FALSE(provider->GetRegLockOutTime(&time));
    EXPECT_FALSE(provider->GetRegLockOutTime(nullptr));

    setenv("ZEVA_SESSION_ID", idOf(local.out).c_str(), 1);
    ASSERT_TRUE(provider->GetRegLockOutCount(&count));
    EXPECT_EQ(count, 2u);
    ASSERT_TRUE(provider->GetRegLockOutTime(&time));
    EXPECT_EQ(time, 123456u);
    plat::reg::Key config;
    ASSERT_EQ(config.Open(plat::reg::Hive::LocalMachine, REG_CP_CONFIG_KEY), ERROR_SUCCESS);
    DWORD stored = 0;
    ASSERT_EQ(config.QueryDword(u"RemoteLockOutCount", stored), ERROR_SUCCESS);
    EXPECT_EQ(stored, 5u);
    ASSERT_EQ(config.QueryDword(u"LocalLockOutTime", stored), ERROR_SUCCESS);
    EXPECT_EQ(stored, 123456u);
}

} // namespace
