/*
 * Reads the CurrentVersion string from the registry and parses it strictly as two decimal numbers
 * joined by a dot. A missing key, a missing or non-string value, or text of any other form gives
 * kDefaultVersion.
 */
#include "OsVersion.h"

#include <optional>
#include <string_view>

#include "Registry.h"

namespace plat::os {

namespace {

constexpr Version kDefaultVersion{6, 1};

// A number of at most five digits.
std::optional<DWORD> ParseNumber(std::u16string_view text) {
    // Five digits at most keeps the value below 100000, so the DWORD arithmetic cannot overflow.
    if (text.empty() || text.size() > 5)
        return std::nullopt;
    DWORD value = 0;
    for (char16_t c : text) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + static_cast<DWORD>(c - u'0');
    }
    return value;
}

// "major.minor", nothing else.
std::optional<Version> ParseVersion(std::u16string_view text) {
    // The text is split at the first dot. A second dot lands in the minor part and fails the digit
    // check, so "6.1.7600" falls back to the default.
    std::size_t dot = text.find(u'.');
    if (dot == std::u16string_view::npos)
        return std::nullopt;
    std::optional<DWORD> major = ParseNumber(text.substr(0, dot));
    std::optional<DWORD> minor = ParseNumber(text.substr(dot + 1));
    if (!major || !minor)
        return std::nullopt;
    return Version{*major, *minor};
}

} // namespace

Version GetVersion() {
    reg::Key key;
    if (key.Open(reg::Hive::LocalMachine, u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion") !=
        ERROR_SUCCESS)
        return kDefaultVersion;
    std::u16string text;
    if (key.QueryString(u"CurrentVersion", text) != ERROR_SUCCESS)
        return kDefaultVersion;
    return ParseVersion(text).value_or(kDefaultVersion);
}

} // namespace plat::os
