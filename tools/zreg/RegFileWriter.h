// Writes the .reg text of "zreg export": the line "Windows Registry Editor
// Version 5.00", then per key "[FULL PATH]" and one line per value:
//   "name"="text"   @="text"   "n"=dword:0000000a   "b"=hex:01,02
//   "m"=hex(7):...  (REG_MULTI_SZ)   "e"=hex(2):... (REG_EXPAND_SZ)   hex(N) for other types
// Text is UTF-8. Long hex data continues on the next line after ",\".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Types.h"

class RegFileWriter {
public:
    RegFileWriter();

    void AddKey(std::string_view path);
    void AddValue(std::u16string_view name, DWORD type, const std::vector<std::uint8_t>& data);
    const std::string& Text() const { return m_text; }

    // Whether a key or value name can be written: a line break in it cannot.
    static bool CanWriteName(std::u16string_view name);

private:
    void AddHex(const char* prefix, const std::vector<std::uint8_t>& data);

    std::string m_text;
};
