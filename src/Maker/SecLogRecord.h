// One line of the security log and the checks made on it.
//
// A record is one line of fields separated by '|':
//
//   number|time|level|module|event|user|text1|winuser|message|extra|text2|previous|self
//
// number   1 for the first record, then one more per record
// time     UTC, "2024-05-01T09:30:12.345Z"
// level, module, event, message   decimal integers
// user, text1, winuser, extra, text2   Base64 of the UTF-8 text; "-" for no text
// previous SHA-256 (hex) of the whole line of the record before, 64 zeros for the first
// self     SHA-256 (hex) of this line up to and including the '|' before it
//
// Base64 never contains '|' or a line break, so no text can split a record.
//
// The head file beside the log holds "number hash" of the last record written,
// so that a removed last record (or a log cut short) is noticed as well.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "Platform/Types.h"

namespace zemaker {

struct SecLogEntry {
    int level = 0;
    SYSTEMTIME time{};
    int moduleId = 0;
    int eventId = 0;
    const WCHAR* userId = nullptr;
    const WCHAR* text1 = nullptr;
    const WCHAR* winUser = nullptr;
    int messageId = 0;
    const WCHAR* extra = nullptr;
    const WCHAR* text2 = nullptr;
};

// The line (without its line break) of record number `number` that follows
// `previousLine` (empty for the first record).
std::string BuildSecLogLine(std::uint64_t number, const SecLogEntry& entry, std::string_view previousLine);

enum class SecLogLineState { Intact, Malformed, Altered };

struct SecLogLineHead {
    std::uint64_t number = 0;
    std::string previousHash;
};

// Checks the line's shape and its own digest; on Intact, head holds its number
// and the digest of the record it claims to follow.
SecLogLineState CheckSecLogLine(std::string_view line, SecLogLineHead& head);

// The head file's text for the last record.
std::string BuildSecLogHead(std::uint64_t number, std::string_view lastLine);
bool ParseSecLogHead(std::string_view text, std::uint64_t& number, std::string& lastLineHash);

// SHA-256 of the line as 64 lower-case hex digits.
std::string SecLogLineHash(std::string_view line);
// The "previous" value of the first record.
std::string SecLogFirstPrevious();

} // namespace zemaker
