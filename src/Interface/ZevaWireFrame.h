// Frames of the agent interface on a local stream socket.
//
// A frame is a 20-byte little-endian header
//   magic "ZCOM", version (uint16), kind (uint16), call id (uint32),
//   DISPID (int32), payload length (uint32)
// followed by the payload, a sequence of typed values (see ZevaWireWriter).
// A frame is at most kZevaMaxFrameSize bytes, header included.
//
// Kinds: a call carries the method's in and in/out values; its reply (same call
// id and DISPID) the HRESULT and then the out and in/out values. An event
// (call id 0, DISPID 1) carries id, subId and message. Advise and unadvise
// (DISPID 0, empty payload) switch the client's events on and off; their reply
// (DISPID 0) carries the HRESULT.
#pragma once

#include "Interface/ZevaMethodTable.h"
#include <cstddef>
#include <cstdint>

constexpr std::uint16_t kZevaWireVersion = 1;
constexpr std::size_t kZevaFrameHeaderSize = 20;
constexpr std::size_t kZevaMaxFrameSize = std::size_t{1} << 20;
constexpr std::size_t kZevaMaxPayloadSize = kZevaMaxFrameSize - kZevaFrameHeaderSize;
constexpr DISPID kZevaEventDispId = 1;

enum class ZevaFrameKind : std::uint16_t { Call = 1, Reply = 2, Event = 3, Advise = 4, Unadvise = 5 };

// Why a frame was refused or could not be read. Every error but None closes the
// connection.
enum class ZevaWireError {
    None,
    Closed, // the peer closed the connection between frames
    Broken, // the connection failed or closed inside a frame
    BadMagic,
    BadVersion,
    BadKind,
    Oversize,         // the header announces a frame over the limit
    UnknownMethod,    // a DISPID outside the table
    BadHeader,        // a DISPID or call id that the kind does not allow
    BadTag,           // a value of another kind than the parameter's
    Truncated,        // a value runs past the end of the payload
    BadRecordSize,    // a record of another size than its type's
    UnterminatedText, // a text field of an incoming record without its NUL
    TrailingBytes,    // bytes after the last value
    TooLarge,         // a frame to send would exceed the limit
};

const char* ZevaWireErrorText(ZevaWireError error);

struct ZevaFrameHeader {
    ZevaFrameKind kind = ZevaFrameKind::Call;
    std::uint32_t callId = 0;
    DISPID dispId = 0;
    std::uint32_t payloadLength = 0;
};

// Checks magic, version, kind, length limit and the DISPID the kind allows
// (a call's or reply's DISPID is 0 or in the table). Reads exactly
// kZevaFrameHeaderSize bytes.
ZevaWireError ParseZevaFrameHeader(const char* bytes, ZevaFrameHeader& header);
// Writes kZevaFrameHeaderSize bytes.
void WriteZevaFrameHeader(char* bytes, const ZevaFrameHeader& header);
