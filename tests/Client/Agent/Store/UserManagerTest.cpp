// The sealed user file: loading, finding and decoding users, every change and
// its result codes, media lists, passwords, policy periods and the fingerprint
// conversion. The starting file is tests/data/store/userinfo.txt, sealed with
// the test key.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Client/Agent/Store/DataStoreFixture.h"
#include "Store/CZevaUserManager.h"

namespace {

using storetest::DataStoreTest;

// The identifiers the fixture's media were made from.
std::vector<BYTE> MediaId(int seed) {
    // Byte i is (seed * 7 + i) mod 256, so each seed always gives the same id. Seeds 2 and 3 give
    // ids registered in the fixture.
    std::vector<BYTE> id(ZEVA_MEDIAID_SIZE);
    for (size_t i = 0; i < id.size(); ++i)
        id[i] = static_cast<BYTE>((seed * 7 + static_cast<int>(i)) % 256);
    return id;
}

// Builds a medium record with the given name and the seed's id, copied into the fixed-size id
// field.
UserMediaInfRec Medium(const std::u16string& name, int seed) {
    UserMediaInfRec medium;
    medium.entryName = name;
    std::memcpy(medium.mediaId, MediaId(seed).data(), ZEVA_MEDIAID_SIZE);
    return medium;
}

// Gives the stored form of a field text. EncodeField is expected to succeed for every text passed
// here.
std::u16string Encoded(const std::u16string& text) {
    std::u16string encoded;
    EXPECT_TRUE(CZevaUserManager::EncodeField(text, encoded));
    return encoded;
}

// g_reports collects the messages the manager passes to its report callback. SetUp empties it, so
// a size of 1 means exactly one report in the current test.
std::vector<std::u16string> g_reports;
void RecordReport(int, int, LPCWSTR message) {
    g_reports.emplace_back(message);
}

class UserManagerTest : public DataStoreTest {
protected:
    // Each test starts with users already loaded, so a failed load in SetUp stops the test.
    void SetUp() override {
        DataStoreTest::SetUp();
        g_reports.clear();
        Seal(storetest::kClientKey, Fixture("userinfo.txt"), UserInfoPath());
        ASSERT_EQ(users.LoadUserInfo(), 0u);
    }

    // A fresh manager on the file as it is now.
    UserMngInfRec Reloaded(const std::u16string& userId, DWORD expected = 0) {
        // Uses a manager loaded fresh from the file, so the result shows what was written rather
        // than what users holds in memory. The expected code lets a caller check that a user is
        // gone.
        CZevaUserManager fresh;
        EXPECT_EQ(fresh.LoadUserInfo(), 0u);
        UserMngInfRec rec;
        EXPECT_EQ(fresh.GetUserInfo(userId, rec), expected) << plat::text::ToUtf8(userId);
        return rec;
    }
    std::u16string FileText() { return Unseal(UserInfoPath()); }
    size_t TraceCount(const std::string& text) const {
        const std::string trace = TraceText();
        size_t count = 0;
        for (size_t at = trace.find(text); at != std::string::npos; at = trace.find(text, at + text.size()))
            ++count;
        return count;
    }
    // Seals the fixture profile with another minimum password length, which PasswordChange reads
    // from this profile.
    void SealProfile(const std::u16string& minLength) {
        Seal(storetest::kClientKey,
             storetest::Replaced(Fixture("profile.xml"), u"<pwdminlen>6</pwdminlen>",
                                 u"<pwdminlen>" + minLength + u"</pwdminlen>"),
             ProfilePath());
    }
    // The user comment holds a comma, so it survives only if fields are encoded before they are
    // joined with commas.
    static UserMngInfRec NewUser(const std::u16string& userId) {
        UserMngInfRec rec;
        rec.userId = userId;
        rec.passwdHash = CZevaUserManager::HashToText(u"pw-" + userId);
        rec.policyName = u"新規ポリシー";
        rec.policyFile = userId + u".zea";
        rec.startDate = u"20240101000000";
        rec.endDate = u"20991231235959";
        rec.userPolicyFile = u"import.zea";
        rec.sso = 1;
        rec.auth = 5;
        // The medium kind sits above UM_MEDIAKIND_SHIFT and the medium type sits in the low bits
        // of the same number.
        rec.authMediaType = (UM_MEDIAKIND_USB << UM_MEDIAKIND_SHIFT) | UM_MEDIATYPE_KEYSERVER;
        rec.authMediaName = u"USB";
        rec.passwdDate = u"20240102030405";
        rec.userComment = u"新入社員, 研修中";
        rec.policyComment = u"試用";
        return rec;
    }

    // users reports through RecordReport; the other managers the tests build have no callback.
    CZevaUserManager users{RecordReport};
};

TEST_F(UserManagerTest, LoadsAndDecodesEveryField) {
    EXPECT_EQ(users.GetUserCount(), 5u);
    UserMngInfRec taro;
    // Lookup by id ignores case but returns the id as stored.
    ASSERT_EQ(users.GetUserInfo(u"TARO", taro), 0u);
    EXPECT_EQ(taro.userId, u"Taro");
    EXPECT_EQ(taro.passwdHash, CZevaUserManager::HashToText(u"secret1"));
    EXPECT_EQ(taro.passwdHash.size(), 44u);
    EXPECT_EQ(taro.winUserName, u"taro.w");
    EXPECT_EQ(taro.winUserPasswd, u"WinPass1");
    EXPECT_EQ(taro.winDomainName, u"CORP");
    EXPECT_EQ(taro.policyName, u"営業部ポリシー");
    EXPECT_EQ(taro.policyFile, u"Taro.zea");
    EXPECT_EQ(taro.startDate, u"20240401000000");
    EXPECT_EQ(taro.endDate, u"20991231235959");
    EXPECT_EQ(taro.userPolicyFile, u"Taro.zea");
    EXPECT_EQ(taro.sso, 1);
    EXPECT_EQ(taro.auth, 2);
    EXPECT_EQ(taro.authMediaType, (UM_MEDIAKIND_FELICA << UM_MEDIAKIND_SHIFT) | UM_MEDIATYPE_AUTOLOGIN);
    EXPECT_EQ(taro.authMediaName, u"FeliCa");
    EXPECT_EQ(taro.passwdDate, u"20240401093000");
    EXPECT_EQ(taro.userComment, u"営業 第一課");
    EXPECT_EQ(taro.policyComment, u"営業部の標準");
    EXPECT_NE(taro.mediaList.find(u';'), std::u16string::npos);

    UserMngInfRec rec;
    EXPECT_EQ(users.GetUserInfo(u"nobody", rec), UM_NOT_FOUND);
    // Positions 0 to 4 are valid and the last is jiro. Positions 5 and -1 are refused with
    // UM_NOT_FOUND.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(users.GetUserInfoFromCount(i, rec), 0u) << i;
    EXPECT_EQ(rec.userId, u"jiro");
    EXPECT_EQ(users.GetUserInfoFromCount(5, rec), UM_NOT_FOUND);
    EXPECT_TRUE(Traced("Count Size Over count=[5]"));
    EXPECT_EQ(users.GetUserInfoFromCount(-1, rec), UM_NOT_FOUND);
}

TEST_F(UserManagerTest, LoadFailsForAFileThatDoesNotOpen) {
    CZevaUserManager other;
    ASSERT_TRUE(plat::fs::DeleteFile(UserInfoPath()));
    // A missing file fails with unseal result 2, and a file sealed with another key fails with 6.
    // An empty file still loads, with no users.
    EXPECT_EQ(other.LoadUserInfo(), 1u);
    EXPECT_TRUE(Traced("Failed to g_ZevaUtil.CZEUnseal() RESULT=[2]"));
    Seal(storetest::kOtherKey, Fixture("userinfo.txt"), UserInfoPath());
    EXPECT_EQ(other.LoadUserInfo(), 1u);
    EXPECT_TRUE(Traced("Failed to g_ZevaUtil.CZEUnseal() RESULT=[6]"));
    EXPECT_EQ(other.GetUserCount(), 0u);

    // The empty file the service creates at start holds no users.
    ASSERT_TRUE(plat::fs::WriteFile(UserInfoPath(), ""));
    EXPECT_EQ(other.LoadUserInfo(), 0u);
    EXPECT_EQ(other.GetUserCount(), 0u);
}

TEST_F(UserManagerTest, MalformedLinesFailToDecodeWithoutHidingTheOthers) {
    const std::u16string good = FileText();
    // Each malformed line breaks one rule: too few fields, invalid Base64 in an encoded field,
    // text in a numeric field, a 19th field, or an empty user id.
    const std::u16string lines[] = {
        u"short,line,only",
        u"bad64,,,,,@@@@,,,,,0,3,0,,,,,",
        u"badnum,,,,,,,,,,x,3,0,,,,,",
        u"extra,,,,,,,,,,0,3,0,,,,,,",
        u",,,,,,,,,,0,3,0,,,,,",
    };
    std::u16string text = good;
    for (const auto& line : lines)
        text += u"\r\n" + line;
    Seal(storetest::kClientKey, text + u"\r\n\r\n", UserInfoPath());
    ASSERT_EQ(users.LoadUserInfo(), 0u);
    // The five malformed lines still count as users, while the two line breaks at the end add
    // none.
    EXPECT_EQ(users.GetUserCount(), 10u); // blank lines are no users
    UserMngInfRec rec;
    // A malformed line is found but fails to decode, which gives UM_FAILED. The line without an id
    // can only be reached by position, here 9.
    for (const char16_t* id : {u"short", u"bad64", u"badnum", u"extra"})
        EXPECT_EQ(users.GetUserInfo(id, rec), UM_FAILED) << plat::text::ToUtf8(id);
    EXPECT_EQ(users.GetUserInfoFromCount(9, rec), UM_FAILED); // no user id
    EXPECT_TRUE(Traced("Failed to VecToUserInfo()"));
    EXPECT_EQ(users.GetUserInfo(u"jiro", rec), 0u);
    // An update of a malformed line fails instead of overwriting it, and the line reports no
    // media.
    EXPECT_EQ(users.UpdateUserMngInfRec(NewUser(u"short")), UM_FAILED);
    EXPECT_FALSE(users.IsMediaEntry(u"short"));
}

TEST_F(UserManagerTest, AddsAUserWhoseIdIsNewInAnyCase) {
    UserMngInfRec added = NewUser(u"saburo");
    // A media list given on add is not stored.
    added.mediaList = u"ignored:ignored";
    ASSERT_EQ(users.AddUserMngInfRec(added), 0u);
    const UserMngInfRec stored = Reloaded(u"Saburo");
    EXPECT_EQ(stored.userComment, u"新入社員, 研修中");
    EXPECT_EQ(stored.authMediaType, added.authMediaType);
    EXPECT_EQ(stored.auth, 5);
    EXPECT_EQ(stored.mediaList, u"");
    // The new line ends with the password date, the two encoded comments and a trailing comma for
    // the empty media list.
    EXPECT_TRUE(FileText().ends_with(u",20240102030405," + Encoded(u"新入社員, 研修中") + u"," +
                                     Encoded(u"試用") + u","));

    // The same id in another case counts as a duplicate.
    EXPECT_EQ(users.AddUserMngInfRec(NewUser(u"SABURO")), UM_USER_ALREADY_EXIST);
    EXPECT_TRUE(Traced("Failed to SearchVecUser() ALREADY EXIST USERID=[SABURO]"));
}

TEST_F(UserManagerTest, FieldsThatCannotBeStoredRefuseTheChangeAndKeepTheFile) {
    const std::u16string before = FileText();
    // Each edit makes one field unstorable: an empty id, a comma or line break in a field, an
    // encoded field that is too long, or a character with no ANSI form. Base64 of 766 bytes is
    // 1024 characters and of 765 bytes is 1020, so the limit lies between the two. 383 double-byte
    // characters make 766 ANSI bytes and fail the same way.
    const struct {
        const char* what;
        void (*edit)(UserMngInfRec&);
    } cases[] = {
        {"empty user id", [](UserMngInfRec& r) { r.userId.clear(); }},
        {"comma in user id", [](UserMngInfRec& r) { r.userId = u"a,b"; }},
        {"comma in Windows user", [](UserMngInfRec& r) { r.winUserName = u"x,y"; }},
        {"line break in start date", [](UserMngInfRec& r) { r.startDate = u"2024\n"; }},
        {"carriage return in media name", [](UserMngInfRec& r) { r.authMediaName = u"USB\r"; }},
        {"comment of 766 ANSI bytes", [](UserMngInfRec& r) { r.userComment = std::u16string(766, u'a'); }},
        {"policy name of 383 double-byte characters",
         [](UserMngInfRec& r) { r.policyName = std::u16string(383, u'漢'); }},
        {"character without ANSI form", [](UserMngInfRec& r) { r.policyComment = u"\U0001F600"; }},
    };
    // Add and update are both refused. The update is skipped when the edit changes the id, since
    // there is then no hanako line to update.
    for (const auto& c : cases) {
        UserMngInfRec added = NewUser(u"shiro");
        c.edit(added);
        EXPECT_EQ(users.AddUserMngInfRec(added), UM_FAILED) << c.what;
        UserMngInfRec updated = NewUser(u"hanako");
        c.edit(updated);
        if (updated.userId == u"hanako") {
            EXPECT_EQ(users.UpdateUserMngInfRec(updated), UM_FAILED) << c.what;
        }
    }
    EXPECT_TRUE(Traced("Failed to UserInfoToWstr()"));
    EXPECT_EQ(users.GetUserCount(), 5u);
    // No refused change reaches the file or changes the count.
    EXPECT_EQ(FileText(), before);

    UserMngInfRec longest = NewUser(u"shiro");
    longest.userComment = std::u16string(765, u'a'); // 1020 Base64 characters
    // 765 bytes, one fewer than the refused comment, is accepted and read back unchanged.
    EXPECT_EQ(users.AddUserMngInfRec(longest), 0u);
    EXPECT_EQ(Reloaded(u"shiro").userComment, longest.userComment);
}

TEST_F(UserManagerTest, UpdateChangesThePolicyPartOnly) {
    // Update takes the policy part from the given record. It keeps the stored id's case, the
    // password hash and date, the Windows account and the media list, whatever the record holds
    // for them.
    UserMngInfRec change = NewUser(u"taro");
    change.passwdHash = u"other";
    change.winUserName = u"other";
    change.passwdDate = u"20000101000000";
    ASSERT_EQ(users.UpdateUserMngInfRec(change), 0u);
    const UserMngInfRec taro = Reloaded(u"Taro");
    EXPECT_EQ(taro.userId, u"Taro");
    EXPECT_EQ(taro.passwdHash, CZevaUserManager::HashToText(u"secret1"));
    EXPECT_EQ(taro.winUserName, u"taro.w");
    EXPECT_EQ(taro.winUserPasswd, u"WinPass1");
    EXPECT_EQ(taro.winDomainName, u"CORP");
    EXPECT_EQ(taro.passwdDate, u"20240401093000");
    EXPECT_NE(taro.mediaList, u"");
    EXPECT_EQ(taro.policyName, change.policyName);
    EXPECT_EQ(taro.policyFile, change.policyFile);
    EXPECT_EQ(taro.startDate, change.startDate);
    EXPECT_EQ(taro.endDate, change.endDate);
    EXPECT_EQ(taro.userPolicyFile, change.userPolicyFile);
    EXPECT_EQ(taro.sso, change.sso);
    EXPECT_EQ(taro.auth, change.auth);
    EXPECT_EQ(taro.authMediaType, change.authMediaType);
    EXPECT_EQ(taro.authMediaName, change.authMediaName);
    EXPECT_EQ(taro.userComment, change.userComment);
    EXPECT_EQ(taro.policyComment, change.policyComment);

    // An id with no line gives UM_NOT_FOUND.
    EXPECT_EQ(users.UpdateUserMngInfRec(NewUser(u"nobody")), UM_NOT_FOUND);
}

// The fields of a record as text, in the order of the stored line.
std::vector<std::u16string> FieldTexts(const UserMngInfRec& r) {
    // Numbers are written in decimal, so a record's field texts can be compared by index with
    // those of another record.
    auto number = [](long long v) {
        const std::string text = std::to_string(v);
        return std::u16string(text.begin(), text.end());
    };
    return {r.userId,
            r.passwdHash,
            r.winUserName,
            r.winUserPasswd,
            r.winDomainName,
            r.policyName,
            r.policyFile,
            r.startDate,
            r.endDate,
            r.userPolicyFile,
            number(r.sso),
            number(r.auth),
            number(r.authMediaType),
            r.authMediaName,
            r.passwdDate,
            r.userComment,
            r.policyComment,
            r.mediaList};
}

// A record of which every field differs from the fixture's users and from NewUser's.
UserMngInfRec EveryFieldChanged(const std::u16string& userId, const std::u16string& policyFile) {
    UserMngInfRec rec;
    rec.userId = userId;
    rec.passwdHash = CZevaUserManager::HashToText(u"another");
    rec.winUserName = u"win-other";
    rec.winUserPasswd = u"win-pw-other";
    rec.winDomainName = u"OTHERDOM";
    rec.policyName = u"新標準";
    rec.policyFile = policyFile;
    rec.startDate = u"20300101000000";
    rec.endDate = u"20311231235959";
    rec.userPolicyFile = u"changed.zea";
    rec.sso = 7;
    rec.auth = 3;
    rec.authMediaType = 0x2345;
    rec.authMediaName = u"ICカード";
    rec.passwdDate = u"20300505050505";
    rec.userComment = u"changed comment";
    rec.policyComment = u"changed policy comment";
    return rec;
}

TEST_F(UserManagerTest, UpdateOfEveryUserOfAPolicyFileReplacesThePolicyFieldsAndKeepsTheRest) {
    // hanako gets a medium first so that clearing the media list can be seen. The fields of hanako
    // and allusers are compared below.
    ASSERT_EQ(users.AddAuthMedia(u"hanako", Medium(u"card", 9)), 0u);
    const UserMngInfRec hanakoBefore = Reloaded(u"hanako");
    const UserMngInfRec taroBefore = Reloaded(u"Taro");
    ASSERT_TRUE(plat::text::EqualsNoCase(hanakoBefore.policyFile, u"allusers.zea"));

    // Fields 5 to 13 come from the given record; 15 and 16 only when it is "allusers";
    // the rest, and the media list unless asked to clear it, stay.
    constexpr int kFirstReplaced = 5, kLastReplaced = 13, kUserComment = 15, kPolicyComment = 16,
                  kMediaList = 17;
    const struct {
        const char16_t* givenId;
        int clearMedia;
        bool commentsReplaced;
    } cases[] = {
        {u"AllUsers", 0, true},
        {u"someone", 0, false},
        {u"someone", 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(plat::text::ToUtf8(c.givenId) + " clearMedia=" + std::to_string(c.clearMedia));
        // The given policy file differs in case from the stored one, so users of a policy file are
        // matched without regard to case.
        const UserMngInfRec given = EveryFieldChanged(c.givenId, u"ALLUSERS.ZEA");
        const size_t commentChanges = TraceCount("::UpdateAUUserMngInfRec() Allusers Comment Change");
        std::vector<UserMngInfRec> before;
        // The state before is read again for each case, so each case is compared with what the
        // previous one left.
        for (const char16_t* id : {u"allusers", u"hanako"})
            before.push_back(Reloaded(id));
        ASSERT_EQ(users.UpdateAUUserMngInfRec(given, c.clearMedia), 0u);
        // Only a given id of allusers, in any case, replaces the two comments, and that change is
        // traced once per update.
        EXPECT_EQ(TraceCount("::UpdateAUUserMngInfRec() Allusers Comment Change"),
                  commentChanges + (c.commentsReplaced ? 1 : 0));
        const auto givenFields = FieldTexts(given);
        int index = 0;
        for (const char16_t* id : {u"allusers", u"hanako"}) {
            const auto was = FieldTexts(before[index++]);
            const auto now = FieldTexts(Reloaded(id));
            // Fields before the media list are checked one by one. Replaced fields must equal the
            // given record's, and the rest must be unchanged.
            for (int field = 0; field < kMediaList; ++field) {
                const bool replaced =
                    (field >= kFirstReplaced && field <= kLastReplaced) ||
                    (c.commentsReplaced && (field == kUserComment || field == kPolicyComment));
                EXPECT_EQ(now[field], replaced ? givenFields[field] : was[field])
                    << plat::text::ToUtf8(id) << " field " << field;
            }
            EXPECT_EQ(now[kMediaList], c.clearMedia ? u"" : was[kMediaList]) << plat::text::ToUtf8(id);
        }
    }
    // The last case cleared hanako's media.
    EXPECT_FALSE(users.IsMediaEntry(u"hanako"));
    // Taro's policy file differs, so none of Taro's fields change.
    EXPECT_EQ(FieldTexts(Reloaded(u"Taro")), FieldTexts(taroBefore)); // another policy file

    UserMngInfRec member = NewUser(u"someone");
    member.policyFile = u"none.zea";
    // No user has none.zea, which gives UM_NOT_FOUND with its own trace.
    EXPECT_EQ(users.UpdateAUUserMngInfRec(member, 0), UM_NOT_FOUND);
    EXPECT_TRUE(Traced("NOT FOUND ALLUSERS"));
}

TEST_F(UserManagerTest, DeletesUsersDownToAnEmptyFile) {
    // Deletion ignores case, and a second delete of the same user gives UM_NOT_FOUND.
    ASSERT_EQ(users.DelUserMngInfRec(u"TARO"), 0u);
    Reloaded(u"Taro", UM_NOT_FOUND);
    EXPECT_EQ(users.DelUserMngInfRec(u"Taro"), UM_NOT_FOUND);
    EXPECT_TRUE(Traced("NOT FOUND"));
    for (const char16_t* id : {u"zeadmin", u"allusers", u"hanako"})
        ASSERT_EQ(users.DelUserMngInfRec(id), 0u) << plat::text::ToUtf8(id);
    // The last user goes through the same write-aside-then-move sequence.
    const std::u16string before = FileText();
    // The fault makes the next move fail, so the manager loaded afterwards cannot put its
    // rewritten file in place. The delete gives UM_FAILED and the file keeps jiro. The single
    // report carries detail code 5, the value of ERROR_ACCESS_DENIED.
    plat::fs::FailNext(plat::fs::Fault::Move, ERROR_ACCESS_DENIED);
    CZevaUserManager failing{RecordReport};
    ASSERT_EQ(failing.LoadUserInfo(), 0u);
    EXPECT_EQ(failing.DelUserMngInfRec(u"jiro"), UM_FAILED);
    EXPECT_EQ(FileText(), before);
    ASSERT_EQ(g_reports.size(), 1u);
    EXPECT_TRUE(g_reports[0].starts_with(u"(Location=3, ErrorCode=0, ErrorDetailCode=5, FileName="));
    // users now holds only jiro, so its delete leaves an empty file. A fresh manager reads that
    // file as having no users and can still add one.
    ASSERT_EQ(users.DelUserMngInfRec(u"jiro"), 0u);
    CZevaUserManager fresh;
    ASSERT_EQ(fresh.LoadUserInfo(), 0u);
    EXPECT_EQ(fresh.GetUserCount(), 0u);
    ASSERT_EQ(fresh.AddUserMngInfRec(NewUser(u"first")), 0u);
    Reloaded(u"first");
}

TEST_F(UserManagerTest, FindsTheUserOfAMedium) {
    UserMngInfRec rec;
    // Seed 2 is one of Taro's media and seed 3 one of jiro's, while seed 4 belongs to no one.
    ASSERT_EQ(users.GetUserInfoFromMedia(MediaId(2).data(), rec), 0u);
    EXPECT_EQ(rec.userId, u"Taro");
    ASSERT_EQ(users.GetUserInfoFromMedia(MediaId(3).data(), rec), 0u);
    EXPECT_EQ(rec.userId, u"jiro");
    EXPECT_EQ(users.GetUserInfoFromMedia(MediaId(4).data(), rec), UM_NOT_FOUND);
    EXPECT_TRUE(Traced("Failed to SearchVecUser() NOT FOUND MEDIAINFO"));
    const BYTE none[ZEVA_MEDIAID_SIZE] = {};
    EXPECT_EQ(users.GetUserInfoFromMedia(none, rec), UM_FAILED);
    EXPECT_TRUE(Traced("Parameter Error mediaInfo nothing"));

    // SearchVecUser can search other fields. The domain is found without regard to case at index
    // 2, and a miss sets the index to the user count, 5.
    size_t index = 0;
    EXPECT_TRUE(users.SearchVecUser(u"corp", UMF_WINDOMAINNAME, index));
    EXPECT_EQ(index, 2u);
    EXPECT_FALSE(users.SearchVecUser(u"ZEADMIN", UMF_MEDIALIST, index));
    EXPECT_EQ(index, 5u);
}

TEST_F(UserManagerTest, SingleSignOnAccountWithoutTracingThePassword) {
    // The Windows password is stored but never traced, since the entry trace names only the other
    // arguments. The policy comment is kept.
    ASSERT_EQ(users.SetSSOUser(u"hanako", u"hanako.w", u"Sso-Secret-9", u"BRANCH"), 0u);
    const UserMngInfRec rec = Reloaded(u"hanako");
    EXPECT_EQ(rec.winUserName, u"hanako.w");
    EXPECT_EQ(rec.winUserPasswd, u"Sso-Secret-9");
    EXPECT_EQ(rec.winDomainName, u"BRANCH");
    EXPECT_EQ(rec.policyComment, u"標準ポリシー");
    EXPECT_TRUE(Traced(">>> SetSSOUser(userId:hanako, winUserName:hanako.w, winDomainName:BRANCH)"));
    EXPECT_FALSE(Traced("Sso-Secret-9"));
    EXPECT_EQ(users.SetSSOUser(u"nobody", u"a", u"b", u"c"), UM_NOT_FOUND);
    // A comma in the password cannot be stored, so the result is UM_FAILED.
    EXPECT_EQ(users.SetSSOUser(u"hanako", u"a", u"with,comma", u"c"), UM_FAILED);
}

TEST_F(UserManagerTest, RegistersMediaWithTheirRules) {
    // hanako's line ends with "," : no media yet.
    EXPECT_FALSE(users.IsMediaEntry(u"hanako"));
    EXPECT_TRUE(Traced("::IsMediaEntry() false."));
    // The first medium makes the list "name:id", with the encoded name and the Base64 id.
    // IsMediaEntry then answers true for the user in any case.
    ASSERT_EQ(users.AddAuthMedia(u"hanako", Medium(u"社員証", 10)), 0u);
    EXPECT_TRUE(users.IsMediaEntry(u"HANAKO"));
    EXPECT_TRUE(Traced("::IsMediaEntry() true."));
    std::u16string name;
    ASSERT_TRUE(CZevaUserManager::EncodeField(u"社員証", name));
    const std::u16string id10 = plat::text::FromUtf8(plat::text::Base64Encode(MediaId(10)));
    EXPECT_EQ(Reloaded(u"hanako").mediaList, name + u":" + id10);
    EXPECT_TRUE(Traced("Encode Data.(after) str=[" + plat::text::ToUtf8(id10) + "]"));

    // A second medium is appended after a ';'.
    ASSERT_EQ(users.AddAuthMedia(u"hanako", Medium(u"USB key", 11)), 0u);
    std::u16string usb;
    ASSERT_TRUE(CZevaUserManager::EncodeField(u"USB key", usb));
    EXPECT_EQ(Reloaded(u"hanako").mediaList, name + u":" + id10 + u";" + usb + u":" +
                                                 plat::text::FromUtf8(plat::text::Base64Encode(MediaId(11))));

    const struct {
        std::u16string user, name;
        int seed;
        DWORD expected;
        const char* trace;
    } cases[] = {
        {u"zeadmin", u"new", 10, UM_MEDIA_ALREADY_EXIST, "Failed to SearchVecUser() ALREADY EXIST MEDIAINFO"},
        {u"hanako", u"other", 1, UM_MEDIA_ALREADY_EXIST, nullptr}, // Taro's card
        {u"Hanako", u"社員証", 12, UM_DUPLICATE_MEDIA_NAME, "DUPLICATE MEDIA NAME[社員証]"},
        {u"nobody", u"x", 13, UM_NOT_FOUND, "Failed to SearchVecUser() NOT FOUND USERID=[nobody]"},
        {u"taro", u"usb KEY", 14, 0, nullptr}, // names are compared as stored
        {u"jiro", u"社員証", 15, 0, nullptr},  // another user may use the same name
    };
    // An id already registered to any user is refused. The same name twice for one user is refused
    // whatever the case of the user id. An unknown user is not found. A name that differs only in
    // case, or one that another user already has, is accepted.
    for (const auto& c : cases) {
        EXPECT_EQ(users.AddAuthMedia(c.user, Medium(c.name, c.seed)), c.expected)
            << plat::text::ToUtf8(c.name);
        if (c.trace) {
            EXPECT_TRUE(Traced(c.trace)) << c.trace;
        }
    }
}

TEST_F(UserManagerTest, ListsLooksUpAndDeletesMedia) {
    // The list starts with a stale entry to show that GetAuthMediaNameList replaces its output.
    // The names come back decoded, in stored order.
    std::vector<std::u16string> names{u"stale"};
    ASSERT_EQ(users.GetAuthMediaNameList(u"taro", names), 0u);
    EXPECT_EQ(names, (std::vector<std::u16string>{u"社員証", u"予備カード"}));
    // A user without media gets an empty list and still a result of 0.
    ASSERT_EQ(users.GetAuthMediaNameList(u"hanako", names), 0u);
    EXPECT_TRUE(names.empty());
    EXPECT_TRUE(Traced("::GetAuthMediaNameList() MediaInfo Not Found"));
    EXPECT_EQ(users.GetAuthMediaNameList(u"nobody", names), UM_NOT_FOUND);

    ASSERT_EQ(users.AddAuthMedia(u"taro", Medium(u"Spare", 20)), 0u);
    BYTE id[ZEVA_MEDIAID_SIZE] = {};
    // GetMediaDetail copies the id of the named medium, matching the name against decoded names
    // without regard to case.
    ASSERT_EQ(users.GetMediaDetail(u"taro", u"予備カード", id), 0u);
    EXPECT_EQ(std::vector<BYTE>(id, id + ZEVA_MEDIAID_SIZE), MediaId(2));
    ASSERT_EQ(users.GetMediaDetail(u"taro", u"SPARE", id), 0u); // decoded names ignore case
    EXPECT_EQ(std::vector<BYTE>(id, id + ZEVA_MEDIAID_SIZE), MediaId(20));
    BYTE untouched[ZEVA_MEDIAID_SIZE];
    std::memset(untouched, 0xEE, sizeof untouched);
    // An unknown name, or a user without media, returns 0 and leaves the buffer as it was. Only an
    // unknown user gives UM_NOT_FOUND.
    EXPECT_EQ(users.GetMediaDetail(u"taro", u"none", untouched), 0u);
    EXPECT_EQ(users.GetMediaDetail(u"hanako", u"none", untouched), 0u);
    EXPECT_EQ(untouched[0], 0xEE);
    EXPECT_EQ(users.GetMediaDetail(u"nobody", u"none", untouched), UM_NOT_FOUND);

    // "spare" differs in case from "Spare", so nothing is deleted, yet 0 is returned and three
    // names remain.
    EXPECT_EQ(users.DeleteAuthMedia(u"taro", u"spare"), 0u); // stored names are compared exactly
    ASSERT_EQ(users.GetAuthMediaNameList(u"taro", names), 0u);
    EXPECT_EQ(names.size(), 3u);
    ASSERT_EQ(users.DeleteAuthMedia(u"taro", u"予備カード"), 0u);
    ASSERT_EQ(users.GetAuthMediaNameList(u"taro", names), 0u);
    EXPECT_EQ(names, (std::vector<std::u16string>{u"社員証", u"Spare"}));
    ASSERT_EQ(users.DeleteAuthMedia(u"taro", u"社員証"), 0u);
    ASSERT_EQ(users.DeleteAuthMedia(u"taro", u"Spare"), 0u);
    // Deleting the last medium leaves an empty media list in the file.
    EXPECT_FALSE(users.IsMediaEntry(u"taro"));
    EXPECT_TRUE(Reloaded(u"taro").mediaList.empty());
    EXPECT_EQ(users.DeleteAuthMedia(u"nobody", u"x"), UM_NOT_FOUND);
}

TEST_F(UserManagerTest, PasswordChangeRules) {
    SealProfile(u"6");
    const std::u16string hanakoBefore = Reloaded(u"hanako").passwdDate;
    // The cases run in order on the same file: Taro's password becomes newpass1 here, and the last
    // step below starts from it.
    const struct {
        const char* what;
        std::u16string user, oldPasswd, newPasswd;
        int check;
        DWORD expected;
    } cases[] = {
        {"wrong old password", u"taro", u"wrong", u"newpass1", 1, UM_PASSWORD_UNMATCH},
        {"empty old password for a user with one", u"taro", u"", u"newpass1", 1, UM_PASSWORD_UNMATCH},
        {"too short", u"taro", u"secret1", u"abc", 1, UM_PASSWORD_TOO_SHORT},
        {"unknown user", u"nobody", u"", u"newpass1", 0, UM_PASSWORD_CHANGE_FAILED},
        {"right old password", u"TARO", u"secret1", u"newpass1", 1, 0},
        {"empty old password for a user without one", u"hanako", u"", u"hanako-pw", 1, 0},
        {"no check", u"jiro", u"anything", u"jiro-new", 0, 0},
    };
    for (const auto& c : cases) {
        // minLength is written only when the new password is too short, and then it gets the
        // profile's minimum of 6. Otherwise it keeps -1.
        int minLength = -1;
        EXPECT_EQ(users.PasswordChange(c.user, c.oldPasswd, c.newPasswd, c.check, minLength), c.expected)
            << c.what;
        EXPECT_EQ(minLength, c.expected == UM_PASSWORD_TOO_SHORT ? 6 : -1) << c.what;
    }
    EXPECT_TRUE(Traced("old password unmatch"));
    EXPECT_TRUE(Traced("password policy error minlength=[6],length=[3]"));
    // Passwords are stored as HashToText digests. A successful change also sets a 14-character
    // password date later than the old one.
    EXPECT_EQ(Reloaded(u"taro").passwdHash, CZevaUserManager::HashToText(u"newpass1"));
    const UserMngInfRec hanako = Reloaded(u"hanako");
    EXPECT_EQ(hanako.passwdHash, CZevaUserManager::HashToText(u"hanako-pw"));
    EXPECT_EQ(hanako.passwdDate.size(), 14u);
    EXPECT_GT(hanako.passwdDate, hanakoBefore);
    EXPECT_EQ(Reloaded(u"jiro").passwdHash, CZevaUserManager::HashToText(u"jiro-new"));
    // New passwords are never traced.
    EXPECT_FALSE(Traced("newpass1"));

    // With no minimum an empty password is stored as an empty digest.
    SealProfile(u"0");
    int minLength = 0;
    ASSERT_EQ(users.PasswordChange(u"taro", u"newpass1", u"", 1, minLength), 0u);
    EXPECT_EQ(Reloaded(u"taro").passwdHash, u"");
}

TEST_F(UserManagerTest, PasswordChangeFailuresGive9) {
    int minLength = 0;
    // SetUp seals no profile, so reading the policy fails and the change gives
    // UM_PASSWORD_CHANGE_FAILED.
    EXPECT_EQ(users.PasswordChange(u"taro", u"secret1", u"newpass1", 1, minLength),
              UM_PASSWORD_CHANGE_FAILED);
    EXPECT_TRUE(Traced("LoadPolicyFile() failed:1"));

    SealProfile(u"6");
    const std::u16string before = FileText();
    // With the profile present, a failed move makes sealing the new file fail. The file is kept,
    // the code is again UM_PASSWORD_CHANGE_FAILED and one report is made.
    plat::fs::FailNext(plat::fs::Fault::Move, ERROR_ACCESS_DENIED);
    EXPECT_EQ(users.PasswordChange(u"taro", u"secret1", u"newpass1", 1, minLength),
              UM_PASSWORD_CHANGE_FAILED);
    EXPECT_TRUE(Traced("Failed to g_ZevaUtil.CZESeal() RESULT=[1]"));
    EXPECT_EQ(FileText(), before);
    ASSERT_EQ(g_reports.size(), 1u);
    EXPECT_TRUE(g_reports[0].starts_with(u"(Location=3, "));
}

TEST_F(UserManagerTest, AdministratorPasswordIsStoredAsGiven) {
    // The administrator password is stored exactly as given, not hashed, with a new password date,
    // and it is not traced.
    ASSERT_EQ(users.AdminPasswordChange(u"ZEADMIN", u"profile-admpwd-text"), 0u);
    const UserMngInfRec admin = Reloaded(u"zeadmin");
    EXPECT_EQ(admin.passwdHash, u"profile-admpwd-text");
    EXPECT_GT(admin.passwdDate, u"20240101000000");
    EXPECT_FALSE(Traced("profile-admpwd-text"));
    EXPECT_EQ(users.AdminPasswordChange(u"nobody", u"x"), UM_NOT_FOUND);
}

TEST_F(UserManagerTest, RecommendedPolicyFollowsThePeriod) {
    // Periods are compared as text with the 14-character current time.
    const std::u16string now = g_ZevaUtil.GetTime(ZEVA_TIMESTAMP_FORMAT);
    ASSERT_EQ(now.size(), 14u);
    const struct {
        std::u16string start, end;
        int status;
    } cases[] = {
        {u"", u"", 1},
        {u"20000101000000", u"20991231235959", 1},
        {u"20990101000000", u"", 0},
        {u"", u"20000101000000", 0},
        {u"2000", u"2100", 1}, // compared as text
    };
    // statusFor stores a period on hanako through an update and then reads the status back.
    const auto statusFor = [this](const std::u16string& start, const std::u16string& end) {
        UserMngInfRec rec = NewUser(u"hanako");
        rec.startDate = start;
        rec.endDate = end;
        EXPECT_EQ(users.UpdateUserMngInfRec(rec), 0u);
        int status = -1;
        EXPECT_EQ(users.GetRecommendPolicyStatus(u"hanako", status), 0u);
        return status;
    };
    // Empty bounds are open, so a period with no bounds applies. A start in the future or an end
    // in the past does not apply. "2000" to "2100" applies because "2000" sorts before the current
    // time and "2100" after it, since '1' is greater than '0' at the second character.
    for (const auto& c : cases)
        EXPECT_EQ(statusFor(c.start, c.end), c.status) << plat::text::ToUtf8(c.start + u"-" + c.end);

    // Both bounds count: a period of exactly this second applies. The check is
    // repeated when the clock passed into the next second meanwhile.
    bool sameSecond = false;
    // If the second ticks during the check, the result proves nothing, so the check is tried up to
    // five times and must land within one second at least once.
    for (int attempt = 0; attempt < 5 && !sameSecond; ++attempt) {
        const std::u16string second = g_ZevaUtil.GetTime(ZEVA_TIMESTAMP_FORMAT);
        const int inclusive = statusFor(second, second);
        sameSecond = g_ZevaUtil.GetTime(ZEVA_TIMESTAMP_FORMAT) == second;
        if (sameSecond) {
            EXPECT_EQ(inclusive, 1);
        }
    }
    EXPECT_TRUE(sameSecond);
    int status = -1;
    // An unknown user gives UM_NOT_FOUND, and the status is still set to 1.
    EXPECT_EQ(users.GetRecommendPolicyStatus(u"nobody", status), UM_NOT_FOUND);
    EXPECT_EQ(status, 1);
}

TEST_F(UserManagerTest, ConvertsOrdinaryUsersToFingerprintOnce) {
    // The conversion sets the ordinary users checked here to media-only fingerprint authentication
    // and writes the file. zeadmin keeps authentication 3 and medium type 0, and the media lists
    // stay.
    ASSERT_TRUE(users.ConvertToFingerAuth());
    EXPECT_TRUE(Traced("update userinfo."));
    for (const char16_t* id : {u"allusers", u"Taro", u"hanako"}) {
        const UserMngInfRec rec = Reloaded(id);
        EXPECT_EQ(rec.auth, UM_MEDIA_ONLY);
        EXPECT_EQ(rec.authMediaType, UM_MEDIATYPE_FINGER_ALL);
        EXPECT_EQ(rec.authMediaName, u"指紋");
    }
    const UserMngInfRec admin = Reloaded(u"zeadmin");
    EXPECT_EQ(admin.auth, 3);
    EXPECT_EQ(admin.authMediaType, 0u);
    EXPECT_FALSE(Reloaded(u"taro").mediaList.empty());

    // A second conversion of the converted file still returns true but writes nothing.
    CZevaUserManager again;
    ASSERT_EQ(again.LoadUserInfo(), 0u);
    ASSERT_TRUE(again.ConvertToFingerAuth());
    EXPECT_TRUE(Traced("no update userinfo."));

    // users reloads so that it holds the converted lines. The new ordinary user gives the
    // conversion something to change, and the failing move makes it return false.
    users.LoadUserInfo();
    ASSERT_EQ(users.AddUserMngInfRec(NewUser(u"new")), 0u);
    plat::fs::FailNext(plat::fs::Fault::Move, ERROR_ACCESS_DENIED);
    EXPECT_FALSE(users.ConvertToFingerAuth());
}

TEST_F(UserManagerTest, FailedWriteKeepsThePreviousFile) {
    const std::u16string before = FileText();
    // Each change runs on a new manager with the next move set to fail. Every change must give
    // UM_FAILED and leave the file as it was.
    const struct {
        const char* what;
        DWORD (*change)(CZevaUserManager&);
    } changes[] = {
        {"add", [](CZevaUserManager& m) { return m.AddUserMngInfRec(NewUser(u"shiro")); }},
        {"update", [](CZevaUserManager& m) { return m.UpdateUserMngInfRec(NewUser(u"taro")); }},
        {"delete", [](CZevaUserManager& m) { return m.DelUserMngInfRec(u"taro"); }},
        {"sso", [](CZevaUserManager& m) { return m.SetSSOUser(u"taro", u"a", u"b", u"c"); }},
        {"add medium", [](CZevaUserManager& m) { return m.AddAuthMedia(u"taro", Medium(u"n", 30)); }},
        {"delete medium", [](CZevaUserManager& m) { return m.DeleteAuthMedia(u"taro", u"社員証"); }},
        {"admin password", [](CZevaUserManager& m) { return m.AdminPasswordChange(u"zeadmin", u"x"); }},
    };
    for (const auto& c : changes) {
        CZevaUserManager manager;
        ASSERT_EQ(manager.LoadUserInfo(), 0u);
        plat::fs::FailNext(plat::fs::Fault::Move, ERROR_ACCESS_DENIED);
        EXPECT_EQ(c.change(manager), UM_FAILED) << c.what;
        EXPECT_EQ(FileText(), before) << c.what;
    }
}

} // namespace
