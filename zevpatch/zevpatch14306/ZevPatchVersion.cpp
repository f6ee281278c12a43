/*
 * Turns dotted text into four signed ints and compares two versions part by part. Parse builds a
 * local copy and writes the caller's version only after all four parts succeed, so a failed parse
 * leaves it unchanged.
 */
#include "ZevPatchVersion.h"

#include <climits>

bool ZevPatchVersion::Parse(std::u16string_view text, ZevPatchVersion& version) {
    std::size_t pos = 0;
    ZevPatchVersion parsed;
    for (std::size_t part = 0; part < parsed.parts.size(); ++part) {
        if (part > 0) {
            if (pos >= text.size() || text[pos] != u'.')
                return false;
            ++pos;
        }
        // Skips space and tab through carriage return before each number, but never before a dot.
        while (pos < text.size() && (text[pos] == u' ' || (text[pos] >= u'\t' && text[pos] <= u'\r')))
            ++pos;
        bool negative = false;
        if (pos < text.size() && (text[pos] == u'-' || text[pos] == u'+'))
            negative = text[pos++] == u'-';
        const std::size_t digitsStart = pos;
        long long value = 0;
        while (pos < text.size() && text[pos] >= u'0' && text[pos] <= u'9') {
            value = value * 10 + (text[pos++] - u'0');
            // The bound INT_MAX + 1 lets "-2147483648" through, and it stops long digit runs from
            // overflowing long long.
            if (value > static_cast<long long>(INT_MAX) + 1)
                return false;
        }
        if (pos == digitsStart)
            return false;
        value = negative ? -value : value;
        // A positive INT_MAX + 1, such as "+2147483648", is rejected here.
        if (value > INT_MAX || value < INT_MIN)
            return false;
        parsed.parts[part] = static_cast<int>(value);
    }
    version = parsed;
    return true;
}

int ZevPatchVersion::CompareUnsigned(const ZevPatchVersion& other) const {
    for (std::size_t i = 0; i < parts.size(); ++i) {
        // The cast makes negative parts sort above positive ones, so -1 becomes 4294967295, which
        // is greater than 5.
        const auto mine = static_cast<unsigned>(parts[i]);
        const auto theirs = static_cast<unsigned>(other.parts[i]);
        if (mine != theirs)
            return mine < theirs ? -1 : 1;
    }
    return 0;
}
