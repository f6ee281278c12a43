// A table of command lines a tool must refuse (or answer) cleanly: each row
// runs the real program and states its exit status and a part of its message.
// No row may end the program with a signal.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/MachineRoot.h"

namespace zevatest {

struct CommandLineCase {
    const char* what;
    std::vector<std::string> args;
    int exitStatus;
    std::string message; // found on standard error or standard output
};

// Arguments of the sizes and bytes that have broken tools before.
inline std::string NotUtf8(const std::string& around = "") {
    return around + "\xff\xfe" + around;
}
inline std::string LongName() {
    return std::string(300, 'n');
}
// Linux refuses to start a program with one argument of 128 KiB or more (a
// megabyte cannot be passed at all); this leaves room for a path around it.
inline std::string HugeArgument() {
    return std::string(120 * 1024, 'h');
}

// A fresh empty folder, removed with the object.
class EmptyFolder {
public:
    EmptyFolder() {
        std::string name = (std::filesystem::temp_directory_path() / "zeva-setup-XXXXXX").string();
        if (!mkdtemp(name.data()))
            throw std::runtime_error("mkdtemp failed");
        m_path = name;
    }
    ~EmptyFolder() {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    const std::string& Path() const { return m_path; }
    bool IsEmpty() const { return std::filesystem::is_empty(m_path); }

private:
    std::string m_path;
};

inline ProgramResult RunCase(const std::string& tool, const CommandLineCase& c,
                             const std::vector<std::string>& extraEnv = {}, const std::string& input = "") {
    const ProgramResult result = RunProgram(tool, c.args, extraEnv, input);
    EXPECT_FALSE(result.signaled) << tool << ", " << c.what << ": ended by a signal\n" << result.err;
    EXPECT_EQ(result.exitCode, c.exitStatus) << tool << ", " << c.what << "\n" << result.err;
    EXPECT_NE((result.err + result.out).find(c.message), std::string::npos)
        << tool << ", " << c.what << ": \"" << c.message << "\" not in\n"
        << result.err.substr(0, 2000) << result.out.substr(0, 2000);
    return result;
}

} // namespace zevatest
