// Builds one frame: the header, then typed values.
//
// A value is a one-byte tag (the ZevaParamKind number) and then
//   int32, uint32: 4 bytes little-endian;
//   BSTR: the length in UTF-16 units as uint32 (0xFFFFFFFF for a null string),
//         then the units little-endian;
//   record: its size as uint32, then exactly that many bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "Interface/ZevaValue.h"
#include "Interface/ZevaWireFrame.h"

constexpr std::uint32_t kZevaNullBstrLength = 0xFFFFFFFFu;

class ZevaWireWriter {
public:
    ZevaWireWriter(ZevaFrameKind kind, std::uint32_t callId, DISPID dispId);

    void PutInt32(std::int32_t value);
    void PutUInt32(std::uint32_t value);
    void PutBstr(std::u16string_view text);
    void PutRecord(const ZevaRecordBytes& bytes);
    void Put(const ZevaValue& value);

    // Fills in the payload length and hands the frame over; TooLarge (and no
    // frame) when the values would not fit into kZevaMaxFrameSize.
    ZevaWireError Finish(std::string& frame);

private:
    // Room for size more bytes within the limit; otherwise the frame is marked
    // too large and nothing more is appended.
    bool Reserve(std::size_t size);
    void AppendLe32(std::uint32_t value);

    std::string m_frame;
    ZevaFrameHeader m_header;
    bool m_tooLarge = false;
};
