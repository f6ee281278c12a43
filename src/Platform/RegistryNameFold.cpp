/*
 * Maps each UTF-16 code unit of a name to a case-folded form, one unit at a time, so names stored
 * in the fold columns compare equal across letter case. Lower-case letters of ASCII, Latin-1,
 * Latin Extended-A, Greek, Cyrillic and full-width Latin become their upper-case partners; every
 * other unit, surrogates included, stays as it is.
 */
#include "RegistryNameFold.h"

namespace plat::reg::detail {

namespace {

bool IsOdd(char16_t c) {
    return (c & 1) != 0;
}

} // namespace

char16_t FoldRegistryChar(char16_t c) {
    if (c < 0x80)
        return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 0x20) : c;
    // Latin-1: à..þ except ÷; ÿ pairs with Ÿ.
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7)
        return static_cast<char16_t>(c - 0x20);
    if (c == 0xFF)
        return 0x178;
    // Latin Extended-A: pairs of upper (first) and lower (second) letters.
    if ((c >= 0x100 && c <= 0x12F) || (c >= 0x132 && c <= 0x137) || (c >= 0x14A && c <= 0x177))
        return IsOdd(c) ? static_cast<char16_t>(c - 1) : c;
    // Here the upper letter is odd: 0x13A becomes 0x139, while 0x139 stays.
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E))
        return IsOdd(c) ? c : static_cast<char16_t>(c - 1);
    // Greek.
    if (c >= 0x3B1 && c <= 0x3C9)
        return c == 0x3C2 ? char16_t{0x3A3} : static_cast<char16_t>(c - 0x20);
    if (c == 0x3AC)
        return 0x386;
    // Moves 37 down: 0x3AD becomes 0x388.
    if (c >= 0x3AD && c <= 0x3AF)
        return static_cast<char16_t>(c - 37);
    if (c == 0x3CC)
        return 0x38C;
    if (c == 0x3CD || c == 0x3CE)
        return static_cast<char16_t>(c - 63);
    // Cyrillic.
    if (c >= 0x430 && c <= 0x44F)
        return static_cast<char16_t>(c - 0x20);
    if (c >= 0x450 && c <= 0x45F)
        return static_cast<char16_t>(c - 0x50);
    if ((c >= 0x460 && c <= 0x481) || (c >= 0x48A && c <= 0x4BF) || (c >= 0x4D0 && c <= 0x4FF))
        return IsOdd(c) ? static_cast<char16_t>(c - 1) : c;
    if (c >= 0x4C1 && c <= 0x4CE)
        return IsOdd(c) ? c : static_cast<char16_t>(c - 1);
    // Full-width Latin letters.
    if (c >= 0xFF41 && c <= 0xFF5A)
        return static_cast<char16_t>(c - 0x20);
    return c;
}

std::u16string FoldRegistryName(std::u16string_view name) {
    std::u16string folded(name);
    for (char16_t& c : folded)
        c = FoldRegistryChar(c);
    return folded;
}

} // namespace plat::reg::detail
