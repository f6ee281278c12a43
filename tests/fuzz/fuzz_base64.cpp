// Base64 decoding of untrusted text (registry values, user file fields): the
// decoder must never read past its input, and what it returns must survive an
// encode/decode round trip unchanged.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Text.h"

namespace {

using plat::text::Base64Decode;
using plat::text::Base64Encode;

void Require(bool condition) {
    if (!condition)
        std::abort();
}

bool IsEncodedText(std::string_view text) {
    for (char c : text) {
        const bool alphabet = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                              c == '+' || c == '/' || c == '=';
        if (!alphabet)
            return false;
    }
    return true;
}

// Checks what must hold for the result of decoding some text of the given length.
void CheckDecoded(const std::vector<std::uint8_t>& decoded, std::size_t textLength) {
    Require(decoded.size() <= textLength / 4 * 3);
    const std::string again = Base64Encode(decoded);
    Require(Base64Decode(std::string_view(again)) == decoded);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    // The input as narrow text.
    const std::vector<std::uint8_t> decoded = Base64Decode(text);
    CheckDecoded(decoded, size);
    // Complete groups without padding decode one to one: encoding them again
    // gives back the very characters that were read.
    const std::size_t fullGroups = decoded.size() / 3;
    Require(Base64Encode(decoded).compare(0, fullGroups * 4, text.substr(0, fullGroups * 4)) == 0);

    // The same characters as UTF-16 decode the same.
    const std::u16string widened(data, data + size);
    Require(Base64Decode(std::u16string_view(widened)) == decoded);

    // The input as UTF-16LE code units, where units above 0xFF must stop the data.
    std::u16string units;
    for (std::size_t i = 0; i + 1 < size; i += 2)
        units.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
    CheckDecoded(Base64Decode(std::u16string_view(units)), units.size());

    // The input as bytes to encode.
    const std::string encoded = Base64Encode(data, size);
    Require(encoded.size() == (size + 2) / 3 * 4);
    Require(IsEncodedText(encoded));
    Require(Base64Decode(std::string_view(encoded)) == std::vector<std::uint8_t>(data, data + size));
    return 0;
}
