// The logon story on a real machine: a product user registered with an IC card
// logs on by presenting the card, Windows logs the user on, the login record
// reaches its logged-on state, the card is taken away and the session locks,
// and the logoff brings the record back to its start.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "AgentInterfaceFixture.h"
#include "Platform/Media.h"
#include "Platform/Registry.h"
#include "Platform/Sessions.h"
#include "Service/ZevaComManager.h"

namespace {

using namespace agentit;

std::u16string Field(const WCHAR* field, size_t units) {
    return std::u16string(field, std::find(field, field + units, u'\0'));
}

class LogonStoryTest : public AgentMachineTest {
protected:
    // Installs, imports the fixture's users (hanako logs on with an IC card
    // alone) and boots with media counted as soon as they are in a reader.
    void BootWithUsers() {
        Boot({}, {}, [this] {
            // The fixture's user of a missing policy stays out.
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
            plat::reg::Key config;
            ASSERT_EQ(config.Create(plat::reg::Hive::LocalMachine, REG_ZE_CONFIG_KEY), ERROR_SUCCESS);
            ASSERT_EQ(config.SetDword(u"IcWait", 0), ERROR_SUCCESS);
        });
    }

    ZEVALOGININFO LoginRecord(IZevaAgentCom& agent) {
        ZEVALOGININFO login{};
        EXPECT_EQ(agent.ZEVAGetLoginInfomation(&login), S_OK);
        return login;
    }

    static bool SessionLocked(DWORD session) {
        plat::wts::SessionDetails details;
        return plat::wts::QuerySession(session, details) && details.locked;
    }
};

TEST_F(LogonStoryTest, ACardUserLogsOnIsLockedWhenTheCardGoesAndLogsOff) {
    BootWithUsers();
    ASSERT_FALSE(HasFatalFailure());
    std::shared_ptr<IZevaAgentCom> agent = Connect();
    ASSERT_TRUE(agent);
    ASSERT_EQ(Handshake(*agent, u"900"), S_OK);

    // The administrator registers hanako's card.
    plat::media::MediumId card{};
    card[0] = 0xC4;
    card[31] = 0x01;
    ZEVAMEDIAINFO medium{};
    std::copy(card.begin(), card.end(), medium.mediaId);
    std::int32_t errId = -1;
    ASSERT_EQ(agent->ZEVAAddMedia(u"hanako", u"社員証", &medium, &errId), S_OK) << errId;

    // The card on the reader authenticates hanako at the logon screen.
    ASSERT_TRUE(plat::media::InsertMedium(plat::media::Reader::IcCard, 0, card, 1));
    ZEVAAUTHINFO info{};
    ZEVALOGININFO login{};
    ZEVAERRORINFO error{};
    const bool authenticated = WaitFor([&] {
        info = ZEVAAUTHINFO{};
        info.sessionId = 1;
        return agent->ZEVAUserAuthenticate(&info, &login, &error) == S_OK;
    });
    ASSERT_TRUE(authenticated) << plat::text::ToUtf8(Field(error.agentErrCode, 6));
    EXPECT_EQ(Field(info.userId, 128), u"hanako");
    EXPECT_EQ(LoginRecord(*agent).loginSeq, ZEVACOM_LOGINSEQ_AUTH);

    // Windows logs the user on; the logon screen tells the agent.
    auto logon = zevatest::RunProgram("zevahost", {"session", "logon", "hanako.w", "--domain", "OFFICE"});
    ASSERT_EQ(logon.exitCode, 0) << logon.err;
    const DWORD session = static_cast<DWORD>(std::stoul(logon.out));
    ZEVAAUTHINFO windows{};
    const std::u16string domain = u"OFFICE", user = u"hanako.w";
    std::copy(domain.begin(), domain.end(), windows.winDomainName);
    std::copy(user.begin(), user.end(), windows.winUserName);
    windows.sessionId = static_cast<std::int32_t>(session);
    ASSERT_EQ(agent->ZEVALoginNotify(&windows, &login), S_OK);
    ZEVALOGININFO record = LoginRecord(*agent);
    EXPECT_EQ(record.loginSeq, ZEVACOM_LOGINSEQ_LOGIN);
    EXPECT_EQ(static_cast<DWORD>(record.sessionId), session);
    EXPECT_FALSE(SessionLocked(session));

    // The card leaves the reader: the session locks within the media monitor's rounds.
    plat::media::MediumInfo removed;
    ASSERT_TRUE(plat::media::RemoveMedium(plat::media::Reader::IcCard, 0, removed));
    EXPECT_TRUE(WaitFor([&] { return SessionLocked(session); }, std::chrono::seconds(10)));
    EXPECT_TRUE(Traced("===== LockWorkstation(Windows Vista,Windows7) ====="));

    // The logoff ends the login.
    auto logoff = zevatest::RunProgram("zevahost", {"session", "logoff", std::to_string(session)});
    ASSERT_EQ(logoff.exitCode, 0) << logoff.err;
    EXPECT_TRUE(WaitFor([&] { return LoginRecord(*agent).loginSeq == ZEVACOM_LOGINSEQ_NONE; }));
    EXPECT_TRUE(Traced("<<< ZEVALogoutNotify()"));
}

} // namespace
