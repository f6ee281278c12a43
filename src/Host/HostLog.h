// The daemon's log: one line per event with the local time, written to its
// standard error (run/zevahost.log once the daemon runs in the background).
#pragma once

#include <string>
#include <string_view>

#include <fmt/format.h>

namespace zevahost {

void WriteLogLine(std::string_view line);

template <typename... Args> void HostLog(fmt::format_string<Args...> format, Args&&... args) {
    WriteLogLine(fmt::format(format, std::forward<Args>(args)...));
}

// UTF-8 form of a UTF-16 text, for log lines and output.
std::string Utf8(std::u16string_view text);

} // namespace zevahost
