// Every tool over a command line it refuses: the machine stays as it was.
#include <gtest/gtest.h>

#include "CommandLineCases.h"

namespace {

// The tools that open the machine's trace or registry at start must not do it
// for a command line they refuse.
TEST(ToolUsageErrorTest, ARefusedCommandLineWritesNothingIntoTheMachine) {
    const struct {
        const char* tool;
        std::vector<std::string> args;
        int exitStatus;
    } cases[] = {
        {"zevactl", {"frobnicate"}, 2},
        {"zevactl", {"network-user", "--set", "Taro", "--password", "secret"}, 2},
        {"zeseal", {"seal", "--in", "C:\\x", "--out", "C:\\y"}, 1},
        {"zevasetup", {"install", "--product", "bad"}, 2},
        {"zevahost", {"service", "create", "svc"}, 2},
        {"zreg", {"query"}, 1},
        {"zevakeyserver", {"--listen", "localhost:7000"}, 2},
        {"zevakeyserver", {"--listen", "127.0.0.1:70000"}, 2},
        {"zevakeyserver", {"--listen", "127.0.0.1:0", "--misbehave", "loudly"}, 2},
        {"zevakeyserver", {"--comkey-file", "/nonexistent"}, 2},
    };
    for (const auto& c : cases) {
        const zevatest::EmptyFolder root;
        const zevatest::ProgramResult result =
            zevatest::RunProgram(c.tool, c.args, {"ZEVA_ROOT=" + root.Path()});
        EXPECT_EQ(result.exitCode, c.exitStatus) << c.tool << ": " << result.err;
        EXPECT_TRUE(root.IsEmpty()) << c.tool << " " << testing::PrintToString(c.args)
                                    << " wrote into the machine";
    }
}

} // namespace
