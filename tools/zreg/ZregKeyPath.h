// A registry key as written on the command line or in a .reg file:
// "HKLM\SOFTWARE\X" or "HKEY_LOCAL_MACHINE\SOFTWARE\X" (hive names in any case).
#pragma once

#include <string>
#include <string_view>

#include "Platform/Registry.h"

struct ZregKeyPath {
    plat::reg::Hive hive = plat::reg::Hive::LocalMachine;
    std::u16string subKey; // without the hive, no leading or trailing '\'

    // The full path with the hive's long name, as UTF-8.
    std::string Display() const;
};

// False for an unknown hive, a remote machine or text that is not UTF-8.
bool ParseZregKeyPath(std::string_view text, ZregKeyPath& path);
