// zeseal run as a program: round trips and its exit codes.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/MachineRoot.h"

namespace {

// The last six letters are upper-case hex. Sealing with this key succeeding shows that either case
// of hex digit is accepted.
const std::string kKey = "000102030405060708090a0b0c0d0e0f101112131415161718191A1B1C1D1E1F";
// Differs from kKey only in its first byte. It is used to reach the wrong-key status 6.
const std::string kOtherKey = "ff0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

class ZesealTest : public ::testing::Test {
protected:
    // Each test gets a fresh root. The tests name the folder created here as C:\work.
    void SetUp() override { std::filesystem::create_directories(root.File("drive_c/work")); }

    zevatest::ProgramResult Zeseal(const std::string& command, const std::string& key, const std::string& in,
                                   const std::string& out) {
        // Every call passes the key on the command line, so the tests depend on no key file.
        return zevatest::RunProgram("zeseal", {command, "--key-hex", key, "--in", in, "--out", out});
    }
    std::string Read(const std::string& relative) { return zevatest::ReadTextFile(root.File(relative)); }
    void Write(const std::string& relative, const std::string& bytes) {
        zevatest::WriteTextFile(root.File(relative), bytes);
    }

    zevatest::MachineRoot root;
};

TEST_F(ZesealTest, TextRoundTripThroughMachineAndPosixPaths) {
    // Non-ASCII bytes and both CRLF and LF line ends, all of which must come back byte for byte.
    const std::string text = "<policy name=\"\xe6\x97\xa2\xe5\xae\x9a\">\r\n  <pwd>x</pwd>\r\n</policy>\n";
    Write("drive_c/work/policy.xml", text);

    auto sealed = Zeseal("seal", kKey, "C:\\work\\policy.xml", "C:\\work\\policy.zea");
    ASSERT_EQ(sealed.exitCode, 0) << sealed.err;
    // A sealed text file starts with the four bytes "ZESF".
    EXPECT_EQ(Read("drive_c/work/policy.zea").substr(0, 4), "ZESF");
    // No .tmp file may remain beside the output once sealing succeeded.
    EXPECT_FALSE(std::filesystem::exists(root.File("drive_c/work/policy.zea.tmp")));

    // Unseal is given the root's POSIX paths for the files that seal reached through C: paths, so
    // both path forms must name the same file.
    auto opened =
        Zeseal("unseal", kKey, root.File("drive_c/work/policy.zea"), root.File("drive_c/work/back.xml"));
    ASSERT_EQ(opened.exitCode, 0) << opened.err;
    EXPECT_EQ(Read("drive_c/work/back.xml"), text);
}

TEST_F(ZesealTest, DataRoundTripKeepsEveryByte) {
    // The explicit length of 30 keeps the embedded zero bytes, which a plain C string would stop
    // at.
    const std::string bytes("\x00\x01\xff key material \x00 with zeros", 30);
    Write("drive_c/work/raw.bin", bytes);

    auto sealed = Zeseal("seal-data", kKey, "C:\\work\\raw.bin", "C:\\work\\raw.sealed");
    ASSERT_EQ(sealed.exitCode, 0) << sealed.err;
    // seal-data adds exactly 16 bytes: 30 bytes in give 46 out.
    EXPECT_EQ(Read("drive_c/work/raw.sealed").size(), bytes.size() + 16);

    auto opened = Zeseal("unseal-data", kKey, "C:\\work\\raw.sealed", "C:\\work\\raw.back");
    ASSERT_EQ(opened.exitCode, 0) << opened.err;
    EXPECT_EQ(Read("drive_c/work/raw.back"), bytes);
}

TEST_F(ZesealTest, ExitCodes) {
    Write("drive_c/work/text.txt", "hello");
    Write("drive_c/work/empty.txt", "");
    Write("drive_c/work/plain.txt", "not sealed at all, just text");
    ASSERT_EQ(Zeseal("seal", kKey, "C:\\work\\text.txt", "C:\\work\\text.zea").exitCode, 0);
    ASSERT_EQ(Zeseal("seal-data", kKey, "C:\\work\\text.txt", "C:\\work\\text.sealed").exitCode, 0);
    // 15 bytes, fewer than the 16 that seal-data adds, so this cannot be sealed data and
    // unseal-data must refuse it with 1.
    Write("drive_c/work/short.sealed", std::string(15, 'x'));

    // Status 2 for a missing input, 6 for a wrong key, and 1 for every other refused input or
    // command line.
    const struct {
        const char* name;
        std::vector<std::string> args;
        int exitCode;
    } cases[] = {
        {"unseal of a missing file",
         {"unseal", "--key-hex", kKey, "--in", "C:\\work\\nope", "--out", "C:\\o"},
         2},
        {"seal of a missing file",
         {"seal", "--key-hex", kKey, "--in", "C:\\work\\nope", "--out", "C:\\o"},
         2},
        {"unseal with another key",
         {"unseal", "--key-hex", kOtherKey, "--in", "C:\\work\\text.zea", "--out", "C:\\o"},
         6},
        {"unseal-data with another key",
         {"unseal-data", "--key-hex", kOtherKey, "--in", "C:\\work\\text.sealed", "--out", "C:\\o"},
         6},
        {"unseal of a file that is not sealed",
         {"unseal", "--key-hex", kKey, "--in", "C:\\work\\plain.txt", "--out", "C:\\o"},
         1},
        {"unseal-data of 15 bytes",
         {"unseal-data", "--key-hex", kKey, "--in", "C:\\work\\short.sealed", "--out", "C:\\o"},
         1},
        {"seal of an empty text",
         {"seal", "--key-hex", kKey, "--in", "C:\\work\\empty.txt", "--out", "C:\\o"},
         1},
        {"key one digit short",
         {"seal", "--key-hex", kKey.substr(1), "--in", "C:\\work\\text.txt", "--out", "C:\\o"},
         1},
        {"key not hex",
         {"seal", "--key-hex", "g" + kKey.substr(1), "--in", "C:\\work\\text.txt", "--out", "C:\\o"},
         1},
        {"no --out", {"seal", "--key-hex", kKey, "--in", "C:\\work\\text.txt"}, 1},
        {"unknown command", {"reseal", "--key-hex", kKey, "--in", "C:\\work\\text.txt", "--out", "C:\\o"}, 1},
        {"no command", {}, 1},
    };
    for (const auto& c : cases) {
        const auto result = zevatest::RunProgram("zeseal", c.args);
        EXPECT_EQ(result.exitCode, c.exitCode) << c.name << "\n" << result.err;
        if (c.exitCode != 0) {
            // Every failing case must also write an explanation to standard error.
            EXPECT_FALSE(result.err.empty()) << c.name << ": a failure explains itself";
        }
    }
    // None of the failing cases may have created the C:\o output.
    EXPECT_FALSE(std::filesystem::exists(root.File("drive_c/o")));
}

} // namespace
