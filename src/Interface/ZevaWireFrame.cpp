/*
 * Reads and writes the fixed 20-byte frame header and maps each wire error to log text. Parsing
 * checks magic, version, kind and length, then the DISPID and call id that the kind allows, and
 * stops at the first failure, so fields not yet reached keep their earlier values in header.
 * Writing puts the same fields at the same offsets, little-endian, and checks nothing.
 */
#include "Interface/ZevaWireFrame.h"

#include <cstring>

namespace {

constexpr char kMagic[4] = {'Z', 'C', 'O', 'M'};

// Builds the value low byte first; for example, bytes 01 00 00 00 give 1. Reading through unsigned
// char keeps bytes of 0x80 and above from turning negative where char is signed.
std::uint32_t ReadLe32(const char* bytes) {
    const auto* b = reinterpret_cast<const unsigned char*>(bytes);
    return std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 |
           std::uint32_t{b[3]} << 24;
}

// Same as ReadLe32 for two bytes; for example, 04 00 gives 4.
std::uint16_t ReadLe16(const char* bytes) {
    const auto* b = reinterpret_cast<const unsigned char*>(bytes);
    return static_cast<std::uint16_t>(b[0] | b[1] << 8);
}

// Writes the lowest byte first, matching ReadLe32.
void WriteLe32(char* bytes, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

void WriteLe16(char* bytes, std::uint16_t value) {
    bytes[0] = static_cast<char>(value & 0xFF);
    bytes[1] = static_cast<char>(value >> 8);
}

} // namespace

// Each text is a string literal, so the pointer stays valid; a value outside the enum gives
// "unknown error".
const char* ZevaWireErrorText(ZevaWireError error) {
    switch (error) {
    case ZevaWireError::None:
        return "no error";
    case ZevaWireError::Closed:
        return "connection closed";
    case ZevaWireError::Broken:
        return "connection broken";
    case ZevaWireError::BadMagic:
        return "wrong magic";
    case ZevaWireError::BadVersion:
        return "unsupported version";
    case ZevaWireError::BadKind:
        return "unknown frame kind";
    case ZevaWireError::Oversize:
        return "frame over the size limit";
    case ZevaWireError::UnknownMethod:
        return "unknown DISPID";
    case ZevaWireError::BadHeader:
        return "call id or DISPID not allowed for the frame kind";
    case ZevaWireError::BadTag:
        return "value of the wrong kind";
    case ZevaWireError::Truncated:
        return "value truncated";
    case ZevaWireError::BadRecordSize:
        return "record of the wrong size";
    case ZevaWireError::UnterminatedText:
        return "text field without its terminating zero";
    case ZevaWireError::TrailingBytes:
        return "bytes after the last value";
    case ZevaWireError::TooLarge:
        return "frame too large to send";
    }
    return "unknown error";
}

// Header offsets are: magic 0 to 3, version 4 to 5, kind 6 to 7, call id 8 to 11, DISPID 12 to 15,
// payload length 16 to 19. The caller must supply at least kZevaFrameHeaderSize bytes.
ZevaWireError ParseZevaFrameHeader(const char* bytes, ZevaFrameHeader& header) {
    if (std::memcmp(bytes, kMagic, sizeof(kMagic)) != 0)
        return ZevaWireError::BadMagic;
    if (ReadLe16(bytes + 4) != kZevaWireVersion)
        return ZevaWireError::BadVersion;
    const std::uint16_t kind = ReadLe16(bytes + 6);
    // The range check from Call to Unadvise relies on the enum values running 1 to 5 without gaps.
    if (kind < static_cast<std::uint16_t>(ZevaFrameKind::Call) ||
        kind > static_cast<std::uint16_t>(ZevaFrameKind::Unadvise))
        return ZevaWireError::BadKind;
    header.kind = static_cast<ZevaFrameKind>(kind);
    header.callId = ReadLe32(bytes + 8);
    // The DISPID is read unsigned and then cast, so bytes FF FF FF FF give -1.
    header.dispId = static_cast<DISPID>(ReadLe32(bytes + 12));
    header.payloadLength = ReadLe32(bytes + 16);
    // The payload limit is the frame limit minus the header: 1048576 - 20 = 1048556 bytes.
    if (header.payloadLength > kZevaMaxPayloadSize)
        return ZevaWireError::Oversize;

    switch (header.kind) {
    case ZevaFrameKind::Call:
        // A call with an unknown DISPID is refused here; HandleCall relies on this when it
        // dereferences FindZevaMethod's result.
        return FindZevaMethod(header.dispId) ? ZevaWireError::None : ZevaWireError::UnknownMethod;
    case ZevaFrameKind::Reply:
        // DISPID 0 answers advise or unadvise.
        return header.dispId == 0 || FindZevaMethod(header.dispId) ? ZevaWireError::None
                                                                   : ZevaWireError::UnknownMethod;
    case ZevaFrameKind::Event:
        // An event must use DISPID kZevaEventDispId and call id 0, as EncodeZevaEvent writes.
        return header.dispId == kZevaEventDispId && header.callId == 0 ? ZevaWireError::None
                                                                       : ZevaWireError::BadHeader;
    case ZevaFrameKind::Advise:
    case ZevaFrameKind::Unadvise:
        // Advise and unadvise must carry DISPID 0 and no payload, matching EncodeZevaControl.
        return header.dispId == 0 && header.payloadLength == 0 ? ZevaWireError::None
                                                               : ZevaWireError::BadHeader;
    }
    // Not reached for the kinds that pass the range check above.
    return ZevaWireError::BadKind;
}

// Writes exactly the fields and offsets that ParseZevaFrameHeader reads, without checking the
// DISPID against the kind or the length against the limit.
void WriteZevaFrameHeader(char* bytes, const ZevaFrameHeader& header) {
    std::memcpy(bytes, kMagic, sizeof(kMagic));
    WriteLe16(bytes + 4, kZevaWireVersion);
    WriteLe16(bytes + 6, static_cast<std::uint16_t>(header.kind));
    WriteLe32(bytes + 8, header.callId);
    WriteLe32(bytes + 12, static_cast<std::uint32_t>(header.dispId));
    WriteLe32(bytes + 16, header.payloadLength);
}
