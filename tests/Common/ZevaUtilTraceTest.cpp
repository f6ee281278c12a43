// The trace line convention: file and line prefix, the 2047-character cut, levels.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "Common/ZevaUtil.h"
#include "Platform/Registry.h"
#include "support/MachineRoot.h"

namespace {

class TraceTest : public ::testing::Test {
protected:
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
        g_ZevaUtil.FlushLog();
        std::istringstream in(zevatest::ReadTextFile(root.File("drive_c/logs/test_Common.log")));
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            if (line.find(marker) != std::string::npos)
                lines.push_back(line);
        return lines;
    }

    zevatest::MachineRoot root;
};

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

TEST_F(TraceTest, ArgumentsAreNeverTakenAsFormat) {
    ZTRACE(ZEVA_LOG_NORMAL, "marker-c %s", std::string("%s%s%n%d"));
    const auto lines = LinesWith("marker-c");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("marker-c %s%s%n%d"), std::string::npos);
}

} // namespace
