// Reads the payload of a host frame written by HostMessageWriter. Every getter
// checks the bytes that are left before it reads, so a short or lying payload
// makes it fail instead of reading past the end; after a failure every later
// getter fails too.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Types.h"

namespace plat::host {

class HostMessageReader {
public:
    HostMessageReader() = default;
    explicit HostMessageReader(std::string data) : m_data(std::move(data)) {}

    bool GetU32(std::uint32_t& value);
    bool GetI64(std::int64_t& value);
    bool GetBool(bool& value);
    bool GetBytes(std::string& bytes);
    bool GetText(std::u16string& text);
    // At most maxCount texts.
    bool GetTextList(std::vector<std::u16string>& texts, std::size_t maxCount = 4096);
    bool GetGuid(GUID& guid);

    bool Ok() const { return m_ok; }
    bool AtEnd() const { return m_ok && m_pos == m_data.size(); }

private:
    bool Take(std::size_t count, const char*& bytes);

    std::string m_data;
    std::size_t m_pos = 0;
    bool m_ok = true;
};

} // namespace plat::host
