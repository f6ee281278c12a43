// The patch on a whole machine: an older release installed by zevasetup and
// running under zevahost, ZEVPATCH14306 run as an administrator would run it,
// the machine restarted, and the new modules in place and running.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Fs.h"
#include "Platform/Registry.h"
#include "Platform/Resources.h"
#include "Platform/Text.h"
#include "support/MachineRoot.h"

namespace {

using namespace std::chrono_literals;
using zevatest::ProgramResult;
using zevatest::RunProgram;

constexpr char16_t kAgentPath[] = u"C:\\Program Files\\VRO\\ZEZODIVIZ\\Client\\bin\\zevaClientAgent.exe";
constexpr char16_t kProviderPath[] = u"C:\\Windows\\System32\\ZevaProvider.dll";
constexpr char16_t kFileVersion[] = u"\\StringFileInfo\\041104b0\\FileVersion";

bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit = 60s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

class PatchStoryTest : public ::testing::Test {
protected:
    ~PatchStoryTest() override {
        if (HasFailure()) {
            std::printf("---- host log ----\n%s", zevatest::ReadTextFile(m_root.File("run/zevahost.log")).c_str());
            std::printf("---- patch log ----\n%s", LogText().c_str());
        }
        if (m_booted)
            RunProgram("zevahost", {"shutdown"});
    }

    // The release before the patch: the agent reports 1.43.1115.0 and the
    // provider 1.43.1202.0. On Windows 7 the patch replaces both, on XP the agent alone.
    void InstallOlderRelease(const std::string& windows = "6.1") {
        const ProgramResult result = RunProgram(
            "zevasetup", {"install", "--root", m_root.Path(), "--windows-version", windows, "--product-version",
                          "1.4.3.9", "--agent-version", "1.43.1115.0", "--provider-version", "1.43.1202.0"});
        ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
        ASSERT_EQ(VersionOf(kAgentPath), "1.43.1115.0");
        ASSERT_EQ(VersionOf(kProviderPath), "1.43.1202.0");
    }

    void Host(const std::vector<std::string>& args) {
        const ProgramResult result = RunProgram("zevahost", args);
        m_booted = true;
        ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
    }

    static std::string VersionOf(const std::u16string& path) {
        std::vector<BYTE> block;
        std::u16string value;
        if (!plat::res::GetFileVersionInfo(path, block) || !plat::res::VerQueryValue(block, kFileVersion, value))
            return "none";
        return plat::text::ToUtf8(value);
    }
    static std::string AgentVersion() { return VersionOf(kAgentPath); }

    // The running agent's process id, or 0 when the service does not run.
    static long AgentPid() {
        const ProgramResult result = RunProgram("zevahost", {"service", "query", "zevaClientAgent"});
        std::smatch match;
        static const std::regex running("STATE: 4 RUNNING\\s+PID: (\\d+)");
        if (result.exitCode != 0 || !std::regex_search(result.out, match, running))
            return 0;
        return std::stol(match[1]);
    }

    std::string LogText() {
        const std::string bytes = zevatest::ReadTextFile(m_root.File("drive_c/Windows/zevsetup.log"));
        std::u16string text;
        for (std::size_t i = 2; i + 1 < bytes.size(); i += 2)
            text.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                                 (static_cast<unsigned char>(bytes[i + 1]) << 8)));
        return plat::text::ToUtf8(text);
    }

    static bool PatchRecorded() {
        plat::reg::Key key;
        std::u16string value;
        return key.Open(plat::reg::Hive::LocalMachine, u"SOFTWARE\\VRO\\ZEZODIVIZ\\Patch") == ERROR_SUCCESS &&
               key.QueryString(u"ZEVPATCH14306", value) == ERROR_SUCCESS;
    }

    zevatest::MachineRoot m_root;
    bool m_booted = false;
};

TEST_F(PatchStoryTest, PatchThenRestartBringsTheNewAgentUp) {
    InstallOlderRelease();
    Host({"boot"});
    const long before = AgentPid();
    ASSERT_NE(before, 0);

    // Interactive: the confirmation and the result are answered with their default button.
    const ProgramResult patch = RunProgram("ZEVPATCH14306", {});
    ASSERT_EQ(patch.exitCode, 0) << LogText();
    EXPECT_EQ(patch.out + patch.err, ""); // the console was let go at once
    EXPECT_EQ(AgentVersion(), "1.43.1115.0"); // replaced at the restart, not before
    EXPECT_EQ(AgentPid(), before);
    EXPECT_TRUE(PatchRecorded());
    EXPECT_NE(LogText().find("ZEVPATCH14306の適用を開始しました。"), std::string::npos);
    EXPECT_NE(LogText().find("ZEVPATCH14306を適用しました。"), std::string::npos);

    EXPECT_EQ(VersionOf(kProviderPath), "1.43.1202.0");
    Host({"reboot"});
    EXPECT_EQ(AgentVersion(), "1.43.1115.1");
    EXPECT_EQ(VersionOf(kProviderPath), "1.43.1202.1");
    EXPECT_FALSE(plat::fs::FileExists(std::u16string(kProviderPath) + u".tmp"));
    const long after = AgentPid();
    EXPECT_NE(after, 0);
    EXPECT_NE(after, before);
    EXPECT_FALSE(plat::fs::FileExists(std::u16string(kAgentPath) + u".tmp"));

    // Run again, the patch finds itself applied.
    const ProgramResult again = RunProgram("ZEVPATCH14306", {"/s"});
    EXPECT_EQ(again.exitCode, 0);
}

TEST_F(PatchStoryTest, SilentRestartIsCarriedOutByTheMachine) {
    InstallOlderRelease();
    Host({"boot"});
    const long first = AgentPid();
    ASSERT_NE(first, 0);

    ASSERT_EQ(RunProgram("ZEVPATCH14306", {"/sr"}).exitCode, 0) << LogText();
    long second = 0;
    ASSERT_TRUE(WaitFor([&] {
        second = AgentPid();
        return second != 0 && second != first && AgentVersion() == "1.43.1115.1";
    })) << "the machine did not come back with the new agent";
    EXPECT_EQ(VersionOf(kProviderPath), "1.43.1202.1");

    // Already applied: nothing to replace, and the restart is still requested.
    const std::string logBefore = LogText();
    ASSERT_EQ(RunProgram("ZEVPATCH14306", {"/SR", "/d"}).exitCode, 0) << LogText();
    ASSERT_TRUE(WaitFor([&] {
        const long third = AgentPid();
        return third != 0 && third != second;
    })) << "the machine did not restart";
    EXPECT_EQ(LogText(), logBefore); // silent and already applied: nothing logged
    EXPECT_EQ(AgentVersion(), "1.43.1115.1");

    // A limited user is refused before anything happens.
    const ProgramResult limited = RunProgram("ZEVPATCH14306", {"/s"}, {"ZEVA_LIMITED_TOKEN=1"});
    EXPECT_EQ(limited.exitCode, 1);
    EXPECT_NE(LogText().find("Administratorグループのユーザで実行してください。"), std::string::npos);
}

TEST_F(PatchStoryTest, OnXpOnlyTheAgentIsReplaced) {
    InstallOlderRelease("5.1");
    Host({"boot"});
    ASSERT_EQ(RunProgram("ZEVPATCH14306", {"/s"}).exitCode, 0) << LogText();
    Host({"reboot"});
    EXPECT_EQ(AgentVersion(), "1.43.1115.1");
    EXPECT_EQ(VersionOf(kProviderPath), "1.43.1202.0");
    EXPECT_NE(AgentPid(), 0);
}

} // namespace
