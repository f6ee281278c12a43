// The trace log: its settings, its line format, rotation and its printf.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdint>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Maker/VroZeDbgLog.h"
#include "Maker/WideFormat.h"
#include "Platform/Registry.h"
#include "Platform/Sync.h"
#include "support/MachineRoot.h"

namespace {

// Packs the variable arguments into a va_list and hands them to zemaker::FormatWide, so the cases
// below read like printf calls; va_end runs only after FormatWide has returned its string.
std::u16string Format(const WCHAR* format, ...) {
    va_list args;
    va_start(args, format);
    std::u16string out = zemaker::FormatWide(format, args);
    va_end(args);
    return out;
}

// Each case is formatted while the array is built, and the loop only compares. The cases cover %s
// and %ls as wide text, %S and %hs as narrow text that is widened, flags, width and precision
// (also taken from the arguments with *), the l, ll and z modifiers, %%, "(null)" for a null
// string, and unknown or unfinished conversions copied through unchanged.
TEST(WideFormatTest, Conversions) {
    // A typed null pointer, so the vararg that %s reads is a WCHAR pointer.
    const WCHAR* nullText = nullptr;
    const struct {
        std::u16string got;
        std::u16string expected;
    } cases[] = {
        {Format(u"%s,%d,", u"ZevaUtil.cpp", 120), u"ZevaUtil.cpp,120,"},
        {Format(u"[%S] [%hs] [%ls]", "narrow", "also narrow", u"wide"), u"[narrow] [also narrow] [wide]"},
        {Format(u"%s", u"\u8a2d\u5b9a\u60c5\u5831"), u"\u8a2d\u5b9a\u60c5\u5831"},
        {Format(u"%S", "\xe8\xa8\xad\xe5\xae\x9a"), u"\u8a2d\u5b9a"},
        {Format(u"%d %i %d", -5, 0, INT32_MIN), u"-5 0 -2147483648"},
        {Format(u"%u %u", 7u, 0xFFFFFFFFu), u"7 4294967295"},
        {Format(u"%x %X %08X", 0xabcu, 0xabcu, 0x1fu), u"abc ABC 0000001F"},
        {Format(u"[%5d] [%-5d] [%05d] [%-05d]", 42, 42, -42, 42), u"[   42] [42   ] [-0042] [42   ]"},
        {Format(u"[%6s] [%-6s] [%.3s]", u"ab", u"ab", u"abcdef"), u"[    ab] [ab    ] [abc]"},
        {Format(u"[%*d] [%.*s]", 4, 7, 2, u"xyz"), u"[   7] [xy]"},
        {Format(u"%ld %lld %lu %zu", -1L, -2LL, 3UL, std::size_t{4}), u"-1 -2 3 4"},
        {Format(u"%c%c", u'A', u'\u3042'), u"A\u3042"},
        {Format(u"100%% %s", nullText), u"100% (null)"},
        {Format(u"%q %", 1), u"%q %"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.got, c.expected);
}

// The key under LocalMachine that holds the log's settings; the tests write its DebugPath, IsDebug
// and MaxSize values before calling ZEVDbgLog_Initialize.
const std::u16string kLogKey = u"SOFTWARE\\VRO\\ZEZODIVIZ\\Zeva\\Client\\Log";

// Each test gets its own MachineRoot in root, and drive C: of the log's paths lies under it as
// drive_c. TearDown calls ZEVDbgLog_Terminate so that a log left open by a failed assertion does
// not carry into the next test.
class DbgLogTest : public ::testing::Test {
protected:
    void TearDown() override { ZEVDbgLog_Terminate(); }

    // Expected to succeed on every call, whether or not the key already exists; each call returns
    // a fresh key, so the setters keep no state between calls.
    plat::reg::Key SettingsKey() {
        plat::reg::Key key;
        EXPECT_EQ(key.Create(plat::reg::Hive::LocalMachine, kLogKey), ERROR_SUCCESS);
        return key;
    }
    // Without this value the log goes to the default folder under ProgramData that the later tests
    // read.
    void SetDebugPath(const std::u16string& path) {
        EXPECT_EQ(SettingsKey().SetString(u"DebugPath", path), 0);
    }
    void SetDword(const std::u16string& name, DWORD value) {
        EXPECT_EQ(SettingsKey().SetDword(name, value), 0);
    }

    // Flushes before reading so the file holds every line logged so far; the text is split at '\n'
    // only.
    std::vector<std::string> Lines(const std::string& relative) {
        ZEVDbgLog_Flush();
        std::istringstream in(zevatest::ReadTextFile(root.File(relative)));
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    zevatest::MachineRoot root;
};

// Lines go to the DebugPath folder, with .exe replaced by .log: zevaClientAgent.exe gives
// zevaClientAgent.log. After the time and thread, each line holds [module id:module name], the
// level word (ZEV_INFO INFO, ZEV_ERR ERROR, ZEV_WARNING WARN) and the formatted text.
TEST_F(DbgLogTest, WritesOneFormattedLinePerCall) {
    SetDebugPath(u"C:\\logs\\trace");
    ASSERT_EQ(ZEVDbgLog_Initialize(), 0);
    ZEVDbgLog_PutLog(200, u"zevaClientAgent.exe", CCommLog::ZEV_INFO, u"%s", u"ZevaUtil.cpp,42,>>> Run");
    ZEVDbgLog_PutLog(200, u"zevaClientAgent.exe", CCommLog::ZEV_ERR, u"code=%d user=%s", 5, u"\u5c71\u7530");
    // The CR LF must come out as the four characters \r\n, so three calls give exactly three
    // lines, as the size check below requires.
    ZEVDbgLog_PutLog(0, u"zevaClientAgent.exe", CCommLog::ZEV_WARNING, u"two\r\nlines");

    // Every line is on the disk as soon as the call returns.
    const std::vector<std::string> lines = Lines("drive_c/logs/trace/zevaClientAgent.log");
    ASSERT_EQ(lines.size(), 3u);
    // Date, time to the millisecond and the bracketed thread id start every line.
    const std::regex prefix(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} \[\d+\] )");
    for (const auto& line : lines)
        EXPECT_TRUE(std::regex_search(line, prefix)) << line;
    EXPECT_NE(lines[0].find("] [200:zevaClientAgent.exe] INFO ZevaUtil.cpp,42,>>> Run"), std::string::npos)
        << lines[0];
    // The wide user name reaches the file as narrow bytes, not as UTF-16, so the expected text is
    // written as bytes.
    EXPECT_NE(lines[1].find("] [200:zevaClientAgent.exe] ERROR code=5 user=\xe5\xb1\xb1\xe7\x94\xb0"),
              std::string::npos)
        << lines[1];
    EXPECT_NE(lines[2].find("] [0:zevaClientAgent.exe] WARN two\\r\\nlines"), std::string::npos) << lines[2];
}

// The exact bytes behind the time: thread, module id and name, level word and
// text, line breaks escaped wherever they are, other bytes untouched.
TEST_F(DbgLogTest, LineBytesBehindTheTime) {
    // IsDebug is 1 so the ZEV_DEBUG call below is written; with no DebugPath the default folder is
    // used.
    SetDword(u"IsDebug", 1);
    ASSERT_EQ(ZEVDbgLog_Initialize(), 0);
    // An unpaired low surrogate has no narrow form; it comes out as the same replacement bytes as
    // the invalid narrow byte 0xFF passed to %S.
    const std::u16string loneSurrogate = std::u16string(u"x") + char16_t(0xDC00);
    ZEVDbgLog_PutLog(200, u"pin.exe", CCommLog::ZEV_INFO, u"%s,%d,>>> Run", u"ZevaUtil.cpp", 42);
    // A negative module id prints with its sign, and %-4d pads 7 on the right to four characters.
    ZEVDbgLog_PutLog(-1, u"pin.exe", CCommLog::ZEV_ERR, u"user=%s id=%S [%-4d]", u"\u5c71\u7530",
                     "\xe5\xb1\xb1", 7);
    // Line breaks are escaped in the module name as well as in the text, and after formatting, so
    // the CR LF that %s inserts is escaped too.
    ZEVDbgLog_PutLog(3, u"two\r\nlines.dll", CCommLog::ZEV_WARNING, u"a\nb\r%s", u"c\r\n");
    ZEVDbgLog_PutLog(4, u"pin.exe", CCommLog::ZEV_DEBUG, u"%s|%S|%s", loneSurrogate.c_str(), "\xff", nullptr);
    // A null module name prints as nothing between ':' and ']'; the line still goes to pin.log
    // because the first call named the file.
    ZEVDbgLog_PutLog(5, nullptr, CCommLog::ZEV_INFO, u"no module");

    // The id is the calling thread's, so each line names the thread that logged it.
    const std::string thread = "[" + std::to_string(plat::GetCurrentThreadId()) + "] ";
    const std::vector<std::string> expected = {
        thread + "[200:pin.exe] INFO ZevaUtil.cpp,42,>>> Run",
        thread + "[-1:pin.exe] ERROR user=\xe5\xb1\xb1\xe7\x94\xb0 id=\xe5\xb1\xb1 [7   ]",
        thread + "[3:two\\r\\nlines.dll] WARN a\\nb\\rc\\r\\n",
        thread + "[4:pin.exe] DEBUG x\xEF\xBF\xBD|\xEF\xBF\xBD|(null)",
        thread + "[5:] INFO no module",
    };
    const std::vector<std::string> lines = Lines("drive_c/ProgramData/VRO/ZEZODIVIZ/Log/pin.log");
    ASSERT_EQ(lines.size(), expected.size());
    // Only the time varies. It is cut off by the match length, and the rest is compared byte for
    // byte.
    const std::regex time(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} )");
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::smatch prefix;
        ASSERT_TRUE(std::regex_search(lines[i], prefix, time)) << lines[i];
        EXPECT_EQ(lines[i].substr(prefix.length()), expected[i]);
    }
}

// An error line is in the file when the call returns, with the lines before it,
// without anyone waiting for the writer.
TEST_F(DbgLogTest, ErrorLineIsInTheFileWhenTheCallReturns) {
    // There is no Flush here: the file is read straight after each ZEV_ERR call. Each round, both
    // the INFO line logged just before it and the error line must already be in the file.
    ASSERT_EQ(ZEVDbgLog_Initialize(), 0);
    for (int round = 0; round < 20; ++round) {
        ZEVDbgLog_PutLog(1, u"err.exe", CCommLog::ZEV_INFO, u"info %d", round);
        ZEVDbgLog_PutLog(1, u"err.exe", CCommLog::ZEV_ERR, u"error %d", round);
        const std::string text =
            zevatest::ReadTextFile(root.File("drive_c/ProgramData/VRO/ZEZODIVIZ/Log/err.log"));
        const std::string number = std::to_string(round);
        ASSERT_NE(text.find("INFO info " + number + "\n"), std::string::npos) << round;
        ASSERT_NE(text.find("ERROR error " + number + "\n"), std::string::npos) << round;
    }
}

// DEBUG lines are written only when IsDebug is exactly 1; a missing value, 0 and 2 leave them out,
// while INFO lines are always written.
TEST_F(DbgLogTest, DebugLinesOnlyWhenIsDebugIsOne) {
    const struct {
        const char* name;
        int isDebug; // -1: missing
        bool written;
    } cases[] = {{"missing", -1, false}, {"0", 0, false}, {"1", 1, true}, {"2", 2, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the previous round's value; the result is not checked because in the first round
        // there may be nothing to delete.
        SettingsKey().DeleteValue(u"IsDebug");
        if (c.isDebug >= 0)
            SetDword(u"IsDebug", static_cast<DWORD>(c.isDebug));
        // A module per case gives each round its own file: 'a' + isDebug + 1 yields gatea for -1,
        // gateb for 0, gatec for 1 and gated for 2.
        const std::u16string module =
            u"gate" + std::u16string(1, static_cast<char16_t>(u'a' + c.isDebug + 1));
        ASSERT_EQ(ZEVDbgLog_Initialize(), 0);
        ZEVDbgLog_PutLog(1, module.c_str(), CCommLog::ZEV_DEBUG, u"detail");
        ZEVDbgLog_PutLog(1, module.c_str(), CCommLog::ZEV_INFO, u"normal");
        ZEVDbgLog_Terminate();

        const std::string file =
            "drive_c/ProgramData/VRO/ZEZODIVIZ/Log/" + std::string(module.begin(), module.end()) + ".log";
        const std::vector<std::string> lines = Lines(file);
        // Two lines when DEBUG is on, with DEBUG first; otherwise only the INFO line.
        ASSERT_EQ(lines.size(), c.written ? 2u : 1u);
        if (c.written) {
            EXPECT_NE(lines[0].find(" DEBUG detail"), std::string::npos) << lines[0];
        }
        EXPECT_NE(lines.back().find(" INFO normal"), std::string::npos) << lines.back();
    }
}

// With MaxSize 300, each file holds only a few of these lines of some 80 bytes, so 40 lines rotate
// many times. The current file and rot.1 to rot.3 must each be non-empty and at most 300 bytes,
// and no rot.4 may exist.
TEST_F(DbgLogTest, RotatesAtMaxSizeKeepingThreeBackups) {
    SetDword(u"MaxSize", 300);
    ASSERT_EQ(ZEVDbgLog_Initialize(), 0);
    for (int i = 0; i < 40; ++i)
        ZEVDbgLog_PutLog(7, u"rot.dll", CCommLog::ZEV_INFO, u"line %03d ..........................", i);
    // The sizes are read directly from disk rather than through Lines, so the flush must happen
    // here.
    ZEVDbgLog_Flush();

    const std::string folder = "drive_c/ProgramData/VRO/ZEZODIVIZ/Log/";
    for (const char* name : {"rot.log", "rot.1.log", "rot.2.log", "rot.3.log"}) {
        const auto size = std::filesystem::file_size(root.File(folder + name));
        EXPECT_GT(size, 0u) << name;
        EXPECT_LE(size, 300u) << name;
    }
    EXPECT_FALSE(std::filesystem::exists(root.File(folder + "rot.4.log")));
    const std::vector<std::string> newest = Lines(folder + "rot.log");
    ASSERT_FALSE(newest.empty());
    EXPECT_NE(newest.back().find("line 039"), std::string::npos);
}

// The first call after ZEVDbgLog_Initialize names the file. An empty module name gives zeva.log,
// and the later line from other.exe goes into the same file.
TEST_F(DbgLogTest, FileIsNamedAfterTheFirstModule) {
    ASSERT_EQ(ZEVDbgLog_Initialize(), 0);
    ZEVDbgLog_PutLog(0, u"", CCommLog::ZEV_INFO, u"first");
    ZEVDbgLog_PutLog(0, u"other.exe", CCommLog::ZEV_INFO, u"second");
    const std::vector<std::string> lines = Lines("drive_c/ProgramData/VRO/ZEZODIVIZ/Log/zeva.log");
    EXPECT_EQ(lines.size(), 2u);
    EXPECT_FALSE(std::filesystem::exists(root.File("drive_c/ProgramData/VRO/ZEZODIVIZ/Log/other.log")));
}

// A file at C:\blocker stops the folder from being made, so Initialize returns nonzero; the PutLog
// that follows must neither write nor create the folder.
TEST_F(DbgLogTest, InitializeFailsWhenTheFolderCannotBeMade) {
    zevatest::WriteTextFile(root.File("drive_c/blocker"), "a file where a folder should be");
    SetDebugPath(u"C:\\blocker\\logs");
    EXPECT_NE(ZEVDbgLog_Initialize(), 0);
    ZEVDbgLog_PutLog(0, u"x.exe", CCommLog::ZEV_ERR, u"goes nowhere");
    EXPECT_FALSE(std::filesystem::exists(root.File("drive_c/blocker/logs")));
}

// Calls before Initialize and after Terminate write nothing. is_empty needs the folder to exist,
// so this also shows that Initialize makes the folder while no file appears without a line.
TEST_F(DbgLogTest, NothingIsWrittenOutsideInitializeAndTerminate) {
    ZEVDbgLog_PutLog(0, u"early.exe", CCommLog::ZEV_ERR, u"before");
    ASSERT_EQ(ZEVDbgLog_Initialize(), 0);
    ZEVDbgLog_Terminate();
    ZEVDbgLog_PutLog(0, u"late.exe", CCommLog::ZEV_ERR, u"after");
    EXPECT_TRUE(std::filesystem::is_empty(root.File("drive_c/ProgramData/VRO/ZEZODIVIZ/Log")));
}

TEST_F(DbgLogTest, ConcurrentWritersKeepWholeLines) {
    ASSERT_EQ(ZEVDbgLog_Initialize(), 0);
    constexpr int kThreads = 4;
    constexpr int kLines = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i)
                ZEVDbgLog_PutLog(t, u"mt.exe", CCommLog::ZEV_INFO, u"thread %d line %d end", t, i);
        });
    }
    for (auto& thread : threads)
        thread.join();
    const std::vector<std::string> lines = Lines("drive_c/ProgramData/VRO/ZEZODIVIZ/Log/mt.log");
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLines));
    // The backreference \1 requires the module id and the number after "thread" to be the same
    // digit, so a line mixed from two threads fails the match.
    const std::regex whole(R"(^\S+ \S+ \[\d+\] \[(\d):mt\.exe\] INFO thread \1 line \d+ end$)");
    for (const auto& line : lines)
        ASSERT_TRUE(std::regex_match(line, whole)) << line;
}

} // namespace
