// Reading a packed logon back: the logon screen's side of the provider's
// serialization, and the daemon's before it checks the account.
#include <bit>
#include <cstring>

#include "Platform/Lsa.h"

namespace plat::lsa {

namespace {

// One packed string of a block whose header ends at headerSize: an even length
// no larger than its maximum, and, when it has text, an offset that starts
// after the header and leaves the whole text inside the block.
bool ReadPackedString(const BYTE* block, std::size_t size, std::size_t headerSize,
                      const PACKED_UNICODE_STRING& packed, std::u16string& text) {
    if (packed.Length % 2 != 0 || packed.Length > packed.MaximumLength)
        return false;
    text.clear();
    if (packed.Length == 0)
        return true; // an empty string's offset points nowhere in particular
    const std::uint64_t offset = packed.BufferOffset;
    const std::uint64_t end = offset + packed.Length;
    if (offset < headerSize || end > size)
        return false;
    text.resize(packed.Length / 2);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const BYTE* unit = block + offset + i * 2;
        text[i] = static_cast<char16_t>(unit[0] | (unit[1] << 8));
    }
    return true;
}

bool ReadStrings(const BYTE* block, std::size_t size, std::size_t headerSize,
                 const KERB_INTERACTIVE_LOGON_PACKED& header, UnpackedLogon& logon) {
    return ReadPackedString(block, size, headerSize, header.LogonDomainName, logon.domain) &&
           ReadPackedString(block, size, headerSize, header.UserName, logon.user) &&
           ReadPackedString(block, size, headerSize, header.Password, logon.password);
}

// The header's fields are little-endian; the packed structs mirror them byte for byte.
static_assert(std::endian::native == std::endian::little, "packed logons are read in place");

} // namespace

bool UnpackUnlockLogon(const BYTE* block, std::size_t size, UnpackedLogon& logon) {
    logon = UnpackedLogon{};
    if (block == nullptr || size < sizeof(KERB_INTERACTIVE_LOGON_PACKED))
        return false;
    KERB_INTERACTIVE_LOGON_PACKED header{};
    std::memcpy(&header, block, sizeof header);
    if (header.MessageType != KerbInteractiveLogon && header.MessageType != KerbWorkstationUnlockLogon)
        return false;
    UnpackedLogon read;
    read.messageType = header.MessageType;
    // The unlock record (36-byte header) first; a block whose texts start right
    // after 28 bytes is the interactive record.
    const bool unpacked =
        (size >= sizeof(KERB_INTERACTIVE_UNLOCK_LOGON_PACKED) &&
         ReadStrings(block, size, sizeof(KERB_INTERACTIVE_UNLOCK_LOGON_PACKED), header, read)) ||
        ReadStrings(block, size, sizeof(KERB_INTERACTIVE_LOGON_PACKED), header, read);
    if (!unpacked)
        return false;
    logon = std::move(read);
    return true;
}

} // namespace plat::lsa
