// The trace log's printf: a wide format with wide string arguments.
#pragma once

#include <cstdarg>
#include <string>

#include "Platform/Types.h"

namespace zemaker {

// Formats like printf with these conversions: %s (a wide string; %hs a narrow
// UTF-8 string), %S (a narrow UTF-8 string; %lS a wide string), %d, %i, %u, %x,
// %X, %c (a wide character) and %%. Flags '-' and '0', a width and a precision
// (digits or '*'), and the length modifiers h, hh, l, ll and z are understood.
// A null string prints as "(null)"; an unknown conversion is copied as it is.
std::u16string FormatWide(const WCHAR* format, va_list args);

} // namespace zemaker
