// Fields of the interface's records as zevactl prints them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "Platform/Text.h"
#include "Platform/Types.h"

// A fixed text field up to its first NUL; a field without one is read to its end.
template <std::size_t N> std::string FieldText(const WCHAR (&field)[N]) {
    std::u16string_view text(field, N);
    return plat::text::ToUtf8(text.substr(0, text.find(u'\0')));
}

// Bytes as lower-case hexadecimal.
std::string HexText(const BYTE* bytes, std::size_t size);

// A byte field holding a name: the text up to the first NUL when it is
// printable ASCII, otherwise its hexadecimal.
std::string ByteNameText(const BYTE* bytes, std::size_t size);
