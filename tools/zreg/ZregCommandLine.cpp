/*
 * Turns zreg's argument vector into a ZregCommand and holds the usage text shown for help. The
 * first argument picks an operation from kOperations, which also fixes how many positional
 * arguments it needs and which switches it accepts. The remaining arguments split into known
 * switches, checked against that list and for repeats, and positionals, which fill key and file.
 * Mutually exclusive value switches and the positional count are checked only after the whole list
 * has been read.
 */
#include "ZregCommandLine.h"

#include <algorithm>
#include <string_view>

#include "ToolArgumentText.h"

const char* const kZregUsage =
    "Usage:\n"
    "  zreg query  KEY [/v NAME | /ve] [/s]\n"
    "  zreg add    KEY [/v NAME | /ve] [/t TYPE] [/d DATA] [/f]\n"
    "  zreg delete KEY [/v NAME | /ve | /va] [/f]\n"
    "  zreg export KEY FILE [/y]\n"
    "  zreg import FILE\n"
    "\n"
    "  KEY   HIVE\\SUBKEY with HIVE one of HKLM, HKU, HKCR, HKCU or their long forms\n"
    "        (HKEY_LOCAL_MACHINE, ...)\n"
    "  /v    the value NAME        /ve  the unnamed (default) value\n"
    "  /va   every value of KEY    /s   KEY and every key below it\n"
    "  /t    REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ, REG_DWORD, REG_QWORD or REG_BINARY\n"
    "        (REG_SZ when not given)\n"
    "  /d    the data: text; \"\\0\" separates REG_MULTI_SZ strings; REG_DWORD and\n"
    "        REG_QWORD in decimal or 0x-hexadecimal; REG_BINARY as hex digits\n"
    "  /f    overwrite or delete without asking   /y  overwrite FILE without asking\n"
    "\n"
    "Switches may also start with '-'. Text in arguments and output is UTF-8.\n"
    "export writes a .reg file (\"Windows Registry Editor Version 5.00\") as UTF-8\n"
    "without a byte-order mark; import reads UTF-8 (with or without a byte-order\n"
    "mark) or UTF-16LE with a byte-order mark.\n"
    "\n"
    "Exit status:\n"
    "  0  done\n"
    "  1  the command failed, was refused, or its syntax is wrong\n";

namespace {

// Only ASCII letters are lowered; bytes of other UTF-8 characters pass unchanged.
std::string Lower(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
    return lower;
}

// The switches of every operation. Other text starting with '/' or '-' is an
// ordinary argument, so that a file may be given as an absolute path.
constexpr const char* kKnownSwitches = " v ve va s t d f y ";

// The name of a switch without its '/' or '-', or nothing for other text.
std::optional<std::string> SwitchName(const std::string& arg) {
    // A lone "/" or "-", and text such as "/tmp/x" whose rest is not a known switch, come back as
    // nothing and become positionals.
    if (arg.size() < 2 || (arg[0] != '/' && arg[0] != '-'))
        return std::nullopt;
    std::string name = Lower(arg.substr(1));
    if (std::string_view(kKnownSwitches).find(" " + name + " ") == std::string_view::npos)
        return std::nullopt;
    return name;
}

bool IsHelp(const std::string& arg) {
    std::string lower = Lower(arg);
    return lower == "/?" || lower == "-?" || lower == "-h" || lower == "--help" || lower == "/h";
}

struct OperationInfo {
    const char* name;
    ZregOperation operation;
    std::size_t positionals; // KEY, FILE
    // Space-bracketed like kKnownSwitches; import's " " accepts no switch.
    const char* switches;    // those allowed, space separated
};
constexpr OperationInfo kOperations[] = {
    {"query", ZregOperation::Query, 1, " v ve s "},      {"add", ZregOperation::Add, 1, " v ve t d f "},
    {"delete", ZregOperation::Delete, 1, " v ve va f "}, {"export", ZregOperation::Export, 2, " y "},
    {"import", ZregOperation::Import, 1, " "},
};

} // namespace

bool ParseZregCommandLine(const std::vector<std::string>& args, ZregCommand& command, std::string& error) {
    // Resets the command so fields from an earlier parse never remain.
    command = ZregCommand();
    if (args.empty()) {
        error = "no operation given";
        return false;
    }
    if (IsHelp(args[0])) {
        command.operation = ZregOperation::Help;
        return true;
    }
    const std::string operationName = Lower(args[0]);
    const OperationInfo* info = nullptr;
    for (const OperationInfo& candidate : kOperations) {
        if (operationName == candidate.name)
            info = &candidate;
    }
    if (!info) {
        error = "unknown operation \"" + args[0] + "\"";
        return false;
    }
    command.operation = info->operation;

    std::vector<std::string> positionals;
    std::vector<std::string> seen;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Help returns at once, before later arguments are checked, although errors in earlier
        // ones have already been reported.
        if (IsHelp(arg)) {
            command.operation = ZregOperation::Help;
            return true;
        }
        std::optional<std::string> switchName = SwitchName(arg);
        if (!switchName) {
            positionals.push_back(arg);
            continue;
        }
        const std::string& name = *switchName;
        // A known switch that this operation does not take, such as /s with add, is an error
        // rather than a positional.
        if (std::string_view(info->switches).find(" " + name + " ") == std::string_view::npos) {
            error = "switch \"" + arg + "\" does not apply to " + info->name;
            return false;
        }
        // Names are lowered, so "/V" after "-v" counts as given twice.
        if (std::find(seen.begin(), seen.end(), name) != seen.end()) {
            error = "switch \"" + arg + "\" given twice";
            return false;
        }
        seen.push_back(name);
        // The next argument is taken as it stands even when it looks like a switch, so "/v /s"
        // names the value "/s".
        const bool takesArgument = name == "v" || name == "t" || name == "d";
        if (takesArgument && i + 1 >= args.size()) {
            error = "switch \"" + arg + "\" needs an argument";
            return false;
        }
        if (name == "v")
            command.valueName = args[++i];
        else if (name == "t")
            command.type = args[++i];
        else if (name == "d")
            command.data = args[++i];
        else if (name == "ve")
            command.valueName = "";
        else if (name == "va")
            command.allValues = true;
        else if (name == "s")
            command.recurse = true;
        else
            command.force = true; // f, y
    }
    const auto given = [&](const char* name) {
        return std::find(seen.begin(), seen.end(), name) != seen.end();
    };
    // Each bool adds as 0 or 1, so any two of these switches exceed 1.
    if (given("v") + given("ve") + given("va") > 1) {
        error = "/v, /ve and /va exclude each other";
        return false;
    }
    if (positionals.size() != info->positionals) {
        // The count must match exactly. With too many arguments the first surplus one is quoted,
        // for example the third argument given to export.
        error =
            positionals.size() < info->positionals
                ? "missing argument"
                : "too many arguments (\"" + ToolArgumentText::Shown(positionals[info->positionals]) + "\")";
        return false;
    }
    // Import's single positional is the file. The other operations take KEY first and, for export,
    // FILE second.
    if (command.operation == ZregOperation::Import) {
        command.file = positionals[0];
    } else {
        command.key = positionals[0];
        if (positionals.size() > 1)
            command.file = positionals[1];
    }
    return true;
}
