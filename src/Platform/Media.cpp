/*
 * Client calls for the host daemon's media readers: putting a medium into a reader slot, taking it
 * out, and listing what is inserted, plus converting medium ids to and from hex text. Each daemon
 * call checks the slot locally, sends the request, and returns false when CallHost fails. Failed
 * local checks and malformed replies set the last error through Fail before returning false.
 */
#include "Platform/Media.h"

#include "Platform/HostClient.h"
#include "Platform/LastError.h"
#include "Platform/MediaWire.h"

namespace plat::media {

namespace {

// Sets the last error and returns false, so a failed check can be returned in one statement.
bool Fail(DWORD error) {
    SetLastError(error);
    return false;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

bool IsValidSlot(Reader reader, DWORD slot) {
    // USB accepts slots 0 to kUsbSlotCount - 1; every other reader has only slot 0.
    return reader == Reader::Usb ? slot < kUsbSlotCount : slot == 0;
}

// Only IC card types are range-checked. A USB medium is always sent as kUsbMediumType, whatever
// type the caller passes.
bool InsertMedium(Reader reader, DWORD slot, const MediumId& id, DWORD type) {
    if (!IsValidSlot(reader, slot) || (reader == Reader::IcCard && type > kMaxIcCardType))
        return Fail(ERROR_INVALID_PARAMETER);
    host::HostMessageWriter message;
    message.PutU32(static_cast<std::uint32_t>(reader))
        .PutU32(slot)
        .PutBytes(std::string_view(reinterpret_cast<const char*>(id.data()), id.size()))
        .PutU32(reader == Reader::Usb ? kUsbMediumType : type);
    host::HostMessageReader reply;
    return host::CallHost(host::HostRequest::MediaInsert, message, reply);
}

bool RemoveMedium(Reader reader, DWORD slot, MediumInfo& removed) {
    if (!IsValidSlot(reader, slot))
        return Fail(ERROR_INVALID_PARAMETER);
    host::HostMessageWriter message;
    message.PutU32(static_cast<std::uint32_t>(reader)).PutU32(slot);
    host::HostMessageReader reply;
    if (!host::CallHost(host::HostRequest::MediaRemove, message, reply))
        return false;
    if (!host::GetMedium(reply, removed))
        return Fail(host::RPC_S_CALL_FAILED);
    return true;
}

bool ListMedia(std::vector<MediumInfo>& media) {
    host::HostMessageReader reply;
    if (!host::CallHost(host::HostRequest::MediaList, host::HostMessageWriter(), reply))
        return false;
    std::uint32_t count = 0;
    // Counts above kUsbSlotCount + 1 are rejected before media is touched. A bad element later
    // returns with the elements read so far still in media.
    if (!reply.GetU32(count) || count > kUsbSlotCount + 1)
        return Fail(host::RPC_S_CALL_FAILED);
    media.clear();
    for (std::uint32_t i = 0; i < count; ++i) {
        MediumInfo medium;
        if (!host::GetMedium(reply, medium))
            return Fail(host::RPC_S_CALL_FAILED);
        media.push_back(medium);
    }
    return true;
}

// Requires exactly two digits per byte, in either case. The pair "3C" gives 3 * 16 + 12 = 60, and
// id is written only after every pair parses.
bool ParseMediumId(std::string_view hex, MediumId& id) {
    if (hex.size() != kMediumIdSize * 2)
        return false;
    MediumId parsed{};
    for (std::size_t i = 0; i < kMediumIdSize; ++i) {
        const int high = HexDigit(hex[2 * i]);
        const int low = HexDigit(hex[2 * i + 1]);
        if (high < 0 || low < 0)
            return false;
        parsed[i] = static_cast<BYTE>(high * 16 + low);
    }
    id = parsed;
    return true;
}

std::string MediumIdText(const MediumId& id) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(id.size() * 2);
    // The high nibble comes first, in lower case, so 60 becomes "3c" and ParseMediumId reads it
    // back.
    for (const BYTE b : id) {
        text.push_back(kDigits[b >> 4]);
        text.push_back(kDigits[b & 0xF]);
    }
    return text;
}

} // namespace plat::media
