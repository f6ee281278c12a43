/*
 * Converts UTF-16 trace arguments to UTF-8, and settles a finished trace line so that its bytes
 * match what a UTF-8 to UTF-16 conversion would yield. SettleTraceText first checks the whole
 * buffer. Well-formed text only needs a cut at the message's code-unit budget, which CutLength
 * finds. Ill-formed text is converted through plat::text::FromUtf8 and AppendUtf8, and the buffer
 * is rewritten. On both paths the returned length stops at the first zero byte.
 */
#include "TraceText.h"

#include <cstdint>
#include <cstring>

#include "Platform/Text.h"

namespace zeva_detail {

namespace {

// The branch is chosen by the code point's range. For example, U+00E9 takes the two-byte form:
// 0xC0|(0xE9>>6) = 0xC3 and 0x80|(0xE9&0x3F) = 0xA9.
void AppendCodePoint(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        const char bytes[] = {static_cast<char>(0xC0 | (cp >> 6)), static_cast<char>(0x80 | (cp & 0x3F))};
        out.append(bytes, 2);
    } else if (cp < 0x10000) {
        const char bytes[] = {static_cast<char>(0xE0 | (cp >> 12)),
                              static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
                              static_cast<char>(0x80 | (cp & 0x3F))};
        out.append(bytes, 3);
    } else {
        const char bytes[] = {
            static_cast<char>(0xF0 | (cp >> 18)), static_cast<char>(0x80 | ((cp >> 12) & 0x3F)),
            static_cast<char>(0x80 | ((cp >> 6) & 0x3F)), static_cast<char>(0x80 | (cp & 0x3F))};
        out.append(bytes, 4);
    }
}

// The length of the well-formed UTF-8 sequence at text[i], or 0 when it is
// ill-formed: no overlong forms, no surrogates, nothing above U+10FFFF.
std::size_t SequenceLength(const unsigned char* text, std::size_t size, std::size_t i) {
    const unsigned char lead = text[i];
    if (lead < 0x80)
        return 1;
    std::size_t trail = 0;
    // For leads E0, ED, F0 and F4 the allowed range of the first trail byte narrows. This excludes
    // overlong forms, surrogates (ED A0..BF) and values above U+10FFFF. Later trail bytes fall
    // back to 80..BF.
    unsigned char low = 0x80, high = 0xBF; // bounds of the first trail byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        trail = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        trail = 2;
        if (lead == 0xE0)
            low = 0xA0;
        else if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        trail = 3;
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F;
    } else {
        // Stray trail bytes 80..BF, the overlong-only leads C0 and C1, and F5..FF all land here.
        return 0;
    }
    // i is below size, so this subtraction cannot wrap. A sequence cut short by the end of the
    // text counts as ill-formed.
    if (size - i - 1 < trail)
        return 0;
    for (std::size_t k = 1; k <= trail; ++k) {
        const unsigned char b = text[i + k];
        if (b < low || b > high)
            return 0;
        low = 0x80;
        high = 0xBF;
    }
    return trail + 1;
}

// Whether text[from, size) is well-formed UTF-8; ASCII goes eight bytes at a time.
bool IsWellFormed(const unsigned char* text, std::size_t size, std::size_t from) {
    std::size_t i = from;
    while (i < size) {
        if (size - i >= 8) {
            std::uint64_t word;
            std::memcpy(&word, text + i, 8);
            // Eight bytes with no high bit set are all ASCII. memcpy reads them without an
            // unaligned access.
            if ((word & 0x8080808080808080ull) == 0) {
                i += 8;
                continue;
            }
        }
        const std::size_t length = SequenceLength(text, size, i);
        if (length == 0)
            return false;
        i += length;
    }
    return true;
}

// The length in bytes of the longest start of well-formed text[from, size)
// that has at most maxUnits UTF-16 code units.
std::size_t CutLength(const unsigned char* text, std::size_t size, std::size_t from, std::size_t maxUnits) {
    // Every code unit takes at least one byte.
    if (size - from <= maxUnits)
        return size;
    std::size_t units = 0;
    std::size_t i = from;
    while (i < size) {
        const unsigned char lead = text[i];
        // Judging by the lead byte alone is enough because IsWellFormed already passed. A
        // four-byte sequence becomes a surrogate pair and so counts two units.
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        const std::size_t needed = length == 4 ? 2 : 1;
        // A pair that would not fit whole is left out. With maxUnits 3 and a message of "ab"
        // followed by a four-byte character, units reach 2, the pair needs 2 more, and the cut
        // falls right after "ab".
        if (units + needed > maxUnits)
            break;
        units += needed;
        i += length;
    }
    // The result is an absolute end, so it includes the head bytes before from.
    return i;
}

} // namespace

void AppendUtf8(std::u16string_view text, std::string& out) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t cp = text[i];
        if (cp < 0x80) {
            out += static_cast<char>(cp);
            continue;
        }
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            // For example, D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, and the low
            // surrogate is consumed by ++i.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            // A lone high or low surrogate becomes U+FFFD.
            cp = 0xFFFD;
        }
        AppendCodePoint(out, cp);
    }
}

std::size_t SettleTraceText(fmt::memory_buffer& text, std::size_t messageStart, std::size_t maxMessageUnits) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t length = text.size();
    if (IsWellFormed(bytes, length, 0)) {
        length = CutLength(bytes, length, messageStart, maxMessageUnits);
    } else {
        // Rare: the round trip through UTF-16 itself, each part on its own.
        const std::string_view whole(text.data(), text.size());
        // The head and the message are converted separately, so the unit limit applies to the
        // message alone and never cuts the "file,line," head.
        const std::u16string head = plat::text::FromUtf8(whole.substr(0, messageStart));
        std::u16string message = plat::text::FromUtf8(whole.substr(messageStart));
        if (message.size() > maxMessageUnits) {
            std::size_t cut = maxMessageUnits;
            // If the last kept unit is a high surrogate, it is dropped with its partner rather
            // than left alone.
            if (cut > 0 && message[cut - 1] >= 0xD800 && message[cut - 1] <= 0xDBFF)
                --cut;
            message.resize(cut);
        }
        std::string settled;
        AppendUtf8(head, settled);
        AppendUtf8(message, settled);
        text.clear();
        text.append(settled.data(), settled.data() + settled.size());
        length = text.size();
    }
    // Any zero byte ends the line. The buffer keeps what follows, but the returned length excludes
    // it.
    const void* zero = std::memchr(text.data(), '\0', length);
    if (zero)
        length = static_cast<std::size_t>(static_cast<const char*>(zero) - text.data());
    return length;
}

} // namespace zeva_detail
