/*
 * Implements a printf-style formatter that builds a UTF-16 string from a UTF-16 format and a
 * va_list. FormatWide walks the format and copies plain characters as they are. At each '%' it
 * reads flags, width, precision and a length modifier into a Spec, then hands the directive to
 * FormatInteger, FormatString or Pad. The argument list is passed by reference through these
 * helpers, so each one consumes its arguments in the order the format names them. Every piece of
 * output, padded or not, ends in Pad.
 */
#include "WideFormat.h"

#include <cstddef>
#include <string_view>

#include "Platform/Text.h"

namespace zemaker {

namespace {

// Length modifier as parsed: hh is Char, h is Short, l is Long, ll is LongLong, z is Size; Default
// means none was given.
enum class Length { Default, Short, Char, Long, LongLong, Size };

struct Spec {
    bool leftAlign = false;
    bool zeroPad = false;
    int width = 0;
    // A negative precision means none was given; zero is a real precision, which affects both
    // integer and string output.
    int precision = -1; // none
    Length length = Length::Default;
};

bool IsDigit(WCHAR c) {
    return c >= u'0' && c <= u'9';
}

// Reads a number or '*' (taken from the arguments) at pos.
int ReadCount(const WCHAR* format, std::size_t& pos, va_list& args) {
    if (format[pos] == u'*') {
        ++pos;
        return va_arg(args, int);
    }
    int value = 0;
    while (IsDigit(format[pos])) {
        if (value < 100000)
            value = value * 10 + (format[pos] - u'0');
        ++pos;
    }
    return value;
}

void Pad(std::u16string& out, std::u16string_view body, const Spec& spec, bool numeric) {
    // A width of zero or less gives no padding at all; a body as long as the width or longer is
    // copied untruncated.
    const std::size_t width = spec.width > 0 ? static_cast<std::size_t>(spec.width) : 0;
    if (body.size() >= width) {
        out += body;
        return;
    }
    const std::size_t fill = width - body.size();
    if (spec.leftAlign) {
        out += body;
        out.append(fill, u' ');
    } else if (spec.zeroPad && numeric && spec.precision < 0) {
        // Zeros go after a sign.
        if (!body.empty() && body[0] == u'-') {
            out += u'-';
            body.remove_prefix(1);
        }
        out.append(fill, u'0');
        out += body;
    } else {
        out.append(fill, u' ');
        out += body;
    }
}

// Digits are prepended one at a time, least significant first. The do-while makes a zero value
// give "0" rather than an empty string.
std::u16string Digits(unsigned long long value, unsigned base, bool upper) {
    const char16_t* digits = upper ? u"0123456789ABCDEF" : u"0123456789abcdef";
    std::u16string text;
    do {
        text.insert(text.begin(), digits[value % base]);
        value /= base;
    } while (value != 0);
    return text;
}

long long SignedArgument(Length length, va_list& args) {
    switch (length) {
    case Length::Long:
        return va_arg(args, long);
    case Length::LongLong:
        return va_arg(args, long long);
    case Length::Size:
        return static_cast<long long>(va_arg(args, std::size_t));
    case Length::Short:
        // Short and char arguments arrive promoted to int and are narrowed here, so "%hd" of 70000
        // prints 4464.
        return static_cast<short>(va_arg(args, int));
    case Length::Char:
        return static_cast<signed char>(va_arg(args, int));
    case Length::Default:
        break;
    }
    return va_arg(args, int);
}

unsigned long long UnsignedArgument(Length length, va_list& args) {
    switch (length) {
    case Length::Long:
        return va_arg(args, unsigned long);
    case Length::LongLong:
        return va_arg(args, unsigned long long);
    case Length::Size:
        return va_arg(args, std::size_t);
    case Length::Short:
        return static_cast<unsigned short>(va_arg(args, unsigned int));
    case Length::Char:
        return static_cast<unsigned char>(va_arg(args, unsigned int));
    case Length::Default:
        break;
    }
    return va_arg(args, unsigned int);
}

void FormatInteger(std::u16string& out, const Spec& spec, WCHAR conversion, va_list& args) {
    bool negative = false;
    unsigned long long magnitude = 0;
    if (conversion == u'd' || conversion == u'i') {
        const long long value = SignedArgument(spec.length, args);
        negative = value < 0;
        magnitude =
            negative ? 0ull - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
    } else {
        magnitude = UnsignedArgument(spec.length, args);
    }
    const unsigned base = (conversion == u'x' || conversion == u'X') ? 16 : 10;
    std::u16string body = Digits(magnitude, base, conversion == u'X');
    // Precision is a minimum digit count: "%.3d" of 5 gives "005".
    if (spec.precision >= 0 && body.size() < static_cast<std::size_t>(spec.precision))
        body.insert(0, static_cast<std::size_t>(spec.precision) - body.size(), u'0');
    // With precision 0, a zero value prints no digits at all, so "%.0d" of 0 gives an empty body,
    // which width may still pad.
    if (spec.precision == 0 && magnitude == 0)
        body.clear();
    if (negative)
        body.insert(body.begin(), u'-');
    Pad(out, body, spec, true);
}

void FormatString(std::u16string& out, const Spec& spec, bool wide, va_list& args) {
    std::u16string body;
    if (wide) {
        const WCHAR* text = va_arg(args, const WCHAR*);
        body = text ? std::u16string(text) : std::u16string(u"(null)");
    } else {
        const char* text = va_arg(args, const char*);
        body = text ? plat::text::FromUtf8(text) : std::u16string(u"(null)");
    }
    // Precision truncates by UTF-16 code units, so it can split a surrogate pair.
    if (spec.precision >= 0 && body.size() > static_cast<std::size_t>(spec.precision))
        body.resize(static_cast<std::size_t>(spec.precision));
    Pad(out, body, spec, false);
}

} // namespace

std::u16string FormatWide(const WCHAR* format, va_list callerArgs) {
    std::u16string out;
    if (!format)
        return out;
    va_list args;
    // Works on a copy, so the helpers can take a va_list& and consume arguments as they go.
    va_copy(args, callerArgs);
    std::size_t pos = 0;
    while (format[pos] != u'\0') {
        if (format[pos] != u'%') {
            out += format[pos++];
            continue;
        }
        const std::size_t start = pos++;
        Spec spec;
        // Both flags may appear in any order and repeat. If both are set, Pad checks leftAlign
        // first, so '-' wins over '0'.
        for (;; ++pos) {
            if (format[pos] == u'-')
                spec.leftAlign = true;
            else if (format[pos] == u'0')
                spec.zeroPad = true;
            else
                break;
        }
        // A '*' width takes an int argument here, before any precision or value argument, matching
        // printf's argument order.
        spec.width = ReadCount(format, pos, args);
        if (spec.width < 0) { // a negative '*' width means left alignment
            spec.leftAlign = true;
            spec.width = -spec.width;
        }
        if (format[pos] == u'.') {
            ++pos;
            spec.precision = ReadCount(format, pos, args);
            // A negative '*' precision counts as no precision, as in printf.
            if (spec.precision < 0)
                spec.precision = -1;
        }
        if (format[pos] == u'h') {
            ++pos;
            spec.length = Length::Short;
            if (format[pos] == u'h') {
                ++pos;
                spec.length = Length::Char;
            }
        } else if (format[pos] == u'l') {
            ++pos;
            spec.length = Length::Long;
            if (format[pos] == u'l') {
                ++pos;
                spec.length = Length::LongLong;
            }
        } else if (format[pos] == u'z') {
            ++pos;
            spec.length = Length::Size;
        }

        const WCHAR conversion = format[pos];
        switch (conversion) {
        case u'd':
        case u'i':
        case u'u':
        case u'x':
        case u'X':
            FormatInteger(out, spec, conversion, args);
            break;
        case u's':
            // For %s, the argument is wide unless h is given (%hs is UTF-8). For %S, it is UTF-8
            // unless l is given (%lS is wide). hh counts as h for %s.
            FormatString(out, spec, spec.length != Length::Short, args);
            break;
        case u'S':
            FormatString(out, spec, spec.length == Length::Long, args);
            break;
        case u'c': {
            // The character arrives promoted to int and is cut to one UTF-16 unit.
            const WCHAR c = static_cast<WCHAR>(va_arg(args, int));
            Pad(out, std::u16string_view(&c, 1), spec, false);
            break;
        }
        case u'%':
            out += u'%';
            break;
        default:
            // Unknown or cut short: copy the directive as written.
            out.append(format + start, pos - start);
            if (conversion != u'\0')
                out += conversion;
            else
                continue;
            break;
        }
        ++pos;
    }
    va_end(args);
    return out;
}

} // namespace zemaker
