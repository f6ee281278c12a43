// Reads the .reg text of "zreg import" into the operations it asks for, all
// checked before any of them is applied. Accepted: the header line "Windows
// Registry Editor Version 5.00"; "[KEY]" (create) and "[-KEY]" (delete with
// everything below); "name"= or @= followed by "text", dword:XXXXXXXX,
// hex:bytes, hex(N):bytes (continued on the next line after a trailing '\')
// or - (delete the value); blank lines and lines starting with ';'.
// The file is UTF-8, with or without a byte-order mark, or UTF-16LE with its
// byte-order mark.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ZregKeyPath.h"

struct RegFileOperation {
    enum class Kind { CreateKey, DeleteKey, SetValue, DeleteValue };
    Kind kind = Kind::CreateKey;
    std::size_t line = 0; // 1-based, for messages
    ZregKeyPath key;
    std::u16string name;
    DWORD type = 0;
    std::vector<std::uint8_t> data;
};

class RegFileReader {
public:
    // False with a message naming the line when the file is not valid.
    bool Parse(std::string_view file, std::vector<RegFileOperation>& operations, std::string& error);

private:
    bool Fail(std::size_t line, const std::string& reason);
    bool ParseValueLine(std::string_view line, RegFileOperation& operation);
    bool ParseQuoted(std::string_view& text, std::u16string& value);
    bool ParseHexData(std::string_view text, std::vector<std::uint8_t>& data);

    std::string m_text; // the file as UTF-8
    std::vector<std::string_view> m_lines;
    std::size_t m_index = 0; // the line being read
    std::string m_error;
};
