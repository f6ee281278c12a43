/*
 * Reads tagged values off a call, reply or event payload. Each value is a one-byte tag equal to
 * its ZevaParamKind, then four little-endian bytes for a number, or a four-byte length followed by
 * data for text and records. Take moves m_position and refuses to go past the payload, so a read
 * either consumes whole fields or reports Truncated. Finish tells the caller whether bytes are
 * left unread.
 */
#include "Interface/ZevaWireReader.h"

#include "Interface/ZevaWireWriter.h"

namespace {

// Looks for a zero UTF-16 unit inside the field, stopping at the field or record end, whichever
// comes first. For example, offset 4 with 3 units checks the byte pairs at 4, 6 and 8.
bool HasTerminator(const ZevaRecordBytes& bytes, const ZevaTextField& field) {
    const std::size_t end = field.offset + 2u * field.units;
    for (std::size_t at = field.offset; at + 1 < end && at + 1 < bytes.size(); at += 2)
        if (bytes[at] == 0 && bytes[at + 1] == 0)
            return true;
    return false;
}

} // namespace

const unsigned char* ZevaWireReader::Take(std::size_t size) {
    // The check compares against the remaining bytes rather than adding size to m_position, so a
    // huge size cannot wrap around.
    if (size > m_payload.size() - m_position)
        return nullptr;
    const auto* bytes = reinterpret_cast<const unsigned char*>(m_payload.data() + m_position);
    m_position += size;
    return bytes;
}

ZevaWireError ZevaWireReader::ReadLe32(std::uint32_t& value) {
    const unsigned char* b = Take(4);
    if (!b)
        return ZevaWireError::Truncated;
    value = std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 |
            std::uint32_t{b[3]} << 24;
    return ZevaWireError::None;
}

ZevaWireError ZevaWireReader::ReadTag(ZevaParamKind expected) {
    const unsigned char* tag = Take(1);
    if (!tag)
        return ZevaWireError::Truncated;
    // The tag byte must equal the numeric value of the expected kind.
    return *tag == static_cast<unsigned char>(expected) ? ZevaWireError::None : ZevaWireError::BadTag;
}

ZevaWireError ZevaWireReader::ReadInt32(std::int32_t& value) {
    if (const ZevaWireError error = ReadTag(ZevaParamKind::Int32); error != ZevaWireError::None)
        return error;
    std::uint32_t raw = 0;
    const ZevaWireError error = ReadLe32(raw);
    // On Truncated, raw stays 0, so value becomes 0.
    value = static_cast<std::int32_t>(raw);
    return error;
}

ZevaWireError ZevaWireReader::ReadUInt32(std::uint32_t& value) {
    if (const ZevaWireError error = ReadTag(ZevaParamKind::UInt32); error != ZevaWireError::None)
        return error;
    return ReadLe32(value);
}

ZevaWireError ZevaWireReader::ReadBstr(std::u16string& text) {
    if (const ZevaWireError error = ReadTag(ZevaParamKind::Bstr); error != ZevaWireError::None)
        return error;
    std::uint32_t units = 0;
    if (const ZevaWireError error = ReadLe32(units); error != ZevaWireError::None)
        return error;
    // The text is cleared before the length check, so a null string reads as empty text.
    text.clear();
    // A length equal to kZevaNullBstrLength carries no data bytes.
    if (units == kZevaNullBstrLength)
        return ZevaWireError::None;
    // Dividing the remaining bytes avoids overflow in 2 * units; for example, 7 bytes left allow
    // at most 3 units.
    if (units > (m_payload.size() - m_position) / 2)
        return ZevaWireError::Truncated;
    const unsigned char* b = Take(2u * units);
    text.resize(units);
    for (std::size_t i = 0; i < units; ++i)
        text[i] = static_cast<char16_t>(b[2 * i] | b[2 * i + 1] << 8);
    return ZevaWireError::None;
}

ZevaWireError ZevaWireReader::ReadRecord(const ZevaRecordLayout& layout, bool checkText,
                                         ZevaRecordBytes& bytes) {
    if (const ZevaWireError error = ReadTag(ZevaParamKind::Record); error != ZevaWireError::None)
        return error;
    std::uint32_t size = 0;
    if (const ZevaWireError error = ReadLe32(size); error != ZevaWireError::None)
        return error;
    // The announced size must equal the layout size exactly before any bytes are taken.
    if (size != layout.size)
        return ZevaWireError::BadRecordSize;
    const unsigned char* b = Take(size);
    if (!b)
        return ZevaWireError::Truncated;
    bytes.assign(b, b + size);
    // Text termination is checked only when asked, which DecodeZevaCall does and DecodeZevaReply
    // does not.
    if (checkText)
        for (const ZevaTextField& field : layout.textFields)
            if (!HasTerminator(bytes, field))
                return ZevaWireError::UnterminatedText;
    return ZevaWireError::None;
}

// Whatever was read is stored into value even when an error is returned; GetValues discards the
// whole set on error.
ZevaWireError ZevaWireReader::Read(const ZevaParamEntry& param, bool checkText, ZevaValue& value) {
    switch (param.kind) {
    case ZevaParamKind::Int32: {
        std::int32_t number = 0;
        const ZevaWireError error = ReadInt32(number);
        value = number;
        return error;
    }
    case ZevaParamKind::UInt32: {
        std::uint32_t number = 0;
        const ZevaWireError error = ReadUInt32(number);
        value = number;
        return error;
    }
    case ZevaParamKind::Bstr: {
        std::u16string text;
        const ZevaWireError error = ReadBstr(text);
        value = std::move(text);
        return error;
    }
    case ZevaParamKind::Record:
        break;
    }
    const ZevaRecordLayout* layout = FindZevaRecordLayout(param.record);
    // A record type without a layout is reported as BadTag.
    if (!layout)
        return ZevaWireError::BadTag;
    ZevaRecordBytes bytes;
    const ZevaWireError error = ReadRecord(*layout, checkText, bytes);
    value = std::move(bytes);
    return error;
}

ZevaWireError ZevaWireReader::Finish() const {
    // Only a payload read to its last byte passes.
    return m_position == m_payload.size() ? ZevaWireError::None : ZevaWireError::TrailingBytes;
}
