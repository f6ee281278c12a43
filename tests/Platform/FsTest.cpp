/*
 * Tests the file layer that maps Windows-style paths onto folders under a machine root, with drive
 * C: becoming drive_c, and reports failures as Windows error codes through GetLastError. Each test
 * gets its own MachineRoot, and reads, writes, moves, copies, folder operations and FileIdentity
 * are checked against the files beneath it. Delayed moves are recorded in the
 * PendingFileRenameOperations value under the Session Manager key, which PendingRenames reads
 * back, and ApplyPendingRenames carries them out. FailNext arms a one-shot failure for one kind of
 * operation, and TearDown clears any fault left armed.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "Platform/Fs.h"
#include "Platform/LastError.h"
#include "Platform/Registry.h"
#include "Platform/Text.h"
#include "support/MachineRoot.h"

using namespace plat;
using namespace plat::fs;

namespace {

// The registry path, under LocalMachine, of the value that holds delayed renames.
constexpr std::u16string_view kSessionManager = u"SYSTEM\\CurrentControlSet\\Control\\Session Manager";

class FsTest : public ::testing::Test {
protected:
    void TearDown() override { ClearFaults(); }

    // Expects success and returns the bytes, empty when the read failed.
    std::string Read(std::u16string_view path) {
        std::string bytes;
        EXPECT_TRUE(ReadFile(path, bytes)) << text::ToUtf8(path) << " error " << GetLastError();
        return bytes;
    }

    // The pending rename list as stored, empty strings included.
    std::vector<std::u16string> PendingRenames() {
        reg::Key key;
        std::vector<std::uint8_t> data;
        DWORD type = 0;
        // A missing key or value yields an empty list.
        if (key.Open(reg::Hive::LocalMachine, kSessionManager) != ERROR_SUCCESS ||
            key.QueryValue(u"PendingFileRenameOperations", type, data) != ERROR_SUCCESS)
            return {};
        EXPECT_EQ(type, reg::REG_MULTI_SZ);
        std::vector<std::u16string> entries{std::u16string()};
        // The data is UTF-16 little-endian: each byte pair is one character, a zero ends an entry,
        // and an odd last byte is ignored. For example, "x\0\0y\0\0" splits into x, "", y, "", "".
        // Dropping the two tails below leaves x, "", y, which keeps the empty target.
        for (std::size_t i = 0; i + 1 < data.size(); i += 2) {
            const char16_t c = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
            if (c == 0)
                entries.emplace_back();
            else
                entries.back().push_back(c);
        }
        // "a\0\0" ends with the list's closing zero: drop the two empty tails.
        EXPECT_GE(entries.size(), 2u);
        entries.resize(entries.size() - 2);
        return entries;
    }

    zevatest::MachineRoot m_root;
};

TEST_F(FsTest, MapPathPutsDrivesUnderTheMachineRoot) {
    const std::string root = m_root.Path();
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {R"(C:\Program Files\X\bin)", root + "/drive_c/Program Files/X/bin"},
        {"c:/a/b", root + "/drive_c/a/b"},
        {R"(D:\data)", root + "/drive_d/data"},
        {R"(C:\)", root + "/drive_c"},
        {R"(\\?\C:\a\b)", root + "/drive_c/a/b"},
        {R"(\??\C:\a)", root + "/drive_c/a"},
        {R"(\Windows\System32)", root + "/drive_c/Windows/System32"},
        {R"(C:\a\.\b\..\c)", root + "/drive_c/a/c"},
        {R"(C:\..\..\etc\passwd)", root + "/drive_c/etc/passwd"}, // never above the drive
        {R"(C:\a\\b\)", root + "/drive_c/a/b"},
        {"/tmp/x\\y", "/tmp/x\\y"}, // a path of this system stays as it is
        {R"(data\policy)", "data/policy"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MapPath(std::string_view(c.in)), c.out) << c.in;
        EXPECT_EQ(MapPath(text::FromUtf8(c.in)), c.out) << c.in;
    }
    EXPECT_EQ(MapPath(GetSystemDirectory()), root + "/drive_c/Windows/System32");
    EXPECT_EQ(MapPath(GetWindowsDirectory()), root + "/drive_c/Windows");
    // Non-ASCII names map through unchanged.
    EXPECT_EQ(MapPath(std::u16string_view(u"C:\\ユーザー")), root + "/drive_c/ユーザー");
}

// The fixture's root is what ZEVA_ROOT names; without the variable, the root is /var/lib/zeva. The
// last line puts the variable back so the fixture's root applies again.
TEST_F(FsTest, MachineRootFollowsTheEnvironment) {
    EXPECT_EQ(MachineRoot(), m_root.Path());
    unsetenv("ZEVA_ROOT");
    EXPECT_EQ(MachineRoot(), "/var/lib/zeva");
    setenv("ZEVA_ROOT", m_root.Path().c_str(), 1);
}

TEST_F(FsTest, ModuleFileNameIsTheRunningProgram) {
    const std::u16string name = GetModuleFileName();
    // The module file name is the canonical path of the running executable.
    EXPECT_EQ(text::ToUtf8(name), std::filesystem::canonical("/proc/self/exe").string());
}

TEST_F(FsTest, WriteReadSizeAndDeleteAFile) {
    const std::u16string path = u"C:\\Program Files\\data.bin";
    // Length 13 keeps the embedded NUL and the 0xFF: 6 + 1 + 5 + 1 bytes. Without it, the literal
    // would stop at "sealed".
    const std::string bytes("sealed\0bytes\xFF", 13);
    ASSERT_TRUE(WriteFile(path, bytes));
    EXPECT_EQ(zevatest::ReadTextFile(m_root.File("drive_c/Program Files/data.bin")), bytes);
    EXPECT_TRUE(FileExists(path));
    EXPECT_FALSE(IsDirectory(path));
    std::uint64_t size = 0;
    ASSERT_TRUE(GetFileSize(path, size));
    EXPECT_EQ(size, bytes.size());
    EXPECT_EQ(Read(path), bytes);

    ASSERT_TRUE(WriteFile(path, "short"));
    EXPECT_EQ(Read(path), "short"); // truncated, not overlaid

    ASSERT_TRUE(DeleteFile(path));
    EXPECT_FALSE(FileExists(path));
    std::string ignored;
    EXPECT_FALSE(ReadFile(path, ignored));
    // A missing file gives ERROR_FILE_NOT_FOUND, and a missing folder on the way gives
    // ERROR_PATH_NOT_FOUND.
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(DeleteFile(path));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(WriteFile(u"C:\\no such folder\\x", "x"));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    EXPECT_FALSE(GetFileSize(u"C:\\missing", size));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

// FileIdentity holds the size, the inode, the modification time in ns and up to kHeadSize first
// bytes; two reads of an unchanged file compare equal. Because the 100-byte file fills the head,
// kHeadSize is at most 100 here.
TEST_F(FsTest, FileIdentityTellsVersionsOfAFileApart) {
    const std::u16string path = u"C:\\data\\versioned.bin";
    ASSERT_TRUE(CreateDirectories(u"C:\\data"));
    const std::string first(100, 'a');
    ASSERT_TRUE(WriteFile(path, first));
    FileIdentity before;
    ASSERT_TRUE(GetFileIdentity(path, before));
    EXPECT_EQ(before.size, first.size());
    EXPECT_EQ(before.headLength, FileIdentity::kHeadSize);
    FileIdentity again;
    ASSERT_TRUE(GetFileIdentity(path, again));
    EXPECT_TRUE(again == before);

    // The same size at the same modification time, in the same file: the
    // first bytes (and the status change) tell the new version from the old.
    struct stat st {};
    // The stat is taken before the rewrite so the old access and modification times can be written
    // back, leaving the content as the difference the head bytes catch.
    ASSERT_EQ(stat(MapPath(path).c_str(), &st), 0);
    ASSERT_TRUE(WriteFile(path, std::string(100, 'b')));
    const timespec times[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, MapPath(path).c_str(), times, 0), 0);
    FileIdentity rewritten;
    ASSERT_TRUE(GetFileIdentity(path, rewritten));
    EXPECT_EQ(rewritten.inode, before.inode);
    EXPECT_EQ(rewritten.modifiedNs, before.modifiedNs);
    EXPECT_NE(rewritten.head, before.head);
    EXPECT_FALSE(rewritten == before);

    // Another file moved over it is another file.
    ASSERT_TRUE(WriteFile(path + u".new", std::string(100, 'b')));
    // Moving another file over the path gives a new inode, so the identity differs even though
    // size and head match.
    ASSERT_TRUE(MoveFileEx(path + u".new", path, MOVEFILE_REPLACE_EXISTING));
    FileIdentity replaced;
    ASSERT_TRUE(GetFileIdentity(path, replaced));
    EXPECT_FALSE(replaced == rewritten);

    ASSERT_TRUE(WriteFile(path, "short"));
    FileIdentity shortFile;
    ASSERT_TRUE(GetFileIdentity(path, shortFile));
    // A file shorter than kHeadSize stores only its own length: 5 for "short".
    EXPECT_EQ(shortFile.headLength, 5u);

    FileIdentity missing;
    EXPECT_FALSE(GetFileIdentity(u"C:\\data\\missing", missing));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(GetFileIdentity(u"C:\\data", missing));
    // A folder has no identity and gives ERROR_ACCESS_DENIED.
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

// Without MOVEFILE_REPLACE_EXISTING, an existing target fails the move with ERROR_ALREADY_EXISTS
// and both files stay as they were. With it, the target is replaced and the source is gone; a
// failed move to a missing folder keeps the source.
TEST_F(FsTest, MoveReplacesOnlyWhenAsked) {
    ASSERT_TRUE(WriteFile(u"C:\\a.tmp", "new"));
    ASSERT_TRUE(WriteFile(u"C:\\a", "old"));

    EXPECT_FALSE(MoveFileEx(u"C:\\a.tmp", u"C:\\a", 0));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(Read(u"C:\\a"), "old");
    EXPECT_EQ(Read(u"C:\\a.tmp"), "new");

    ASSERT_TRUE(MoveFileEx(u"C:\\a.tmp", u"C:\\a", MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(Read(u"C:\\a"), "new");
    EXPECT_FALSE(FileExists(u"C:\\a.tmp"));

    ASSERT_TRUE(MoveFileEx(u"C:\\a", u"C:\\b", 0));
    EXPECT_EQ(Read(u"C:\\b"), "new");

    EXPECT_FALSE(MoveFileEx(u"C:\\missing", u"C:\\c", MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(MoveFileEx(u"C:\\b", u"C:\\no folder\\b", MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(Read(u"C:\\b"), "new");
}

// The third argument is fail-if-exists. True refuses an existing target with ERROR_FILE_EXISTS,
// unlike MoveFileEx's ERROR_ALREADY_EXISTS, and the source stays in every case.
TEST_F(FsTest, CopyKeepsTheSourceAndHonoursFailIfExists) {
    ASSERT_TRUE(WriteFile(u"C:\\src", "content"));
    ASSERT_TRUE(WriteFile(u"C:\\dst", "previous"));

    EXPECT_FALSE(CopyFile(u"C:\\src", u"C:\\dst", true));
    EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
    EXPECT_EQ(Read(u"C:\\dst"), "previous");

    ASSERT_TRUE(CopyFile(u"C:\\src", u"C:\\dst", false));
    EXPECT_EQ(Read(u"C:\\dst"), "content");
    ASSERT_TRUE(CopyFile(u"C:\\src", u"C:\\new", true));
    EXPECT_EQ(Read(u"C:\\new"), "content");
    EXPECT_EQ(Read(u"C:\\src"), "content");

    EXPECT_FALSE(CopyFile(u"C:\\missing", u"C:\\x", false));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(CopyFile(u"C:\\src", u"C:\\no folder\\x", false));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);

    // No temporary file is left behind by a copy, good or failed.
    std::vector<std::u16string> names;
    ASSERT_TRUE(ListDirectory(u"C:\\", names));
    // The listing comes back sorted and holds Program Files and Windows, which the machine root
    // provides, plus this test's three files.
    EXPECT_EQ(names, (std::vector<std::u16string>{u"Program Files", u"Windows", u"dst", u"new", u"src"}));
}

// FailNext arms one failure with the given error code for the next operation of one kind; CopyFile
// counts as a Write, and both immediate and delayed MoveFileEx count as a Move. Each round checks
// that the failed call leaves source, target and the pending list untouched, and that the next
// identical call succeeds.
TEST_F(FsTest, AnInjectedFaultFailsTheNextOperationOfItsKindOnly) {
    const DWORD diskFull = 112;
    const struct {
        Fault kind;
        std::function<bool()> operation;
    } cases[] = {
        {Fault::Write, [] { return WriteFile(u"C:\\target", "changed"); }},
        {Fault::Write, [] { return CopyFile(u"C:\\source", u"C:\\target", false); }},
        {Fault::Move, [] { return MoveFileEx(u"C:\\source", u"C:\\target", MOVEFILE_REPLACE_EXISTING); }},
        {Fault::Move, [] { return MoveFileEx(u"C:\\source", u"C:\\target", MOVEFILE_DELAY_UNTIL_REBOOT); }},
        {Fault::Delete, [] { return DeleteFile(u"C:\\target"); }},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        ASSERT_TRUE(WriteFile(u"C:\\source", "source"));
        ASSERT_TRUE(WriteFile(u"C:\\target", "target"));
        ASSERT_TRUE(WriteFile(u"C:\\other", "other"));
        FailNext(cases[i].kind, diskFull);
        // Operations of the other kinds are not affected.
        if (cases[i].kind != Fault::Write) {
            EXPECT_TRUE(WriteFile(u"C:\\other", "x")) << i;
        }
        if (cases[i].kind != Fault::Delete) {
            // The next round writes other again, so deleting it here does no harm.
            EXPECT_TRUE(DeleteFile(u"C:\\other")) << i;
        }

        // Cleared so the expected code can only come from the failed call.
        SetLastError(0);
        EXPECT_FALSE(cases[i].operation()) << i;
        EXPECT_EQ(GetLastError(), diskFull) << i;
        EXPECT_EQ(Read(u"C:\\source"), "source") << i;
        EXPECT_EQ(Read(u"C:\\target"), "target") << i;
        EXPECT_TRUE(PendingRenames().empty()) << i;
        EXPECT_TRUE(cases[i].operation()) << i; // one shot
        // The delayed case's successful second call records a rename; removing the value keeps the
        // next round's empty-list check valid.
        reg::Key key;
        if (key.Open(reg::Hive::LocalMachine, kSessionManager) == ERROR_SUCCESS)
            key.DeleteValue(u"PendingFileRenameOperations");
    }

    // ClearFaults disarms the armed fault, so the delete succeeds.
    FailNext(Fault::Delete, ERROR_ACCESS_DENIED);
    ClearFaults();
    EXPECT_TRUE(DeleteFile(u"C:\\source"));
}

TEST_F(FsTest, DelayedRenamesAreRecordedThenAppliedAtBoot) {
    ASSERT_TRUE(WriteFile(u"C:\\new.dll", "new"));
    ASSERT_TRUE(WriteFile(u"C:\\old.dll", "old"));
    ASSERT_TRUE(WriteFile(u"C:\\stale.dll", "stale"));
    ASSERT_TRUE(WriteFile(u"C:\\moved", "moved"));

    ASSERT_TRUE(
        MoveFileEx(u"C:\\new.dll", u"C:\\old.dll", MOVEFILE_DELAY_UNTIL_REBOOT | MOVEFILE_REPLACE_EXISTING));
    ASSERT_TRUE(MoveFileEx(u"C:\\stale.dll", u"", MOVEFILE_DELAY_UNTIL_REBOOT));
    ASSERT_TRUE(MoveFileEx(u"C:\\moved", u"C:\\Windows\\moved", MOVEFILE_DELAY_UNTIL_REBOOT));
    EXPECT_FALSE(MoveFileEx(u"C:\\moved", u"C:\\x", MOVEFILE_DELAY_UNTIL_REBOOT | MOVEFILE_COPY_ALLOWED));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

    EXPECT_EQ(PendingRenames(), (std::vector<std::u16string>{u"\\??\\C:\\new.dll", u"!\\??\\C:\\old.dll",
                                                             u"\\??\\C:\\stale.dll", u"", u"\\??\\C:\\moved",
                                                             u"\\??\\C:\\Windows\\moved"}));
    EXPECT_EQ(Read(u"C:\\old.dll"), "old"); // nothing moves before the boot

    // Returns the number of entries carried out, here the three recorded pairs, and empties the
    // list; a second call finds nothing and returns 0.
    EXPECT_EQ(ApplyPendingRenames(), 3);
    EXPECT_EQ(Read(u"C:\\old.dll"), "new");
    EXPECT_FALSE(FileExists(u"C:\\new.dll"));
    EXPECT_FALSE(FileExists(u"C:\\stale.dll"));
    EXPECT_EQ(Read(u"C:\\Windows\\moved"), "moved");
    EXPECT_TRUE(PendingRenames().empty());
    EXPECT_EQ(ApplyPendingRenames(), 0);
}

// Pairs are applied in order and each one that cannot be done is skipped. a to keep has no replace
// mark and keep exists, and gone is missing, so only a to c runs; it can, because the first pair
// left a in place. The list is emptied all the same.
TEST_F(FsTest, AppliedRenamesSkipWhatCannotBeDoneAndGoOn) {
    ASSERT_TRUE(WriteFile(u"C:\\keep", "keep"));
    ASSERT_TRUE(WriteFile(u"C:\\a", "a"));
    // Without the replace mark an existing target stays; a missing source is skipped.
    ASSERT_TRUE(MoveFileEx(u"C:\\a", u"C:\\keep", MOVEFILE_DELAY_UNTIL_REBOOT));
    ASSERT_TRUE(MoveFileEx(u"C:\\gone", u"C:\\b", MOVEFILE_DELAY_UNTIL_REBOOT));
    ASSERT_TRUE(MoveFileEx(u"C:\\a", u"C:\\c", MOVEFILE_DELAY_UNTIL_REBOOT));

    EXPECT_EQ(ApplyPendingRenames(), 1);
    EXPECT_EQ(Read(u"C:\\keep"), "keep");
    EXPECT_EQ(Read(u"C:\\c"), "a");
    EXPECT_TRUE(PendingRenames().empty());
}

// CreateDirectories makes every missing level and succeeds when all levels exist; CreateDirectory
// makes one level and fails when it exists or its parent is missing.
TEST_F(FsTest, FoldersAreCreatedListedAndRemoved) {
    ASSERT_TRUE(CreateDirectories(u"C:\\Program Files\\X\\bin\\data\\policy"));
    EXPECT_TRUE(IsDirectory(u"C:\\Program Files\\X\\bin\\data\\policy"));
    EXPECT_TRUE(CreateDirectories(u"C:\\Program Files\\X\\bin")); // already there

    EXPECT_FALSE(CreateDirectory(u"C:\\Program Files\\X"));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_FALSE(CreateDirectory(u"C:\\missing\\child"));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    ASSERT_TRUE(CreateDirectory(u"C:\\Program Files\\X\\bin\\logs"));

    ASSERT_TRUE(WriteFile(u"C:\\Program Files\\X\\bin\\zfile", ""));
    ASSERT_TRUE(WriteFile(u"C:\\Program Files\\X\\bin\\afile", ""));
    std::vector<std::u16string> names;
    ASSERT_TRUE(ListDirectory(u"C:\\Program Files\\X\\bin", names));
    // Files and folders come back together, sorted by name.
    EXPECT_EQ(names, (std::vector<std::u16string>{u"afile", u"data", u"logs", u"zfile"}));
    // A missing folder to list gives ERROR_FILE_NOT_FOUND, not ERROR_PATH_NOT_FOUND.
    EXPECT_FALSE(ListDirectory(u"C:\\nothing", names));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

    // A file in the way stops CreateDirectories, and RemoveDirectory refuses a non-empty folder
    // with ERROR_DIR_NOT_EMPTY.
    EXPECT_FALSE(CreateDirectories(u"C:\\Program Files\\X\\bin\\zfile\\sub"));
    EXPECT_FALSE(RemoveDirectory(u"C:\\Program Files\\X\\bin\\data"));
    EXPECT_EQ(GetLastError(), ERROR_DIR_NOT_EMPTY);
    EXPECT_TRUE(RemoveDirectory(u"C:\\Program Files\\X\\bin\\logs"));
    EXPECT_FALSE(IsDirectory(u"C:\\Program Files\\X\\bin\\logs"));
}

// An empty path fails with ERROR_PATH_NOT_FOUND, and a path holding a NUL fails with
// ERROR_INVALID_NAME. The NUL does not cut the path short to C:\a, which stays absent.
TEST_F(FsTest, PathsNoFileCanHaveAreRefused) {
    std::string bytes;
    EXPECT_FALSE(ReadFile(u"", bytes));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    // Length 6 keeps the NUL and the b; without it the path would end at "C:\a".
    EXPECT_FALSE(WriteFile(std::u16string(u"C:\\a\0b", 6), "x"));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
    EXPECT_FALSE(FileExists(u"C:\\a"));
}

TEST_F(FsTest, FileNamePartIsAfterTheLastSeparator) {
    EXPECT_EQ(FileNamePart(std::u16string_view(u"C:\\Windows\\System32\\x.dll")), u"x.dll");
    EXPECT_EQ(FileNamePart(std::u16string_view(u"C:/a\\b/c")), u"c");
    EXPECT_EQ(FileNamePart(std::u16string_view(u"name")), u"name");
    EXPECT_EQ(FileNamePart(std::u16string_view(u"dir\\")), u"");
    EXPECT_EQ(FileNamePart(std::string_view("/usr/lib/x.so")), "x.so");
}

} // namespace
