/*
 * Appends each value to m_data in little-endian order, with byte strings and texts prefixed by
 * their 32-bit count, so HostMessageReader reads them back in the same order. Every Put returns
 * the writer so calls chain, and nothing is ever removed from the buffer.
 */
#include "Platform/HostMessageWriter.h"

namespace plat::host {

HostMessageWriter& HostMessageWriter::PutU32(std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        m_data.push_back(static_cast<char>((value >> (8 * i)) & 0xFFu));
    return *this;
}

HostMessageWriter& HostMessageWriter::PutI64(std::int64_t value) {
    const auto bits = static_cast<std::uint64_t>(value);
    for (int i = 0; i < 8; ++i)
        m_data.push_back(static_cast<char>((bits >> (8 * i)) & 0xFFu));
    return *this;
}

HostMessageWriter& HostMessageWriter::PutBytes(std::string_view bytes) {
    PutU32(static_cast<std::uint32_t>(bytes.size()));
    m_data.append(bytes);
    return *this;
}

HostMessageWriter& HostMessageWriter::PutText(std::u16string_view text) {
    PutU32(static_cast<std::uint32_t>(text.size()));
    for (char16_t unit : text) {
        m_data.push_back(static_cast<char>(unit & 0xFFu));
        // The high byte of each UTF-16 unit follows its low byte; a surrogate pair goes out as two
        // separate units.
        m_data.push_back(static_cast<char>(unit >> 8));
    }
    return *this;
}

HostMessageWriter& HostMessageWriter::PutTextList(const std::vector<std::u16string>& texts) {
    PutU32(static_cast<std::uint32_t>(texts.size()));
    for (const auto& text : texts)
        PutText(text);
    return *this;
}

HostMessageWriter& HostMessageWriter::PutGuid(const GUID& guid) {
    PutU32(guid.Data1);
    // Data2 fills the low 16 bits and Data3 the high 16, packing both into one DWORD that GetGuid
    // splits back.
    PutU32(static_cast<std::uint32_t>(guid.Data2) | (static_cast<std::uint32_t>(guid.Data3) << 16));
    m_data.append(reinterpret_cast<const char*>(guid.Data4), sizeof guid.Data4);
    return *this;
}

} // namespace plat::host
