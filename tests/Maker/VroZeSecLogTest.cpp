// The security log: records, the chain between them and its verification.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "Maker/SecLogRecord.h"
#include "Maker/VroZeSecLog.h"
#include "Platform/LastError.h"
#include "support/MachineRoot.h"

namespace {

// The fields are in SYSTEMTIME order; the third, 3, is the day of the week, so the record's time
// reads 2024-05-01T09:30:12.345Z.
const SYSTEMTIME kTime = {2024, 5, 3, 1, 9, 30, 12, 345};

// Stores one record with fixed fields and the given event id; the tests expect 0 when it is stored
// and -1 when it is not.
int Store(int eventId, const WCHAR* userId = u"yamada", const WCHAR* text = u"logon") {
    return ZEStoreLogW(1, &kTime, 200, eventId, userId, text, u"CORP\\yamada", 0x4001, nullptr, u"");
}

// The log is zeseclog.dat, one record per line, kept beside zeseclog.head; each test starts from
// its own MachineRoot.
class SecLogTest : public ::testing::Test {
protected:
    std::string LogFile() { return root.File("drive_c/ProgramData/VRO/ZEZODIVIZ/SecLog/zeseclog.dat"); }
    std::string HeadFile() { return root.File("drive_c/ProgramData/VRO/ZEZODIVIZ/SecLog/zeseclog.head"); }

    std::vector<std::string> Lines() {
        std::istringstream in(zevatest::ReadTextFile(LogFile()));
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    void SetLines(const std::vector<std::string>& lines) {
        std::string text;
        for (const auto& line : lines)
            text += line + "\n";
        zevatest::WriteTextFile(LogFile(), text);
    }
    // Returns the number of the first bad record, or 0 when all are intact; the message is
    // narrowed char by char.
    int Verify(std::string* message = nullptr) {
        std::u16string text;
        const int result = ZESecLog_Verify(&text);
        if (message)
            *message = std::string(text.begin(), text.end());
        return result;
    }

    zevatest::MachineRoot root;
};

// The first record carries 64 zeros where a record names its predecessor, and the second carries
// SecLogLineHash of the whole first line.
TEST_F(SecLogTest, RecordsAreLinesChainedFromTheFirst) {
    ASSERT_EQ(Store(1), 0);
    // Texts with separators, line breaks and Japanese stay inside their record.
    ASSERT_EQ(Store(2, u"a|b\nc", u"\u8a8d\u8a3c\u5931\u6557\r\n"), 0);
    // All pointers null and all numbers zero still make a record.
    ASSERT_EQ(ZEStoreLogW(0, nullptr, 0, 3, nullptr, nullptr, nullptr, 0, nullptr, nullptr), 0);

    const std::vector<std::string> lines = Lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].rfind("1|2024-05-01T09:30:12.345Z|1|200|1|", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(std::string(64, '0')), std::string::npos) << "the first record follows nothing";
    EXPECT_NE(lines[1].find(zemaker::SecLogLineHash(lines[0])), std::string::npos);
    EXPECT_EQ(lines[2].rfind("3|", 0), 0u);
    // Each null text is written as "-" and the zero number as 0.
    EXPECT_NE(lines[2].find("|-|-|-|0|-|-|"), std::string::npos) << "absent texts are marked: " << lines[2];

    std::string message;
    EXPECT_EQ(Verify(&message), 0);
    EXPECT_EQ(message, "3 records intact");
}

// With no file there is nothing broken, so Verify returns 0.
TEST_F(SecLogTest, NoLogIsAnIntactLog) {
    EXPECT_EQ(Verify(), 0);
}

// Each round builds five fresh records, tampers, rewrites the file and checks the number Verify
// returns. Removing the third line breaks the chain at the new third (3). Dropping the last leaves
// four sound records yet still gives 5, and a foreign sixth line gives 6.
TEST_F(SecLogTest, VerifyFindsTheFirstBadRecord) {
    // A forger who edits a record and recomputes its own digest.
    const auto reseal = [](std::string line) {
        // The last 64 characters are the record's own digest: they are dropped and recomputed over
        // the edited rest of the line.
        line.resize(line.size() - 64);
        return line + zemaker::SecLogLineHash(line);
    };
    const struct {
        const char* name;
        std::function<void(std::vector<std::string>&)> tamper;
        int expected;
    } cases[] = {
        {"middle record removed", [](auto& l) { l.erase(l.begin() + 2); }, 3},
        {"first record removed", [](auto& l) { l.erase(l.begin()); }, 1},
        {"last record removed", [](auto& l) { l.pop_back(); }, 5},
        {"record altered", [](auto& l) { l[1][l[1].find("|200|") + 1] = '3'; }, 2},
        {"last record altered", [](auto& l) { l[4][l[4].find("|200|") + 1] = '3'; }, 5},
        {"record altered and its digest recomputed",
         [&](auto& l) { l[2] = reseal(l[2].replace(l[2].find("|200|"), 5, "|300|")); }, 3},
        {"last record altered and its digest recomputed",
         [&](auto& l) { l[4] = reseal(l[4].replace(l[4].find("|200|"), 5, "|300|")); }, 5},
        {"two records swapped", [](auto& l) { std::swap(l[1], l[2]); }, 2},
        {"record duplicated", [](auto& l) { l.insert(l.begin() + 3, l[2]); }, 4},
        {"line cut short", [](auto& l) { l[3].resize(40); }, 4},
        {"foreign line added", [](auto& l) { l.push_back("hello"); }, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both files are removed so the chain starts afresh each round.
        std::filesystem::remove(LogFile());
        std::filesystem::remove(HeadFile());
        for (int i = 1; i <= 5; ++i)
            ASSERT_EQ(Store(i), 0);
        std::vector<std::string> lines = Lines();
        c.tamper(lines);
        SetLines(lines);
        std::string message;
        EXPECT_EQ(Verify(&message), c.expected) << message;
        EXPECT_FALSE(message.empty());
    }
}

// With two records and no head file, Verify reports record 2.
TEST_F(SecLogTest, RemovedHeadFileIsReported) {
    ASSERT_EQ(Store(1), 0);
    ASSERT_EQ(Store(2), 0);
    std::filesystem::remove(HeadFile());
    EXPECT_EQ(Verify(), 2);
}

// A record torn by a crash stays visible, and later records start on a line of their own.
TEST_F(SecLogTest, TornRecordIsReportedAndTheLogGoesOn) {
    ASSERT_EQ(Store(1), 0);
    // Appends half a record with no line break, as a crash mid-write would leave it.
    zevatest::WriteTextFile(LogFile(), zevatest::ReadTextFile(LogFile()) + "2|2024-05-01T09:3");
    // The next record starts on a new line, so the file has three lines and the torn one is record
    // 2.
    ASSERT_EQ(Store(3), 0);
    const std::vector<std::string> lines = Lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[2].rfind("3|", 0), 0u);
    EXPECT_EQ(Verify(), 2);
}

TEST_F(SecLogTest, StoreFailsWhenTheFolderCannotBeMade) {
    // ProgramData becomes a file, so the SecLog folder under it cannot be made.
    std::filesystem::remove_all(root.File("drive_c/ProgramData"));
    zevatest::WriteTextFile(root.File("drive_c/ProgramData"), "not a folder");
    // Cleared first so that a nonzero value afterwards can only come from Store.
    plat::SetLastError(0);
    EXPECT_EQ(Store(1), -1);
    EXPECT_NE(plat::GetLastError(), 0u);
}

// Three forked processes store 60 records each at the same time; the file must end with 180 lines
// that verify as one chain. The event ids p*1000+i differ per process.
TEST_F(SecLogTest, ProcessesAppendingTogetherKeepOneChain) {
    constexpr int kProcesses = 3;
    constexpr int kRecords = 60;
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            int failures = 0;
            for (int i = 0; i < kRecords; ++i)
                failures += Store(p * 1000 + i) != 0;
            // _exit ends the child at once, so it neither runs on through the rest of the test nor
            // runs destructors or exit handlers of its copy of the parent.
            _exit(failures == 0 ? 0 : 1);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::string message;
    EXPECT_EQ(Verify(&message), 0) << message;
    EXPECT_EQ(Lines().size(), static_cast<std::size_t>(kProcesses * kRecords));
}

} // namespace
