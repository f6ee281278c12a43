// Short English texts for the platform error numbers the command line reports.
#pragma once

#include <string>

#include "Platform/Types.h"

namespace zevahost {

// "the service does not exist (1060)"; unknown numbers give "error 1234".
std::string ErrorText(DWORD error);

} // namespace zevahost
