// The command line of zreg, in the manner of the platform's "reg" command:
//   zreg query  KEY [/v NAME | /ve] [/s]
//   zreg add    KEY [/v NAME | /ve] [/t TYPE] [/d DATA] [/f]
//   zreg delete KEY [/v NAME | /ve | /va] [/f]
//   zreg export KEY FILE [/y]
//   zreg import FILE
// Operations and switches are case-insensitive; a switch may start with '/' or '-'.
#pragma once

#include <optional>
#include <string>
#include <vector>

enum class ZregOperation { Help, Query, Add, Delete, Export, Import };

struct ZregCommand {
    ZregOperation operation = ZregOperation::Help;
    std::string key;
    std::string file;
    std::optional<std::string> valueName; // "" for /ve
    bool allValues = false;               // /va
    bool recurse = false;                 // /s
    std::optional<std::string> type;      // /t
    std::optional<std::string> data;      // /d
    bool force = false;                   // /f, or /y for export
};

// False with a reason when the arguments do not form a command.
bool ParseZregCommandLine(const std::vector<std::string>& args, ZregCommand& command, std::string& error);

extern const char* const kZregUsage;
