// Files written through a handle: sharing, dates, appending; and the token's rights.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>

#include "Platform/FileHandle.h"
#include "Platform/LastError.h"
#include "Platform/UserRights.h"
#include "support/MachineRoot.h"

namespace {

using namespace plat::fs;

TEST(FileHandleTest, CalendarTimeBecomesFileTimeWithoutZoneAdjustment) {
    FILETIME ft{};
    ASSERT_TRUE(SystemTimeToFileTime(SYSTEMTIME{2011, 12, 4, 22, 3, 0, 0, 0}, ft));
    // 1324522800 s after 1970 plus the 11644473600 s from 1601, in 100 ns units.
    EXPECT_EQ((static_cast<unsigned long long>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime,
              129689964000000000ULL);
    // Invalid inputs: 29 February 2011, which is not a leap year, month 13, hour 24 and a year
    // before 1601. Each fails with ERROR_INVALID_PARAMETER, while 29 February 2012 converts.
    const SYSTEMTIME invalid[] = {{2011, 2, 0, 29, 0, 0, 0, 0},
                                  {2011, 13, 0, 1, 0, 0, 0, 0},
                                  {2011, 12, 0, 22, 24, 0, 0, 0},
                                  {1600, 1, 0, 1, 0, 0, 0, 0}};
    for (const SYSTEMTIME& st : invalid) {
        EXPECT_FALSE(SystemTimeToFileTime(st, ft)) << st.wYear << "-" << st.wMonth << "-" << st.wDay;
        EXPECT_EQ(plat::GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    }
    EXPECT_TRUE(SystemTimeToFileTime(SYSTEMTIME{2012, 2, 3, 29, 0, 0, 0, 0}, ft));
}

// An open handle shuts out a second one: AppendAlways fails with ERROR_SHARING_VIOLATION until the
// first handle is closed.
TEST(FileHandleTest, WrittenFileKeepsTheDateItWasGivenAndIsNotShared) {
    zevatest::MachineRoot root;
    const std::u16string path = u"C:\\Windows\\out.tmp";
    FileHandle file;
    bool created = false;
    // created tells whether the file was new.
    ASSERT_TRUE(file.Open(path, FileHandle::Disposition::CreateAlways, &created));
    EXPECT_TRUE(created);
    FileHandle second;
    EXPECT_FALSE(second.Open(path, FileHandle::Disposition::AppendAlways));
    EXPECT_EQ(plat::GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    ASSERT_TRUE(file.Write("module", 6));
    FILETIME ft{};
    ASSERT_TRUE(SystemTimeToFileTime(SYSTEMTIME{2011, 12, 4, 22, 3, 0, 0, 0}, ft));
    ASSERT_TRUE(file.SetLastWriteTime(ft));
    ASSERT_TRUE(file.Close());

    struct stat st {};
    ASSERT_EQ(stat(root.File("drive_c/Windows/out.tmp").c_str(), &st), 0);
    // The write time 2011-12-22 03:00 UTC shows in stat as 1324522800 seconds.
    EXPECT_EQ(st.st_mtim.tv_sec, 1324522800);
    EXPECT_EQ(st.st_size, 6);

    // Appending keeps what is there; creating again empties the file.
    ASSERT_TRUE(second.Open(path, FileHandle::Disposition::AppendAlways, &created));
    EXPECT_FALSE(created);
    ASSERT_TRUE(second.Write("+", 1));
    second.Close();
    EXPECT_EQ(zevatest::ReadTextFile(root.File("drive_c/Windows/out.tmp")), "module+");
    // Reopening an existing file with CreateAlways reports created as false and truncates the
    // file.
    ASSERT_TRUE(file.Open(path, FileHandle::Disposition::CreateAlways, &created));
    EXPECT_FALSE(created);
    file.Close();
    EXPECT_EQ(zevatest::ReadTextFile(root.File("drive_c/Windows/out.tmp")), "");

    EXPECT_FALSE(file.Open(u"C:\\NoSuchFolder\\x.tmp", FileHandle::Disposition::CreateAlways));
    EXPECT_EQ(plat::GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    // A failed Open leaves the handle closed, so Write fails with ERROR_INVALID_HANDLE.
    EXPECT_FALSE(file.Write("x", 1));
    EXPECT_EQ(plat::GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

// ZEVA_LIMITED_TOKEN switches the token. Unset, it is an administrator and may enable any known
// privilege. Set to 1, it is not: SeShutdownPrivilege is still granted, its name matched without
// regard to case, and SeDebugPrivilege fails with ERROR_NOT_ALL_ASSIGNED.
TEST(UserRightsTest, LimitedTokenIsNoAdministratorButMayRestart) {
    using namespace plat::rights;
    unsetenv("ZEVA_LIMITED_TOKEN");
    EXPECT_TRUE(IsUserAnAdmin());
    EXPECT_TRUE(EnablePrivilege(u"SeShutdownPrivilege"));
    EXPECT_TRUE(EnablePrivilege(u"SeDebugPrivilege"));
    EXPECT_FALSE(EnablePrivilege(u"SeNoSuchPrivilege"));
    EXPECT_EQ(plat::GetLastError(), ERROR_NO_SUCH_PRIVILEGE);

    setenv("ZEVA_LIMITED_TOKEN", "1", 1);
    EXPECT_FALSE(IsUserAnAdmin());
    EXPECT_TRUE(EnablePrivilege(u"seshutdownprivilege"));
    EXPECT_FALSE(EnablePrivilege(u"SeDebugPrivilege"));
    EXPECT_EQ(plat::GetLastError(), ERROR_NOT_ALL_ASSIGNED);
    // Unset again so later tests see the full token.
    unsetenv("ZEVA_LIMITED_TOKEN");
}

} // namespace
