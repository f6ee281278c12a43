// Reads the typed values of one payload (the format is ZevaWireWriter's). Every
// length is checked against what is left of the payload before anything is
// allocated, so a value can never be larger than the payload it came in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "Interface/ZevaValue.h"
#include "Interface/ZevaWireFrame.h"

class ZevaWireReader {
public:
    explicit ZevaWireReader(std::string_view payload) : m_payload(payload) {}

    ZevaWireError ReadInt32(std::int32_t& value);
    ZevaWireError ReadUInt32(std::uint32_t& value);
    // A null string reads as an empty one.
    ZevaWireError ReadBstr(std::u16string& text);
    // The record must have exactly the layout's size; with checkText every text
    // field must hold its terminating zero.
    ZevaWireError ReadRecord(const ZevaRecordLayout& layout, bool checkText, ZevaRecordBytes& bytes);
    // A value of the parameter's kind (and record type).
    ZevaWireError Read(const ZevaParamEntry& param, bool checkText, ZevaValue& value);

    // TrailingBytes unless the whole payload was read.
    ZevaWireError Finish() const;

private:
    ZevaWireError ReadTag(ZevaParamKind expected);
    // The next size bytes, or null (Truncated) when fewer are left.
    const unsigned char* Take(std::size_t size);
    ZevaWireError ReadLe32(std::uint32_t& value);

    std::string_view m_payload;
    std::size_t m_position = 0;
};
