// Splits a service's command line (ImagePath) as the platform does: the
// program is everything up to the first space, or up to the closing quote when
// it starts with one (no escapes in it); the arguments follow the usual rules:
// spaces and tabs separate, quotes group, 2n backslashes before a quote give n
// backslashes and a grouping quote, 2n+1 give n backslashes and a literal quote,
// and backslashes elsewhere stay as they are (so Windows paths survive).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zevahost {

class ServiceCommandLine {
public:
    static std::vector<std::u16string> Split(std::u16string_view commandLine);
};

} // namespace zevahost
