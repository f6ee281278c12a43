/*
 * Parses "HIVE\SUBKEY" text into a ZregKeyPath: the hive name ends at the first backslash,
 * trailing backslashes are dropped, and the rest is converted from UTF-8. Display turns the result
 * back into text.
 */
#include "ZregKeyPath.h"

#include "Platform/Text.h"

std::string ZregKeyPath::Display() const {
    std::string display = plat::reg::HiveName(hive);
    if (!subKey.empty())
        display += "\\" + plat::text::ToUtf8(subKey);
    return display;
}

bool ParseZregKeyPath(std::string_view text, ZregKeyPath& path) {
    std::size_t separator = text.find('\\');
    if (!plat::reg::ParseHive(text.substr(0, separator), path.hive))
        return false;
    std::string_view rest =
        separator == std::string_view::npos ? std::string_view() : text.substr(separator + 1);
    while (!rest.empty() && rest.back() == '\\')
        rest.remove_suffix(1);
    // After trimming, a rest that starts with a backslash means a doubled separator, as in
    // HKLM\\X, and is refused.
    if (!rest.empty() && rest.front() == '\\')
        return false;
    return plat::text::MultiByteToWide(CP_UTF8, rest, path.subKey);
}
