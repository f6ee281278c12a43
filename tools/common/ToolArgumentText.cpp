/*
 * Checks command-line text for UTF-8 and turns it into a short, printable form for messages.
 * IsUtf8 relies on the platform's UTF-8 to UTF-16 conversion, FirstNonUtf8 applies it to each
 * argument, and Shown uses its answer to decide whether bytes above ASCII are kept or escaped.
 */
#include "ToolArgumentText.h"

#include <cstdio>

#include "Platform/Text.h"

namespace {

// Characters of an argument shown in a message before it is cut.
constexpr std::size_t kShownLength = 64;

bool IsUtf8ContinuationByte(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

} // namespace

bool ToolArgumentText::IsUtf8(std::string_view text) {
    std::u16string wide;
    // Empty text counts as valid without calling the conversion.
    return text.empty() || plat::text::MultiByteToWide(CP_UTF8, text, wide);
}

std::optional<int> ToolArgumentText::FirstNonUtf8(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (!IsUtf8(argv[i]))
            return i;
    }
    return std::nullopt;
}

std::string ToolArgumentText::Shown(std::string_view text) {
    const bool utf8 = IsUtf8(text);
    std::string shown;
    std::size_t i = 0;
    // The limit counts output characters, so an escaped byte uses four of the 64.
    for (; i < text.size() && shown.size() < kShownLength; ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7F || (byte >= 0x80 && !utf8)) {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            shown += escaped;
        } else {
            shown.push_back(static_cast<char>(byte));
        }
    }
    // Valid UTF-8 is cut between characters, not inside one.
    while (utf8 && i < text.size() && IsUtf8ContinuationByte(static_cast<unsigned char>(text[i])))
        shown.push_back(text[i++]);
    if (i < text.size())
        shown += "...";
    return shown;
}
