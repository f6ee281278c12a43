// Fingerprint mode on a real machine: the agent installed with the fingerprint
// runtime converts its users at start, a user logs on by fingerprint through a
// unit, and pulling out that unit locks the session while pulling out another
// one does not.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "AgentInterfaceFixture.h"
#include "Platform/FingerprintUnits.h"
#include "Platform/Sessions.h"

namespace {

using namespace agentit;

class FingerprintStoryTest : public AgentMachineTest {
protected:
    // Installs with the fingerprint runtime and imports the fixture's users
    // (Taro logs on by password, hanako with a medium) before the first start.
    void BootInFingerprintMode() {
        setupOptions = {"--fingerprint-runtime"};
        Boot({}, {}, [this] {
            std::string xml =
                zevatest::ReadTextFile(std::string(ZEVA_TEST_DATA_DIR) + "/store/userpolicy.xml");
            const size_t orphan = xml.find("<user userid=\"orphan\"");
            ASSERT_NE(orphan, std::string::npos);
            xml.erase(orphan, xml.find("</user>", orphan) + 7 - orphan);
            zevatest::WriteTextFile(root.File("import.xml"), xml);
            auto sealed = zevatest::RunProgram("zevasetup", {"seal-import", "--in", root.File("import.xml"),
                                                             "--out", root.File("import.zea")});
            ASSERT_EQ(sealed.exitCode, 0) << sealed.err;
            auto imported = zevatest::RunProgram("zevasetup", {"import", root.File("import.zea")});
            ASSERT_EQ(imported.exitCode, 0) << imported.err;
        });
    }

    static bool SessionLocked(DWORD session) {
        plat::wts::SessionDetails details;
        return plat::wts::QuerySession(session, details) && details.locked;
    }

    static void Fpu(const std::vector<std::string>& args) {
        std::vector<std::string> command{"fpu"};
        command.insert(command.end(), args.begin(), args.end());
        const zevatest::ProgramResult result = zevatest::RunProgram("zevahost", command);
        ASSERT_EQ(result.exitCode, 0) << result.err;
    }

    // The device-removal checks this many times so far.
    static int DeviceRemovals() {
        const std::string trace = AgentTrace();
        int count = 0;
        for (size_t pos = trace.find("Event Detect : Device Remove"); pos != std::string::npos;
             pos = trace.find("Event Detect : Device Remove", pos + 1))
            ++count;
        return count;
    }

    // Detaches a unit and waits until the agent handled the removal.
    void Detach(const std::string& unit) {
        const int before = DeviceRemovals();
        Fpu({"detach", unit});
        ASSERT_TRUE(WaitFor([&] { return DeviceRemovals() > before; }, std::chrono::seconds(10)));
    }
};

TEST_F(FingerprintStoryTest, AFingerprintLoginLocksWhenItsUnitIsPulledOut) {
    BootInFingerprintMode();
    ASSERT_FALSE(HasFatalFailure());
    std::shared_ptr<IZevaAgentCom> agent = Connect();
    ASSERT_TRUE(agent);
    ASSERT_EQ(Handshake(*agent, u"900"), S_OK);
    EXPECT_TRUE(Traced("FingerAuthEnable = TRUE"));
    EXPECT_TRUE(Traced("<<< CZevaFingerUnitWatcher::Init()"));
    EXPECT_TRUE(Traced("Key Server Auth : Disable."));
    EXPECT_TRUE(Traced("ConvertToFingerAuth() : TRUE"));

    Fpu({"attach", "FPU-B 0002"});
    Fpu({"attach", "FPU-A 0001"});

    // Nobody is logged on: a removal is traced and nothing else.
    Fpu({"attach", "FPU-C"});
    Detach("FPU-C");
    EXPECT_TRUE(Traced("ZEVALOGININFO.loginSeq != ZEVACOM_LOGINSEQ_LOGIN"));
    EXPECT_FALSE(TracedNow(">>> CZevaFingerUnitWatcher::UnitCheck()"));

    // hanako was converted at start; her fingerprint is registered as her medium.
    ZEVAMEDIAINFO finger{};
    finger.mediaId[0] = 0xF1;
    finger.mediaId[31] = 0x9E;
    std::int32_t errId = -1;
    ASSERT_EQ(agent->ZEVAAddMedia(u"hanako", u"右手人差し指", &finger, &errId), S_OK) << errId;

    // The fingerprint read on unit FPU-A authenticates her.
    ZEVAAUTHINFO info{};
    info.sessionId = 1;
    info.authMediaType2 = 3;
    std::memcpy(info.mediaId, finger.mediaId, sizeof info.mediaId);
    const char unit[] = "FPU-A";
    std::memcpy(info.deviceName, unit, sizeof unit);
    ZEVALOGININFO login{};
    ZEVAERRORINFO error{};
    ASSERT_EQ(agent->ZEVAUserAuthenticate(&info, &login, &error), S_OK)
        << plat::text::ToUtf8(std::u16string(error.agentErrCode));
    EXPECT_EQ(std::u16string(info.userId), u"hanako");

    auto logon = zevatest::RunProgram("zevahost", {"session", "logon", "hanako.w", "--domain", "OFFICE"});
    ASSERT_EQ(logon.exitCode, 0) << logon.err;
    const DWORD session = static_cast<DWORD>(std::stoul(logon.out));
    ZEVAAUTHINFO windows{};
    const std::u16string domain = u"OFFICE", user = u"hanako.w";
    std::copy(domain.begin(), domain.end(), windows.winDomainName);
    std::copy(user.begin(), user.end(), windows.winUserName);
    windows.sessionId = static_cast<std::int32_t>(session);
    ASSERT_EQ(agent->ZEVALoginNotify(&windows, &login), S_OK);
    ZEVALOGININFO record{};
    ASSERT_EQ(agent->ZEVAGetLoginInfomation(&record), S_OK);
    ASSERT_EQ(record.loginSeq, ZEVACOM_LOGINSEQ_LOGIN);
    EXPECT_EQ((record.authMediaType >> 16) & 0xFF, 3);
    EXPECT_STREQ(reinterpret_cast<const char*>(record.deviceName), "FPU-A");

    // Another unit goes: hers still answers, the session stays open.
    Detach("FPU-B 0002");
    EXPECT_TRUE(Traced("FpuCapture() rc:0 coreErrorNo:0 coreErrorNoDetail1:0 coreErrorNoDetail2:0"));
    EXPECT_TRUE(Traced("<<< CZevaFingerUnitWatcher::UnitCheck()"));
    EXPECT_FALSE(SessionLocked(session));

    // While the provider has the fingerprint lock suspended, her own unit may go.
    ZEVAAUTHINFO notice{};
    notice.notice = ZEVACOM_NOTIFY_FINGERLOCK_DISABLE;
    ASSERT_EQ(agent->ZEVAUserAuthenticateUnlock(&notice, &errId), S_OK);
    Detach("FPU-A 0001");
    EXPECT_TRUE(Traced("gFingerUnitLockStop == TRUE"));
    EXPECT_FALSE(SessionLocked(session));
    Fpu({"attach", "FPU-A 0001"});
    notice.notice = ZEVACOM_NOTIFY_FINGERLOCK_ENABLE;
    ASSERT_EQ(agent->ZEVAUserAuthenticateUnlock(&notice, &errId), S_OK);

    // A unit that answers "gone" counts as absent even while attached.
    Fpu({"fail", "FPU-A 0001", "--rc", "9", "--core", "75", "--detail2", "-21"});
    Fpu({"attach", "FPU-D"});
    Detach("FPU-D");
    EXPECT_TRUE(WaitFor([&] { return SessionLocked(session); }, std::chrono::seconds(10)));
    EXPECT_TRUE(Traced("unit not found. call LockWorkStation()."));
    ASSERT_TRUE(plat::wts::UnlockSession(session));

    // Her unit is pulled out: the session locks.
    Fpu({"fail", "FPU-A 0001"});
    Detach("FPU-A 0001");
    EXPECT_TRUE(WaitFor([&] { return SessionLocked(session); }, std::chrono::seconds(10)));
}

} // namespace
