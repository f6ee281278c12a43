// The system's text for a platform error number, in the machine's default
// language (Japanese), as FormatMessage gives it from the system's table:
// one line ending in a line break, or an empty text (last error
// ERROR_MR_MID_NOT_FOUND) for a number the table does not know.
#pragma once

#include <string>

#include "Types.h"

namespace plat {

constexpr DWORD ERROR_MR_MID_NOT_FOUND = 317;

std::u16string FormatSystemMessage(DWORD error);

} // namespace plat
