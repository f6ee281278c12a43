// Text conversions, case-insensitive comparison and Base64.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Types.h"

namespace plat::text {

// UTF-16 <-> UTF-8. Invalid input converts what it can; the Checked forms
// report failure (last error ERROR_NO_UNICODE_TRANSLATION) instead.
std::string ToUtf8(std::u16string_view text);
std::u16string FromUtf8(std::string_view text);

// Conversions with a code page: CP_UTF8, CP_ACP (the machine's ANSI code
// page, see AnsiCodePage) or a number such as 932. On failure they return
// false, leave out empty and set the last error.
bool MultiByteToWide(UINT codePage, std::string_view in, std::u16string& out);
bool WideToMultiByte(UINT codePage, std::u16string_view in, std::string& out);

// The machine's ANSI code page: registry value "ACP" of
// HKLM\SYSTEM\CurrentControlSet\Control\Nls\CodePage, 932 when missing.
UINT AnsiCodePage();

// Case-insensitive comparison as the C runtime's wide compare does it with the
// character-type locale set: each code unit folded to lower case. Returns <0, 0, >0.
int CompareNoCase(std::u16string_view a, std::u16string_view b);
inline bool EqualsNoCase(std::u16string_view a, std::u16string_view b) { return CompareNoCase(a, b) == 0; }
std::u16string ToLower(std::u16string_view text);
std::u16string ToUpper(std::u16string_view text);

// Base64 with the standard alphabet and "=" padding, no line breaks.
std::string Base64Encode(const std::uint8_t* data, std::size_t length);
inline std::string Base64Encode(const std::vector<std::uint8_t>& data) {
    return Base64Encode(data.data(), data.size());
}
// Decodes four characters at a time and stops at the first character outside
// '+'..'z', at a character that is not in the alphabet, or at a '=' that is not
// in the third or fourth place of a group; a group with '=' ends the data.
// Returns the bytes decoded up to the stop.
std::vector<std::uint8_t> Base64Decode(std::string_view text);
std::vector<std::uint8_t> Base64Decode(std::u16string_view text);

// A JSON string literal (quotes included) of UTF-8 text: quotes, backslashes
// and control characters escaped, everything else as it is.
std::string JsonQuote(std::string_view utf8);

// Decimal text of an integer as UTF-16.
std::u16string IntToText(long long value);

} // namespace plat::text
