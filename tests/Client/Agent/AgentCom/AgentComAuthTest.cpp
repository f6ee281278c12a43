// Authentication and the login sequence inside the test process, on a booted
// machine (its sessions are the Windows sessions the agent looks for): every
// stage of ZEVAUserAuthenticate, the credential check's details, the password
// expiry, the administrator's passage, product approval, unlock, and the login
// record moving through its states as Windows logs on and off.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <thread>

#include "AgentCom/ZevaAgentComFields.h"
#include "Client/Agent/AgentCom/AgentComTestFixture.h"
#include "Monitors/ZevaMediaMonitor.h"
#include "Monitors/ZevaNetworkAuthState.h"
#include "Platform/Media.h"
#include "Platform/Services.h"
#include "Platform/Sessions.h"
#include "Platform/Time.h"
#include "Store/CZevaUserManager.h"
#include "Store/ZevaDataStore.h"
#include "support/MachineRoot.h"

namespace {

using namespace agentcom_test;
using namespace std::chrono_literals;

// Loads a fixture from the store folder of the test data and converts it from UTF-8 to UTF-16.
std::u16string StoreFixture(const std::string& name) {
    return plat::text::FromUtf8(zevatest::ReadTextFile(std::string(ZEVA_TEST_DATA_DIR) + "/store/" + name));
}

// Replaces the first occurrence of from. If it is missing, EXPECT fails the test and the text is
// returned unchanged.
std::u16string Replaced(std::u16string text, std::u16string_view from, std::u16string_view to) {
    const size_t at = text.find(from);
    EXPECT_NE(at, std::u16string::npos);
    if (at != std::u16string::npos)
        text.replace(at, from.size(), to);
    return text;
}

// The day n days before now, as the user file stores dates (UTC).
std::u16string DaysAgo(int days) {
    // Subtracts days × 86400 seconds from now, formats that UTC day as %Y%m%d and appends 120000,
    // giving 14 digits.
    const std::time_t then = plat::time::Now() - static_cast<std::time_t>(days) * 24 * 3600;
    std::tm parts{};
    gmtime_r(&then, &parts);
    char text[16];
    std::strftime(text, sizeof text, "%Y%m%d", &parts);
    return plat::text::FromUtf8(std::string(text) + "120000");
}

// The results of one ZEVAUserAuthenticate call: hr, errId from the error record (-99 if
// untouched), the agent error code as text, and the auth and login records as the call left them.
struct AuthResult {
    HRESULT hr = E_FAIL;
    std::int32_t errId = -99;
    std::string code;
    ZEVAAUTHINFO info{};
    ZEVALOGININFO login{};
};

// Each test starts on a booted machine, with the object handshaken as 201, products 201 and 301
// connected, and a set of users that covers each way of authenticating.
class AgentComAuthTest : public AgentComTest {
protected:
    void SetUp() override {
        AgentComTest::SetUp();
        const auto booted = zevatest::RunProgram("zevahost", {"boot"});
        m_booted = true;
        ASSERT_EQ(booted.exitCode, 0) << booted.err;
        ASSERT_EQ(Handshake(object, u"201"), S_OK);
        // Both products are connected; cases that disconnect 301 get the "not connected" refusal.
        ifManager.Connect(u"201");
        ifManager.Connect(u"301");
        PrepareUsers();
    }

    // The users of the tests, each with a policy file of its own.
    void PrepareUsers() {
        // Re-seals the profile and the user file first, so that each PrepareUsers call in the
        // stage loop also restores files that a case deleted or changed.
        PrepareFiles();
        // auth 3 is used for password users, 1 for media-only users and 2 for password plus
        // medium. AuthenticationText's cases name these same numbers.
        AddUser(u"alice", u"alice-pw", 3, 0);
        AddUser(u"bob", u"bob-pw", 3, 0);
        AddUser(u"mediaonly", u"mo-pw", 1, UM_MEDIAKIND_FELICA << UM_MEDIAKIND_SHIFT);
        AddUser(u"nomedia", u"nm-pw", 1, UM_MEDIAKIND_FELICA << UM_MEDIAKIND_SHIFT);
        AddUser(u"keyuser", u"key-pw", 3, UM_MEDIATYPE_KEYSERVER);
        AddUser(u"both", u"both-pw", 2, UM_MEDIAKIND_FELICA << UM_MEDIAKIND_SHIFT);
        // zeadmin is already in the user-file fixture, so replace deletes that record and stores
        // one with the known password admin-pw.
        AddUser(u"zeadmin", u"admin-pw", 3, 0, true);
        CZevaUserManager users;
        ASSERT_EQ(users.LoadUserInfo(), 0u);
        UserMediaInfRec card;
        card.entryName = u"card";
        card.mediaId[0] = 0x42;
        ASSERT_EQ(users.AddAuthMedia(u"mediaonly", card), 0u);
        // The record is reused: mediaonly gets card 0x42 and both gets 0x43. nomedia gets no card,
        // which the end of the stage test relies on.
        card.mediaId[0] = 0x43;
        ASSERT_EQ(users.AddAuthMedia(u"both", card), 0u);
    }

    // A card id whose first byte is the given value and whose other bytes are zero.
    static plat::media::MediumId Card(BYTE first) {
        plat::media::MediumId id{};
        id[0] = first;
        return id;
    }

    void TearDown() override {
        // Clears the network-auth source that the key-server test sets, before the base TearDown
        // runs.
        SetNetworkAuthSource({});
        AgentComTest::TearDown();
        if (m_booted)
            zevatest::RunProgram("zevahost", {"shutdown"});
    }

    void PrepareFiles() override {
        // Media count as soon as they are in a reader.
        servicehost_test::SetValue(REG_ZE_CONFIG_KEY, u"IcWait", 0);
        servicehost_test::SetValue(REG_ZE_CONFIG_KEY, u"UsbWait", 0);
        Seal(StoreFixture("profile.xml"), ZEVA_PROFILE_FILE);
        Seal(StoreFixture("userinfo.txt"), ZEVA_USERINFO_FILE);
    }

    void Seal(const std::u16string& text, const std::u16string& relative) {
        // Seals the text with clientKey at the install-relative path; a failure fails only this
        // helper's ASSERT.
        ASSERT_EQ(g_ZevaUtil.CZESeal(clientKey, text, InstallPath(relative), nullptr), ZEVA_SEAL_OK);
    }

    // A user with its own policy file; the password date is today.
    void AddUser(const std::u16string& id, const std::u16string& password, int auth, DWORD mediaType,
                 bool replace = false) {
        CZevaUserManager users;
        ASSERT_EQ(users.LoadUserInfo(), 0u);
        UserMngInfRec rec;
        rec.userId = id;
        rec.passwdHash = CZevaAgentCom::GetHashedID(password);
        // The Windows account is <id>.w with password Win-<password> in domain OFFICE. A
        // successful authentication returns these, for example alice.w and Win-alice-pw.
        rec.winUserName = id + u".w";
        rec.winUserPasswd = u"Win-" + password;
        rec.winDomainName = u"OFFICE";
        rec.policyName = id + u"-policy";
        rec.policyFile = id + u".zea";
        rec.auth = auth;
        rec.authMediaType = mediaType;
        rec.passwdDate = DaysAgo(0);
        if (replace) {
            ASSERT_EQ(users.DelUserMngInfRec(id), 0u);
        }
        ASSERT_EQ(users.AddUserMngInfRec(rec), 0u);
        // The policy fixture's user is renamed to id. The "policy of another user" case seals the
        // unrenamed fixture and is refused with "policy user invalid".
        Seal(Replaced(StoreFixture("policy.xml"), u"userid=\"taro\"", u"userid=\"" + id + u"\""),
             std::u16string(ZEVA_POLICY_DIR) + id + u".zea");
    }

    // Changes the password date by deleting the stored record and adding it back with the new
    // date.
    void SetPasswordDate(const std::u16string& id, const std::u16string& date) {
        CZevaUserManager users;
        ASSERT_EQ(users.LoadUserInfo(), 0u);
        UserMngInfRec rec;
        ASSERT_EQ(users.GetUserInfo(id, rec), 0u);
        rec.passwdDate = date;
        ASSERT_EQ(users.DelUserMngInfRec(id), 0u);
        ASSERT_EQ(users.AddUserMngInfRec(rec), 0u);
    }

    // Fills the auth record and presets errId to -99, so an untouched value can be seen. It then
    // calls ZEVAUserAuthenticate on com and collects hr, errId, the error code text and both
    // records.
    AuthResult Authenticate(IZevaAgentCom& com, const std::u16string& user, const std::u16string& password,
                            std::int32_t sessionId = 1, std::int32_t notice = 0, std::int32_t remote = 0) {
        AuthResult result;
        SetRecordText(result.info.userId, user);
        SetRecordText(result.info.passwd, password);
        result.info.sessionId = sessionId;
        result.info.notice = notice;
        result.info.remote = remote;
        ZEVAERRORINFO error{};
        error.errId = -99;
        result.hr = com.ZEVAUserAuthenticate(&result.info, &result.login, &error);
        result.errId = error.errId;
        result.code = Utf8(RecordText(error.agentErrCode));
        return result;
    }
    // The same call, on the fixture's handshaken object.
    AuthResult Authenticate(const std::u16string& user, const std::u16string& password,
                            std::int32_t sessionId = 1, std::int32_t notice = 0, std::int32_t remote = 0) {
        return Authenticate(object, user, password, sessionId, notice, remote);
    }

    ZEVALOGININFO Login() {
        ZEVALOGININFO login{};
        EXPECT_TRUE(_ComManager->GetLoginUserInfo(login));
        return login;
    }
    // Writes a login record in the given state for user, with Windows name <user>.w in OFFICE,
    // without authenticating.
    void SetLoginState(std::int32_t state, const std::u16string& user = u"alice") {
        ZEVALOGININFO login{};
        login.loginSeq = state;
        SetRecordText(login.userId, user);
        SetRecordText(login.winUserName, user + u".w");
        SetRecordText(login.winDomainName, u"OFFICE");
        ASSERT_TRUE(_ComManager->SetLoginUserInfo(login));
    }

    // A Windows logon on the machine: the session's id.
    static DWORD Logon(const std::string& user, bool remote = false) {
        std::vector<std::string> args{"session", "logon", user, "--domain", "OFFICE"};
        if (remote)
            args.push_back("--remote");
        // Logs the user on through zevahost, then finds the new session by user name in the
        // session list. It returns 0 when no session matches.
        const auto result = zevatest::RunProgram("zevahost", args);
        EXPECT_EQ(result.exitCode, 0) << result.err;
        std::vector<plat::wts::SessionDetails> sessions;
        plat::wts::ListSessions(sessions);
        for (const auto& session : sessions)
            if (plat::text::ToUtf8(session.userName) == user)
                return session.sessionId;
        return 0;
    }

    CZevaAgentCom object;

private:
    bool m_booted = false;
};

TEST_F(AgentComAuthTest, EachStageOfTheCheckHasItsCode) {
    // A password user succeeds: the record moves to state 1, the Windows account comes back.
    const AuthResult ok = Authenticate(u"alice", u"alice-pw");
    EXPECT_EQ(ok.hr, S_OK);
    EXPECT_EQ(ok.code, "00100");
    // A success leaves errId as the caller set it; only a refusal writes it.
    EXPECT_EQ(ok.errId, -99); // kept as the caller left it
    EXPECT_EQ(Utf8(RecordText(ok.info.winUserName)), "alice.w");
    EXPECT_EQ(Utf8(RecordText(ok.info.winUserPasswd)), "Win-alice-pw");
    EXPECT_EQ(ok.login.loginSeq, ZEVACOM_LOGINSEQ_AUTH);
    // The stored login record is also in state AUTH, and it carries alice's own policy name.
    EXPECT_EQ(Login().loginSeq, ZEVACOM_LOGINSEQ_AUTH);
    EXPECT_EQ(Utf8(RecordText(Login().policyName)), "alice-policy");
    // Reset to state 0, so the cases below do not meet alice's login.
    ASSERT_TRUE(CZevaAgentCom::ResetLoginSeq());

    const struct {
        const char* what;
        std::function<void()> prepare;
        std::u16string user, password;
        std::int32_t errId;
        std::string code;
        const char* trace;
    } cases[] = {
        {"allusers", nullptr, u"ALLUSERS", u"", 1, "12100", "alluser,anonymous login."},
        {"anonymous", nullptr, u"anonymous", u"x", 1, "12100", "alluser,anonymous login."},
        {"a product not connected", [this] { ifManager.Disconnect(u"301"); }, u"alice", u"alice-pw", 4,
         "13100", "IsInterfaceCompleted() false"},
        {"a request outstanding", [this] { ifManager.Notify(CZAI_REQ_AUTH); }, u"alice", u"alice-pw", 2, "14",
         "IsRequestable() false"},
        {"no user file", [this] { plat::fs::DeleteFile(InstallPath(ZEVA_USERINFO_FILE)); }, u"alice",
         u"alice-pw", 0, "15100", "LoadUserInfo() failed:1"},
        {"wrong password", nullptr, u"alice", u"nope", 1, "161b8", "GetUserInfo() passwd failed"},
        {"unknown user", nullptr, u"carol", u"x", 1, "161b6", "GetUserInfo() user not found"},
        {"password without user", nullptr, u"", u"x", 1, "161b5", "USER=X PASS=O"},
        {"nothing and no medium", nullptr, u"", u"", 1, "161b1", "_MediaMonitor->IsUpMedia() false"},
        {"media-only user with media and a password", nullptr, u"mediaonly", u"mo-pw", 1, "161bb",
         "UM_MEDIA_ONLY media only"},
        {"another user logged in", [this] { SetLoginState(ZEVACOM_LOGINSEQ_LOGIN, u"bob"); }, u"alice",
         u"alice-pw", 5, "1b100", "other user has already logined"},
        {"a logout in progress", [this] { SetLoginState(ZEVACOM_LOGINSEQ_NOWLOGOUT, u"bob"); }, u"alice",
         u"alice-pw", 2, "1c100", "already login"},
        {"a logon notification pending",
         [this] {
             SetLoginState(ZEVACOM_LOGINSEQ_AUTH, u"bob");
             gLoginWait = 1;
         },
         u"alice", u"alice-pw", 7, "19100", "gLoginWait == 1"},
        {"no profile", [this] { plat::fs::DeleteFile(InstallPath(ZEVA_PROFILE_FILE)); }, u"alice",
         u"alice-pw", 0, "1d100", "LoadProfileFile() failed:"},
        {"expired password", [this] { SetPasswordDate(u"alice", u"20000101000000"); }, u"alice", u"alice-pw",
         3, "1e100", "passwd expired"},
        {"no policy file",
         [this] { plat::fs::DeleteFile(InstallPath(std::u16string(ZEVA_POLICY_DIR) + u"alice.zea")); },
         u"alice", u"alice-pw", 0, "1f100", "LoadPolicyFile() failed:"},
        {"a policy of another user",
         [this] { Seal(StoreFixture("policy.xml"), std::u16string(ZEVA_POLICY_DIR) + u"alice.zea"); },
         u"alice", u"alice-pw", 0, "1g100", "policy user invalid"},
    };
    // Each case starts from a reset login with 301 connected, then runs its own preparation. The
    // code must begin with the listed prefix and be five characters long. For example, only "14"
    // is fixed for the outstanding request.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(CZevaAgentCom::ResetLoginSeq());
        ifManager.Connect(u"301");
        if (c.prepare)
            c.prepare();
        const AuthResult refused = Authenticate(c.user, c.password);
        EXPECT_EQ(refused.hr, S_FALSE);
        EXPECT_EQ(refused.errId, c.errId);
        EXPECT_EQ(refused.code.substr(0, c.code.size()), c.code);
        EXPECT_EQ(refused.code.size(), 5u);
        EXPECT_TRUE(Traced(c.trace)) << c.trace;
        // Undoes the case: clears the pending-logon flag, answers any outstanding auth request
        // from both products, and rebuilds the files and users.
        gLoginWait = 0;
        ifManager.Response(CZAI_REQ_AUTH, u"201", 0);
        ifManager.Response(CZAI_REQ_AUTH, u"301", 0);
        PrepareUsers();
    }

    // A media-only user without registered media may use the password, with the default policy.
    ASSERT_TRUE(CZevaAgentCom::ResetLoginSeq());
    const AuthResult noMedia = Authenticate(u"nomedia", u"nm-pw");
    EXPECT_EQ(noMedia.hr, S_OK);
    EXPECT_TRUE(Traced("UM_MEDIA_ONLY force default policy."));
    // Policy mode 0 is the default policy that the trace names.
    EXPECT_EQ(noMedia.login.policyMode, 0);

    CZevaAgentCom fresh;
    // Without the handshake the call is refused with code 11100, and errId is set to 0.
    const AuthResult uninitialised = Authenticate(fresh, u"alice", u"alice-pw");
    EXPECT_EQ(uninitialised.hr, S_FALSE);
    EXPECT_EQ(uninitialised.errId, 0);
    EXPECT_EQ(uninitialised.code, "11100");
}

// A medium at the PC can stand in for the user name, so the tests check which users each card may
// log on.
TEST_F(AgentComAuthTest, MediaAtThePcNameTheirUsers) {
    // Shortens the monitor's times; the variable is unset at the end of this test.
    setenv("ZEVA_TIME_SCALE", "0.05", 1);
    CZevaMediaMonitor monitor;
    _MediaMonitor = &monitor;
    ASSERT_TRUE(monitor.StartMonitor());
    // The user the monitor has matched to the IC-card slot. waitForCard polls it up to 400 times
    // at 10 ms.
    const auto icCardUser = [&] { return monitor.GetSlots()[ZEVA_MEDIAMON_IC_SLOT].userId; };
    const auto waitForCard = [&](const std::u16string& user) {
        for (int i = 0; i < 400 && icCardUser() != user; ++i)
            std::this_thread::sleep_for(10ms);
        return icCardUser() == user;
    };

    plat::media::MediumInfo removed;
    // A medium-only user's card alone logs the user on, locally.
    ASSERT_TRUE(plat::media::InsertMedium(plat::media::Reader::IcCard, 0, Card(0x42), 1));
    ASSERT_TRUE(waitForCard(u"mediaonly"));
    // With an empty user and password, the user is taken from the card at the PC.
    const AuthResult byCard = Authenticate(u"", u"");
    EXPECT_EQ(byCard.hr, S_OK) << byCard.code;
    EXPECT_EQ(Utf8(RecordText(byCard.info.userId)), "mediaonly");
    EXPECT_EQ(byCard.login.authMediaidId[0], 0x42);
    EXPECT_TRUE(Traced("GetUserInfo() ok from media"));
    ASSERT_TRUE(CZevaAgentCom::ResetLoginSeq());
    // The same card over a remote session (remote 1) is refused with 17100 and errId 1.
    const AuthResult remote = Authenticate(u"", u"", 1, 0, 1);
    EXPECT_EQ(remote.code, "17100");
    EXPECT_EQ(remote.errId, 1);

    // A password-and-medium user needs the own card at the PC.
    const AuthResult withoutCard = Authenticate(u"both", u"both-pw");
    // Card 0x42 is still in the reader, so the user both, whose card is 0x43, is refused with
    // 161ba.
    EXPECT_EQ(withoutCard.code, "161ba");
    ASSERT_TRUE(plat::media::RemoveMedium(plat::media::Reader::IcCard, 0, removed));
    ASSERT_TRUE(plat::media::InsertMedium(plat::media::Reader::IcCard, 0, Card(0x43), 1));
    ASSERT_TRUE(waitForCard(u"both"));
    ASSERT_TRUE(CZevaAgentCom::ResetLoginSeq());
    const AuthResult withCard = Authenticate(u"both", u"both-pw");
    EXPECT_EQ(withCard.hr, S_OK) << withCard.code;
    EXPECT_EQ(withCard.login.authMediaidId[0], 0x43);
    // The text for auth 2 with a medium of the UM_MEDIAKIND_FELICA kind lists the password first,
    // then the medium kind.
    EXPECT_EQ(CZevaAgentCom::AuthenticationText(withCard.login), u"パスワード,FeliCa");

    // A card alone does not do for a user who needs the password too, nor for one who uses no media.
    ASSERT_TRUE(CZevaAgentCom::ResetLoginSeq());
    // Card 0x43 belongs to both, who also needs a password, so an empty login gives 161b3.
    EXPECT_EQ(Authenticate(u"", u"").code, "161b3");
    {
        CZevaUserManager users;
        ASSERT_EQ(users.LoadUserInfo(), 0u);
        UserMediaInfRec aliceCard;
        aliceCard.entryName = u"card";
        aliceCard.mediaId[0] = 0x44;
        ASSERT_EQ(users.AddAuthMedia(u"alice", aliceCard), 0u);
        UserMngInfRec alice;
        ASSERT_EQ(users.GetUserInfo(u"alice", alice), 0u);
        // alice gets card 0x44 but is set to UM_MEDIA_NOUSE, so her card alone is refused with
        // 161b2.
        alice.auth = UM_MEDIA_NOUSE;
        ASSERT_EQ(users.UpdateUserMngInfRec(alice), 0u);
    }
    ASSERT_TRUE(plat::media::RemoveMedium(plat::media::Reader::IcCard, 0, removed));
    ASSERT_TRUE(plat::media::InsertMedium(plat::media::Reader::IcCard, 0, Card(0x44), 1));
    ASSERT_TRUE(waitForCard(u"alice"));
    EXPECT_EQ(Authenticate(u"", u"").code, "161b2");

    // A card of nobody names no user.
    ASSERT_TRUE(plat::media::RemoveMedium(plat::media::Reader::IcCard, 0, removed));
    ASSERT_TRUE(plat::media::InsertMedium(plat::media::Reader::IcCard, 0, Card(0x77), 1));
    // No user owns 0x77, so the wait is on the slot's medium id instead of its user.
    for (int i = 0; i < 400 && monitor.GetSlots()[ZEVA_MEDIAMON_IC_SLOT].mediaId[0] != 0x77; ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(CZevaAgentCom::ResetLoginSeq());
    EXPECT_EQ(Authenticate(u"", u"").code, "161b4");

    // Ends the monitor and clears the global pointer before the local monitor leaves scope.
    monitor.EndMonitor();
    _MediaMonitor = nullptr;
    unsetenv("ZEVA_TIME_SCALE");
}

TEST_F(AgentComAuthTest, AMediumIsRegisteredAndLookedUpByItsName) {
    ZEVAMEDIAINFO card{};
    // The same card 0x51 is used in every case, so the second case is a duplicate registration.
    card.mediaId[0] = 0x51;
    const struct {
        const char* what;
        std::u16string user, name;
        HRESULT expected;
        std::int32_t errId;
    } cases[] = {
        {"a new card", u"alice", u"badge", S_OK, 0},
        {"the same card again", u"bob", u"other", S_FALSE, static_cast<std::int32_t>(UM_MEDIA_ALREADY_EXIST)},
        {"an unknown user", u"carol", u"badge", S_FALSE, static_cast<std::int32_t>(UM_NOT_FOUND)},
    };
    for (const auto& c : cases) {
        std::int32_t errId = -1;
        EXPECT_EQ(object.ZEVAAddMedia(c.user, c.name, &card, &errId), c.expected) << c.what;
        EXPECT_EQ(errId, c.errId) << c.what;
    }
    // Three category-212 records: the first is the level-4 success (21200) and the second a
    // level-1 failure (21201).
    const auto records = servicehost_test::SecurityRecords(212);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].rfind("4/212/21200/", 0), 0u) << records[0];
    EXPECT_EQ(records[1].rfind("1/212/21201/", 0), 0u) << records[1];

    ZEVAMEDIAINFO found{};
    std::int32_t errId = -1;
    // The lookup ignores letter case in both the user and the medium name.
    EXPECT_EQ(object.ZEVAGetMedia(u"ALICE", u"BADGE", &found, &errId), S_OK);
    EXPECT_EQ(found.mediaId[0], 0x51);
    EXPECT_EQ(object.ZEVAGetMedia(u"carol", u"badge", &found, &errId), S_FALSE);
    EXPECT_EQ(errId, static_cast<std::int32_t>(UM_NOT_FOUND));
}

TEST_F(AgentComAuthTest, FailuresWithAUserIdLeaveASecurityRecord) {
    // Counts from the records already there. Of the three failures only alice's adds a record
    // (level 1, event 21501); the anonymous and empty attempts add none.
    const size_t before = servicehost_test::SecurityRecords(215).size();
    Authenticate(u"alice", u"nope");
    Authenticate(u"anonymous", u"");
    Authenticate(u"", u"");
    const auto records = servicehost_test::SecurityRecords(215);
    ASSERT_EQ(records.size(), before + 1);
    EXPECT_EQ(records.back().rfind("1/215/21501/", 0), 0u) << records.back();
}

TEST_F(AgentComAuthTest, PasswordExpiryCountsWholeDaysOfTheProfilesPeriod) {
    // The profile's period is 90 days.
    const struct {
        int daysAgo;
        HRESULT expected;
    } cases[] = {{89, S_OK}, {90, S_OK}, {91, S_FALSE}};
    for (const auto& c : cases) {
        SetPasswordDate(u"alice", DaysAgo(c.daysAgo));
        ASSERT_TRUE(CZevaAgentCom::ResetLoginSeq());
        const AuthResult result = Authenticate(u"alice", u"alice-pw");
        EXPECT_EQ(result.hr, c.expected) << c.daysAgo << " days";
        if (c.expected == S_FALSE) {
            EXPECT_EQ(result.code, "1e100");
        }
    }
    // A period of 0 never expires.
    Seal(Replaced(StoreFixture("profile.xml"), u"<pwdperiod>90</pwdperiod>", u"<pwdperiod>0</pwdperiod>"),
         ZEVA_PROFILE_FILE);
    SetPasswordDate(u"alice", u"19990101000000");
    ASSERT_TRUE(CZevaAgentCom::ResetLoginSeq());
    EXPECT_EQ(Authenticate(u"alice", u"alice-pw").hr, S_OK);
}

TEST_F(AgentComAuthTest, TheAdministratorPassesOnceTheStartUpGraceIsOver) {
    // With 301 disconnected during start-up, even the administrator is refused with 13100.
    ifManager.Disconnect(u"301");
    gAgentStarting = 1;
    plat::time::GetSystemTime(g_AgentStartTime);
    AuthResult early = Authenticate(u"zeadmin", u"admin-pw");
    EXPECT_EQ(early.code, "13100");

    // 61 seconds later the grace period is over for the administrator alone.
    plat::time::TimeToSystemTime(plat::time::Now() - 61, true, g_AgentStartTime);
    // After the start time is moved back 61 seconds, alice is still refused and the starting flag
    // is traced as cleared. The administrator then passes although 301 is still disconnected.
    EXPECT_EQ(Authenticate(u"alice", u"alice-pw").code, "13100");
    EXPECT_TRUE(Traced("timeup. gAgentStarting = 0"));
    const AuthResult admin = Authenticate(u"zeadmin", u"admin-pw");
    EXPECT_EQ(admin.hr, S_OK);
    EXPECT_EQ(admin.code, "00100");
}

TEST_F(AgentComAuthTest, ProductsApproveOrVeto) {
    auto sink = Listen(object);
    CZevaAgentCom product301;
    ASSERT_EQ(Handshake(product301, u"301"), S_OK);
    // Starts a thread that waits up to 5 s for the first event on sink, then answers for 201 and
    // 301 with the given continue values. sink is captured by reference, so after sink is
    // reassigned, later threads watch the new listener.
    const auto answerWith = [&](std::int32_t cont201, std::int32_t cont301) {
        return std::thread([&, cont201, cont301] {
            for (int i = 0; i < 500 && sink->Events().empty(); ++i)
                std::this_thread::sleep_for(10ms);
            object.ZEVAUserAuthenticateResponse(u"201", cont201);
            product301.ZEVAUserAuthenticateResponse(u"301", cont301);
        });
    };

    std::thread approving = answerWith(1, 1);
    // notice 1 makes the call ask both products and wait for their answers before it returns.
    const AuthResult approved = Authenticate(u"alice", u"alice-pw", 1, 1);
    approving.join();
    EXPECT_EQ(approved.hr, S_OK);
    ASSERT_FALSE(sink->Events().empty());
    EXPECT_EQ(sink->Events().front(), (RecordingSink::Event{ZEVACOM_EVENT_AUTH, 0, u"alice"}));

    // A veto resets the login; the product's character is in the detail.
    ASSERT_TRUE(CZevaAgentCom::ResetLoginSeq());
    auto vetoSink = Listen(object);
    // sink now points to the new listener, so the next thread waits for an event of this round.
    sink = vetoSink;
    std::thread vetoing = answerWith(1, 0);
    const AuthResult vetoed = Authenticate(u"alice", u"alice-pw", 1, 1);
    vetoing.join();
    EXPECT_EQ(vetoed.hr, S_FALSE);
    // A veto gives a code that starts with 1k and whose detail is not 100, and the login falls
    // back to NONE.
    EXPECT_EQ(vetoed.code.substr(0, 2), "1k");
    EXPECT_NE(vetoed.code, "1k100");
    EXPECT_EQ(Login().loginSeq, ZEVACOM_LOGINSEQ_NONE);
    EXPECT_TRUE(Traced("loginSeq : AUTH -> LOGOUT"));

    // A product that stays silent lets the time run out.
    ASSERT_TRUE(CZevaAgentCom::ResetLoginSeq());
    // No thread answers, so the wait times out, also with a 1k code.
    const AuthResult silent = Authenticate(u"alice", u"alice-pw", 1, 1);
    EXPECT_EQ(silent.hr, S_FALSE);
    EXPECT_EQ(silent.code.substr(0, 2), "1k");
    EXPECT_NE(silent.code, "1k100");
    EXPECT_EQ(Login().loginSeq, ZEVACOM_LOGINSEQ_NONE);

    // The administrator is let through a veto; its record stays in state 1.
    sink = Listen(object);
    std::thread vetoingAdmin = answerWith(0, 1);
    const AuthResult admin = Authenticate(u"zeadmin", u"admin-pw", 1, 1);
    vetoingAdmin.join();
    // For zeadmin the 201 veto is ignored: S_OK with code 00100, errId untouched, and the record
    // stays in AUTH.
    EXPECT_EQ(admin.hr, S_OK);
    EXPECT_EQ(admin.code, "00100");
    EXPECT_EQ(admin.errId, -99);
    EXPECT_EQ(Login().loginSeq, ZEVACOM_LOGINSEQ_AUTH);
    EXPECT_TRUE(Traced("<<< ZEVAUserAuthenticate() : admin force login"));
}

TEST_F(AgentComAuthTest, TheKeyServerDecidesForItsUsers) {
    const struct {
        bool enabled;
        int status;
        std::int32_t notice;
        HRESULT expected;
        std::string code;
    } cases[] = {
        {false, ZEVA_NETWORKAUTH_DISCONNECTED, 0, S_OK, "00100"},
        {true, ZEVA_NETWORKAUTH_DISCONNECTED, 0, S_FALSE, "161bc"},
        {true, ZEVA_NETWORKAUTH_CHECKING, 1, S_FALSE, "161bd"},
        {true, ZEVA_NETWORKAUTH_CHECKING, 0, S_OK, "00100"},
        {true, ZEVA_NETWORKAUTH_CONNECTED, 0, S_OK, "00100"},
        {true, 7, 0, S_FALSE, "161be"},
    };
    for (const auto& c : cases) {
        // The source reports the case's enabled flag and status. The case is captured by value
        // because the lambda is kept after this pass of the loop.
        SetNetworkAuthSource([c] { return ZevaNetworkAuthState{c.enabled, c.status}; });
        ASSERT_TRUE(CZevaAgentCom::ResetLoginSeq());
        const AuthResult result = Authenticate(u"keyuser", u"key-pw", 1, c.notice);
        EXPECT_EQ(result.hr, c.expected) << c.status;
        EXPECT_EQ(result.code, c.code) << c.status;
        if (c.expected == S_OK && c.status == ZEVA_NETWORKAUTH_CONNECTED) {
            // With a connected key server, the last byte of deviceName carries
            // ZEVA_NETWORKUSE_KEYSERVER.
            EXPECT_EQ(result.login.deviceName[sizeof result.login.deviceName - 1], ZEVA_NETWORKUSE_KEYSERVER);
        }
    }
    // Users without the key-server flag never ask it.
    SetNetworkAuthSource([] { return ZevaNetworkAuthState{true, ZEVA_NETWORKAUTH_DISCONNECTED}; });
    ASSERT_TRUE(CZevaAgentCom::ResetLoginSeq());
    EXPECT_EQ(Authenticate(u"alice", u"alice-pw").hr, S_OK);
}

TEST_F(AgentComAuthTest, TheLoginSequenceFollowsWindows) {
    // A real Windows session for alice.w; its id is passed to the authentication.
    const DWORD session = Logon("alice.w");
    ASSERT_NE(session, 0u);
    const AuthResult auth = Authenticate(u"alice", u"alice-pw", static_cast<std::int32_t>(session));
    ASSERT_EQ(auth.hr, S_OK);

    // 1 -> 2 once the Windows session of the user exists.
    ZEVAAUTHINFO windows{};
    SetRecordText(windows.winDomainName, u"OFFICE");
    SetRecordText(windows.winUserName, u"alice.w");
    SetRecordText(windows.winUserPasswd, u"Win-alice-pw");
    windows.sessionId = static_cast<std::int32_t>(session);
    // A logon notification with the matching Windows account moves the record to LOGIN with that
    // session, and keeps the Windows password in SavedWindowsPassword.
    ASSERT_EQ(object.ZEVALoginNotify(&windows, &auth.login), S_OK);
    ZEVALOGININFO login = Login();
    EXPECT_EQ(login.loginSeq, ZEVACOM_LOGINSEQ_LOGIN);
    EXPECT_EQ(static_cast<DWORD>(login.sessionId), session);
    EXPECT_EQ(Utf8(RecordText(login.winUserName)), "alice.w");
    EXPECT_EQ(Utf8(std::u16string(SavedWindowsPassword)), "Win-alice-pw");
    // A cancel is refused once the record is in LOGIN.
    EXPECT_EQ(object.ZEVALoginCancelNotify(), S_FALSE);
    EXPECT_TRUE(Traced("not cancel (ZEVACOM_LOGINSEQ_LOGIN)"));
    const auto logons = servicehost_test::SecurityRecords(215);
    ASSERT_FALSE(logons.empty());
    EXPECT_EQ(logons.back(), "4/215/21500/OFFICE\\alice.w");

    // The same user again: 6, the record filled and unchanged.
    const AuthResult again = Authenticate(u"ALICE", u"alice-pw", static_cast<std::int32_t>(session));
    EXPECT_EQ(again.errId, 6);
    // A second authentication of the logged-on user is refused with 6 and 1a100, and it reports
    // the Windows name of the login.
    EXPECT_EQ(again.code, "1a100");
    EXPECT_EQ(Utf8(RecordText(again.info.winUserNameLogin)), "alice.w");
    EXPECT_EQ(Login().loginSeq, ZEVACOM_LOGINSEQ_LOGIN);

    // A logoff of another Windows user changes nothing.
    ZEVAAUTHINFO other{};
    SetRecordText(other.winDomainName, u"OFFICE");
    SetRecordText(other.winUserName, u"someone");
    // A logoff of another Windows user leaves the record in LOGIN.
    EXPECT_EQ(object.ZEVALogoutNotify(&other), S_OK);
    EXPECT_EQ(Login().loginSeq, ZEVACOM_LOGINSEQ_LOGIN);

    // 2 -> 3 -> 0 on the user's own logoff; products are told with event 4.
    auto sink = Listen(object);
    // After 100 ms, acknowledges the logout for 201 and, through a newly handshaken object, for
    // 301, so that ZEVALogoutNotify can finish.
    std::thread acknowledging([this] {
        std::this_thread::sleep_for(100ms);
        object.ZEVALogoutNotificationResponse(u"201");
        CZevaAgentCom product301;
        if (Handshake(product301, u"301") == S_OK)
            product301.ZEVALogoutNotificationResponse(u"301");
    });
    EXPECT_EQ(object.ZEVALogoutNotify(&windows), S_OK);
    acknowledging.join();
    EXPECT_EQ(Login().loginSeq, ZEVACOM_LOGINSEQ_NONE);
    ASSERT_FALSE(sink->Events().empty());
    EXPECT_EQ(sink->Events().front().id, ZEVACOM_EVENT_LOGOUT);
    EXPECT_EQ(Utf8(sink->Events().front().message),
              "OFFICE\\alice.w\\" + std::to_string(session) + "\\alice");
    // The logoff clears the saved Windows password.
    EXPECT_EQ(SavedWindowsPassword[0], 0);

    // An authentication that Windows never follows can be cancelled: 1 -> 0.
    ASSERT_EQ(Authenticate(u"alice", u"alice-pw", static_cast<std::int32_t>(session)).hr, S_OK);
    // A cancel from state AUTH takes the record back to NONE.
    EXPECT_EQ(object.ZEVALoginCancelNotify(), S_OK);
    EXPECT_EQ(Login().loginSeq, ZEVACOM_LOGINSEQ_NONE);
}

TEST_F(AgentComAuthTest, ALogonWhoseSessionNeverComesIsRolledBackAndDoesNotBlockTheNext) {
    // Before Windows 7 the agent waits for the Windows session itself.
    servicehost_test::SetValue(u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", u"CurrentVersion",
                               std::u16string(u"6.0"));
    // Scale 0.01 shortens the wait for a session that never appears.
    setenv("ZEVA_TIME_SCALE", "0.01", 1);
    // Logged in as bob; then alice authenticates for a Windows logon that never happens.
    SetLoginState(ZEVACOM_LOGINSEQ_LOGIN, u"bob");
    const ZEVALOGININFO bobs = Login();
    const AuthResult auth = Authenticate(u"alice", u"alice-pw");
    // Because bob is logged in, alice is refused with 1b100. The test then sends a logon
    // notification for alice on a copy of bob's record anyway.
    ASSERT_EQ(auth.code, "1b100");
    ZEVALOGININFO aliceLogin = bobs;
    SetRecordText(aliceLogin.userId, u"alice");
    ZEVAAUTHINFO windows{};
    SetRecordText(windows.winDomainName, u"OFFICE");
    SetRecordText(windows.winUserName, u"nobody-here");
    windows.sessionId = 5;
    // No session exists for nobody-here, so the wait times out. The record is rolled back to bob's
    // byte for byte, and the pending-logon flag ends at 0.
    EXPECT_EQ(object.ZEVALoginNotify(&windows, &aliceLogin), S_OK);
    unsetenv("ZEVA_TIME_SCALE");
    EXPECT_TRUE(Traced("WinUserToSessionId() timeout."));
    EXPECT_TRUE(Traced("ZEVALOGININFO rollback."));
    const ZEVALOGININFO restored = Login();
    EXPECT_EQ(std::memcmp(&restored, &bobs, sizeof bobs), 0);
    EXPECT_EQ(gLoginWait.load(), 0);

    // With no logon pending, a new authentication over a stale state-1 record goes through.
    SetLoginState(ZEVACOM_LOGINSEQ_AUTH, u"bob");
    // A stale AUTH record for bob does not block alice's new authentication.
    EXPECT_EQ(Authenticate(u"alice", u"alice-pw").hr, S_OK);
}

TEST_F(AgentComAuthTest, ALogoffDuringTheWaitExtendsIt) {
    servicehost_test::SetValue(u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", u"CurrentVersion",
                               std::u16string(u"6.0"));
    setenv("ZEVA_TIME_SCALE", "0.01", 1);
    SetLoginState(ZEVACOM_LOGINSEQ_AUTH, u"alice");
    // alice's record is in AUTH. The thread logs alice.w off after 200 ms and logs a new session
    // on 700 ms later.
    const ZEVALOGININFO authenticated = Login();
    ZEVAAUTHINFO windows{};
    SetRecordText(windows.winDomainName, u"OFFICE");
    SetRecordText(windows.winUserName, u"alice.w");
    std::thread windowsSide([&] {
        // The user's earlier Windows session logs off while the logon waits,
        // and the new session comes after the first time limit.
        std::this_thread::sleep_for(200ms);
        CZevaAgentCom handler;
        if (Handshake(handler, u"201") == S_OK)
            handler.ZEVALogoutNotify(&windows);
        std::this_thread::sleep_for(700ms);
        Logon("alice.w");
    });
    // The logoff during the wait extends the time limit, so the late session is still found and
    // the record reaches LOGIN without a timeout.
    const HRESULT notified = object.ZEVALoginNotify(&windows, &authenticated);
    windowsSide.join();
    unsetenv("ZEVA_TIME_SCALE");
    EXPECT_EQ(notified, S_OK);
    EXPECT_TRUE(Traced("gWinUserSwap == 1. timeout extended."));
    EXPECT_FALSE(Traced("WinUserToSessionId() timeout."));
    EXPECT_EQ(Login().loginSeq, ZEVACOM_LOGINSEQ_LOGIN);
}

TEST_F(AgentComAuthTest, MakeUserLogoutLogsTheSessionOff) {
    // With no login, the call is refused and the trace says "not login".
    EXPECT_EQ(object.ZEVAMakeUserLogout(-1, 0), S_FALSE);
    EXPECT_TRUE(Traced("not login"));
    const DWORD session = Logon("bob.w");
    SetLoginState(ZEVACOM_LOGINSEQ_LOGIN, u"bob");
    ZEVALOGININFO login = Login();
    login.sessionId = static_cast<std::int32_t>(session);
    ASSERT_TRUE(_ComManager->SetLoginUserInfo(login));
    // Logs off the bob.w session stored in the login record; querying that session afterwards
    // fails.
    EXPECT_EQ(object.ZEVAMakeUserLogout(-1, 1), S_OK);
    plat::wts::SessionDetails details;
    EXPECT_FALSE(plat::wts::QuerySession(session, details));
    // The authentication survives; the Windows session it had does not.
    const ZEVALOGININFO after = Login();
    EXPECT_EQ(after.loginSeq, ZEVACOM_LOGINSEQ_AUTH);
    EXPECT_EQ(std::u16string(after.userId), u"bob");
    EXPECT_EQ(after.winUserName[0], u'\0');
    EXPECT_EQ(after.winDomainName[0], u'\0');
    EXPECT_EQ(after.sessionId, 0);
}

TEST_F(AgentComAuthTest, AnotherUsersSessionDoesNotTakeTheLoginsSession) {
    // Windows 7: the session-logon event names the session of a logon.
    const DWORD alices = Logon("alice.w");
    SetLoginState(ZEVACOM_LOGINSEQ_LOGIN, u"alice");
    ZEVALOGININFO login = Login();
    login.sessionId = static_cast<std::int32_t>(alices);
    ASSERT_TRUE(_ComManager->SetLoginUserInfo(login));
    const DWORD bobs = Logon("bob.w");
    using namespace plat::svc;
    // A session-logon notification for bob's session, sent straight to the service handler.
    WTSSESSION_NOTIFICATION notification{sizeof(WTSSESSION_NOTIFICATION), bobs};
    _Module.HandlerEx(SERVICE_CONTROL_SESSIONCHANGE, WTS_SESSION_LOGON, &notification);
    EXPECT_TRUE(Traced("VerifySessionId() is  failed."));
    // The session does not belong to the logged-on user, so the check fails and the record keeps
    // alice's session.
    EXPECT_EQ(static_cast<DWORD>(Login().sessionId), alices);
    // Bob's session is remembered as bob's, so that its logoff is not taken for alice's.
    ZEVASESSIONINFO si;
    si.sessionId = bobs;
    ASSERT_TRUE(_ComManager->GetSessionInfo(si));
    // bob's session is stored under bob.w.
    EXPECT_EQ(si.winUserName, u"bob.w");

    notification.dwSessionId = alices;
    _Module.HandlerEx(SERVICE_CONTROL_SESSIONCHANGE, WTS_SESSION_LOGON, &notification);
    // A notification for alice's own session leaves the same id in the record.
    EXPECT_EQ(static_cast<DWORD>(Login().sessionId), alices);
}

TEST_F(AgentComAuthTest, AbsurdSessionIdsGetAnAnswer) {
    // For a negative, zero, unknown and largest id, authentication still succeeds, logout is
    // refused and the logon notification returns S_OK.
    for (const std::int32_t session : {-7, 0, 424242, 0x7FFFFFFF}) {
        SCOPED_TRACE(session);
        ASSERT_TRUE(CZevaAgentCom::ResetLoginSeq());
        const AuthResult auth = Authenticate(u"alice", u"alice-pw", session);
        EXPECT_EQ(auth.hr, S_OK) << auth.code;
        EXPECT_EQ(object.ZEVAMakeUserLogout(session, 0), S_FALSE);
        ZEVAAUTHINFO windows{};
        SetRecordText(windows.winUserName, u"alice.w");
        windows.sessionId = session;
        EXPECT_EQ(object.ZEVALoginNotify(&windows, &auth.login), S_OK);
    }
}

TEST_F(AgentComAuthTest, UnlockChecksTheLoggedOnUser) {
    SetLoginState(ZEVACOM_LOGINSEQ_LOGIN, u"alice");
    // Presets the saved Windows password, so each successful unlock can be seen to hand it back.
    std::memcpy(SavedWindowsPassword, u"Saved-1", sizeof(u"Saved-1"));
    const struct {
        const char* what;
        std::u16string user, password;
        HRESULT expected;
        std::int32_t errId;
    } cases[] = {
        {"the user", u"alice", u"alice-pw", S_OK, -1},
        {"wrong password", u"alice", u"nope", S_FALSE, 1},
        {"another user", u"bob", u"bob-pw", S_OK, -1},
        {"the administrator", u"zeadmin", u"admin-pw", S_OK, -1},
    };
    for (const auto& c : cases) {
        ZEVAAUTHINFO info{};
        SetRecordText(info.userId, c.user);
        SetRecordText(info.passwd, c.password);
        std::int32_t errId = -1;
        // A correct password for alice, bob or zeadmin unlocks with S_OK and leaves errId at -1. A
        // wrong password gives 1.
        EXPECT_EQ(object.ZEVAUserAuthenticateUnlock(&info, &errId), c.expected) << c.what;
        EXPECT_EQ(errId, c.errId) << c.what;
        if (c.expected == S_OK) {
            EXPECT_EQ(Utf8(RecordText(info.winUserPasswd)), "Saved-1") << c.what;
        }
    }

    const struct {
        std::int32_t notice;
        HRESULT expected;
        int fingerLock;
    } notices[] = {{ZEVACOM_NOTIFY_FINGERLOCK_DISABLE, S_OK, 1},
                   {ZEVACOM_NOTIFY_FINGERLOCK_ENABLE, S_OK, 0},
                   {9, S_FALSE, 0}};
    for (const auto& n : notices) {
        ZEVAAUTHINFO info{};
        info.notice = n.notice;
        std::int32_t errId = -1;
        EXPECT_EQ(object.ZEVAUserAuthenticateUnlock(&info, &errId), n.expected);
        // The fingerprint-lock notices set gFingerUnitLockStop to 1 or 0. The unknown notice 9 is
        // refused and leaves the flag at 0.
        EXPECT_EQ(gFingerUnitLockStop.load(), n.fingerLock);
    }
    ZEVAAUTHINFO save{};
    // SAVEPASSWD replaces the saved Windows password with the one in winUserPasswd.
    save.notice = ZEVACOM_NOTIFY_SAVEPASSWD;
    SetRecordText(save.winUserPasswd, u"Saved-2");
    std::int32_t errId = -1;
    EXPECT_EQ(object.ZEVAUserAuthenticateUnlock(&save, &errId), S_OK);
    EXPECT_EQ(Utf8(std::u16string(SavedWindowsPassword)), "Saved-2");
}

TEST(AuthenticationText, NamesHowTheLoginAuthenticated) {
    // The text depends on auth, the media kind, whether a medium id is set, and the last byte of
    // deviceName. An unknown auth of 7 or media kind of 9 gives an empty text.
    const struct {
        int auth;
        DWORD mediaType;
        bool medium;
        BYTE mark;
        const char16_t* text;
    } cases[] = {
        {3, 0, false, 0, u"パスワード"},
        {1, UM_MEDIAKIND_FELICA << UM_MEDIAKIND_SHIFT, true, 0, u"FeliCa"},
        {2, UM_MEDIAKIND_USB << UM_MEDIAKIND_SHIFT, true, 0, u"パスワード,USB"},
        {4, UM_MEDIAKIND_FINGER << UM_MEDIAKIND_SHIFT, true, 2, u"指紋,ネットワーク認証"},
        {3, 0, false, 1, u"ネットワーク認証"},
        {7, 0, true, 0, u""},
        {1, 9u << UM_MEDIAKIND_SHIFT, true, 0, u""},
    };
    for (const auto& c : cases) {
        ZEVALOGININFO login{};
        login.auth = c.auth;
        login.authMediaType = static_cast<std::int32_t>(c.mediaType);
        // Only the first id byte is set when a case has a medium.
        login.authMediaidId[0] = c.medium ? 1 : 0;
        // The last byte of deviceName takes the network mark. Marks 1 and 2 both add the network
        // authentication name in these cases.
        login.deviceName[sizeof login.deviceName - 1] = c.mark;
        EXPECT_EQ(CZevaAgentCom::AuthenticationText(login), c.text) << c.auth << "/" << c.mark;
    }
}

} // namespace
