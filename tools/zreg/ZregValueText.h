// Registry values as text: type names, the data column of "zreg query" and the
// data given to "zreg add /d".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Types.h"

// "REG_SZ", ...; a type without a name shows as its number ("0x1234").
std::string ZregTypeName(DWORD type);
// The types "zreg add /t" accepts (any case).
std::optional<DWORD> ParseZregTypeName(std::string_view name);

// The data as query shows it: strings as text, REG_MULTI_SZ joined by "\0",
// REG_DWORD and REG_QWORD as 0x-hex, everything else as upper-case hex.
std::string FormatZregData(DWORD type, const std::vector<std::uint8_t>& data);

// Turns "/d" text into the stored bytes: strings as UTF-16LE with their zero,
// REG_MULTI_SZ split at "\0", REG_DWORD / REG_QWORD in decimal or 0x-hex,
// REG_BINARY as hex digits. False with a reason for text that does not fit.
bool ParseZregData(DWORD type, std::string_view text, std::vector<std::uint8_t>& data, std::string& error);

// UTF-16LE bytes as UTF-8 text, up to the first zero.
std::string ZregStringData(const std::vector<std::uint8_t>& data);

// Text as UTF-16LE bytes with a terminating zero, and back (all code units, an
// odd last byte ignored).
std::vector<std::uint8_t> ZregUtf16Data(std::u16string_view text);
std::u16string ZregUtf16Text(const std::vector<std::uint8_t>& data);

// The value of a hex digit, -1 for another character.
int ZregHexDigit(char c);
