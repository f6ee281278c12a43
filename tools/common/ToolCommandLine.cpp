/*
 * Wraps CLI11 parsing so that a failed parse prints one message naming where in the command tree
 * it went wrong. Parse lets CLI11 parse first. Only on a ParseError does it walk argv itself with
 * Walk, which follows command names and skips options and their values to find the deepest command
 * reached and any word standing where a command is needed. CommandPath and CommandList then build
 * the message's tool-and-command prefix and its list of choices. SetFooter and ExitStatusText only
 * shape help text.
 */
#include "ToolCommandLine.h"

#include <iostream>
#include <vector>

#include "ToolArgumentText.h"

namespace {

std::vector<CLI::App*> CommandsOf(CLI::App& app) {
    // A predicate that accepts everything returns every subcommand.
    return app.get_subcommands([](CLI::App*) { return true; });
}

CLI::App* CommandNamed(CLI::App& app, const std::string& name) {
    for (CLI::App* command : CommandsOf(app)) {
        if (command->check_name(name))
            return command;
    }
    return nullptr;
}

bool HasPositionals(CLI::App& app) {
    for (const CLI::Option* option : app.get_options()) {
        // An option counts as positional when nonpositional() is false.
        if (!option->nonpositional())
            return true;
    }
    return false;
}

// The option of that name for this command or a command above it.
const CLI::Option* OptionNamed(CLI::App* app, const std::string& name) {
    // The search climbs the parents, so an option defined on a command above is still found.
    for (; app; app = app->get_parent()) {
        if (const CLI::Option* option = app->get_option_no_throw(name))
            return option;
    }
    return nullptr;
}

// Where the words of a command line lead: the deepest command they name and
// the first word that stands where a command is required but names none.
struct CommandWalk {
    CLI::App* command = nullptr;
    std::optional<std::string> unknownWord;
};

CommandWalk Walk(CLI::App& app, int argc, char** argv) {
    CommandWalk walk{&app, std::nullopt};
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--")
            break;
        if (arg.size() > 1 && arg[0] == '-') {
            // A word of the form "--name=value" carries its value inside itself, so no extra word
            // is skipped.
            if (arg.find('=') != std::string::npos)
                continue;
            const CLI::Option* option = OptionNamed(walk.command, arg);
            // An option that takes at least one value consumes the next word, so in "--in a.txt"
            // the path is not mistaken for a command. An option not found here skips nothing.
            if (option && option->get_items_expected_min() > 0)
                ++i; // its value
            continue;
        }
        if (CLI::App* command = CommandNamed(*walk.command, arg)) {
            walk.command = command;
            continue;
        }
        // A word is reported as an unknown command only when the command requires a subcommand and
        // takes no positional arguments; otherwise the word might be a positional value and
        // nothing is guessed.
        if (walk.command->get_require_subcommand_min() > 0 && !HasPositionals(*walk.command))
            walk.unknownWord = arg;
        // The walk stops at the first non-option word that names no command.
        break;
    }
    return walk;
}

std::string CommandPath(const std::string& tool, const CLI::App* command) {
    std::string path;
    // The loop stops before the root, whose name is replaced by tool. A walk ending at "seal"
    // gives "zeseal seal".
    for (; command && command->get_parent(); command = command->get_parent())
        path = " " + command->get_name() + path;
    return tool + path;
}

std::string CommandList(CLI::App& app) {
    std::string list;
    for (const CLI::App* command : CommandsOf(app))
        list += (list.empty() ? "" : ", ") + command->get_name();
    return list;
}

} // namespace

std::string ToolCommandLine::ExitStatusText(std::initializer_list<std::pair<int, const char*>> statuses) {
    std::string text = "Exit status:\n";
    for (const auto& [status, meaning] : statuses)
        text += "  " + std::to_string(status) + "  " + meaning + "\n";
    return text;
}

void ToolCommandLine::SetFooter(CLI::App& app, const std::string& text) {
    // The footer is set recursively, so every level of the help shows it.
    app.footer(text);
    for (CLI::App* command : CommandsOf(app))
        SetFooter(*command, text);
}

std::optional<int> ToolCommandLine::Parse(CLI::App& app, const std::string& tool, int argc, char** argv,
                                          int usageStatus) {
    try {
        app.parse(argc, argv);
        return std::nullopt;
    } catch (const CLI::ParseError& e) {
        // CLI11 reports --help as a ParseError with the success exit code, and app.exit prints the
        // help.
        if (e.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) {
            app.exit(e); // --help
            return 0;
        }
        const CommandWalk walk = Walk(app, argc, argv);
        const std::string where = CommandPath(tool, walk.command);
        if (walk.unknownWord) {
            std::cerr << where << ": unknown command '" << ToolArgumentText::Shown(*walk.unknownWord)
                      << "' (commands: " << CommandList(*walk.command) << ")\n";
        } else if (walk.command->get_require_subcommand_min() > 0 &&
                   walk.command->get_subcommands().empty() && dynamic_cast<const CLI::RequiredError*>(&e)) {
            std::cerr << where << ": a command is required (commands: " << CommandList(*walk.command)
                      << ")\n";
        } else {
            std::string message = e.what();
            constexpr std::size_t kLongest = 300;
            if (message.size() > kLongest) {
                // The cut steps back while the byte at that position is a continuation byte, so
                // the substring ends before a character's first byte instead of inside the
                // character.
                std::size_t cut = kLongest;
                while (cut > 0 && (static_cast<unsigned char>(message[cut]) & 0xC0) == 0x80)
                    --cut; // not inside a character
                message = message.substr(0, cut) + "...";
            }
            std::cerr << where << ": " << message << "\n";
        }
        std::cerr << "Run '" << where << " --help' for more information.\n";
        // Every error path ends with the usage status after its message.
        return usageStatus;
    }
}
