// The version of the operating system the machine plays: registry value
// "CurrentVersion" of HKLM\SOFTWARE\Microsoft\Windows NT\CurrentVersion
// ("5.0", "5.1", "6.0", "6.1"); "6.1" when missing or unreadable.
#pragma once

#include "Types.h"

namespace plat::os {

struct Version {
    DWORD major;
    DWORD minor;
};

Version GetVersion();

} // namespace plat::os
