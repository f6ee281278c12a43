// zevactl run as a program over command lines it must refuse before it talks
// to any agent, and the ways the network user's password may and may not come.
#include <gtest/gtest.h>

#include "CommandLineCases.h"

namespace {

using zevatest::CommandLineCase;
using zevatest::HugeArgument;
using zevatest::LongName;
using zevatest::NotUtf8;

// Every refusal must end with status 2, and only --help with 0. No row reaches an agent, so each
// expected message comes from the command line or the missing agent.
TEST(ZevactlCommandLineTest, BadCommandLinesEndWithStatusAndMessage) {
    // A fresh root per run. It holds the password files below, and no agent is registered in it.
    zevatest::MachineRoot root;
    // Holds "secret" on its first line. The check after each case makes sure no message prints it,
    // just as for the refused --password argument.
    zevatest::WriteTextFile(root.File("two-lines"), "secret\nmore\n");
    // A password line whose bytes are not UTF-8, refused with "not valid UTF-8".
    zevatest::WriteTextFile(root.File("not-utf8"), NotUtf8("pw") + "\n");
    // Only one line. passwd expects the old password on the first line and the new one on the
    // second, so this file is refused.
    zevatest::WriteTextFile(root.File("one-line"), "old-only\n");
    // Three lines are one too many for passwd. The two-line file is the accepted form, which then
    // fails only for the missing agent.
    zevatest::WriteTextFile(root.File("three-lines"), "old\nnew\nextra\n");
    // Arguments are counted from 1 after the program name. In "network-user --set u
    // --password-file X", X is argument 5. 4296967296 is one past the largest unsigned 32-bit
    // value. A device name of 128 bytes is one over the 127-byte limit. Where a password is given
    // as an argument, the expected fragment is the refused word itself. The last rows are good
    // command lines, including a 300-character and a huge product, which must fail only with "not
    // registered" because no agent is there.
    const std::vector<CommandLineCase> cases = {
        {"no argument", {}, 2, "zevactl: a command is required (commands: login-info,"},
        {"unknown command", {"frobnicate"}, 2, "zevactl: unknown command 'frobnicate'"},
        {"unknown command after options",
         {"--product", "201", "--json", "frobnicate"},
         2,
         "unknown command 'frobnicate'"},
        {"unknown option", {"ap-status", "--bogus"}, 2, "--bogus"},
        {"missing value of --product", {"--product"}, 2, "--product"},
        {"empty product", {"--product", "", "ap-status"}, 2, "--product needs a product id"},
        {"missing policy type", {"policy"}, 2, "type is required"},
        {"policy type not a number", {"policy", "x"}, 2, "Could not convert"},
        {"policy type over 32 bits", {"policy", "4294967296"}, 2, "Could not convert"},
        {"negative count", {"listen", "--count", "-1"}, 2, "--count"},
        {"count not a number", {"listen", "--count", "many"}, 2, "--count"},
        {"time limit beyond a year", {"listen", "--timeout", "1e300"}, 2, "--timeout"},
        {"unknown request kind", {"respond", "later"}, 2, "kind"},
        {"non-UTF-8 product", {"--product", NotUtf8(), "ap-status"}, 2, "argument 2 is not valid UTF-8"},
        {"non-UTF-8 policy user", {"policy", "1", NotUtf8("u")}, 2, "argument 3 is not valid UTF-8"},
        {"non-UTF-8 policy file", {"policy-info", NotUtf8()}, 2, "argument 2 is not valid UTF-8"},
        {"non-UTF-8 network user", {"network-user", "--set", NotUtf8()}, 2, "argument 3 is not valid UTF-8"},
        {"non-UTF-8 password file name",
         {"network-user", "--set", "u", "--password-file", NotUtf8()},
         2,
         "argument 5 is not valid UTF-8"},
        {"a password as an argument",
         {"network-user", "--set", "Taro", "--password", "secret"},
         2,
         "--password takes no password"},
        {"both password options",
         {"network-user", "--set", "Taro", "--password", "-", "--password-file", "-"},
         2,
         "excludes"},
        {"password file without --set", {"network-user", "--password-file", "-"}, 2, "goes with --set"},
        {"no password source and no terminal", {"network-user", "--set", "Taro"}, 2, "no password given"},
        {"missing password file",
         {"network-user", "--set", "Taro", "--password-file", root.File("missing")},
         2,
         "cannot open"},
        {"password file of two lines",
         {"network-user", "--set", "Taro", "--password-file", root.File("two-lines")},
         2,
         "more than one line"},
        {"password file not UTF-8",
         {"network-user", "--set", "Taro", "--password-file", root.File("not-utf8")},
         2,
         "not valid UTF-8"},
        {"password file of a 300-character name",
         {"network-user", "--set", "Taro", "--password-file", root.File(LongName())},
         2,
         "cannot open"},
        {"auth: a password as an argument", {"auth", "Taro", "typed-pw"}, 2, "typed-pw"},
        {"auth: no password source and no terminal", {"auth", "Taro"}, 2, "no password given"},
        {"auth: password file without a user", {"auth", "--password-file", "-"}, 2, "goes with a user id"},
        {"auth: both password choices",
         {"auth", "Taro", "--no-password", "--password-file", "-"},
         2,
         "excludes"},
        {"auth: session not a number", {"auth", "--session", "one"}, 2, "--session"},
        {"auth: device name over 127 bytes",
         {"auth", "--device", std::string(128, 'u')},
         2,
         "--device takes a name of up to 127 bytes"},
        {"auth: non-UTF-8 user", {"auth", NotUtf8("u"), "--no-password"}, 2, "argument 2 is not valid UTF-8"},
        {"login-notify without a user", {"login-notify", "--session", "1"}, 2, "--win-user"},
        {"login-notify without a session", {"login-notify", "--win-user", "bob"}, 2, "--session"},
        {"logout-notify without a user", {"logout-notify"}, 2, "--win-user"},
        {"make-logout session not a number", {"make-logout", "--session", "x"}, 2, "--session"},
        {"media without a command", {"media"}, 2, "media"},
        {"media add without an id", {"media", "add", "Taro", "card"}, 2, "--id"},
        {"media add with an id and from the reader",
         {"media", "add", "Taro", "card", "--id", std::string(64, '1'), "--from-reader"},
         2,
         "excludes"},
        {"media delete without a name", {"media", "delete", "Taro"}, 2, "name"},
        {"user without a command", {"user"}, 2, "user"},
        {"user show without a user", {"user", "show"}, 2, "user"},
        {"user sso without the Windows user", {"user", "sso", "Taro", "--win-domain", "D"}, 2, "--win-user"},
        {"user sso: no password source and no terminal",
         {"user", "sso", "Taro", "--win-user", "taro", "--win-domain", "D"},
         2,
         "no password given"},
        {"user add without a mode", {"user", "add", "Taro", "--no-password"}, 2, "--mode"},
        {"user add with an unknown mode",
         {"user", "add", "Taro", "--mode", "7", "--no-password"},
         2,
         "--mode"},
        {"user add: a password as an argument",
         {"user", "add", "Taro", "typed-pw", "--mode", "0", "--no-password"},
         2,
         "typed-pw"},
        {"user add: both password choices",
         {"user", "add", "Taro", "--mode", "0", "--no-password", "--password-file", "-"},
         2,
         "excludes"},
        {"passwd: no password source and no terminal", {"passwd", "Taro"}, 2, "no password given"},
        {"passwd: a file without the new password",
         {"passwd", "Taro", "--password-file", root.File("one-line")},
         2,
         "new one on its second"},
        {"passwd: a file of three lines",
         {"passwd", "Taro", "--password-file", root.File("three-lines")},
         2,
         "the passwords"},
        {"passwd: a good file",
         {"passwd", "Taro", "--password-file", root.File("two-lines")},
         2,
         "not registered"},
        // Good command lines on a machine without the agent: refused for that reason only.
        {"product of 300 characters", {"--product", LongName(), "ap-status"}, 2, "not registered"},
        {"huge product", {"--product", HugeArgument(), "ap-status"}, 2, "not registered"},
        {"help", {"--help"}, 0, "2  the agent cannot be reached, the arguments are wrong"},
    };
    // RunCase checks the status and message of each row, and fails it if a signal ended the
    // program.
    for (const CommandLineCase& c : cases) {
        const zevatest::ProgramResult result = zevatest::RunCase("zevactl", c);
        // No row may print "secret", whether it came from the --password argument or from the
        // first line of the two-line file.
        EXPECT_EQ(result.err.find("secret"), std::string::npos) << c.what << ": a password in a message";
    }
}

} // namespace
