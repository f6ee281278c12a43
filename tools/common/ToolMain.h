// The frame of every tool's main: an argument that is not valid UTF-8 is
// refused before anything else happens, and an exception that escapes the tool
// becomes a message on standard error and the tool's failure status instead of
// an abort.
#pragma once

#include <functional>
#include <string>

struct ToolExitStatus {
    int usage;   // the arguments do not form a command
    int failure; // the command failed
};

class ToolMain {
public:
    // Messages start with messagePrefix ("zevahost: ", or "ERROR: " for zreg).
    static int Run(const std::string& messagePrefix, const ToolExitStatus& status, int argc, char** argv,
                   const std::function<int()>& body);
};
