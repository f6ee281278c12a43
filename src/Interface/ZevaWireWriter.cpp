/*
 * Serializes one frame into a single string. The constructor leaves a zeroed gap the size of the
 * header, and each Put appends a tag byte and its value after Reserve checks the room left under
 * kZevaMaxFrameSize. Finish writes the real header into the gap once the payload length is known.
 * An overflow is sticky, so a frame is either produced whole or not at all.
 */
#include "Interface/ZevaWireWriter.h"

ZevaWireWriter::ZevaWireWriter(ZevaFrameKind kind, std::uint32_t callId, DISPID dispId) {
    m_header.kind = kind;
    m_header.callId = callId;
    m_header.dispId = dispId;
    // These are placeholder zero bytes for the header, which Finish overwrites, so every value
    // lands after this gap.
    m_frame.resize(kZevaFrameHeaderSize);
}

bool ZevaWireWriter::Reserve(std::size_t size) {
    // Subtracting the current size from the limit, instead of adding size to it, cannot wrap
    // around. Once m_tooLarge is set it stays set, and every later Put appends nothing.
    if (m_tooLarge || size > kZevaMaxFrameSize - m_frame.size()) {
        m_tooLarge = true;
        return false;
    }
    m_frame.reserve(m_frame.size() + size);
    return true;
}

void ZevaWireWriter::AppendLe32(std::uint32_t value) {
    // The lowest byte goes first, so 0x01020304 is appended as 04 03 02 01.
    for (int i = 0; i < 4; ++i)
        m_frame.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

void ZevaWireWriter::PutInt32(std::int32_t value) {
    if (!Reserve(5))
        return;
    m_frame.push_back(static_cast<char>(ZevaParamKind::Int32));
    AppendLe32(static_cast<std::uint32_t>(value));
}

void ZevaWireWriter::PutUInt32(std::uint32_t value) {
    if (!Reserve(5))
        return;
    m_frame.push_back(static_cast<char>(ZevaParamKind::UInt32));
    AppendLe32(value);
}

void ZevaWireWriter::PutBstr(std::u16string_view text) {
    // The tag, the length and two bytes per unit: "ab" takes 5 + 4 = 9 bytes.
    if (text.size() >= kZevaNullBstrLength || !Reserve(5 + 2 * text.size()))
        return;
    m_frame.push_back(static_cast<char>(ZevaParamKind::Bstr));
    AppendLe32(static_cast<std::uint32_t>(text.size()));
    for (char16_t unit : text) {
        m_frame.push_back(static_cast<char>(unit & 0xFF));
        m_frame.push_back(static_cast<char>(unit >> 8));
    }
}

void ZevaWireWriter::PutRecord(const ZevaRecordBytes& bytes) {
    if (!Reserve(5 + bytes.size()))
        return;
    m_frame.push_back(static_cast<char>(ZevaParamKind::Record));
    AppendLe32(static_cast<std::uint32_t>(bytes.size()));
    m_frame.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

void ZevaWireWriter::Put(const ZevaValue& value) {
    if (const auto* i = std::get_if<std::int32_t>(&value))
        PutInt32(*i);
    else if (const auto* u = std::get_if<std::uint32_t>(&value))
        PutUInt32(*u);
    else if (const auto* text = std::get_if<std::u16string>(&value))
        PutBstr(*text);
    else
        PutRecord(std::get<ZevaRecordBytes>(value));
}

ZevaWireError ZevaWireWriter::Finish(std::string& frame) {
    if (m_tooLarge)
        return ZevaWireError::TooLarge;
    // The length counts only what follows the header; a frame holding one int32 gets payloadLength
    // 5.
    m_header.payloadLength = static_cast<std::uint32_t>(m_frame.size() - kZevaFrameHeaderSize);
    WriteZevaFrameHeader(m_frame.data(), m_header);
    frame = std::move(m_frame);
    // After the move, clear leaves m_frame in a known empty state.
    m_frame.clear();
    m_tooLarge = true; // a writer makes one frame
    return ZevaWireError::None;
}
