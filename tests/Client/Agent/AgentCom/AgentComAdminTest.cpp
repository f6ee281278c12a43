// User administration through the object on a booted machine: reading,
// deleting and single sign-on of users, their IC cards and other media, and
// password changes, each with its security records; the media monitor runs
// where a method asks it for the media at the PC.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <sstream>
#include <thread>

#include "AgentCom/ZevaAgentComFields.h"
#include "Client/Agent/AgentCom/AgentComTestFixture.h"
#include "Monitors/ZevaMediaMonitor.h"
#include "Platform/Fs.h"
#include "Platform/Media.h"
#include "Store/CZevaUserManager.h"
#include "Store/ZevaDataStore.h"
#include "support/MachineRoot.h"

namespace {

using namespace agentcom_test;
using namespace std::chrono_literals;

// Reads a fixture from the test data's store folder as UTF-8 and returns it as UTF-16, the text
// form that Seal and CZESeal take.
std::u16string StoreFixture(const std::string& name) {
    return plat::text::FromUtf8(zevatest::ReadTextFile(std::string(ZEVA_TEST_DATA_DIR) + "/store/" + name));
}

// A medium id whose first byte is the given value and whose other bytes are zero. These tests tell
// media apart only by that first byte, for example 0x51 and 0x52 for the two USB media.
plat::media::MediumId Medium(BYTE first) {
    plat::media::MediumId id{};
    id[0] = first;
    return id;
}

// One call of a method: what it returned and what it left in errId.
struct Outcome {
    HRESULT hr;
    std::int32_t errId;
    // The defaulted equality compares hr and errId together, so one EXPECT_EQ checks both values,
    // and operator<< below prints both when they differ.
    bool operator==(const Outcome&) const = default;
};
// Gives gtest a readable form of an Outcome for failure messages, for example "hr=1 errId=2" for a
// refused unknown user.
std::ostream& operator<<(std::ostream& out, const Outcome& o) {
    return out << "hr=" << o.hr << " errId=" << o.errId;
}

// Each test starts from a booted machine, an object that has done the handshake as product 201,
// and the users alice and bob. TearDown undoes these steps in reverse order.
class AgentComAdminTest : public AgentComTest {
protected:
    void SetUp() override {
        AgentComTest::SetUp();
        const auto booted = zevatest::RunProgram("zevahost", {"boot"});
        // Set before the exit code is checked. If the boot fails, ASSERT_EQ leaves SetUp early,
        // and TearDown still has to run the shutdown.
        m_booted = true;
        ASSERT_EQ(booted.exitCode, 0) << booted.err;
        // The methods under test need this handshake. The tests that use an object without it
        // ("fresh") expect those methods to refuse.
        ASSERT_EQ(Handshake(object, u"201"), S_OK);
        // Users are added only after the boot and the handshake have succeeded, because a failed
        // ASSERT above returns before this point.
        PrepareUsers();
    }

    void TearDown() override {
        // Ends the monitor before the base TearDown, then clears the global pointer so nothing
        // later reaches m_monitor, which is destroyed with this fixture.
        if (_MediaMonitor) {
            _MediaMonitor->EndMonitor();
            _MediaMonitor = nullptr;
        }
        AgentComTest::TearDown();
        // Only a machine whose boot was started is shut down.
        if (m_booted)
            zevatest::RunProgram("zevahost", {"shutdown"});
    }

    void PrepareFiles() override {
        // IcWait and UsbWait of 0 remove the reader delays, so WaitForMedia sees a medium soon
        // after InsertMedium.
        servicehost_test::SetValue(REG_ZE_CONFIG_KEY, u"IcWait", 0);
        servicehost_test::SetValue(REG_ZE_CONFIG_KEY, u"UsbWait", 0);
        // The profile and the user list are sealed with clientKey at their install paths,
        // replacing whatever an earlier test left there.
        Seal(StoreFixture("profile.xml"), ZEVA_PROFILE_FILE);
        Seal(StoreFixture("userinfo.txt"), ZEVA_USERINFO_FILE);
    }

    void Seal(const std::u16string& text, const std::u16string& relative) {
        // As an ASSERT inside a void helper, a failed seal ends only this helper and marks the
        // test failed; the caller goes on.
        ASSERT_EQ(g_ZevaUtil.CZESeal(clientKey, text, InstallPath(relative), nullptr), ZEVA_SEAL_OK);
    }

    // alice (IC card user with the cards "card" 0x42 and "spare" 0x43), bob
    // (USB user without media), each with a policy file of their own.
    void PrepareUsers() {
        // The media kind is stored shifted left by UM_MEDIAKIND_SHIFT. ZEVAGetUserDetail hands
        // back this same shifted value, as its test expects.
        AddUser(u"alice", u"alice-pw", UM_MEDIAKIND_FELICA << UM_MEDIAKIND_SHIFT);
        AddUser(u"bob", u"bob-pw", UM_MEDIAKIND_USB << UM_MEDIAKIND_SHIFT);
        // A new manager loads the user file again, so it sees alice and bob, whom AddUser wrote
        // through managers of its own.
        CZevaUserManager users;
        ASSERT_EQ(users.LoadUserInfo(), 0u);
        UserMediaInfRec card;
        card.entryName = u"card";
        card.mediaId[0] = 0x42;
        // The same record is reused for the second card: only the entry name and the first id byte
        // change, so the two entries differ in both.
        ASSERT_EQ(users.AddAuthMedia(u"alice", card), 0u);
        card.entryName = u"spare";
        card.mediaId[0] = 0x43;
        ASSERT_EQ(users.AddAuthMedia(u"alice", card), 0u);
    }

    void AddUser(const std::u16string& id, const std::u16string& password, DWORD mediaType) {
        CZevaUserManager users;
        ASSERT_EQ(users.LoadUserInfo(), 0u);
        UserMngInfRec rec;
        rec.userId = id;
        // The stored password is the GetHashedID hash. Later checks compare with GetHashedID of
        // the expected password, never with the plain text.
        rec.passwdHash = CZevaAgentCom::GetHashedID(password);
        rec.policyName = id + u"-policy";
        rec.policyFile = id + u".zea";
        rec.auth = 2;
        rec.authMediaType = mediaType;
        rec.passwdDate = u"20240101000000";
        ASSERT_EQ(users.AddUserMngInfRec(rec), 0u);
        // Every user gets the same policy fixture, sealed under the policy directory as <id>.zea,
        // which matches the policyFile field set above.
        Seal(StoreFixture("policy.xml"), std::u16string(ZEVA_POLICY_DIR) + id + u".zea");
    }

    // Loads the user file afresh and returns the record of id. expected is what GetUserInfo must
    // return: a caller passes 2 to check that a user is gone, the code ZEVADeleteUser also gives
    // for an unknown user. EXPECT is used, not ASSERT, so that the helper can return a value.
    static UserMngInfRec StoredUser(const std::u16string& id, DWORD expected = 0) {
        CZevaUserManager users;
        EXPECT_EQ(users.LoadUserInfo(), 0u);
        UserMngInfRec rec;
        EXPECT_EQ(users.GetUserInfo(id, rec), expected) << Utf8(id);
        return rec;
    }

    // The media entry names of a user, in the manager's order. Tests compare whole vectors, so the
    // order counts, for example card before spare.
    static std::vector<std::u16string> MediaNames(const std::u16string& id) {
        CZevaUserManager users;
        EXPECT_EQ(users.LoadUserInfo(), 0u);
        std::vector<std::u16string> names;
        EXPECT_EQ(users.GetAuthMediaNameList(id, names), 0u);
        return names;
    }

    // The security log's records of a category, each as
    // "level/event/message/product user/record text".
    static std::vector<std::string> Records(int category) {
        // A field of "-" stands for empty text; any other field is Base64 and its decoded bytes
        // are used as a string.
        const auto decoded = [](const std::string& field) {
            const auto bytes = field == "-" ? std::vector<std::uint8_t>{} : plat::text::Base64Decode(field);
            return std::string(bytes.begin(), bytes.end());
        };
        // Reads the whole security log at its mapped path and splits it into lines, then each line
        // into fields at '|'.
        std::istringstream in(zevatest::ReadTextFile(
            plat::fs::MapPath(std::u16string(u"C:\\ProgramData\\VRO\\ZEZODIVIZ\\SecLog\\zeseclog.dat"))));
        std::vector<std::string> records;
        for (std::string line; std::getline(in, line);) {
            std::vector<std::string> fields;
            std::istringstream parts(line);
            for (std::string field; std::getline(parts, field, '|');)
                fields.push_back(field);
            // Skips short lines and other categories. Field 4 is the category, 2 the level, 8 the
            // event, 5 the product user and 9 the record text. For example
            // "4/210/21004//UserName=[alice]" is level 4, category 210, event 21004, no product
            // user, and the decoded text.
            if (fields.size() < 11 || fields[4] != std::to_string(category))
                continue;
            records.push_back(fields[2] + "/" + fields[4] + "/" + fields[8] + "/" + decoded(fields[5]) + "/" +
                              decoded(fields[9]));
        }
        return records;
    }

    void StartMonitor() {
        // The scale is exported before the monitor starts and stays set for the rest of the
        // process.
        setenv("ZEVA_TIME_SCALE", "0.05", 1);
        // The global pointer is set before starting, so the object under test asks this monitor
        // for the media at the PC. TearDown ends the monitor and clears the pointer.
        _MediaMonitor = &m_monitor;
        ASSERT_TRUE(m_monitor.StartMonitor());
    }
    // Waits until the monitor sees that many media at the PC.
    bool WaitForMedia(size_t present) {
        // Polls up to 400 times with 10 ms pauses, about four seconds, counting the slots whose
        // present flag is nonzero. It returns false if the count never equals present.
        for (int i = 0; i < 400; ++i) {
            size_t count = 0;
            for (const auto& slot : m_monitor.GetSlots())
                count += slot.present != 0;
            if (count == present)
                return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

    // The handshaken object under test. Tests that need an uninitialised one build a local "fresh"
    // object instead.
    CZevaAgentCom object;
    CZevaMediaMonitor m_monitor;
    bool m_booted = false;
};

// ZEVAGetUserDetail finds a user by name, ignoring letter case, or by index when the name is
// empty. The cases expect zeadmin at index 0, so the user-file fixture lists it before the users
// added in SetUp.
TEST_F(AgentComAdminTest, UserDetailByNameOrPosition) {
    struct Case {
        const char* what;
        std::int32_t index;
        std::u16string userId;
        Outcome expected;
        std::string foundUser;
    };
    const Case cases[] = {
        {"by name, any letter case", 0, u"ALICE", {S_OK, 0}, "alice"},
        {"by position", 0, u"", {S_OK, 0}, "zeadmin"},
        {"unknown name", 0, u"nobody", {S_FALSE, 2}, ""},
        {"position past the end", 1000, u"", {S_FALSE, 2}, ""},
    };
    for (const auto& c : cases) {
        ZEVALOGININFO login{};
        // loginSeq is made nonzero first, so the expected 0 shows that a found user's record
        // overwrites it.
        login.loginSeq = 7;
        // -99 marks errId as untouched. Both found and not-found cases expect it to be written,
        // with 0 or 2.
        std::int32_t errId = -99;
        const HRESULT hr = object.ZEVAGetUserDetail(c.index, c.userId, &login, &errId);
        EXPECT_EQ((Outcome{hr, errId}), c.expected) << c.what;
        if (hr == S_OK) {
            EXPECT_EQ(Utf8(RecordText(login.userId)), c.foundUser) << c.what;
            EXPECT_EQ(login.loginSeq, 0) << c.what;
        }
    }
    ZEVALOGININFO login{};
    std::int32_t errId = -99;
    // alice's record comes back as AddUser stored it: policy name, file name and the shifted media
    // kind.
    ASSERT_EQ(object.ZEVAGetUserDetail(0, u"alice", &login, &errId), S_OK);
    EXPECT_EQ(Utf8(RecordText(login.policyName)), "alice-policy");
    EXPECT_EQ(Utf8(RecordText(login.policyFile)), "alice.zea");
    EXPECT_EQ(login.authMediaType, static_cast<std::int32_t>(UM_MEDIAKIND_FELICA << UM_MEDIAKIND_SHIFT));

    // Without the handshake the call refuses with errId 1, even for a user that exists.
    CZevaAgentCom fresh;
    EXPECT_EQ(fresh.ZEVAGetUserDetail(0, u"alice", &login, &errId), S_FALSE);
    EXPECT_EQ(errId, 1);
}

TEST_F(AgentComAdminTest, DeletingAUserRemovesItsPolicyFileAndTheNetworkUser) {
    // The network user is set as "Alice" with a capital letter. Deleting "alice" still clears it,
    // so the match ignores letter case.
    ASSERT_TRUE(_ComManager->SetNetworkUser(u"Alice"));
    std::int32_t errId = -99;
    EXPECT_EQ(object.ZEVADeleteUser(u"alice", &errId), S_OK);
    EXPECT_EQ(errId, 0);
    // GetUserInfo must now return 2: alice's record is gone.
    StoredUser(u"alice", 2);
    EXPECT_FALSE(plat::fs::FileExists(InstallPath(u"\\bin\\data\\policy\\alice.zea")));
    // Preset to "x", so an empty result shows that GetNetworkUser wrote the value.
    std::u16string networkUser = u"x";
    _ComManager->GetNetworkUser(networkUser);
    EXPECT_EQ(networkUser, u"");

    // A user of the shared policy leaves its file in place.
    EXPECT_EQ(object.ZEVADeleteUser(u"hanako", &errId), S_OK);
    // Deleting hanako leaves bob's own policy file in place.
    EXPECT_TRUE(plat::fs::FileExists(InstallPath(u"\\bin\\data\\policy\\bob.zea")));

    // A second delete of alice fails with 2, the unknown-user code, and writes a failure record.
    EXPECT_EQ(object.ZEVADeleteUser(u"alice", &errId), S_FALSE);
    EXPECT_EQ(errId, 2);
    CZevaAgentCom fresh;
    // Without the handshake the call refuses with 1, and bob stays stored (StoredUser expects 0).
    EXPECT_EQ(fresh.ZEVADeleteUser(u"bob", &errId), S_FALSE);
    EXPECT_EQ(errId, 1);
    StoredUser(u"bob");
    // Category 210 in call order: two level-4 successes (event 21004) for alice and hanako, then
    // the failed repeat at level 1 (event 21005) with its ErrorCode. The refusal without a
    // handshake writes no record. No record names a product user, since nobody is logged on.
    EXPECT_EQ(Records(210),
              (std::vector<std::string>{"4/210/21004//UserName=[alice]", "4/210/21004//UserName=[hanako]",
                                        "1/210/21005//UserName=[alice], ErrorCode=[2]"}));
}

// Single sign-on stores the Windows name, password and domain in the user's record.
TEST_F(AgentComAdminTest, SingleSignOnStoresTheWindowsAccount) {
    std::int32_t errId = -99;
    EXPECT_EQ(object.ZEVASetSingleSignOn(u"bob", u"bob.w", u"Secret-1", u"OFFICE", &errId), S_OK);
    EXPECT_EQ(errId, 0);
    const UserMngInfRec bob = StoredUser(u"bob");
    EXPECT_EQ(bob.winUserName, u"bob.w");
    EXPECT_EQ(bob.winUserPasswd, u"Secret-1");
    EXPECT_EQ(bob.winDomainName, u"OFFICE");
    // The Windows password is stored in the record but must not appear in the trace output.
    EXPECT_EQ(TraceCount("Secret-1"), 0u);

    EXPECT_EQ(object.ZEVASetSingleSignOn(u"nobody", u"n", u"p", u"D", &errId), S_FALSE);
    EXPECT_EQ(errId, 2);
    CZevaAgentCom fresh;
    // Refused with 1 without the handshake. The next check shows the stored Windows name is still
    // bob.w.
    EXPECT_EQ(fresh.ZEVASetSingleSignOn(u"bob", u"x", u"y", u"z", &errId), S_FALSE);
    EXPECT_EQ(errId, 1);
    EXPECT_EQ(StoredUser(u"bob").winUserName, u"bob.w");
    // The success names the user and the Windows name (event 21300). The unknown user fails with
    // 21301 and code 2. The refusal without a handshake adds nothing.
    EXPECT_EQ(Records(213),
              (std::vector<std::string>{"4/213/21300//UserName=[bob], WinUserName=[bob.w]",
                                        "1/213/21301//UserName=[nobody], WinUserName=[n], ErrorCode=[2]"}));
}

// ZEVAGetICCardNameList joins a user's media names with tabs, for example "card\tspare" for alice.
TEST_F(AgentComAdminTest, MediaNameListsAreTabSeparated) {
    struct Case {
        std::u16string userId;
        Outcome expected;
        std::u16string list;
    };
    const Case cases[] = {
        {u"alice", {S_OK, 0}, u"card\tspare"},
        {u"bob", {S_OK, 0}, u""},
        {u"nobody", {S_FALSE, 2}, u"untouched"},
    };
    for (const auto& c : cases) {
        // The list starts as "untouched". For the unknown user it must still hold that value,
        // while bob, who has no media, gets an empty string.
        BSTR list = u"untouched";
        std::int32_t errId = -99;
        const HRESULT hr = object.ZEVAGetICCardNameList(c.userId, &list, &errId);
        EXPECT_EQ((Outcome{hr, errId}), c.expected) << Utf8(c.userId);
        EXPECT_EQ(list, c.list) << Utf8(c.userId);
    }
    CZevaAgentCom fresh;
    // Left uninitialised; for this refusal only the result and errId are checked.
    BSTR list;
    std::int32_t errId = -99;
    EXPECT_EQ(fresh.ZEVAGetICCardNameList(u"alice", &list, &errId), S_FALSE);
    EXPECT_EQ(errId, 1);
}

TEST_F(AgentComAdminTest, AnICCardIsRegisteredOnlyWhenExactlyOneMediumIsAtThePc) {
    // The monitor must run, because ZEVAAddICCard takes the id of the medium that the monitor
    // reports at the PC.
    StartMonitor();
    std::int32_t errId = -99;
    // No medium at all.
    EXPECT_EQ(object.ZEVAAddICCard(u"bob", u"key", &errId), S_FALSE);
    EXPECT_EQ(errId, 1);
    // Both refusals give errId 1, so only their trace lines tell them apart.
    EXPECT_EQ(TraceCount("media not found."), 1u);

    // Two USB media: which one is meant cannot be told.
    ASSERT_TRUE(plat::media::InsertMedium(plat::media::Reader::Usb, 0, Medium(0x51), 1));
    ASSERT_TRUE(plat::media::InsertMedium(plat::media::Reader::Usb, 1, Medium(0x52), 1));
    ASSERT_TRUE(WaitForMedia(2));
    EXPECT_EQ(object.ZEVAAddICCard(u"bob", u"key", &errId), S_FALSE);
    EXPECT_EQ(errId, 1);
    EXPECT_EQ(TraceCount("only one media."), 1u);
    // The refused call must not register anything for bob.
    EXPECT_TRUE(MediaNames(u"bob").empty());

    plat::media::MediumInfo removed;
    // Removing slot 1 leaves 0x51 as the only medium, which the next call registers under the name
    // "key".
    ASSERT_TRUE(plat::media::RemoveMedium(plat::media::Reader::Usb, 1, removed));
    ASSERT_TRUE(WaitForMedia(1));
    EXPECT_EQ(object.ZEVAAddICCard(u"bob", u"key", &errId), S_OK);
    EXPECT_EQ(errId, 0);
    EXPECT_EQ(MediaNames(u"bob"), std::vector<std::u16string>{u"key"});
    BYTE id[ZEVA_MEDIAID_SIZE] = {};
    CZevaUserManager users;
    ASSERT_EQ(users.LoadUserInfo(), 0u);
    // The stored id is read back through the manager; its first byte 0x51 shows it was taken from
    // the medium left at the PC.
    ASSERT_EQ(users.GetMediaDetail(u"bob", u"key", id), 0u);
    EXPECT_EQ(id[0], 0x51);

    // The same medium again, and a user that does not exist.
    EXPECT_EQ(object.ZEVAAddICCard(u"bob", u"other", &errId), S_FALSE);
    // The medium already registered, under a new name, is refused with 8.
    EXPECT_EQ(errId, 8);
    EXPECT_EQ(object.ZEVAAddICCard(u"nobody", u"key", &errId), S_FALSE);
    // An unknown user is refused with 2, the same code the other methods give.
    EXPECT_EQ(errId, 2);
    CZevaAgentCom fresh;
    EXPECT_EQ(fresh.ZEVAAddICCard(u"bob", u"key2", &errId), S_FALSE);
    // Refused with 1 without the handshake. The expected records below include nothing for this
    // call.
    EXPECT_EQ(errId, 1);
    // Category 212 in call order: the two media-count refusals each log ErrorCode 1, the success
    // logs event 21200 with no space before MediaType, and the unknown user's MediaType is empty.
    // bob's records name USB, his kind.
    EXPECT_EQ(Records(212),
              (std::vector<std::string>{
                  "1/212/21201//UserName=[bob], MediaName=[key], MediaType=[USB], ErrorCode=[1]",
                  "1/212/21201//UserName=[bob], MediaName=[key], MediaType=[USB], ErrorCode=[1]",
                  "4/212/21200//UserName=[bob], MediaName=[key],MediaType=[USB]",
                  "1/212/21201//UserName=[bob], MediaName=[other], MediaType=[USB], ErrorCode=[8]",
                  "1/212/21201//UserName=[nobody], MediaName=[key], MediaType=[], ErrorCode=[2]",
              }));
}

// ZEVADeleteICCard removes a medium only when the user holds an entry of that name, matched
// without regard to letter case.
TEST_F(AgentComAdminTest, DeletingAMediumOnlyDeletesANameTheUserHas) {
    // alice logged on with her card 0x42.
    ZEVALOGININFO login{};
    // Login state 2 for alice, with auth medium 0x42, her "card" entry, so deleting that card also
    // affects the login record.
    login.loginSeq = 2;
    SetRecordText(login.userId, u"alice");
    login.authMediaidId[0] = 0x42;
    ASSERT_TRUE(_ComManager->SetLoginUserInfo(login));

    struct Case {
        const char* what;
        std::u16string userId;
        std::u16string name;
        Outcome expected;
        std::vector<std::u16string> namesAfter;
    };
    const Case cases[] = {
        {"a name she does not have", u"alice", u"lost", {S_FALSE, 1}, {u"card", u"spare"}},
        {"a user that does not exist", u"nobody", u"card", {S_FALSE, 2}, {u"card", u"spare"}},
        {"the spare card, other letter case", u"alice", u"SPARE", {S_OK, 0}, {u"card"}},
        {"the card she logged on with", u"alice", u"card", {S_OK, 0}, {}},
    };
    // The cases share one store and run in order, so each expected list already reflects the
    // earlier deletions.
    for (const auto& c : cases) {
        std::int32_t errId = -99;
        const HRESULT hr = object.ZEVADeleteICCard(c.userId, c.name, &errId);
        EXPECT_EQ((Outcome{hr, errId}), c.expected) << c.what;
        EXPECT_EQ(MediaNames(u"alice"), c.namesAfter) << c.what;
    }
    ZEVALOGININFO after{};
    ASSERT_TRUE(_ComManager->GetLoginUserInfo(after));
    // Deleting the card alice logged on with clears the login record's medium id to all zeros; the
    // trace line must appear exactly once.
    const BYTE none[ZEVA_MEDIAID_SIZE] = {};
    EXPECT_EQ(std::memcmp(after.authMediaidId, none, sizeof none), 0);
    EXPECT_EQ(TraceCount("login media deleted"), 1u);

    CZevaAgentCom fresh;
    std::int32_t errId = -99;
    // Refused with 1 without the handshake, and no record is added for it.
    EXPECT_EQ(fresh.ZEVADeleteICCard(u"alice", u"card", &errId), S_FALSE);
    EXPECT_EQ(errId, 1);
    // Every record names alice as the product user, because she is logged on, even in the nobody
    // case. The medium name is logged as given, so SPARE stays in upper case. MediaType shows
    // alice's kind except for the unknown user.
    EXPECT_EQ(Records(212),
              (std::vector<std::string>{
                  "1/212/21203/alice/UserName=[alice], MediaName=[lost], MediaType=[FeliCa], ErrorCode=[1]",
                  "1/212/21203/alice/UserName=[nobody], MediaName=[card], MediaType=[], ErrorCode=[2]",
                  "4/212/21202/alice/UserName=[alice], MediaName=[SPARE],MediaType=[FeliCa]",
                  "4/212/21202/alice/UserName=[alice], MediaName=[card],MediaType=[FeliCa]",
              }));
}

// ZEVAPasswordChange checks the old password and the profile's minimum length; the error codes are
// 1, 8 and 9.
TEST_F(AgentComAdminTest, PasswordChangeChecksTheOldPasswordAndTheMinimumLength) {
    struct Case {
        const char* what;
        std::u16string userId;
        std::u16string oldPassword;
        std::u16string newPassword;
        Outcome expected;
    };
    // The good change runs last, so the earlier cases are still checked against bob-pw.
    const Case cases[] = {
        {"wrong old password", u"bob", u"nope", u"new-password", {S_FALSE, 1}},
        {"shorter than the profile allows", u"bob", u"bob-pw", u"abc", {S_FALSE, 8}},
        {"unknown user", u"nobody", u"x", u"new-password", {S_FALSE, 9}},
        {"a good change", u"bob", u"bob-pw", u"new-password", {S_OK, 0}},
    };
    for (const auto& c : cases) {
        ZEVACHANGEPASSINFO info{};
        SetRecordText(info.userId, c.userId);
        SetRecordText(info.oldPasswd, c.oldPassword);
        SetRecordText(info.newPasswd, c.newPassword);
        info.checkFlag = 1;
        std::int32_t errId = -99;
        const HRESULT hr = object.ZEVAPasswordChange(&info, &errId);
        EXPECT_EQ((Outcome{hr, errId}), c.expected) << c.what;
    }
    // After all the cases, bob's stored hash is the one for the new password.
    EXPECT_EQ(StoredUser(u"bob").passwdHash, CZevaAgentCom::GetHashedID(u"new-password"));

    CZevaAgentCom fresh;
    ZEVACHANGEPASSINFO info{};
    SetRecordText(info.userId, u"bob");
    std::int32_t errId = -99;
    // Without the handshake the result is S_FALSE but errId stays -99. Other methods write 1 here.
    EXPECT_EQ(fresh.ZEVAPasswordChange(&info, &errId), S_FALSE);
    EXPECT_EQ(errId, -99);
    // Nobody is logged on: the records name the changed user.
    EXPECT_EQ(Records(211), (std::vector<std::string>{
                                "1/211/21101/bob/UserName=[bob], ErrorCode=[1]",
                                "1/211/21101/bob/UserName=[bob], ErrorCode=[8]",
                                "1/211/21101/nobody/UserName=[nobody], ErrorCode=[9]",
                                "4/211/21100/bob/UserName=[bob]",
                            }));
}

// Registering media needs the handshake and rejects a medium id that is all zeros.
TEST_F(AgentComAdminTest, MediaRegistrationNeedsTheHandshakeAndARealMedium) {
    CZevaAgentCom fresh;
    // Both the start and the end of media registration refuse without the handshake.
    EXPECT_EQ(fresh.ZEVAStartAddMedia(1), S_FALSE);
    EXPECT_EQ(fresh.ZEVAEndAddMedia(), S_FALSE);
    EXPECT_EQ(object.ZEVAStartAddMedia(1), S_OK);
    EXPECT_EQ(object.ZEVAEndAddMedia(), S_OK);

    ZEVAMEDIAINFO medium{};
    std::int32_t errId = -99;
    // An all-zero medium id is refused with 1, and nothing is stored for bob.
    EXPECT_EQ(object.ZEVAAddMedia(u"bob", u"blank", &medium, &errId), S_FALSE);
    EXPECT_EQ(errId, 1);
    EXPECT_TRUE(MediaNames(u"bob").empty());
    // Setting only the last byte of the id, index 31, is enough for the medium to be accepted.
    medium.mediaId[31] = 0x01;
    EXPECT_EQ(object.ZEVAAddMedia(u"bob", u"real", &medium, &errId), S_OK);
    EXPECT_EQ(MediaNames(u"bob"), std::vector<std::u16string>{u"real"});
}

// The user policy file of the tests: "newbie" (policy 標準, password
// "newbie-pw"), hanako (policy Media) and orphan (a policy the file lacks).
class AgentComAddUserTest : public AgentComAdminTest {
protected:
    std::u16string WriteUserPolicy(std::u16string_view version = u"1.2.0") {
        std::u16string text = StoreFixture("userpolicy.xml");
        const auto replace = [&](std::u16string_view from, std::u16string_view to) {
            const size_t at = text.find(from);
            // An ASSERT inside the lambda leaves only the lambda, so a missing placeholder fails
            // the test while the rest of the text is still written.
            ASSERT_NE(at, std::u16string::npos);
            text.replace(at, from.size(), to);
        };
        replace(u"userid=\"Taro\"", u"userid=\"newbie\"");
        replace(u"UserPassDigestValue", CZevaAgentCom::GetHashedID(u"newbie-pw"));
        replace(u"ver=\"1.2.0\"", u"ver=\"" + std::u16string(version) + u"\"");
        const std::u16string path = InstallPath(u"\\import\\users.zup");
        EXPECT_TRUE(plat::fs::CreateDirectories(InstallPath(u"\\import")));
        // The file is sealed with the com manager's key, whereas the store files in SetUp use
        // clientKey.
        EXPECT_EQ(g_ZevaUtil.CZESeal(_ComManager->GetComKey(), text, path, nullptr), ZEVA_SEAL_OK);
        return path;
    }
};

// ZEVAAddUser handles each user of a tab-separated list separately. Mode 0 adds, mode 2 updates
// from the file, and mode 1 adds only with the right password.
TEST_F(AgentComAddUserTest, EachUserOfTheListSucceedsOrFailsOnItsOwn) {
    const std::u16string file = WriteUserPolicy();
    struct Case {
        const char* what;
        std::u16string ids;
        std::u16string password;
        std::int32_t mode;
        std::int32_t expected;
    };
    // The cases run in order on one store. newbie is added by the second case, so the third finds
    // the user already there and the sixth updates it.
    const Case cases[] = {
        {"checked add with the wrong password", u"newbie", u"wrong", 1, 0},
        {"a user whose policy is missing, then a good one", u"orphan\tnewbie", u"newbie-pw", 1, 1},
        {"adding an existing user", u"NEWBIE", u"", 0, 0},
        {"a user the file does not list", u"stranger", u"", 0, 0},
        {"updating a listed user", u"hanako", u"", 2, 1},
        {"updating a user that does not exist", u"newbie\tghost", u"", 2, 1},
    };
    for (const auto& c : cases) {
        std::int32_t errId = -99;
        // Every call returns S_OK. errId counts the users that went through: for example
        // "orphan\tnewbie" gives 1, because only newbie is added.
        EXPECT_EQ(object.ZEVAAddUser(c.ids, c.password, c.mode, file, &errId), S_OK) << c.what;
        EXPECT_EQ(errId, c.expected) << c.what;
    }
    const UserMngInfRec newbie = StoredUser(u"newbie");
    EXPECT_EQ(newbie.passwdHash, CZevaAgentCom::GetHashedID(u"newbie-pw"));
    EXPECT_EQ(newbie.policyName, u"標準");
    EXPECT_EQ(newbie.policyFile, u"newbie.zea");
    EXPECT_EQ(newbie.userPolicyFile, u"users.zup");
    EXPECT_EQ(newbie.userComment, u"営業 & 企画");
    EXPECT_TRUE(plat::fs::FileExists(InstallPath(u"\\bin\\data\\policy\\newbie.zea")));
    // No temp file is left in the policy directory, and orphan, whose policy the file lacks, gets
    // no policy file.
    EXPECT_FALSE(plat::fs::FileExists(InstallPath(u"\\bin\\data\\policy\\temp")));
    EXPECT_FALSE(plat::fs::FileExists(InstallPath(u"\\bin\\data\\policy\\orphan.zea")));
    // Updated users keep their password; hanako now has a policy file of her own.
    const UserMngInfRec hanako = StoredUser(u"hanako");
    EXPECT_EQ(hanako.policyName, u"Media");
    EXPECT_EQ(hanako.policyFile, u"hanako.zea");
    EXPECT_EQ(hanako.authMediaType, UM_MEDIAKIND_FELICA << UM_MEDIAKIND_SHIFT);
    // The update leaves hanako's hash empty; the file only sets passwords on add.
    EXPECT_EQ(hanako.passwdHash, u"");
    // The profile of the file is in place and the administrator has its password.
    EXPECT_EQ(StoredUser(u"zeadmin").passwdHash, u"Adm1nSecretValue");

    // Category 210 in call order. Adds log 21000 or 21001 and updates log 21002 or 21003. The
    // error codes are 1 for a wrong password or a missing policy, 5 for an existing user and 2 for
    // a user missing from the file or from the store. The PolicyName text has no "=" sign.
    EXPECT_EQ(Records(210), (std::vector<std::string>{
                                "1/210/21001//UserName=[newbie], PolicyName[標準], ErrorCode=[1]",
                                "1/210/21001//UserName=[orphan], PolicyName[Missing], ErrorCode=[1]",
                                "4/210/21000//UserName=[newbie], PolicyName[標準]",
                                "1/210/21001//UserName=[NEWBIE], PolicyName[標準], ErrorCode=[5]",
                                "1/210/21001//UserName=[stranger], PolicyName[], ErrorCode=[2]",
                                "4/210/21002//UserName=[hanako], PolicyName[Media]",
                                "4/210/21002//UserName=[newbie], PolicyName[標準]",
                                "1/210/21003//UserName=[ghost], PolicyName[], ErrorCode=[2]",
                            }));
}

TEST_F(AgentComAddUserTest, NothingIsDoneWithoutAUsableFileOrCaller) {
    std::int32_t errId = -99;
    // A file of version 1.3.0 is refused as a whole: errId -1 and a trace that names the version.
    EXPECT_EQ(object.ZEVAAddUser(u"newbie", u"", 0, WriteUserPolicy(u"1.3.0"), &errId), S_OK);
    EXPECT_EQ(errId, -1);
    EXPECT_TRUE(Traced("policy version failed:1.3.0"));
    // A missing file still returns S_OK, with errId 0: no user was added.
    EXPECT_EQ(object.ZEVAAddUser(u"newbie", u"", 0, InstallPath(u"\\import\\missing.zup"), &errId), S_OK);
    EXPECT_EQ(errId, 0);
    CZevaAgentCom fresh;
    errId = -99;
    // Without the handshake nothing is added: newbie is not stored, and category 210 has no
    // records at all.
    EXPECT_EQ(fresh.ZEVAAddUser(u"newbie", u"", 0, WriteUserPolicy(), &errId), S_OK);
    EXPECT_EQ(errId, 0);
    StoredUser(u"newbie", 2);
    EXPECT_TRUE(Records(210).empty());
}

TEST_F(AgentComAddUserTest, WithoutAFileANewUserFollowsTheSharedPolicy) {
    std::int32_t errId = -99;
    // With an empty path the user gets the given password's hash and the allusers.zea file. The
    // policy name is copied from the stored allusers record.
    EXPECT_EQ(object.ZEVAAddUser(u"plain", u"plain-pw", 0, u"", &errId), S_OK);
    EXPECT_EQ(errId, 1);
    const UserMngInfRec plain = StoredUser(u"plain");
    EXPECT_EQ(plain.passwdHash, CZevaAgentCom::GetHashedID(u"plain-pw"));
    EXPECT_EQ(plain.policyFile, u"allusers.zea");
    EXPECT_EQ(plain.policyName, StoredUser(u"allusers").policyName);
    // An update has nothing to take from.
    EXPECT_EQ(object.ZEVAAddUser(u"plain", u"", 2, u"", &errId), S_OK);
    EXPECT_EQ(errId, 0);
}

TEST_F(AgentComAddUserTest, WithFingerprintsOnThePcUsersAreAddedAsFingerprintUsers) {
    // With the global fingerprint flag set, an added user gets auth 1, UM_MEDIATYPE_FINGER_ALL and
    // the fingerprint media name.
    g_bFingerAuthEnable = 1;
    std::int32_t errId = -99;
    EXPECT_EQ(object.ZEVAAddUser(u"newbie", u"", 0, WriteUserPolicy(), &errId), S_OK);
    EXPECT_EQ(errId, 1);
    const UserMngInfRec newbie = StoredUser(u"newbie");
    EXPECT_EQ(newbie.auth, 1);
    EXPECT_EQ(newbie.authMediaType, UM_MEDIATYPE_FINGER_ALL);
    EXPECT_EQ(newbie.authMediaName, u"指紋");
}

TEST_F(AgentComAddUserTest, AUserTurnedIntoAMediumUserIsNoLongerTheNetworkUser) {
    {
        // The card is added in a scope of its own, so this manager is done with the file before
        // the object reads it.
        CZevaUserManager users;
        ASSERT_EQ(users.LoadUserInfo(), 0u);
        UserMediaInfRec card;
        card.entryName = u"card";
        card.mediaId[0] = 0x77;
        ASSERT_EQ(users.AddAuthMedia(u"hanako", card), 0u);
    }
    // hanako is the network user before the update. Updating her from the file makes her a medium
    // user and clears the network user.
    ASSERT_TRUE(_ComManager->SetNetworkUser(u"hanako"));
    std::int32_t errId = -99;
    EXPECT_EQ(object.ZEVAAddUser(u"hanako", u"", 2, WriteUserPolicy(), &errId), S_OK);
    EXPECT_EQ(errId, 1);
    std::u16string networkUser = u"x";
    _ComManager->GetNetworkUser(networkUser);
    EXPECT_EQ(networkUser, u"");
    // Her card is of the kind her new policy uses, so it stays.
    EXPECT_EQ(MediaNames(u"hanako"), std::vector<std::u16string>{u"card"});
}

TEST_F(AgentComAddUserTest, TheLoggedInUsersNewPolicyReachesItsRecordAndTheProducts) {
    ZEVALOGININFO login{};
    // hanako is logged on (state 2) under the placeholder policy name "old", so the new name can
    // be seen to replace it.
    login.loginSeq = 2;
    SetRecordText(login.userId, u"hanako");
    SetRecordText(login.policyName, u"old");
    ASSERT_TRUE(_ComManager->SetLoginUserInfo(login));
    // The sink records the events the object sends, so the test can check afterwards for a policy
    // event.
    const auto sink = Listen(object);
    std::int32_t errId = -99;
    EXPECT_EQ(object.ZEVAAddUser(u"hanako", u"", 2, WriteUserPolicy(), &errId), S_OK);
    EXPECT_EQ(errId, 1);
    ZEVALOGININFO after{};
    ASSERT_TRUE(_ComManager->GetLoginUserInfo(after));
    EXPECT_EQ(Utf8(RecordText(after.policyName)), "Media");
    EXPECT_EQ(Utf8(RecordText(after.policyFile)), "hanako.zea");
    // A medium user logged on without a medium follows the default policy.
    EXPECT_EQ(after.policyMode, 0);
    EXPECT_TRUE(Traced("no media. default policy."));
    const auto records = Records(216);
    ASSERT_EQ(records.size(), 1u);
    // Exactly one category-216 record: level 4, event 21600, product user hanako. Only the start
    // of its policy text is checked.
    EXPECT_EQ(records[0].rfind("4/216/21600/hanako/PolicyName=[", 0), 0u) << records[0];
    bool policyEvent = false;
    for (const auto& event : sink->Events())
        policyEvent |= event.id == ZEVACOM_EVENT_POLICY;
    EXPECT_TRUE(policyEvent);
}

} // namespace
