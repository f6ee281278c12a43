/*
 * Decodes a payload built by HostMessageWriter by moving a cursor, m_pos, over the byte string the
 * reader owns. Every getter reads through Take, which checks how many bytes are left before
 * handing out a pointer and moving the cursor. Once any check fails, m_ok stays false. A chain of
 * getters joined with && therefore stops at the first short or malformed field, and every later
 * call fails at once.
 */
#include "Platform/HostMessageReader.h"

#include <cstring>

namespace plat::host {

namespace {

// Assembles four bytes with the least significant first; the cast through unsigned char keeps a
// byte such as 0xFF from sign-extending into the higher bits, so the bytes 01 02 00 00 give 0x201.
std::uint32_t Le32(const char* p) {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value |= static_cast<std::uint32_t>(static_cast<unsigned char>(p[i])) << (8 * i);
    return value;
}

} // namespace

bool HostMessageReader::Take(std::size_t count, const char*& bytes) {
    // Compares against the bytes left rather than computing m_pos + count, so a huge count cannot
    // wrap around; m_pos never passes size, so the subtraction cannot underflow.
    if (!m_ok || count > m_data.size() - m_pos) {
        m_ok = false;
        return false;
    }
    bytes = m_data.data() + m_pos;
    m_pos += count;
    return true;
}

bool HostMessageReader::GetU32(std::uint32_t& value) {
    const char* p = nullptr;
    if (!Take(4, p))
        return false;
    value = Le32(p);
    return true;
}

bool HostMessageReader::GetI64(std::int64_t& value) {
    const char* p = nullptr;
    if (!Take(8, p))
        return false;
    // The low DWORD comes first, which matches the byte order PutI64 writes.
    const std::uint64_t bits = Le32(p) | (static_cast<std::uint64_t>(Le32(p + 4)) << 32);
    value = static_cast<std::int64_t>(bits);
    return true;
}

bool HostMessageReader::GetBool(bool& value) {
    std::uint32_t raw = 0;
    if (!GetU32(raw))
        return false;
    // Only 0 and 1 are accepted; any other value marks the whole payload bad.
    if (raw > 1) {
        m_ok = false;
        return false;
    }
    value = raw == 1;
    return true;
}

bool HostMessageReader::GetBytes(std::string& bytes) {
    std::uint32_t length = 0;
    const char* p = nullptr;
    if (!GetU32(length) || !Take(length, p))
        return false;
    bytes.assign(p, length);
    return true;
}

bool HostMessageReader::GetText(std::u16string& text) {
    std::uint32_t units = 0;
    const char* p = nullptr;
    // A unit count larger than half the bytes left fails here, before the string is resized.
    if (!GetU32(units) || units > (m_data.size() - m_pos) / 2 || !Take(std::size_t{units} * 2, p)) {
        m_ok = false;
        return false;
    }
    text.resize(units);
    for (std::uint32_t i = 0; i < units; ++i)
        text[i] = static_cast<char16_t>(static_cast<unsigned char>(p[2 * i]) |
                                        (static_cast<unsigned char>(p[2 * i + 1]) << 8));
    return true;
}

bool HostMessageReader::GetTextList(std::vector<std::u16string>& texts, std::size_t maxCount) {
    std::uint32_t count = 0;
    if (!GetU32(count))
        return false;
    // Each text needs at least its 4-byte length, which bounds an honest count.
    if (count > maxCount || count > (m_data.size() - m_pos) / 4) {
        m_ok = false;
        return false;
    }
    // The output is cleared only after the count passes its checks; if an element then fails,
    // texts keeps the elements read so far.
    texts.clear();
    texts.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        std::u16string text;
        if (!GetText(text))
            return false;
        texts.push_back(std::move(text));
    }
    return true;
}

bool HostMessageReader::GetGuid(GUID& guid) {
    std::uint32_t data1 = 0, data23 = 0;
    const char* p = nullptr;
    // Data2 and Data3 come from one DWORD, with Data2 in the low half, mirroring PutGuid; the
    // eight Data4 bytes are copied as they are.
    if (!GetU32(data1) || !GetU32(data23) || !Take(sizeof guid.Data4, p))
        return false;
    guid.Data1 = data1;
    guid.Data2 = static_cast<std::uint16_t>(data23 & 0xFFFFu);
    guid.Data3 = static_cast<std::uint16_t>(data23 >> 16);
    std::memcpy(guid.Data4, p, sizeof guid.Data4);
    return true;
}

} // namespace plat::host
