// Loading the user file keeps its lines between loads: a later load must give
// exactly what reading the file afresh gives, whoever replaced the file and
// however quickly, and managers that share the lines must never see one
// another's unwritten changes. The lookups by user id and by medium id must
// answer as a scan from the first line does.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Client/Agent/Store/DataStoreFixture.h"
#include "Store/CZevaUserManager.h"

namespace {

using storetest::DataStoreTest;

// Byte i of the id is (seed * 7 + i) mod 256, so seed 2 gives 14, 15, 16 and so on. The same seed
// always gives the same id.
std::vector<BYTE> MediaId(int seed) {
    std::vector<BYTE> id(ZEVA_MEDIAID_SIZE);
    for (size_t i = 0; i < id.size(); ++i)
        id[i] = static_cast<BYTE>((seed * 7 + static_cast<int>(i)) % 256);
    return id;
}

std::u16string MediaIdText(int seed) {
    // Gives the Base64 text of the id, which is the form it takes after the colon of a media list
    // entry.
    return plat::text::FromUtf8(plat::text::Base64Encode(MediaId(seed)));
}

// The user ids of every line a manager holds, in order.
std::vector<std::u16string> UserIds(const CZevaUserManager& users) {
    // Walks the lines by position from 0 to GetUserCount() - 1. Two managers therefore compare
    // equal only when they hold the same ids in the same order.
    std::vector<std::u16string> ids;
    for (int i = 0; i < static_cast<int>(users.GetUserCount()); ++i) {
        UserMngInfRec rec;
        users.GetUserInfoFromCount(i, rec);
        ids.push_back(rec.userId);
    }
    return ids;
}

class UserFileCacheTest : public DataStoreTest {
public:
    void SetUp() override {
        // Every test starts from the fixture sealed with the client key. m_original keeps the
        // fixture text so that writers can seal variants of it.
        DataStoreTest::SetUp();
        m_original = Fixture("userinfo.txt");
        Seal(storetest::kClientKey, m_original, UserInfoPath());
    }

    size_t TraceCount(const std::string& text) const {
        const std::string trace = TraceText();
        // Counts occurrences, resuming the search after each match. The trace accumulates over a
        // test, so callers compare a count taken before an action with one taken after it.
        size_t count = 0;
        for (size_t at = trace.find(text); at != std::string::npos; at = trace.find(text, at + text.size()))
            ++count;
        return count;
    }
    // Gives the path on disk, for the POSIX calls that need it.
    std::string MappedUserInfo() const { return plat::fs::MapPath(UserInfoPath()); }

    std::u16string m_original;
};

// The fixture with "Taro" renamed to an id of the same length: the sealed
// file keeps its size.
std::u16string SameSizeText(const std::u16string& original) {
    // Taro and Koro have the same length, so the sealed file keeps its size. The leading line
    // break and the trailing comma make the match hit only a user id at the start of a line.
    return storetest::Replaced(original, u"\r\nTaro,", u"\r\nKoro,");
}

TEST_F(UserFileCacheTest, AFileReplacedByAnotherWriterIsSeenByTheNextLoad) {
    // Three writers change the file in different ways. The first uses another manager's own write.
    // The second seals a new file and moves it over the old one. The third rewrites the same file
    // in place, keeping its inode, size and modification time, so file metadata alone cannot tell
    // the two versions apart.
    const struct {
        const char* what;
        void (*replace)(UserFileCacheTest&);
        const char16_t* added;   // a user only the new version has
        const char16_t* removed; // a user only the old version had
    } writers[] = {
        {"another manager adds a user",
         [](UserFileCacheTest&) {
             CZevaUserManager writer;
             ASSERT_EQ(writer.LoadUserInfo(), 0u);
             UserMngInfRec rec;
             ASSERT_EQ(writer.GetUserInfo(u"hanako", rec), 0u);
             rec.userId = u"saburo";
             ASSERT_EQ(writer.AddUserMngInfRec(rec), 0u);
         },
         u"saburo", nullptr},
        {"a re-seal of text of the same size, moved over the file",
         [](UserFileCacheTest& t) {
             Seal(storetest::kClientKey, SameSizeText(t.m_original), UserInfoPath());
         },
         u"Koro", u"Taro"},
        {"a re-seal of text of the same size, written into the same file with its old time",
         [](UserFileCacheTest& t) {
             // Seals the new text aside and checks that it has the old size. It then writes the
             // new bytes over the old ones at offset 0, restores the old access and modification
             // times, and checks that inode, size and modification time are all unchanged.
             const std::string path = t.MappedUserInfo();
             struct stat before {};
             ASSERT_EQ(stat(path.c_str(), &before), 0);
             const std::u16string aside = UserInfoPath() + u".aside";
             Seal(storetest::kClientKey, SameSizeText(t.m_original), aside);
             std::string sealed;
             ASSERT_TRUE(plat::fs::ReadFile(aside, sealed));
             ASSERT_EQ(static_cast<off_t>(sealed.size()), before.st_size);
             const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
             ASSERT_GE(fd, 0);
             EXPECT_EQ(pwrite(fd, sealed.data(), sealed.size(), 0), static_cast<ssize_t>(sealed.size()));
             const timespec times[2] = {before.st_atim, before.st_mtim};
             EXPECT_EQ(futimens(fd, times), 0);
             close(fd);
             struct stat after {};
             ASSERT_EQ(stat(path.c_str(), &after), 0);
             ASSERT_EQ(after.st_ino, before.st_ino);
             ASSERT_EQ(after.st_size, before.st_size);
             ASSERT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
             ASSERT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
         },
         u"Koro", u"Taro"},
    };
    // Each writer starts from the original file, so an earlier writer's change never carries into
    // the next case.
    for (const auto& writer : writers) {
        SCOPED_TRACE(writer.what);
        Seal(storetest::kClientKey, m_original, UserInfoPath());
        CZevaUserManager first;
        ASSERT_EQ(first.LoadUserInfo(), 0u);
        // Comparing ids shows that the repeated load agrees with the first one before anything
        // changes.
        CZevaUserManager cached; // a second load of the unchanged file
        ASSERT_EQ(cached.LoadUserInfo(), 0u);
        ASSERT_EQ(UserIds(cached), UserIds(first));

        writer.replace(*this);
        // A failed ASSERT inside the writer returns only from that function. The test stops here
        // instead of checking a file that was never replaced.
        if (HasFatalFailure())
            return;

        CZevaUserManager next;
        ASSERT_EQ(next.LoadUserInfo(), 0u);
        UserMngInfRec rec;
        // The new manager must find the user that only the new version has, and miss the user that
        // only the old version had.
        EXPECT_EQ(next.GetUserInfo(writer.added, rec), 0u);
        if (writer.removed) {
            EXPECT_EQ(next.GetUserInfo(writer.removed, rec), UM_NOT_FOUND);
        }
        // A manager keeps what it loaded until it loads again.
        EXPECT_EQ(first.GetUserInfo(writer.added, rec), UM_NOT_FOUND);
        ASSERT_EQ(first.LoadUserInfo(), 0u);
        // After it reloads, the old manager holds exactly the lines the new one read.
        EXPECT_EQ(UserIds(first), UserIds(next));
    }
}

TEST_F(UserFileCacheTest, AFileThatNoLongerOpensFailsAsAFreshReadDoes) {
    // Each case makes the file unreadable in its own way. The expected trace carries the unseal
    // result: 2 for a missing file and 1 for a folder.
    const struct {
        const char* what;
        void (*spoil)(UserFileCacheTest&);
        const char* trace;
    } cases[] = {
        {"deleted", [](UserFileCacheTest&) { ASSERT_TRUE(plat::fs::DeleteFile(UserInfoPath())); },
         "Failed to g_ZevaUtil.CZEUnseal() RESULT=[2]"},
        {"moved away",
         [](UserFileCacheTest&) {
             ASSERT_TRUE(plat::fs::MoveFileEx(UserInfoPath(), UserInfoPath() + u".away", 0));
         },
         "Failed to g_ZevaUtil.CZEUnseal() RESULT=[2]"},
        {"a folder in its place",
         [](UserFileCacheTest&) {
             ASSERT_TRUE(plat::fs::DeleteFile(UserInfoPath()));
             ASSERT_TRUE(plat::fs::CreateDirectory(UserInfoPath()));
         },
         "Failed to g_ZevaUtil.CZEUnseal() RESULT=[1]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The folder case leaves a folder at the path, and it must be removed before the file is
        // sealed again.
        if (plat::fs::IsDirectory(UserInfoPath())) {
            ASSERT_TRUE(plat::fs::RemoveDirectory(UserInfoPath()));
        }
        Seal(storetest::kClientKey, m_original, UserInfoPath());
        CZevaUserManager users;
        ASSERT_EQ(users.LoadUserInfo(), 0u);
        // Loading twice means the next load follows a load of the unchanged file, so the failure
        // below must appear even after that.
        ASSERT_EQ(users.LoadUserInfo(), 0u);
        ASSERT_EQ(users.GetUserCount(), 5u);

        c.spoil(*this);
        const size_t failures = TraceCount(c.trace);
        // The failing load returns 1, drops every line and traces exactly one new failure, as a
        // first read would. A manager that never loaded fails the same way.
        EXPECT_EQ(users.LoadUserInfo(), 1u);
        EXPECT_EQ(users.GetUserCount(), 0u);
        EXPECT_EQ(TraceCount(c.trace), failures + 1);
        CZevaUserManager other;
        EXPECT_EQ(other.LoadUserInfo(), 1u);
    }
    // The file moved back is read again.
    ASSERT_TRUE(plat::fs::RemoveDirectory(UserInfoPath()));
    // The folder from the last case is gone, and only the moved-away case left a copy, which is
    // moved back here.
    ASSERT_TRUE(plat::fs::MoveFileEx(UserInfoPath() + u".away", UserInfoPath(), 0));
    CZevaUserManager back;
    ASSERT_EQ(back.LoadUserInfo(), 0u);
    EXPECT_EQ(back.GetUserCount(), 5u);
}

TEST_F(UserFileCacheTest, AnotherKeyReadsTheFileAgain) {
    CZevaUserManager users;
    ASSERT_EQ(users.LoadUserInfo(), 0u);
    // Lines read with one key are not served under another key. The other key fails with unseal
    // result 6 and empties the manager, and the first key then reads all five users again.
    m_comManager->SetClientKey(storetest::kOtherKey);
    EXPECT_EQ(users.LoadUserInfo(), 1u);
    EXPECT_TRUE(Traced("Failed to g_ZevaUtil.CZEUnseal() RESULT=[6]"));
    EXPECT_EQ(users.GetUserCount(), 0u);
    m_comManager->SetClientKey(storetest::kClientKey);
    EXPECT_EQ(users.LoadUserInfo(), 0u);
    EXPECT_EQ(users.GetUserCount(), 5u);
}

TEST_F(UserFileCacheTest, EveryLoadTracesAsAFreshRead) {
    // The counts are taken first because the trace may already hold these texts. Each of the three
    // loads must add exactly one entry trace and one exit trace.
    const size_t opened = TraceCount(">>> LoadUserInfo()");
    const size_t closed = TraceCount("<<< LoadUserInfo() users=[5]");
    for (int i = 0; i < 3; ++i) {
        CZevaUserManager users;
        ASSERT_EQ(users.LoadUserInfo(), 0u);
    }
    EXPECT_EQ(TraceCount(">>> LoadUserInfo()"), opened + 3);
    EXPECT_EQ(TraceCount("<<< LoadUserInfo() users=[5]"), closed + 3);

    // The empty file is read as it always was, with its own trace.
    ASSERT_TRUE(plat::fs::WriteFile(UserInfoPath(), ""));
    // WriteFile puts a plain empty file at the path. Each load of it returns 0 with no users and
    // adds its own trace.
    const size_t empty = TraceCount("filesize zero. ok");
    for (int i = 0; i < 2; ++i) {
        CZevaUserManager users;
        ASSERT_EQ(users.LoadUserInfo(), 0u);
        EXPECT_EQ(users.GetUserCount(), 0u);
    }
    EXPECT_EQ(TraceCount("filesize zero. ok"), empty + 2);
}

TEST_F(UserFileCacheTest, AChangeIsSeenByNewManagersOnlyOnceWritten) {
    // changer makes the changes and bystander only watches; both load before any change is made.
    CZevaUserManager changer, bystander;
    ASSERT_EQ(changer.LoadUserInfo(), 0u);
    ASSERT_EQ(bystander.LoadUserInfo(), 0u);
    const std::u16string fileBefore = Unseal(UserInfoPath());
    UserMediaInfRec medium;
    medium.entryName = u"badge";
    std::memcpy(medium.mediaId, MediaId(40).data(), ZEVA_MEDIAID_SIZE);

    // Changes whose write fails stay with the manager that made them.
    const struct {
        const char* what;
        plat::fs::Fault fault;
        DWORD (*change)(CZevaUserManager&, const UserMediaInfRec&);
    } failing[] = {
        {"adding a medium", plat::fs::Fault::Move,
         [](CZevaUserManager& m, const UserMediaInfRec& medium) {
             return m.AddAuthMedia(u"hanako", medium);
         }},
        {"deleting a user", plat::fs::Fault::Write,
         [](CZevaUserManager& m, const UserMediaInfRec&) { return m.DelUserMngInfRec(u"TARO"); }},
    };
    for (const auto& c : failing) {
        SCOPED_TRACE(c.what);
        // FailNext makes the next operation of the given kind fail with access denied. Adding a
        // medium fails at the move of the written file, and deleting a user fails at the write
        // itself. ClearFaults runs right after the change, so the fault cannot touch the reads
        // that follow.
        plat::fs::FailNext(c.fault, ERROR_ACCESS_DENIED);
        EXPECT_NE(c.change(changer, medium), 0u);
        plat::fs::ClearFaults();
        EXPECT_EQ(Unseal(UserInfoPath()), fileBefore);
        // A null entry selects a manager loaded fresh from the file. The file is therefore checked
        // through a manager loaded before the change and one loaded after it.
        for (CZevaUserManager* view : {&bystander, static_cast<CZevaUserManager*>(nullptr)}) {
            CZevaUserManager fresh;
            if (!view) {
                ASSERT_EQ(fresh.LoadUserInfo(), 0u);
                view = &fresh;
            }
            UserMngInfRec rec;
            // Both managers must see the file as it was: five users, Taro present, the medium
            // unknown and hanako without media.
            EXPECT_EQ(view->GetUserCount(), 5u);
            EXPECT_EQ(view->GetUserInfo(u"Taro", rec), 0u);
            EXPECT_EQ(view->GetUserInfoFromMedia(medium.mediaId, rec), UM_NOT_FOUND);
            EXPECT_FALSE(view->IsMediaEntry(u"hanako"));
        }
    }
    // The manager that failed to write still works on its own lines.
    UserMngInfRec rec;
    // The failed changes stay in changer's lines: Taro is gone and the medium maps to hanako.
    EXPECT_EQ(changer.GetUserInfo(u"taro", rec), UM_NOT_FOUND);
    ASSERT_EQ(changer.GetUserInfoFromMedia(medium.mediaId, rec), 0u);
    EXPECT_EQ(rec.userId, u"hanako");

    // A change written is seen by the next manager, not by one loaded before.
    CZevaUserManager writer;
    // The medium never reached the file, so a new manager can register it for jiro.
    ASSERT_EQ(writer.LoadUserInfo(), 0u);
    ASSERT_EQ(writer.AddAuthMedia(u"jiro", medium), 0u);
    CZevaUserManager next;
    ASSERT_EQ(next.LoadUserInfo(), 0u);
    ASSERT_EQ(next.GetUserInfoFromMedia(medium.mediaId, rec), 0u);
    EXPECT_EQ(rec.userId, u"jiro");
    EXPECT_EQ(bystander.GetUserInfoFromMedia(medium.mediaId, rec), UM_NOT_FOUND);
}

// The first line whose user id (the text before the first ',') equals the key
// without regard to case; the first line whose media list (the 18th field)
// has an entry "name:id[:...]" with exactly that id.
size_t ScanUserId(const std::vector<std::u16string>& lines, std::u16string_view key) {
    // A line with no comma is compared whole, because find gives npos and substr then takes the
    // rest of the line. A miss returns lines.size().
    for (size_t i = 0; i < lines.size(); ++i) {
        if (plat::text::EqualsNoCase(std::u16string_view(lines[i]).substr(0, lines[i].find(u',')), key))
            return i;
    }
    return lines.size();
}
size_t ScanMediaId(const std::vector<std::u16string>& lines, std::u16string_view key) {
    for (size_t i = 0; i < lines.size(); ++i) {
        std::u16string_view rest = lines[i];
        int field = 0;
        // Skips UMF_MEDIALIST fields. A line with fewer commas has no media list and is passed
        // over.
        for (; field < UMF_MEDIALIST && rest.find(u',') != std::u16string_view::npos; ++field)
            rest.remove_prefix(rest.find(u',') + 1);
        if (field < UMF_MEDIALIST)
            continue;
        // The list ends at the next comma, so a 19th field is never searched.
        const std::u16string_view list = rest.substr(0, rest.find(u','));
        size_t start = 0;
        // Entries are split at ';', and the loop runs while start is at most the size, so an empty
        // last entry is visited too. For the list "a:X:t;;noid;:" the entries are "a:X:t", "",
        // "noid" and ":". They give the ids X and the empty text, and entries without a colon are
        // skipped.
        while (start <= list.size()) {
            const size_t end = std::min(list.find(u';', start), list.size());
            const std::u16string_view entry = list.substr(start, end - start);
            const size_t colon = entry.find(u':');
            if (colon != std::u16string_view::npos) {
                const std::u16string_view id = entry.substr(colon + 1);
                // Only the text between the first and second colon is compared, exactly and with
                // case.
                if (id.substr(0, id.find(u':')) == key)
                    return i;
            }
            start = end + 1;
        }
    }
    return lines.size();
}

TEST_F(UserFileCacheTest, IndexedLookupsAnswerAsAScanFromTheFirstLine) {
    // rest supplies the 17 commas that follow the user id, so whatever is appended after it
    // becomes the 18th field, the media list.
    const std::u16string rest = u",,,,,,,,,,0,3,0,,,,,";
    const std::u16string id1 = MediaIdText(1), id2 = MediaIdText(2), id3 = MediaIdText(3);
    // The lines mix several traps: ids that differ only in case, a shared medium, a line too short
    // to hold a media list, non-ASCII ids, entries with trailing parts, empty entries, an entry
    // without an id, an empty user id and a 19th field.
    const std::vector<std::u16string> lines = {
        u"Dup" + rest + u"bmFtZQ==:" + id1,
        u"dUP" + rest + u"b3RoZXI=:" + id1 + u";eA==:" + id2, // same id and medium as line 0
        u"short,line",                                        // no media list at all
        u"Ива" + rest + u"eA==:" + id3 + u":trailing;;noid;:",
        u"ＡＢＣ" + rest,
        rest + u"eQ==:" + id2,                                  // empty user id
        u"extra" + rest + u"eA==:" + MediaIdText(5) + u",more", // a 19th field
        u"IVA" + rest,
        u"Straße" + rest,
    };
    std::u16string text;
    for (const auto& line : lines)
        text += line + u"\r\n";
    Seal(storetest::kClientKey, text, UserInfoPath());

    // The keys use other cases, other scripts, full-width forms and a character whose upper case
    // is longer. The indexed lookups must therefore fold case exactly as EqualsNoCase does. "Dup,"
    // never matches, because the scan compares only the text before the comma.
    const std::u16string userKeys[] = {u"dup",     u"DUP",     u"Dup",    u"short", u"SHORT",  u"ива",
                                       u"ИВА",     u"iva",     u"ａｂｃ", u"ABC",   u"",       u"extra",
                                       u"STRASSE", u"strasse", u"STRAßE", u"line",  u"nobody", u"Dup,"};
    const std::u16string mediaKeys[] = {id1,     id2,         id3,       MediaIdText(5),
                                        u"",     u"trailing", u"noid",   MediaIdText(4),
                                        u"eA==", u"bmFtZQ==", id1 + u";"};
    const auto expectScanAnswers = [&](const CZevaUserManager& users,
                                       const std::vector<std::u16string>& expected) {
        ASSERT_EQ(users.GetUserCount(), expected.size());
        for (const auto& key : userKeys) {
            // index starts at 99 so that the search must write it. On a miss the scan answers
            // lines.size(), and found must agree with whether the index falls inside the lines.
            size_t index = 99;
            const BOOL found = users.SearchVecUser(key, UMF_USERID, index);
            EXPECT_EQ(index, ScanUserId(expected, key)) << plat::text::ToUtf8(key);
            EXPECT_EQ(found != FALSE, index < expected.size()) << plat::text::ToUtf8(key);
        }
        for (const auto& key : mediaKeys) {
            size_t index = 99;
            const BOOL found = users.SearchVecUser(key, UMF_MEDIALIST, index);
            EXPECT_EQ(index, ScanMediaId(expected, key)) << plat::text::ToUtf8(key);
            EXPECT_EQ(found != FALSE, index < expected.size()) << plat::text::ToUtf8(key);
        }
    };

    CZevaUserManager users;
    ASSERT_EQ(users.LoadUserInfo(), 0u);
    expectScanAnswers(users, lines);
    // The public lookups find the same first lines.
    UserMngInfRec rec;
    ASSERT_EQ(users.GetUserInfo(u"DUP", rec), 0u);
    EXPECT_EQ(rec.userId, u"Dup");
    ASSERT_EQ(users.GetUserInfoFromMedia(MediaId(2).data(), rec), 0u);
    EXPECT_EQ(rec.userId, u"dUP");
    // "short,line" is found but has too few fields to decode, so the result is UM_FAILED rather
    // than UM_NOT_FOUND.
    EXPECT_EQ(users.GetUserInfo(u"SHORT", rec), UM_FAILED); // found, not well formed

    // After each change the lookups answer for the changed lines, in the
    // manager that changed them and in the next one.
    ASSERT_EQ(users.DelUserMngInfRec(u"dup"), 0u);
    // Each delete removes the first line that matches regardless of case: first "Dup", then "dUP".
    // The indexed lookups must follow the shifted positions.
    expectScanAnswers(users, {lines.begin() + 1, lines.end()});
    ASSERT_EQ(users.GetUserInfo(u"DUP", rec), 0u);
    EXPECT_EQ(rec.userId, u"dUP");
    ASSERT_EQ(users.DelUserMngInfRec(u"dup"), 0u);
    expectScanAnswers(users, {lines.begin() + 2, lines.end()});
    CZevaUserManager next;
    ASSERT_EQ(next.LoadUserInfo(), 0u);
    // A manager loaded from the written file must answer the same way, with no DUP left.
    expectScanAnswers(next, {lines.begin() + 2, lines.end()});
    EXPECT_EQ(next.GetUserInfo(u"DUP", rec), UM_NOT_FOUND);
}

TEST_F(UserFileCacheTest, ManagersOnManyThreadsSeeWholeVersionsWhileTheFileChanges) {
    // Three readers load repeatedly while the writer seals the two versions in turn 40 times. Each
    // reader loads at least ten times and keeps going until the writer stops. Every load must
    // succeed and hold exactly one of Taro and Koro with five users, or it counts as torn.
    const std::u16string other = SameSizeText(m_original);
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0}, failed{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t) {
        readers.emplace_back([&] {
            for (int i = 0; i < 10 || !stop; ++i) {
                CZevaUserManager users;
                // The file is replaced by a rename: it is always there.
                if (users.LoadUserInfo() != 0) {
                    ++failed;
                    continue;
                }
                UserMngInfRec rec;
                const bool taro = users.GetUserInfo(u"taro", rec) == 0;
                const bool koro = users.GetUserInfo(u"KORO", rec) == 0;
                if (taro == koro || users.GetUserCount() != 5)
                    ++torn;
            }
        });
    }
    // Odd i seals the original and even i the renamed version, so the two versions alternate.
    for (int i = 0; i < 40; ++i)
        Seal(storetest::kClientKey, i % 2 ? m_original : other, UserInfoPath());
    stop = true;
    for (auto& reader : readers)
        reader.join();
    EXPECT_EQ(torn, 0);
    EXPECT_EQ(failed, 0);
}

} // namespace
