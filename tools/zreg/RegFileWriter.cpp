/*
 * Builds the whole text of a .reg file in memory. The constructor starts it with the version
 * header line. AddKey appends a blank line and a bracketed key path. Each AddValue appends one
 * name=data line for the key added last, so a key must be added before its values. Text returns
 * the result. A value is written as a quoted string only when it reads back to the same bytes, as
 * a dword only for four-byte REG_DWORD data, and as hex otherwise.
 */
#include "RegFileWriter.h"

#include <cstdio>

#include "Platform/Registry.h"
#include "Platform/Text.h"
#include "ZregValueText.h"

namespace {

constexpr std::size_t kHexLineLimit = 78;

// Whether text converts to UTF-8 and back unchanged (no lone surrogate).
bool IsValidUtf16(std::u16string_view text) {
    std::string utf8;
    return plat::text::WideToMultiByte(CP_UTF8, text, utf8);
}

std::string Quoted(std::u16string_view text) {
    std::string quoted = "\"";
    // A backslash or double quote gets a backslash before it after conversion to UTF-8, so a"b is
    // written as "a\"b".
    for (char c : plat::text::ToUtf8(text)) {
        if (c == '\\' || c == '"')
            quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

// The text of a REG_SZ value when it can be written as a quoted string and
// read back to the same bytes: UTF-16 ended by its one zero, no line breaks.
bool PlainString(const std::vector<std::uint8_t>& data, std::u16string& text) {
    if (data.size() < 2 || data.size() % 2 != 0)
        return false;
    text = ZregUtf16Text(data);
    // Exactly one terminating zero is allowed. Bytes 41 00 00 00 give "A". Bytes 41 00 00 00 00 00
    // still hold a zero after pop_back, fail the check below and are written as hex(1).
    if (text.back() != u'\0')
        return false;
    text.pop_back();
    // The length 3 is needed because the literal starts with a zero character and would otherwise
    // read as empty.
    return text.find_first_of(std::u16string_view(u"\0\r\n", 3)) == std::u16string::npos &&
           IsValidUtf16(text);
}

} // namespace

RegFileWriter::RegFileWriter() : m_text("Windows Registry Editor Version 5.00\n") {}

bool RegFileWriter::CanWriteName(std::u16string_view name) {
    return name.find_first_of(u"\r\n") == std::u16string_view::npos && IsValidUtf16(name);
}

void RegFileWriter::AddKey(std::string_view path) {
    m_text += "\n[";
    m_text += path;
    m_text += "]\n";
}

void RegFileWriter::AddValue(std::u16string_view name, DWORD type, const std::vector<std::uint8_t>& data) {
    // The unnamed value is written as @.
    m_text += name.empty() ? std::string("@") : Quoted(name);
    m_text += '=';
    std::u16string text;
    if (type == plat::reg::REG_SZ && PlainString(data, text)) {
        m_text += Quoted(text) + "\n";
    } else if (type == plat::reg::REG_DWORD && data.size() == 4) {
        char number[16];
        // The top byte is widened to unsigned before its shift, so bytes of 0x80 and above do not
        // overflow int. Bytes 0a 00 00 00 give dword:0000000a.
        std::snprintf(number, sizeof number, "dword:%08x",
                      static_cast<unsigned>(data[0] | (data[1] << 8) | (data[2] << 16)) |
                          (static_cast<unsigned>(data[3]) << 24));
        m_text += number;
        m_text += '\n';
    } else if (type == plat::reg::REG_BINARY) {
        AddHex("hex:", data);
    } else {
        // Other types use their number in hex, so REG_MULTI_SZ becomes hex(7) and REG_QWORD
        // hex(b). REG_SZ or REG_DWORD data that failed the checks above also lands here.
        char prefix[24];
        std::snprintf(prefix, sizeof prefix, "hex(%x):", type);
        AddHex(prefix, data);
    }
}

void RegFileWriter::AddHex(const char* prefix, const std::vector<std::uint8_t>& data) {
    static constexpr char kDigits[] = "0123456789abcdef";
    m_text += prefix;
    // The header line guarantees a newline, so lineStart is where this value line begins and the
    // name and prefix count toward the limit.
    std::size_t lineStart = m_text.rfind('\n') + 1;
    for (std::size_t i = 0; i < data.size(); ++i) {
        // Breaks before a byte whose two digits and comma would carry the line past kHexLineLimit.
        // The comma already written stays, so the line ends ",\".
        if (m_text.size() - lineStart + 3 > kHexLineLimit) {
            m_text += "\\\n  ";
            // The new line starts at its two-space indent, which counts toward its length.
            lineStart = m_text.size() - 2;
        }
        m_text += kDigits[data[i] >> 4];
        m_text += kDigits[data[i] & 0xF];
        if (i + 1 < data.size())
            m_text += ',';
    }
    m_text += '\n';
}
