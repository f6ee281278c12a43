// Parsing a tool's command line with CLI11 the way every tool does: a word
// where a command belongs is named in the message ("unknown command 'x'"), a
// missing command lists the commands, other errors say what CLI11 found, each
// with the tool's name in front; --help shows the exit statuses.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <utility>

#include <CLI/CLI.hpp>

class ToolCommandLine {
public:
    // The "Exit status:" section of a help text from {status, meaning} pairs.
    static std::string ExitStatusText(std::initializer_list<std::pair<int, const char*>> statuses);

    // Puts text at the end of the help of app and of every command below it.
    static void SetFooter(CLI::App& app, const std::string& text);

    // Parses argv into app. Nothing when the tool goes on; otherwise the exit
    // status to end with: 0 after --help (printed on standard output), or
    // usageStatus after a message on standard error.
    static std::optional<int> Parse(CLI::App& app, const std::string& tool, int argc, char** argv,
                                    int usageStatus);
};
