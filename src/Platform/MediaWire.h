// How a medium travels in host frames: reader, slot, identifier bytes, type and
// the time it has been present.
#pragma once

#include <cstring>

#include "HostMessageReader.h"
#include "HostMessageWriter.h"
#include "Media.h"

namespace plat::host {

// The fields are written in the order GetMedium reads them: reader, slot, the 32 identifier bytes
// as one byte string, type, then presentMs as a signed 64-bit value.
inline HostMessageWriter& PutMedium(HostMessageWriter& writer, const media::MediumInfo& medium) {
    return writer.PutU32(static_cast<std::uint32_t>(medium.reader))
        .PutU32(medium.slot)
        .PutBytes(std::string_view(reinterpret_cast<const char*>(medium.id.data()), medium.id.size()))
        .PutU32(medium.type)
        .PutI64(static_cast<std::int64_t>(medium.presentMs));
}

inline bool GetMediumReader(HostMessageReader& reader, media::Reader& value) {
    std::uint32_t raw = 0;
    // A number above IcCard is refused, so only 0 and 1 become Reader values.
    if (!reader.GetU32(raw) || raw > static_cast<std::uint32_t>(media::Reader::IcCard))
        return false;
    value = static_cast<media::Reader>(raw);
    return true;
}

inline bool GetMediumId(HostMessageReader& reader, media::MediumId& id) {
    std::string bytes;
    // A byte string of any length other than the identifier's size fails, so memcpy always copies
    // exactly 32 bytes.
    if (!reader.GetBytes(bytes) || bytes.size() != id.size())
        return false;
    std::memcpy(id.data(), bytes.data(), id.size());
    return true;
}

inline bool GetMedium(HostMessageReader& reader, media::MediumInfo& medium) {
    std::int64_t presentMs = 0;
    if (!(GetMediumReader(reader, medium.reader) && reader.GetU32(medium.slot) &&
          GetMediumId(reader, medium.id) && reader.GetU32(medium.type) && reader.GetI64(presentMs)))
        return false;
    // These checks run after decoding. On any failure, fields of medium may already have been
    // overwritten.
    if (!media::IsValidSlot(medium.reader, medium.slot) || presentMs < 0)
        return false;
    medium.presentMs = static_cast<ULONGLONG>(presentMs);
    return true;
}

} // namespace plat::host
