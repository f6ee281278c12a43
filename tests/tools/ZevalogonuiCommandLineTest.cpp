// zevalogonui's command line: what it refuses, cleanly and before it loads
// any provider.
#include <gtest/gtest.h>

#include "CommandLineCases.h"

namespace {

using zevatest::CommandLineCase;
using zevatest::HugeArgument;
using zevatest::NotUtf8;

TEST(ZevalogonuiCommandLineTest, BadCommandLinesEndWithStatusAndMessage) {
    zevatest::MachineRoot root;
    // Every case that passes --script uses this one-line story, so a refusal comes from the other
    // argument and not from an unreadable script.
    const std::string story = root.File("s.story");
    zevatest::WriteTextFile(story, "expect Logon\n");
    // The last case gives no script and expects the refusal about a terminal, so it depends on the
    // program's standard input not being a terminal when the test runs.
    const std::vector<CommandLineCase> cases = {
        {"help", {"--help"}, 0, "Exit status:"},
        {"unknown option", {"--script", story, "--bogus"}, 2, "--bogus"},
        {"unknown scenario", {"--script", story, "--scenario", "change-password"}, 2, "--scenario"},
        {"session out of range", {"--script", story, "--session", "70000"}, 2, "--session"},
        {"negative pace", {"--script", story, "--pace", "-1"}, 2, "--pace"},
        {"script not UTF-8", {"--script", NotUtf8(story)}, 2, "is not valid UTF-8"},
        {"huge provider path", {"--script", story, "--provider", HugeArgument()}, 2, "cannot load the provider"},
        {"no script and no terminal", {}, 2, "not a terminal"},
    };
    for (const auto& c : cases)
        zevatest::RunCase("zevalogonui", c);
}

} // namespace
