// Checks and shows the text of command-line arguments.
#pragma once

#include <optional>
#include <string>
#include <string_view>

class ToolArgumentText {
public:
    // Whether text is valid UTF-8, by the same conversion the tools apply to it.
    static bool IsUtf8(std::string_view text);

    // The index (1 = first after the program) of the first argument that is not
    // valid UTF-8, or nothing when all are.
    static std::optional<int> FirstNonUtf8(int argc, char** argv);

    // An argument as it may appear in a message: control characters and, in text
    // that is not UTF-8, every byte above ASCII as \xNN; long text cut to its
    // start and "...".
    static std::string Shown(std::string_view text);
};
