/*
 * Builds and checks the hash-chained lines of the security log and the head file's text.
 * BuildSecLogLine formats the fields, chains in the SHA-256 of the previous line, and appends the
 * SHA-256 of everything before it. CheckSecLogLine splits on '|', checks the shape and recomputes
 * the line's own digest. It leaves the previous digest for the caller to compare with the line
 * before.
 */
#include "SecLogRecord.h"

#include <openssl/evp.h>

#include <charconv>
#include <vector>

#include <fmt/format.h>

#include "Platform/Text.h"

namespace zemaker {

namespace {

// Twelve separators give thirteen fields, and the last two are the 64-digit previous and self
// hashes.
constexpr std::size_t kFieldCount = 13;
constexpr std::size_t kHashHexLength = 64;

std::string TextField(const WCHAR* text) {
    if (!text)
        return "-";
    const std::string utf8 = plat::text::ToUtf8(text);
    return plat::text::Base64Encode(reinterpret_cast<const std::uint8_t*>(utf8.data()), utf8.size());
}

bool IsHashHex(std::string_view text) {
    if (text.size() != kHashHexLength)
        return false;
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

// Every '|' ends a field, so "a||b" gives three fields with an empty middle one.
std::vector<std::string_view> SplitFields(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t bar = line.find('|', start);
        fields.push_back(
            line.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start));
        if (bar == std::string_view::npos)
            return fields;
        start = bar + 1;
    }
}

bool ParseNumber(std::string_view text, std::uint64_t& value) {
    // A leading '0' is refused, so "0" and "007" both fail: each number has a single spelling, and
    // numbering starts at 1.
    if (text.empty() || text[0] == '0')
        return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size();
}

} // namespace

std::string SecLogLineHash(std::string_view line) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(line.data(), line.size(), digest, &length, EVP_sha256(), nullptr);
    std::string hex;
    hex.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i)
        fmt::format_to(std::back_inserter(hex), "{:02x}", digest[i]);
    return hex;
}

std::string SecLogFirstPrevious() {
    return std::string(kHashHexLength, '0');
}

std::string BuildSecLogLine(std::uint64_t number, const SecLogEntry& entry, std::string_view previousLine) {
    const SYSTEMTIME& t = entry.time;
    // The format ends with the '|' after the previous hash, so the self hash computed next covers
    // that bar too. An empty previousLine starts the chain with 64 zeros.
    std::string line =
        fmt::format("{}|{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|", number,
                    t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds, entry.level,
                    entry.moduleId, entry.eventId, TextField(entry.userId), TextField(entry.text1),
                    TextField(entry.winUser), entry.messageId, TextField(entry.extra), TextField(entry.text2),
                    previousLine.empty() ? SecLogFirstPrevious() : SecLogLineHash(previousLine));
    line += SecLogLineHash(line);
    return line;
}

std::string BuildSecLogHead(std::uint64_t number, std::string_view lastLine) {
    return fmt::format("{} {}\n", number, SecLogLineHash(lastLine));
}

bool ParseSecLogHead(std::string_view text, std::uint64_t& number, std::string& lastLineHash) {
    // The text must end in a line break: "12 <64 hex>\n" yields number 12 and that hash.
    if (text.empty() || text.back() != '\n')
        return false;
    text.remove_suffix(1);
    const std::size_t space = text.find(' ');
    if (space == std::string_view::npos || !ParseNumber(text.substr(0, space), number) ||
        !IsHashHex(text.substr(space + 1)))
        return false;
    lastLineHash = std::string(text.substr(space + 1));
    return true;
}

SecLogLineState CheckSecLogLine(std::string_view line, SecLogLineHead& head) {
    const std::vector<std::string_view> fields = SplitFields(line);
    if (fields.size() != kFieldCount || !IsHashHex(fields[kFieldCount - 2]) ||
        !IsHashHex(fields[kFieldCount - 1]) || !ParseNumber(fields[0], head.number))
        return SecLogLineState::Malformed;
    // The self field is the last 64 characters, so cutting them off leaves exactly the text its
    // hash covers, trailing '|' included.
    const std::string_view covered = line.substr(0, line.size() - kHashHexLength);
    if (SecLogLineHash(covered) != fields[kFieldCount - 1])
        return SecLogLineState::Altered;
    head.previousHash = std::string(fields[kFieldCount - 2]);
    return SecLogLineState::Intact;
}

} // namespace zemaker
