// zreg run as a program over command lines it must refuse or answer cleanly.
#include <gtest/gtest.h>

#include "CommandLineCases.h"

namespace {

using zevatest::CommandLineCase;
using zevatest::HugeArgument;
using zevatest::LongName;
using zevatest::NotUtf8;

// zreg ends with 1 for every refusal here, not 2, and with 0 for help and for the huge data, which
// it must store.
TEST(ZregCommandLineTest, BadCommandLinesEndWithStatusAndMessage) {
    zevatest::MachineRoot root;
    // A path under the root whose last part is the long name; nothing creates it, so exporting
    // into it and importing from it both fail.
    const std::string longFolder = root.File(LongName());
    // Argument positions count from 1 with the operation first, so the key after query is argument
    // 2 and the name after add KEY /v is argument 4. An unknown switch is reported as too many
    // arguments, while /f, a switch that add and delete take, is refused for query by name.
    // 4294967296 is one past the largest 32-bit value.
    const std::vector<CommandLineCase> cases = {
        {"no argument", {}, 1, "no operation given"},
        {"unknown operation", {"frobnicate"}, 1, "unknown operation \"frobnicate\""},
        {"unknown switch", {"query", "HKLM\\SOFTWARE", "/zz"}, 1, "too many arguments (\"/zz\")"},
        {"switch of another operation", {"query", "HKLM\\SOFTWARE", "/f"}, 1, "does not apply to query"},
        {"missing key", {"query"}, 1, "missing argument"},
        {"missing value of /v", {"add", "HKLM\\SOFTWARE\\X", "/v"}, 1, "needs an argument"},
        {"non-UTF-8 key", {"query", NotUtf8("HKLM\\SOFTWARE\\")}, 1, "argument 2 is not valid UTF-8"},
        {"non-UTF-8 value name",
         {"add", "HKLM\\SOFTWARE\\X", "/v", NotUtf8()},
         1,
         "argument 4 is not valid UTF-8"},
        {"non-UTF-8 data",
         {"add", "HKLM\\SOFTWARE\\X", "/d", NotUtf8("d")},
         1,
         "is not valid UTF-8: \"d\\xFF\\xFEd\""},
        {"non-UTF-8 operation", {NotUtf8()}, 1, "argument 1 is not valid UTF-8"},
        {"non-UTF-8 file", {"import", NotUtf8("/tmp/")}, 1, "argument 2 is not valid UTF-8"},
        {"key name over 255 characters",
         {"query", "HKLM\\SOFTWARE\\" + LongName()},
         1,
         "at most 255 characters"},
        {"export into a folder with a 300-character name",
         {"export", "HKLM\\SOFTWARE", longFolder + "/x.reg"},
         1,
         "Cannot write"},
        {"import from a 300-character name", {"import", longFolder}, 1, "Cannot read"},
        {"huge key", {"query", "HKLM\\" + HugeArgument()}, 1, "at most 255 characters"},
        {"huge data",
         {"add", "HKLM\\SOFTWARE\\X", "/v", "big", "/d", HugeArgument(), "/f"},
         0,
         "completed successfully"},
        {"DWORD that is not a number",
         {"add", "HKLM\\SOFTWARE\\X", "/t", "REG_DWORD", "/d", "abc"},
         1,
         "Invalid data for REG_DWORD"},
        {"DWORD over 32 bits",
         {"add", "HKLM\\SOFTWARE\\X", "/t", "REG_DWORD", "/d", "4294967296"},
         1,
         "Invalid data for REG_DWORD"},
        {"negative QWORD",
         {"add", "HKLM\\SOFTWARE\\X", "/t", "REG_QWORD", "/d", "-1"},
         1,
         "Invalid data for REG_QWORD"},
        {"binary that is not hex",
         {"add", "HKLM\\SOFTWARE\\X", "/t", "REG_BINARY", "/d", "0g"},
         1,
         "Invalid data for REG_BINARY"},
        {"help", {"/?"}, 0, "Exit status:"},
    };
    // All cases share one root, and the huge data case writes the value big under HKLM\SOFTWARE\X
    // into it.
    for (const CommandLineCase& c : cases)
        zevatest::RunCase("zreg", c);
}

} // namespace
