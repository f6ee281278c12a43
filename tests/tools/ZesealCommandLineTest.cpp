// zeseal run as a program: command lines it must refuse cleanly, and the
// ways its key arrives (a file, standard input, a raw key file).
#include <gtest/gtest.h>

#include <filesystem>

#include "CommandLineCases.h"

namespace {

using zevatest::CommandLineCase;
using zevatest::HugeArgument;
using zevatest::LongName;
using zevatest::NotUtf8;

// Written to key.hex by SetUp and also given directly as --key-hex, so a file key and a
// command-line key can be compared.
const std::string kKeyHex = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

class ZesealCommandLineTest : public ::testing::Test {
protected:
    // Runs before each test on a fresh MachineRoot. The file written at drive_c/work/text.txt is
    // the one the cases name as C:\work\text.txt.
    void SetUp() override {
        zevatest::WriteTextFile(root.File("drive_c/work/text.txt"), "hello");
        zevatest::WriteTextFile(root.File("key.hex"), kKeyHex + "\n");
    }

    zevatest::MachineRoot root;
};

TEST_F(ZesealCommandLineTest, BadCommandLinesEndWithStatusAndMessage) {
    const std::string in = "C:\\work\\text.txt";
    const std::string keyFile = root.File("key.hex");
    // Arguments are counted from 1 after the program name. In "seal --key-file K --in X --out Y",
    // X is argument 5 and Y is argument 7. Status 2 is expected only where the input file is
    // missing ("no such file"). This includes the huge input name, which is passed whole but names
    // no file. Every other refusal, including the long output folder and the long key file name,
    // expects 1.
    const std::vector<CommandLineCase> cases = {
        {"no argument", {}, 1, "a command is required (commands: seal, unseal, seal-data, unseal-data)"},
        {"unknown command", {"frobnicate"}, 1, "zeseal: unknown command 'frobnicate'"},
        {"unknown option",
         {"seal", "--key-file", keyFile, "--in", in, "--out", "C:\\o", "--bogus"},
         1,
         "--bogus"},
        {"missing value of --in", {"seal", "--key-file", keyFile, "--out", "C:\\o", "--in"}, 1, "--in"},
        {"missing --out", {"seal", "--key-file", keyFile, "--in", in}, 1, "--out is required"},
        {"both key options",
         {"seal", "--key-file", keyFile, "--key-hex", kKeyHex, "--in", in, "--out", "C:\\o"},
         1,
         "excludes"},
        {"non-UTF-8 command", {NotUtf8()}, 1, "argument 1 is not valid UTF-8"},
        {"non-UTF-8 input",
         {"seal", "--key-file", keyFile, "--in", NotUtf8("C:\\"), "--out", "C:\\o"},
         1,
         "argument 5 is not valid UTF-8"},
        {"non-UTF-8 output",
         {"seal", "--key-file", keyFile, "--in", in, "--out", NotUtf8("C:\\")},
         1,
         "argument 7 is not valid UTF-8"},
        {"non-UTF-8 key file",
         {"seal", "--key-file", NotUtf8("/k"), "--in", in, "--out", "C:\\o"},
         1,
         "argument 3 is not valid UTF-8"},
        {"non-UTF-8 key",
         {"seal", "--key-hex", NotUtf8(), "--in", in, "--out", "C:\\o"},
         1,
         "argument 3 is not valid UTF-8"},
        {"output in a 300-character folder",
         {"seal", "--key-file", keyFile, "--in", in, "--out", root.File(LongName() + "/o")},
         1,
         "/o: failed"},
        {"input of a 300-character name",
         {"seal", "--key-file", keyFile, "--in", root.File(LongName()), "--out", "C:\\o"},
         2,
         "no such file"},
        {"key file of a 300-character name",
         {"seal", "--key-file", root.File(LongName()), "--in", in, "--out", "C:\\o"},
         1,
         "cannot open"},
        {"huge input name",
         {"seal", "--key-file", keyFile, "--in", HugeArgument(), "--out", "C:\\o"},
         2,
         "no such file"},
        {"huge key", {"seal", "--key-hex", HugeArgument(), "--in", in, "--out", "C:\\o"}, 1, "64 hex digits"},
        {"help", {"--help"}, 0, "6  the input does not open with this key"},
        {"help of a command", {"seal", "--help"}, 0, "for throw-away keys only"},
    };
    // RunCase checks each row's exit status and message fragment, and fails the row if a signal
    // ended the program.
    for (const CommandLineCase& c : cases)
        zevatest::RunCase("zeseal", c);
    // No row, whatever its status, may leave the C:\o output behind.
    EXPECT_FALSE(std::filesystem::exists(root.File("drive_c/o")));
}

// Each source must seal a file that the hex key then opens, so all five forms are shown to give
// the same key.
TEST_F(ZesealCommandLineTest, TheKeyComesFromAFileOrStandardInput) {
    std::string rawKey;
    // 32 bytes of values 0 to 31. The round trip below expects them to work as the same key as
    // kKeyHex.
    for (int i = 0; i < 32; ++i)
        rawKey.push_back(static_cast<char>(i));
    zevatest::WriteTextFile(root.File("key.raw"), rawKey);
    zevatest::WriteTextFile(root.File("key.crlf"), kKeyHex + "\r\n");

    const struct {
        const char* what;
        std::vector<std::string> keyArgs;
        std::string input;
    } sources[] = {
        {"a file of hex digits", {"--key-file", root.File("key.hex")}, ""},
        {"a file with a CRLF line break", {"--key-file", root.File("key.crlf")}, ""},
        {"a file of the key's 32 bytes", {"--key-file", root.File("key.raw")}, ""},
        {"standard input", {"--key-file", "-"}, kKeyHex + "\n"},
        {"standard input without a line break", {"--key-file", "-"}, kKeyHex},
    };
    for (const auto& source : sources) {
        std::vector<std::string> args{"seal-data", "--in", "C:\\work\\text.txt", "--out", "C:\\work\\sealed"};
        args.insert(args.end(), source.keyArgs.begin(), source.keyArgs.end());
        // source.input is fed to standard input; only the rows with --key-file - read it.
        const zevatest::ProgramResult sealed = zevatest::RunProgram("zeseal", args, {}, source.input);
        ASSERT_EQ(sealed.exitCode, 0) << source.what << ": " << sealed.err;
        // The same key given the throw-away way opens it again.
        const zevatest::ProgramResult opened =
            zevatest::RunProgram("zeseal", {"unseal-data", "--key-hex", kKeyHex, "--in", "C:\\work\\sealed",
                                            "--out", "C:\\work\\back"});
        // Stops at the first failing source, since every row writes the same sealed and back
        // files.
        ASSERT_EQ(opened.exitCode, 0) << source.what << ": " << opened.err;
        EXPECT_EQ(zevatest::ReadTextFile(root.File("drive_c/work/back")), "hello") << source.what;
    }
}

// Every row must exit with status 1 and its message, and nothing may be sealed.
TEST_F(ZesealCommandLineTest, AKeyThatIsNotOneIsRefused) {
    zevatest::WriteTextFile(root.File("two-lines"), kKeyHex + "\n" + kKeyHex + "\n");
    // 62 digits: the first two of the key are dropped.
    zevatest::WriteTextFile(root.File("short"), kKeyHex.substr(2) + "\n");
    zevatest::WriteTextFile(root.File("empty"), "");
    // 32 bytes of hex text, the length of a raw key, must still be refused instead of being taken
    // as raw key bytes.
    zevatest::WriteTextFile(root.File("hex-of-32-digits"), kKeyHex.substr(0, 32));
    // 4096 bytes, refused by size with a "holds more than" message before any parsing.
    zevatest::WriteTextFile(root.File("long"), std::string(4096, 'a'));
    const std::vector<std::string> tail = {"--in", "C:\\work\\text.txt", "--out", "C:\\work\\sealed"};
    const struct {
        const char* what;
        std::vector<std::string> keyArgs;
        std::string input;
        std::string message;
    } cases[] = {
        {"two lines", {"--key-file", root.File("two-lines")}, "", "64 hex digits on one line"},
        {"too short", {"--key-file", root.File("short")}, "", "64 hex digits"},
        {"empty", {"--key-file", root.File("empty")}, "", "64 hex digits"},
        {"32 hex digits are not the key's bytes",
         {"--key-file", root.File("hex-of-32-digits")},
         "",
         "64 hex digits"},
        {"over the size of a key file", {"--key-file", root.File("long")}, "", "holds more than"},
        {"a missing file", {"--key-file", root.File("missing")}, "", "cannot open"},
        {"empty standard input", {"--key-file", "-"}, "", "64 hex digits"},
        // Without a key option standard input is not read as a key unless it is a terminal.
        {"no key option, the key piped in", {}, kKeyHex + "\n", "no key given"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{"seal-data"};
        args.insert(args.end(), c.keyArgs.begin(), c.keyArgs.end());
        args.insert(args.end(), tail.begin(), tail.end());
        // All rows share exit status 1. c.input becomes standard input, empty unless the row sets
        // it.
        zevatest::RunCase("zeseal", {c.what, args, 1, c.message}, {}, c.input);
    }
    // Checked once after all rows: no refused key may have produced the sealed output.
    EXPECT_FALSE(std::filesystem::exists(root.File("drive_c/work/sealed")));
}

} // namespace
