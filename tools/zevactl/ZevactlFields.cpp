/*
 * Renders interface byte fields as text: HexText writes two lower-case digits per byte, high
 * nibble first, and ByteNameText switches to hex of the whole field if any byte before the first
 * NUL is unprintable.
 */
#include "ZevactlFields.h"

std::string HexText(const BYTE* bytes, std::size_t size) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 0x0F];
    }
    return text;
}

std::string ByteNameText(const BYTE* bytes, std::size_t size) {
    std::string text;
    for (std::size_t i = 0; i < size && bytes[i] != 0; ++i) {
        if (bytes[i] < 0x20 || bytes[i] > 0x7E)
            return HexText(bytes, size);
        text += static_cast<char>(bytes[i]);
    }
    return text;
}
