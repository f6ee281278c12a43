// zevalogonui on a terminal, as a person uses it: the tile is drawn, typed
// text goes into the focused field, Tab moves on, Enter submits, keys that mean
// nothing and a resized terminal change nothing, Ctrl+C leaves. The program
// runs on a pseudo-terminal of its own.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <string>
#include <vector>

#include "support/MachineRoot.h"
#include "support/PseudoTerminalProgram.h"

namespace {

using zevatest::PseudoTerminalProgram;

// The terminal only paints what changed; a new size makes it paint the whole
// screen, where a text can be found in one piece.
bool Shows(PseudoTerminalProgram& program, const std::string& text) {
    for (int i = 0; i < 20; ++i) {
        program.Mark();
        program.Resize(i % 2 ? 100 : 90, 30);
        if (program.WaitFor(text, std::chrono::seconds(1)))
            return true;
    }
    return false;
}

TEST(ZevalogonuiTerminalTest, APersonTypesIntoTheTileAndSubmitsWithTheKeyboard) {
    zevatest::MachineRoot root;
    PseudoTerminalProgram program(
        {zevatest::BinPath("zevalogonui"), "--provider", std::string(ZEVA_LIB_DIR) + "/libzevafakeprovider.so"},
        {"TERM=xterm", "FAKE_PROVIDER_MODE=", "ZEVA_ROOT=" + root.Path()}, 100, 30);
    ASSERT_TRUE(program.Started());
    ASSERT_TRUE(program.WaitFor("Fake provider")) << program.Output();
    ASSERT_TRUE(program.WaitFor("<Submit>")) << program.Output();

    // Keys that mean nothing here: F5, Page Down, a stray Escape.
    program.Type("\x1b[15~\x1b[6~");
    program.Type("\x1b");
    usleep(200000);
    ASSERT_TRUE(Shows(program, "Fake provider")) << program.Output(); // drawn again at a new size
    program.Resize(12, 3); // far too small for the tile
    usleep(200000);
    program.Resize(1, 1);
    usleep(200000);

    program.Type("alice");
    ASSERT_TRUE(Shows(program, "Hello, alice")) << program.Output();
    program.Type("\t");
    program.Type("pw");
    program.Type("\r"); // the default button: submit
    ASSERT_TRUE(Shows(program, "Logon refused (0xC0020017)")) << program.Output();

    program.Type("\x03"); // Ctrl+C leaves the screen without a logon
    EXPECT_EQ(program.Finish(), 1);
    EXPECT_NE(program.Output().find("LsaLogonUser: status 0xC0020017"), std::string::npos) << program.Output();
    EXPECT_EQ(program.Output().find("pw\r\n"), std::string::npos);
}

TEST(ZevalogonuiTerminalTest, WithoutATerminalItSaysToPlayAStory) {
    zevatest::MachineRoot root;
    auto r = zevatest::RunProgram("zevalogonui", {"--provider", std::string(ZEVA_LIB_DIR) + "/libzevafakeprovider.so"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("not a terminal (use --script FILE to play a story headless)"), std::string::npos) << r.err;
}

} // namespace
