// zevasetup run as a program over command lines it must refuse: each ends
// with its status and message, and none writes anything into the machine.
#include <gtest/gtest.h>

#include "CommandLineCases.h"

namespace {

using zevatest::CommandLineCase;
using zevatest::HugeArgument;
using zevatest::LongName;
using zevatest::NotUtf8;

// Any argument beginning with this marker has the marker replaced by the fresh folder of its case,
// so kRoot + "/" + LongName() names an entry inside that folder.
constexpr char kRoot[] = "{root}"; // stands for a fresh empty machine root in the arguments

using zevatest::EmptyFolder;

TEST(ZevasetupCommandLineTest, RefusedCommandLinesLeaveTheMachineEmpty) {
    // Five comma-separated parts, all valid, so giving it twice is refused only for repeating the
    // ID 101.
    const std::string product = "101,Demo,DemoService,0,0";
    // Values at the edge: 4294967296 is one past the largest 32-bit unsigned value, and a
    // four-number version refuses 123456 as too long a part. Argument positions count from 1 with
    // the command first, so the value after install --root ROOT --product is argument 5.
    // /proc/self/cmdline is an existing file and /dev/null an output, so those cases fail on the
    // root or on --no-provider instead. Argument errors end with 2, missing files and unusable
    // roots with 1, help with 0.
    const std::vector<CommandLineCase> cases = {
        {"no argument", {}, 2, "a command is required (commands: install, import, seal-import, uninstall)"},
        {"unknown command", {"frobnicate"}, 2, "zevasetup: unknown command 'frobnicate'"},
        {"unknown option", {"install", "--root", kRoot, "--bogus"}, 2, "--bogus"},
        {"missing value of --root", {"install", "--root"}, 2, "--root"},
        {"missing value of --product", {"install", "--root", kRoot, "--product"}, 2, "--product"},
        {"import without its file", {"import", "--root", kRoot}, 2, "file is required"},
        {"product of four parts",
         {"install", "--root", kRoot, "--product", "1,a,b,0"},
         2,
         "a product is ID,"},
        {"product with a word for a number",
         {"install", "--root", kRoot, "--product", "1,a,b,x,0"},
         2,
         "decimal numbers"},
        {"product with a negative number",
         {"install", "--root", kRoot, "--product", "1,a,b,-1,0"},
         2,
         "decimal numbers"},
        {"product number over 32 bits",
         {"install", "--root", kRoot, "--product", "1,a,b,0,4294967296"},
         2,
         "decimal numbers"},
        {"product given twice",
         {"install", "--root", kRoot, "--product", product, "--product", product},
         2,
         "product 101 is given twice"},
        {"product id over 255 characters",
         {"install", "--root", kRoot, "--product", LongName() + ",a,b,0,0"},
         2,
         "at most 255 characters"},
        {"huge product", {"install", "--root", kRoot, "--product", HugeArgument()}, 2, "a product is ID,"},
        {"unknown Windows version",
         {"install", "--root", kRoot, "--windows-version", "7.0"},
         2,
         "--windows-version is one of"},
        {"install mode not a number",
         {"install", "--root", kRoot, "--install-mode", "abc"},
         2,
         "--install-mode"},
        {"negative install mode", {"install", "--root", kRoot, "--install-mode", "-1"}, 2, "--install-mode"},
        {"agent version of three numbers",
         {"install", "--root", kRoot, "--agent-version", "1.43.1115"},
         2,
         "--agent-version is four numbers"},
        {"provider version with a word",
         {"install", "--root", kRoot, "--provider-version", "1.43.x.0"},
         2,
         "--provider-version is four numbers"},
        {"product version with a number too long",
         {"install", "--root", kRoot, "--product-version", "1.4.3.123456"},
         2,
         "--product-version is four numbers"},
        {"install mode over 32 bits",
         {"install", "--root", kRoot, "--install-mode", "4294967296"},
         2,
         "--install-mode"},
        {"non-UTF-8 product",
         {"install", "--root", kRoot, "--product", NotUtf8("1,") + ",b,0,0"},
         2,
         "argument 5 is not valid UTF-8"},
        {"non-UTF-8 root", {"install", "--root", kRoot + NotUtf8("/")}, 2, "argument 3 is not valid UTF-8"},
        {"non-UTF-8 import file",
         {"import", "--root", kRoot, NotUtf8("/tmp/")},
         2,
         "argument 4 is not valid UTF-8"},
        {"non-UTF-8 agent",
         {"install", "--root", kRoot, "--agent", NotUtf8()},
         2,
         "argument 5 is not valid UTF-8"},
        {"install into a 300-character folder",
         {"install", "--root", kRoot + ("/" + LongName())},
         1,
         "File name too long"},
        {"uninstall from a 300-character folder",
         {"uninstall", "--root", kRoot + ("/" + LongName())},
         1,
         "File name too long"},
        {"import into a 300-character folder",
         {"seal-import", "--root", kRoot + ("/" + LongName()), "--in", "/proc/self/cmdline", "--out",
          "/dev/null"},
         1,
         "File name too long"},
        {"huge root", {"install", "--root", kRoot + ("/" + HugeArgument())}, 1, "File name too long"},
        {"missing import file",
         {"install", "--root", kRoot, "--import", "/nonexistent/import.zea"},
         1,
         "--import \"/nonexistent/import.zea\""},
        {"missing agent program",
         {"install", "--root", kRoot, "--agent", "/nonexistent/agent"},
         1,
         "--agent"},
        {"missing credential provider",
         {"install", "--root", kRoot, "--provider", "/nonexistent/ZevaProvider.so"},
         1,
         "--provider"},
        {"a credential provider and none",
         {"install", "--root", kRoot, "--provider", "/proc/self/cmdline", "--no-provider"},
         2,
         "excludes"},
        {"import of a missing file",
         {"import", "--root", kRoot, "/nonexistent/import.zea"},
         1,
         "the import file"},
        {"sealing a missing file",
         {"seal-import", "--root", kRoot, "--in", "/nonexistent/x.xml", "--out", "/dev/null"},
         1,
         "--in"},
        {"help", {"--help"}, 0, "2  the arguments are wrong"},
    };
    // Taken by value, so the loop can rewrite the case's arguments without touching the table.
    for (CommandLineCase c : cases) {
        // A new empty folder for each case, so a file written by one case cannot change the
        // emptiness check of another.
        const EmptyFolder root;
        for (std::string& arg : c.args) {
            // rfind at position 0 matches only at the start, so only the leading marker is
            // replaced and the rest of the argument is kept.
            if (arg.rfind(kRoot, 0) == 0)
                arg.replace(0, std::string(kRoot).size(), root.Path());
        }
        // The same folder is given through ZEVA_ROOT, so the check below covers it whether the
        // program takes its root from --root or from the environment.
        zevatest::RunCase("zevasetup", c, {"ZEVA_ROOT=" + root.Path()});
        // Checked for every case, including help and the cases ending with 1, so no refusal may
        // leave a partial install behind.
        EXPECT_TRUE(root.IsEmpty()) << c.what << ": the machine root is not empty";
    }
}

} // namespace
