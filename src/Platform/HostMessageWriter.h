// Builds the payload of a host frame: little-endian numbers; byte strings as a
// 32-bit byte count and the bytes; texts as a 32-bit count of UTF-16 units and
// the units in little-endian order (so any text travels unchanged).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Types.h"

namespace plat::host {

class HostMessageWriter {
public:
    HostMessageWriter& PutU32(std::uint32_t value);
    HostMessageWriter& PutI64(std::int64_t value);
    HostMessageWriter& PutBool(bool value) { return PutU32(value ? 1u : 0u); }
    HostMessageWriter& PutBytes(std::string_view bytes);
    HostMessageWriter& PutText(std::u16string_view text);
    HostMessageWriter& PutTextList(const std::vector<std::u16string>& texts);
    HostMessageWriter& PutGuid(const GUID& guid);

    const std::string& Data() const { return m_data; }

private:
    std::string m_data;
};

} // namespace plat::host
