// The key typed at zeseal's prompt on a terminal: asked for, not echoed, and
// used. The program runs on a pseudo-terminal of its own.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "Platform/Lsa.h"
#include "support/MachineRoot.h"
#include "support/PseudoTerminalProgram.h"

namespace {

// Only the first eight characters of this key are looked for in the terminal output to detect an
// echo.
const std::string kKeyHex = "5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a";

using TerminalProgram = zevatest::PseudoTerminalProgram;

TEST(SecretPromptTest, ZesealAsksForTheKeyWithoutEchoOnATerminal) {
    zevatest::MachineRoot root;
    zevatest::WriteTextFile(root.File("drive_c/work/plain"), "typed key");
    TerminalProgram program(
        {zevatest::BinPath("zeseal"), "seal-data", "--in", "C:\\work\\plain", "--out", "C:\\work\\sealed"});
    // Started is false when no pseudo-terminal could be opened. The test is then skipped rather
    // than failed.
    if (!program.Started())
        GTEST_SKIP() << "no pseudo-terminal here";
    ASSERT_TRUE(program.WaitFor("Key (64 hex digits): ")) << program.Output();
    // The key is typed only after the prompt appeared, so it reaches the program when the program
    // is reading it.
    program.Type(kKeyHex + "\n");
    EXPECT_EQ(program.Finish(), 0) << program.Output();
    EXPECT_EQ(program.Output().find(kKeyHex.substr(0, 8)), std::string::npos) << "the key was echoed";

    // Opening the sealed file with the same key given on the command line proves the typed key was
    // the one used to seal.
    const zevatest::ProgramResult opened =
        zevatest::RunProgram("zeseal", {"unseal-data", "--key-hex", kKeyHex, "--in", "C:\\work\\sealed",
                                        "--out", "C:\\work\\back"});
    ASSERT_EQ(opened.exitCode, 0) << opened.err;
    EXPECT_EQ(zevatest::ReadTextFile(root.File("drive_c/work/back")), "typed key");
}

TEST(SecretPromptTest, ZevahostAsksForAnAccountPasswordTwiceWithoutEcho) {
    zevatest::MachineRoot root;
    // The destructor runs shutdown on every way out of the test, including a failed ASSERT or a
    // skip.
    struct ShutdownAtEnd {
        ~ShutdownAtEnd() { zevatest::RunProgram("zevahost", {"shutdown"}); }
    } shutdownAtEnd;
    ASSERT_EQ(zevatest::RunProgram("zevahost", {"boot"}).exitCode, 0);
    const auto typeTwice = [](const std::string& first, const std::string& second) {
        TerminalProgram program({zevatest::BinPath("zevahost"), "account", "add", "alice"});
        // -1 tells the caller that no pseudo-terminal exists. The caller turns it into a skip.
        if (!program.Started())
            return -1;
        EXPECT_TRUE(program.WaitFor("Password of alice: ")) << program.Output();
        program.Type(first + "\n");
        EXPECT_TRUE(program.WaitFor("Password of alice again: ")) << program.Output();
        program.Type(second + "\n");
        const int status = program.Finish();
        EXPECT_EQ(program.Output().find("Typed-pw1"), std::string::npos) << "the password was echoed";
        return status;
    };
    // Two different passwords must give exit status 1 and create no account, as the empty list
    // below shows.
    const int differ = typeTwice("Typed-pw1", "Typed-pw2");
    if (differ == -1)
        GTEST_SKIP() << "no pseudo-terminal here";
    EXPECT_EQ(differ, 1);
    EXPECT_EQ(zevatest::RunProgram("zevahost", {"account", "list"}).out, "");
    // Matching passwords add alice. LogonUser then accepting the typed password shows that this
    // password was stored.
    EXPECT_EQ(typeTwice("Typed-pw1", "Typed-pw1"), 0);
    EXPECT_EQ(zevatest::RunProgram("zevahost", {"account", "list"}).out, "alice (local) -\n");
    EXPECT_TRUE(plat::lsa::LogonUser(u"alice", u"", u"Typed-pw1", plat::lsa::LOGON32_LOGON_INTERACTIVE,
                                     plat::lsa::LOGON32_PROVIDER_DEFAULT));
}

} // namespace
