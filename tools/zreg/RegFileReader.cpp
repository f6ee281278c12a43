/*
 * Parses .reg text into a list of RegFileOperation. The decoded text and its lines are kept as
 * members, so the helpers can report line numbers and read continuation lines. Parse decodes the
 * file to UTF-8, splits it on '\n' and walks the lines with m_index: the header must come first,
 * key lines become CreateKey or DeleteKey, and value lines become SetValue or DeleteValue on the
 * last key through ParseValueLine. ParseQuoted and ParseHexData move their own input or m_index
 * forward, and every helper reports through Fail into m_error. On any failure the operation list
 * is emptied.
 */
#include "RegFileReader.h"

#include <optional>

#include "Platform/Registry.h"
#include "Platform/Text.h"
#include "ZregValueText.h"

namespace {

constexpr std::string_view kHeader = "Windows Registry Editor Version 5.00";

// Spaces and tabs are stripped at both ends, and '\r' only at the end, so CRLF lines read the same
// as LF lines.
std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

bool StartsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// One to maxDigits hex digits, nothing else.
bool ParseHexNumber(std::string_view text, std::size_t maxDigits, std::uint32_t& value) {
    // maxDigits bounds the value, so eight digits fit a uint32_t and two fit a byte; "FFFFFFFF"
    // gives 4294967295, and a ninth digit is refused before any arithmetic can overflow.
    if (text.empty() || text.size() > maxDigits)
        return false;
    value = 0;
    for (char c : text) {
        int digit = ZregHexDigit(c);
        if (digit < 0)
            return false;
        value = value * 16 + static_cast<std::uint32_t>(digit);
    }
    return true;
}

// The file as UTF-8 without a byte-order mark; false when it is neither UTF-8
// nor UTF-16LE with its mark.
bool DecodeFile(std::string_view file, std::string& text) {
    // After the UTF-16LE mark, bytes are read as pairs with the low byte first, so 41 00 gives
    // u'A'; an odd byte count is refused.
    if (file.size() >= 2 && static_cast<unsigned char>(file[0]) == 0xFF &&
        static_cast<unsigned char>(file[1]) == 0xFE) {
        file.remove_prefix(2);
        if (file.size() % 2 != 0)
            return false;
        std::u16string wide;
        for (std::size_t i = 0; i < file.size(); i += 2)
            wide.push_back(static_cast<char16_t>(static_cast<unsigned char>(file[i]) |
                                                 (static_cast<unsigned char>(file[i + 1]) << 8)));
        // The result of WideToMultiByte is returned, so a failed conversion fails the decode.
        return plat::text::WideToMultiByte(CP_UTF8, wide, text);
    }
    // Otherwise the text is treated as UTF-8: a leading UTF-8 mark is dropped, and MultiByteToWide
    // serves only as a check; its output is discarded and the original bytes are kept.
    if (StartsWith(file, "\xEF\xBB\xBF"))
        file.remove_prefix(3);
    std::u16string check;
    if (!plat::text::MultiByteToWide(CP_UTF8, file, check))
        return false;
    text = file;
    return true;
}

} // namespace

bool RegFileReader::Fail(std::size_t line, const std::string& reason) {
    m_error = line ? "line " + std::to_string(line) + ": " + reason : reason;
    return false;
}

bool RegFileReader::Parse(std::string_view file, std::vector<RegFileOperation>& operations,
                          std::string& error) {
    operations.clear();
    m_lines.clear();
    m_error.clear();
    bool ok = [&] {
        if (!DecodeFile(file, m_text))
            return Fail(0, "the file is neither UTF-8 nor UTF-16LE with a byte-order mark");
        // The <= keeps a final empty line after a trailing '\n', and text without '\n' gives one
        // line; "a\nb\n" gives "a", "b" and "".
        for (std::size_t start = 0; start <= m_text.size();) {
            std::size_t end = m_text.find('\n', start);
            if (end == std::string::npos)
                end = m_text.size();
            m_lines.push_back(std::string_view(m_text).substr(start, end - start));
            start = end + 1;
        }

        bool headerSeen = false;
        std::optional<RegFileOperation> section; // the last key line
        // m_index is a member so ParseHexData can move it over continuation lines; the loop then
        // resumes after the last line that ParseHexData consumed.
        for (m_index = 0; m_index < m_lines.size(); ++m_index) {
            const std::size_t lineNumber = m_index + 1;
            std::string_view line = Trim(m_lines[m_index]);
            if (line.empty() || line.front() == ';')
                continue;
            // Blank and comment lines may come before the header, but any other first line is an
            // error.
            if (!headerSeen) {
                if (line != kHeader)
                    return Fail(lineNumber, "expected \"" + std::string(kHeader) + "\"");
                headerSeen = true;
                continue;
            }
            RegFileOperation operation;
            operation.line = lineNumber;
            if (line.front() == '[') {
                if (line.back() != ']')
                    return Fail(lineNumber, "a key line must end with ']'");
                // The brackets are dropped, and a leading '-' turns "[-A\\B]" into a DeleteKey for
                // "A\\B".
                std::string_view path = line.substr(1, line.size() - 2);
                operation.kind = RegFileOperation::Kind::CreateKey;
                if (!path.empty() && path.front() == '-') {
                    operation.kind = RegFileOperation::Kind::DeleteKey;
                    path.remove_prefix(1);
                }
                if (!ParseZregKeyPath(path, operation.key))
                    return Fail(lineNumber, "invalid key name \"" + std::string(path) + "\"");
                // A copy of the key line becomes the current section, so later value lines take
                // its key, and a value under a deleted key can be refused.
                section = operation;
                operations.push_back(std::move(operation));
                continue;
            }
            if (line.front() != '@' && line.front() != '"')
                return Fail(lineNumber, "unrecognised line");
            if (!section)
                return Fail(lineNumber, "a value must follow a key line");
            if (section->kind == RegFileOperation::Kind::DeleteKey)
                return Fail(lineNumber, "a value cannot follow a key that is deleted");
            operation.key = section->key;
            if (!ParseValueLine(line, operation))
                return false;
            operations.push_back(std::move(operation));
        }
        // A file with only blank or comment lines never sets headerSeen and is refused as empty.
        if (!headerSeen)
            return Fail(0, "the file is empty");
        return true;
    }();
    // Operations added before the failing line are dropped, so a failure never comes with a
    // partial list.
    if (!ok) {
        operations.clear();
        error = m_error;
    }
    return ok;
}

bool RegFileReader::ParseQuoted(std::string_view& text, std::u16string& value) {
    const std::size_t lineNumber = m_index + 1;
    // text starts at the opening quote
    std::string utf8;
    std::size_t i = 1;
    for (; i < text.size() && text[i] != '"'; ++i) {
        if (text[i] == '\\') {
            if (i + 1 >= text.size() || (text[i + 1] != '\\' && text[i + 1] != '"'))
                return Fail(lineNumber, "only \\\\ and \\\" may follow a backslash in quotes");
            ++i;
        }
        utf8 += text[i];
    }
    if (i >= text.size())
        return Fail(lineNumber, "missing closing quote");
    // text moves past the closing quote, so the caller continues with what follows, such as the
    // '=' after a name.
    text.remove_prefix(i + 1);
    value = plat::text::FromUtf8(utf8);
    return true;
}

bool RegFileReader::ParseValueLine(std::string_view line, RegFileOperation& operation) {
    const std::size_t lineNumber = m_index + 1;
    // @ names the default value, so operation.name stays empty.
    if (line.front() == '@') {
        line.remove_prefix(1);
    } else if (!ParseQuoted(line, operation.name)) {
        return false;
    }
    line = Trim(line);
    if (line.empty() || line.front() != '=')
        return Fail(lineNumber, "expected '=' after the value name");
    line = Trim(line.substr(1));

    // Only a lone "-" deletes the value; "-1" falls through to unrecognised data.
    if (line == "-") {
        operation.kind = RegFileOperation::Kind::DeleteValue;
        return true;
    }
    operation.kind = RegFileOperation::Kind::SetValue;
    if (!line.empty() && line.front() == '"') {
        std::u16string text;
        if (!ParseQuoted(line, text))
            return false;
        if (!Trim(line).empty())
            return Fail(lineNumber, "unexpected text after the closing quote");
        operation.type = plat::reg::REG_SZ;
        operation.data = ZregUtf16Data(text);
    } else if (StartsWith(line, "dword:")) {
        std::uint32_t value = 0;
        if (!ParseHexNumber(line.substr(6), 8, value))
            return Fail(lineNumber, "dword: needs one to eight hex digits");
        operation.type = plat::reg::REG_DWORD;
        // The value is stored little-endian, so dword:00000102 gives the bytes 02 01 00 00.
        for (int i = 0; i < 4; ++i)
            operation.data.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    } else if (StartsWith(line, "hex:")) {
        operation.type = plat::reg::REG_BINARY;
        if (!ParseHexData(line.substr(4), operation.data))
            return false;
    } else if (StartsWith(line, "hex(")) {
        std::size_t close = line.find("):");
        // The number in parentheses becomes the type, at most eight hex digits: "hex(7):41,00"
        // sets type 7 with the bytes 41 00.
        if (close == std::string_view::npos || !ParseHexNumber(line.substr(4, close - 4), 8, operation.type))
            return Fail(lineNumber, "hex(N): needs a hex type number");
        if (!ParseHexData(line.substr(close + 2), operation.data))
            return false;
    } else {
        return Fail(lineNumber, "unrecognised value data");
    }
    // The size is checked again here because quoted and dword data never pass through
    // ParseHexData's limit.
    if (operation.data.size() > plat::reg::MAX_VALUE_SIZE)
        return Fail(lineNumber, "the value is larger than 1 MiB");
    return true;
}

bool RegFileReader::ParseHexData(std::string_view text, std::vector<std::uint8_t>& data) {
    // Errors name the value's first line, even when the bad byte is on a continuation line.
    const std::size_t firstLine = m_index + 1;
    std::string joined;
    text = Trim(text);
    // A trailing backslash continues the bytes on the next line.
    while (!text.empty() && text.back() == '\\') {
        joined += text.substr(0, text.size() - 1);
        // A backslash on the last line of the file is an error.
        if (++m_index >= m_lines.size())
            return Fail(firstLine, "the hex data continues past the end of the file");
        text = Trim(m_lines[m_index]);
    }
    joined += text;
    std::string_view rest = joined;
    while (!rest.empty()) {
        std::size_t comma = rest.find(',');
        std::string_view token = Trim(rest.substr(0, comma));
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        // A single trailing comma already ends the loop, since rest becomes empty; this break also
        // accepts a lone "," or "41,,", while "41,,42" fails on its empty token, and "hex:" alone
        // gives empty data.
        if (token.empty() && rest.empty() && comma != std::string_view::npos)
            break; // a trailing comma
        std::uint32_t byte = 0;
        if (!ParseHexNumber(token, 2, byte))
            return Fail(firstLine, "hex data must be bytes of one or two hex digits separated by commas");
        data.push_back(static_cast<std::uint8_t>(byte));
        // The size is checked for each byte, so an oversized list stops as soon as it passes the
        // limit.
        if (data.size() > plat::reg::MAX_VALUE_SIZE)
            return Fail(firstLine, "the value is larger than 1 MiB");
    }
    return true;
}
