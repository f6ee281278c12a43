/*
 * Converts value data between the bytes the registry holds and the text zreg shows and accepts.
 * ZregUtf16Data and ZregUtf16Text translate between UTF-16 text and little-endian bytes, and the
 * other functions build on them. FormatZregData builds the display form query prints, and
 * ParseZregData turns /d text into bytes for add. kTypes drives type names in both directions.
 * Numbers are stored little-endian, and a type or size without a text form is shown as hex.
 */
#include "ZregValueText.h"

#include <cstdio>

#include "Platform/Registry.h"
#include "Platform/Text.h"

using namespace plat::reg;

namespace {

// Type codes that are needed only for their names in kTypes.
constexpr DWORD REG_DWORD_BIG_ENDIAN = 5;
constexpr DWORD REG_LINK = 6;
constexpr DWORD REG_RESOURCE_LIST = 8;
constexpr DWORD REG_FULL_RESOURCE_DESCRIPTOR = 9;
constexpr DWORD REG_RESOURCE_REQUIREMENTS_LIST = 10;

struct TypeEntry {
    DWORD type;
    const char* name;
    // Only the entries marked true can be named with /t.
    bool acceptedByAdd;
};
constexpr TypeEntry kTypes[] = {
    {REG_NONE, "REG_NONE", false},
    {REG_SZ, "REG_SZ", true},
    {REG_EXPAND_SZ, "REG_EXPAND_SZ", true},
    {REG_BINARY, "REG_BINARY", true},
    {REG_DWORD, "REG_DWORD", true},
    {REG_DWORD_BIG_ENDIAN, "REG_DWORD_BIG_ENDIAN", false},
    {REG_LINK, "REG_LINK", false},
    {REG_MULTI_SZ, "REG_MULTI_SZ", true},
    {REG_RESOURCE_LIST, "REG_RESOURCE_LIST", false},
    {REG_FULL_RESOURCE_DESCRIPTOR, "REG_FULL_RESOURCE_DESCRIPTOR", false},
    {REG_RESOURCE_REQUIREMENTS_LIST, "REG_RESOURCE_REQUIREMENTS_LIST", false},
    {REG_QWORD, "REG_QWORD", true},
};

// Uppercase digits with no separators, so bytes 01 AB give "01AB".
std::string Hex(const std::vector<std::uint8_t>& data) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(data.size() * 2);
    for (std::uint8_t byte : data) {
        text.push_back(kDigits[byte >> 4]);
        text.push_back(kDigits[byte & 0xF]);
    }
    return text;
}

std::uint64_t LittleEndian(const std::vector<std::uint8_t>& data) {
    std::uint64_t value = 0;
    // Reads from the last byte down, so data[0] is the lowest byte; 0a 00 00 00 gives 10.
    for (std::size_t i = data.size(); i-- > 0;)
        value = (value << 8) | data[i];
    return value;
}

// Decimal, or hexadecimal after "0x", up to max.
bool ParseNumber(std::string_view text, std::uint64_t max, std::uint64_t& value) {
    unsigned base = 10;
    // A digit must follow the prefix, so "0x" alone stays decimal and fails on 'x'.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    if (text.empty())
        return false;
    value = 0;
    for (char c : text) {
        int digit = ZregHexDigit(c);
        // Rejects digits too large for the base, such as 'a' in decimal.
        if (digit < 0 || static_cast<unsigned>(digit) >= base)
            return false;
        // value * base + digit stays within max exactly when value <= (max - digit) / base. For
        // max 0xFFFFFFFF, "4294967295" ends with 429496729 <= 429496729 and is accepted.
        // "4294967296" ends with 429496729 > 429496728 and fails.
        if (value > (max - static_cast<std::uint64_t>(digit)) / base)
            return false;
        value = value * base + static_cast<std::uint64_t>(digit);
    }
    return true;
}

bool ToUtf16(std::string_view text, std::u16string& wide, std::string& error) {
    if (plat::text::MultiByteToWide(CP_UTF8, text, wide))
        return true;
    error = "the data is not valid UTF-8";
    return false;
}

} // namespace

// Writes the low byte of each unit first, then a two-byte zero terminator; "A" gives 41 00 00 00.
std::vector<std::uint8_t> ZregUtf16Data(std::u16string_view text) {
    std::vector<std::uint8_t> data;
    data.reserve(text.size() * 2 + 2);
    for (char16_t c : text) {
        data.push_back(static_cast<std::uint8_t>(c & 0xFF));
        data.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    data.push_back(0);
    data.push_back(0);
    return data;
}

std::u16string ZregUtf16Text(const std::vector<std::uint8_t>& data) {
    std::u16string text;
    text.reserve(data.size() / 2);
    // An odd trailing byte is dropped.
    for (std::size_t i = 0; i + 1 < data.size(); i += 2)
        text.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
    return text;
}

int ZregHexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::string ZregTypeName(DWORD type) {
    for (const TypeEntry& entry : kTypes) {
        if (entry.type == type)
            return entry.name;
    }
    // Unknown types show as hex, for example type 32 as 0x20.
    char number[16];
    std::snprintf(number, sizeof number, "0x%x", type);
    return number;
}

std::optional<DWORD> ParseZregTypeName(std::string_view name) {
    for (const TypeEntry& entry : kTypes) {
        std::string_view known = entry.name;
        // Lengths are compared first, so the loop never reads past either name. Entries add does
        // not accept are skipped, so "REG_NONE" fails.
        if (!entry.acceptedByAdd || known.size() != name.size())
            continue;
        bool same = true;
        for (std::size_t i = 0; i < name.size() && same; ++i) {
            // Only the input is uppercased, since the table names are uppercase already.
            char c = name[i] >= 'a' && name[i] <= 'z' ? static_cast<char>(name[i] - 32) : name[i];
            same = c == known[i];
        }
        if (same)
            return entry.type;
    }
    return std::nullopt;
}

std::string ZregStringData(const std::vector<std::uint8_t>& data) {
    std::u16string text = ZregUtf16Text(data);
    // Cuts at the first zero; min keeps the whole text when there is no zero.
    text.resize(std::min(text.size(), text.find(u'\0')));
    return plat::text::ToUtf8(text);
}

std::string FormatZregData(DWORD type, const std::vector<std::uint8_t>& data) {
    char number[24];
    switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ:
        return ZregStringData(data);
    case REG_MULTI_SZ: {
        std::u16string all = ZregUtf16Text(data);
        std::string shown;
        std::size_t start = 0;
        // Strings are joined with the two characters \0, as /d takes them, so bytes for "a", "b"
        // and the terminator show as a\0b. An empty string, such as the final double zero, ends
        // the list. A last string without a zero runs to the end.
        while (start < all.size()) {
            std::size_t end = all.find(u'\0', start);
            if (end == start)
                break;
            if (end == std::u16string::npos)
                end = all.size();
            if (!shown.empty())
                shown += "\\0";
            shown += plat::text::ToUtf8(std::u16string_view(all).substr(start, end - start));
            start = end + 1;
        }
        return shown;
    }
    case REG_DWORD:
        // DWORD and QWORD data of the wrong size falls through to hex.
        if (data.size() != 4)
            break;
        std::snprintf(number, sizeof number, "0x%x", static_cast<unsigned>(LittleEndian(data)));
        return number;
    case REG_QWORD:
        if (data.size() != 8)
            break;
        std::snprintf(number, sizeof number, "0x%llx", static_cast<unsigned long long>(LittleEndian(data)));
        return number;
    default:
        break;
    }
    return Hex(data);
}

bool ParseZregData(DWORD type, std::string_view text, std::vector<std::uint8_t>& data, std::string& error) {
    // The bytes are built from empty on every call.
    data.clear();
    switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ: {
        std::u16string wide;
        if (!ToUtf16(text, wide, error))
            return false;
        data = ZregUtf16Data(wide);
        break;
    }
    case REG_MULTI_SZ: {
        std::u16string wide;
        if (!ToUtf16(text, wide, error))
            return false;
        std::u16string_view rest = wide;
        while (!rest.empty()) {
            // The separator is a backslash and a zero, two characters, hence the +2. "a\0b" gives
            // a, b and the list terminator. A trailing separator just ends the loop, and an empty
            // text gives only the terminator. "a\0\0b" is refused.
            std::size_t separator = rest.find(u"\\0");
            std::u16string_view item = rest.substr(0, separator);
            if (item.empty()) {
                error = "a REG_MULTI_SZ list cannot hold an empty string";
                return false;
            }
            std::vector<std::uint8_t> bytes = ZregUtf16Data(item);
            data.insert(data.end(), bytes.begin(), bytes.end());
            rest =
                separator == std::u16string_view::npos ? std::u16string_view() : rest.substr(separator + 2);
        }
        data.push_back(0);
        data.push_back(0);
        break;
    }
    case REG_DWORD:
    case REG_QWORD: {
        const std::size_t size = type == REG_DWORD ? 4 : 8;
        std::uint64_t value = 0;
        if (!ParseNumber(text, size == 4 ? 0xFFFFFFFFull : ~0ull, value)) {
            error = "expected a " + std::string(size == 4 ? "32" : "64") +
                    "-bit number in decimal or 0x-hexadecimal";
            return false;
        }
        // Least significant byte first, so 10 as REG_DWORD gives 0a 00 00 00.
        for (std::size_t i = 0; i < size; ++i)
            data.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
        break;
    }
    case REG_BINARY: {
        // Hex digits only, in either case, with no spaces or commas.
        if (text.size() % 2 != 0) {
            error = "binary data needs an even number of hex digits";
            return false;
        }
        for (std::size_t i = 0; i < text.size(); i += 2) {
            int high = ZregHexDigit(text[i]);
            int low = ZregHexDigit(text[i + 1]);
            if (high < 0 || low < 0) {
                error = "binary data must be hex digits";
                return false;
            }
            data.push_back(static_cast<std::uint8_t>(high * 16 + low));
        }
        break;
    }
    default:
        error = "unsupported type";
        return false;
    }
    // Checked after building, so the limit applies to every type.
    if (data.size() > MAX_VALUE_SIZE) {
        error = "the data is larger than 1 MiB";
        return false;
    }
    return true;
}
