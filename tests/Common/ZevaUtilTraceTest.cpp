// The trace line convention: file and line prefix, the 2047-character cut,
// levels, and the exact bytes of lines.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "Common/ZevaUtil.h"
#include "Platform/Registry.h"
#include "Platform/Sync.h"
#include "Platform/Time.h"
#include "support/MachineRoot.h"

namespace {

class TraceTest : public ::testing::Test {
protected:
    // Turns debug output on and points it at C:\logs through the registry, then reopens the log so
    // the new settings are read; lines then land in drive_c/logs/test_Common.log under the root.
    void SetUp() override {
        plat::reg::Key key;
        ASSERT_EQ(key.Create(plat::reg::Hive::LocalMachine, u"SOFTWARE\\VRO\\ZEZODIVIZ\\Zeva\\Client\\Log"),
                  ERROR_SUCCESS);
        ASSERT_EQ(key.SetDword(u"IsDebug", 1), ERROR_SUCCESS);
        ASSERT_EQ(key.SetString(u"DebugPath", u"C:\\logs"), ERROR_SUCCESS);
        g_ZevaUtil.ReopenLog();
        ASSERT_TRUE(g_ZevaUtil.IsOutputOn());
    }
    void TearDown() override { g_ZevaUtil.ReopenLog(); }

    // Lines of this program's trace file that contain the marker.
    std::vector<std::string> LinesWith(const std::string& marker) {
        // Flushed first so that every line written so far is in the file before it is read.
        g_ZevaUtil.FlushLog();
        std::istringstream in(zevatest::ReadTextFile(root.File("drive_c/logs/test_Common.log")));
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            if (line.find(marker) != std::string::npos)
                lines.push_back(line);
        return lines;
    }

    // The last line of this program's trace file.
    std::string LastLine() {
        g_ZevaUtil.FlushLog();
        const std::string text = zevatest::ReadTextFile(root.File("drive_c/logs/test_Common.log"));
        // A file that is empty or does not end in a newline is returned whole.
        if (text.empty() || text.back() != '\n')
            return text;
        // Searching from size - 2 skips the final newline: for "a\nbc\n" the search finds 1 and
        // the substring is "bc"; for a single line "bc\n" it gives npos, npos + 1 wraps to 0, and
        // the result is again "bc".
        const std::size_t start = text.rfind('\n', text.size() - 2);
        return text.substr(start == std::string::npos ? 0 : start + 1, text.size() - 1 - (start + 1));
    }

    // Writes one line, always from this source line.
    static constexpr int kTraceLine = __LINE__ + 2;
    // kTraceLine names the ZTRACE line inside this template, so every line written through Trace
    // carries that one source line, whoever calls it.
    template <class... Args> static void Trace(int level, const char* format, const Args&... args) {
        ZTRACE(level, format, args...);
    }

    zevatest::MachineRoot root;
};

// A wide argument for %s is written as UTF-8, and the line holds the source file name, the
// caller's line and the formatted message, separated by commas.
TEST_F(TraceTest, LineCarriesFileAndLineAndFormattedArguments) {
    const std::u16string wide = u"\u30E6\u30FC\u30B6";
    const int line = __LINE__ + 1;
    EXPECT_TRUE(ZTRACE(ZEVA_LOG_NORMAL, "marker-a user=[%s] n=%d hex=%x", wide, 42, 255u));
    const auto lines = LinesWith("marker-a");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("ZevaUtilTraceTest.cpp," + std::to_string(line) +
                            ",marker-a user=[\xE3\x83\xA6\xE3\x83\xBC\xE3\x82\xB6] n=42 hex=ff"),
              std::string::npos)
        << lines[0];
}

TEST_F(TraceTest, LongMessageIsCutAt2047CharactersBehindThePrefix) {
    const std::string body = "marker-b" + std::string(3000, 'x');
    ZTRACE(ZEVA_LOG_NORMAL, "%s", body);
    const auto lines = LinesWith("marker-b");
    ASSERT_EQ(lines.size(), 1u);
    const auto start = lines[0].find("ZevaUtilTraceTest.cpp,");
    ASSERT_NE(start, std::string::npos);
    const auto bodyStart = lines[0].find("marker-b");
    // The cut counts from the start of the message, after the file and line prefix: 8 marker
    // characters plus 2039 x's make 2047.
    EXPECT_EQ(lines[0].size() - bodyStart, 2047u);
}

TEST_F(TraceTest, LevelsMapToTheLogLevels) {
    struct Case {
        int level;
        const char* word;
    } cases[] = {{0, "INFO"}, {1, "ERROR"}, {2, "WARN"}, {3, "DEBUG"}, {5, "DEBUG"}};
    for (const auto& c : cases) {
        const std::string marker = "marker-level-" + std::to_string(c.level);
        ZTRACE(c.level, "%s", marker);
        const auto lines = LinesWith(marker);
        ASSERT_EQ(lines.size(), 1u) << marker;
        EXPECT_NE(lines[0].find(c.word), std::string::npos) << lines[0];
    }
}

// A % sequence inside an argument is copied literally; only the format string is interpreted.
TEST_F(TraceTest, ArgumentsAreNeverTakenAsFormat) {
    ZTRACE(ZEVA_LOG_NORMAL, "marker-c %s", std::string("%s%s%n%d"));
    const auto lines = LinesWith("marker-c");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("marker-c %s%s%n%d"), std::string::npos);
}

// "YYYY-MM-DD HH:MM:SS.mmm " in front of every line.
const std::regex kTimePrefix(R"(^(\d{4})-(\d{2})-(\d{2}) (\d{2}):(\d{2}):(\d{2})\.(\d{3}) )");

// Builds the expected text for the repeated-character cases below.
std::string Repeat(std::string_view piece, int count) {
    std::string out;
    for (int i = 0; i < count; ++i)
        out += piece;
    return out;
}

// Each case writes one line through Trace and compares everything after the time stamp with the
// thread id, module id, program name, level word, source position and the exact message bytes.
TEST_F(TraceTest, LinesKeepTheirExactBytes) {
    const std::u16string japanese = u"\u30E6\u30FC\u30B6";
    const std::string japaneseUtf8 = "\xE3\x83\xA6\xE3\x83\xBC\xE3\x82\xB6";
    const std::u16string key = u"\U0001F511";
    const std::string keyUtf8 = "\xF0\x9F\x94\x91";
    const std::string replacement = "\xEF\xBF\xBD";
    // A high surrogate with no low one after it, and a low one standing alone; each becomes one
    // U+FFFD, written as three bytes.
    const std::u16string loneHigh = std::u16string(u"a") + char16_t(0xD83D) + u"b";
    const std::u16string loneLow = std::u16string(u"c") + char16_t(0xDD11);
    const char16_t* nullWide = nullptr;
    const char* nullNarrow = nullptr;
    // Twelve bytes with a zero inside, so the string's size reaches past the zero.
    const std::string withNul("before\0after", 12);
    // The message is cut at 2,047 UTF-16 units: a four-byte character across the
    // cut is left out whole, a three-byte character counts as one unit.
    const std::u16string keyAcrossCut = u"cut-key " + std::u16string(2038, u'y') + key + u"zz";
    // 9 + 2038 = 2047 units, so exactly 2038 of the 2100 characters survive, each as three UTF-8
    // bytes.
    const std::u16string hiraganaOverCut = u"cut-kana " + std::u16string(2100, u'\u3042');
    // Line breaks are escaped after the cut, so an escaped line may exceed it.
    const std::string breaksOverCut(3000, '\n');

    // The expected messages show that the formatted text ends at the first zero, so "|tail" from
    // the format is lost too, and that 3000 newlines are cut to 2047 before escaping, giving 4094
    // bytes of backslash-n pairs.
    const struct {
        const char* name;
        std::function<void()> write;
        std::string message;
    } cases[] = {
        {"wide text", [&] { Trace(0, "user=[%s] %s", japanese, key); },
         "user=[" + japaneseUtf8 + "] " + keyUtf8},
        {"wide view and pointer", [&] { Trace(0, "%s|%s", std::u16string_view(japanese), japanese.c_str()); },
         japaneseUtf8 + "|" + japaneseUtf8},
        {"narrow text", [&] { Trace(0, "%s|%s", std::string("\xE5\xB1\xB1"), "plain"); },
         "\xE5\xB1\xB1|plain"},
        {"text in the format", [&] { Trace(0, "\xE8\xA8\xAD\xE5\xAE\x9A=%d", 1); },
         "\xE8\xA8\xAD\xE5\xAE\x9A=1"},
        {"null texts", [&] { Trace(0, "%s|%s", nullWide, nullNarrow); }, "(null)|(null)"},
        {"numbers",
         [&] {
             // Numeric conversions follow printf: %08x zero-pads 0xbeef to 0000beef, %-5d
             // left-aligns 7 in five columns, and %% gives one percent sign.
             Trace(0, "%d %u %x %X %08x %-5d|%5d|%ld %lld %c %%", -42, 4294967295u, 255u, 255u, 0xbeefu, 7,
                   42, -1L, 1234567890123LL, 'A');
         },
         "-42 4294967295 ff FF 0000beef 7    |   42|-1 1234567890123 A %"},
        {"string widths and precision",
         [&] {
             // %8s pads the three-character wide text with only two spaces, while %.2s keeps its
             // first two characters whole.
             Trace(0, "[%6s][%-6s][%.2s][%8s][%.2s]", std::u16string(u"ab"), "ab", std::u16string(u"abcdef"),
                   japanese, japanese);
         },
         "[    ab][ab    ][ab][  " + japaneseUtf8 + "][\xE3\x83\xA6\xE3\x83\xBC]"},
        {"line breaks", [&] { Trace(0, "a\r\nb %s", std::string("c\nd\re")); }, "a\\r\\nb c\\nd\\re"},
        {"invalid UTF-16", [&] { Trace(0, "%s|%s", loneHigh, loneLow); },
         "a" + replacement + "b|c" + replacement},
        {"invalid UTF-8",
         [&] {
             // A lone invalid byte and an incomplete sequence each give one replacement, while the
             // last two inputs give one replacement per byte.
             Trace(0, "%s|%s|%s|%s", std::string("\xFF"), std::string("\xE3\x81"), std::string("\xC0\xAF"),
                   std::string("\xED\xA0\x80"));
         },
         replacement + "|" + replacement + "|" + Repeat(replacement, 2) + "|" + Repeat(replacement, 3)},
        {"text ends at a zero", [&] { Trace(0, "%s|tail", withNul); }, "before"},
        {"long ASCII", [&] { Trace(0, "%s", std::string(3000, 'x')); }, std::string(2047, 'x')},
        {"four-byte character across the cut", [&] { Trace(0, "%s", keyAcrossCut); },
         "cut-key " + std::string(2038, 'y')},
        {"three-byte characters over the cut", [&] { Trace(0, "%s", hiraganaOverCut); },
         "cut-kana " + Repeat("\xE3\x81\x82", 2038)},
        {"line breaks over the cut", [&] { Trace(0, "%s", breaksOverCut); }, Repeat("\\n", 2047)},
        {"format without conversion", [&] { Trace(0, "bad %"); }, "(bad trace format) bad %"},
    };
    // The expected head: thread id, module id, program name, level word, then this file's name and
    // the line of the ZTRACE inside Trace.
    const std::string head = "[" + std::to_string(plat::GetCurrentThreadId()) + "] [" +
                             std::to_string(g_ZevaUtil.GetModuleId()) +
                             ":test_Common] INFO ZevaUtilTraceTest.cpp," + std::to_string(kTraceLine) + ",";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the last line is read, so each write must produce exactly one line.
        c.write();
        const std::string line = LastLine();
        std::smatch time;
        ASSERT_TRUE(std::regex_search(line, time, kTimePrefix)) << line;
        EXPECT_EQ(line.substr(time.length()), head + c.message);
    }
}

// Each level constant gives its word, and the module id set here appears in front of the program
// name; it is set back to 0 so that later tests see the head without it.
TEST_F(TraceTest, LevelWordsAndModuleIdInTheLine) {
    g_ZevaUtil.SetModuleId(200);
    const struct {
        int level;
        const char* word;
    } cases[] = {{ZEVA_LOG_NORMAL, "INFO"},
                 {ZEVA_LOG_ERROR, "ERROR"},
                 {ZEVA_LOG_WARNING, "WARN"},
                 {ZEVA_LOG_DEBUG, "DEBUG"}};
    for (const auto& c : cases) {
        Trace(c.level, "level %d", c.level);
        const std::string line = LastLine();
        std::smatch time;
        ASSERT_TRUE(std::regex_search(line, time, kTimePrefix)) << line;
        EXPECT_EQ(line.substr(time.length()), "[" + std::to_string(plat::GetCurrentThreadId()) +
                                                  "] [200:test_Common] " + c.word +
                                                  " ZevaUtilTraceTest.cpp," + std::to_string(kTraceLine) +
                                                  ",level " + std::to_string(c.level));
    }
    g_ZevaUtil.SetModuleId(0);
}

// The time in front of a line is the machine's local time when the line was
// written, to the millisecond, and follows a shift of the machine's clock.
TEST_F(TraceTest, TimeIsTheMachinesLocalTimeOfTheLine) {
    const auto timeOf = [this](const std::string& line) {
        std::smatch m;
        EXPECT_TRUE(std::regex_search(line, m, kTimePrefix)) << line;
        return m.str(0);
    };
    // Formats the machine's local time like the line prefix, zero-padded, so two stamps compare as
    // text in time order.
    const auto nowText = [] {
        SYSTEMTIME st{};
        plat::time::GetLocalTime(st);
        return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:03} ", st.wYear, st.wMonth, st.wDay,
                           st.wHour, st.wMinute, st.wSecond, st.wMilliseconds);
    };
    // Offsets of 0, 400 days ahead and 3 hours back are each applied to the machine clock before
    // its lines are written.
    for (long long offset : {0LL, 400LL * 24 * 3600, -3LL * 3600}) {
        SCOPED_TRACE(offset);
        ASSERT_TRUE(plat::time::SetClockOffset(offset));
        for (int i = 0; i < 5; ++i) {
            const std::string before = nowText();
            Trace(0, "now");
            const std::string written = timeOf(LastLine());
            const std::string after = nowText();
            // The written stamp must fall between readings taken just before and just after the
            // line, which ties it to the shifted clock at millisecond resolution.
            EXPECT_LE(before, written);
            EXPECT_LE(written, after);
            std::this_thread::sleep_for(std::chrono::microseconds(700));
        }
    }
    // The offset is reset so that later tests run on the unshifted clock.
    ASSERT_TRUE(plat::time::SetClockOffset(0));
}

// Lines from several threads at once: each line is whole and carries the wide
// argument of the thread that wrote it, never another thread's.
TEST_F(TraceTest, ConcurrentLinesCarryTheirOwnArguments) {
    // 4 threads write 300 lines each, 1200 in all, at the same time.
    constexpr int kThreads = 4;
    constexpr int kLines = 300;
    std::vector<std::thread> threads;
    std::vector<DWORD> threadIds(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &threadIds] {
            threadIds[t] = plat::GetCurrentThreadId();
            // Arguments of different lengths, so that a mixed-up buffer shows.
            const std::u16string name =
                u"marker-mt-" + std::u16string(static_cast<std::size_t>(t) * 7 + 1, u'\u3042');
            for (int i = 0; i < kLines; ++i)
                ZTRACE(ZEVA_LOG_NORMAL, "%s thread=%d line=%d", name, t, i);
        });
    }
    for (auto& thread : threads)
        thread.join();
    const auto lines = LinesWith("marker-mt-");
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLines));
    std::vector<int> next(kThreads, 0);
    for (const auto& line : lines) {
        std::smatch m;
        // The regex takes the thread id from the head, the run of characters after the marker, and
        // the thread and line numbers; the $ allows nothing after the line number.
        ASSERT_TRUE(std::regex_search(
            line, m, std::regex(R"(\[(\d+)\] .*,marker-mt-((?:\xE3\x81\x82)+) thread=(\d) line=(\d+)$)")))
            << line;
        const int t = std::stoi(m.str(3));
        ASSERT_LT(t, kThreads);
        // The id in the head must be the id recorded by the thread named in the message, and the
        // run must have its thread's length in bytes, 8 * 3 = 24 for thread 1.
        EXPECT_EQ(std::stoul(m.str(1)), threadIds[t]) << line;
        EXPECT_EQ(m.str(2).size(), static_cast<std::size_t>(t * 7 + 1) * 3) << line;
        // Each thread's lines are in the order it wrote them.
        EXPECT_EQ(std::stoi(m.str(4)), next[t]++) << line;
    }
}

// A destructor that runs as its thread ends may still write a line.
TEST_F(TraceTest, LineFromAThreadsLastDestructor) {
    // Its destructor writes a line with a wide argument when the thread-local object is destroyed
    // at thread exit.
    struct TracesWhenDestroyed {
        ~TracesWhenDestroyed() { ZTRACE(ZEVA_LOG_NORMAL, "marker-exit %s", std::u16string(u"\u7d42\u4e86")); }
        void Touch() {}
    };
    std::thread([] {
        // A block-scope thread_local is constructed when the thread first passes here and
        // destroyed as the thread ends, after the lambda has returned.
        thread_local TracesWhenDestroyed early;
        early.Touch();
        // Written before the destructor runs, so this line must come first in the file.
        ZTRACE(ZEVA_LOG_NORMAL, "marker-exit first");
    }).join();
    const auto lines = LinesWith("marker-exit");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find(",marker-exit first"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find(",marker-exit \xE7\xB5\x82\xE4\xBA\x86"), std::string::npos) << lines[1];
}

} // namespace
