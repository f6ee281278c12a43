// A four-part version "major.minor.build.revision" as the patch reads it from
// the registry and from version resources.
#pragma once

#include <array>
#include <string_view>

#include "Platform/Types.h"

struct ZevPatchVersion {
    std::array<int, 4> parts{};

    // Reads four numbers separated by dots in the way "%d.%d.%d.%d" does:
    // blanks before a number and a sign are allowed, text after the fourth
    // number is ignored. False when four numbers are not there or one does
    // not fit an int.
    static bool Parse(std::u16string_view text, ZevPatchVersion& version);
    // Component by component from the left, each taken as unsigned: <0, 0, >0.
    int CompareUnsigned(const ZevPatchVersion& other) const;
};
