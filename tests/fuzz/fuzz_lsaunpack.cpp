// Reading a packed logon on arbitrary bytes, as the daemon reads what a logon
// screen submits: nothing may crash or read outside the block, and what is read
// back fits inside it.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "Platform/Lsa.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // An exact-size copy, so that a read past the block's end is caught.
    std::unique_ptr<BYTE[]> block(new BYTE[size == 0 ? 1 : size]);
    if (size != 0)
        std::memcpy(block.get(), data, size);
    plat::lsa::UnpackedLogon logon;
    if (plat::lsa::UnpackUnlockLogon(block.get(), size, logon)) {
        const std::size_t textBytes = (logon.domain.size() + logon.user.size() + logon.password.size()) * 2;
        if (size < sizeof(plat::lsa::KERB_INTERACTIVE_LOGON_PACKED) || textBytes > size * 3)
            std::abort();
        if (logon.messageType != plat::lsa::KerbInteractiveLogon &&
            logon.messageType != plat::lsa::KerbWorkstationUnlockLogon)
            std::abort();
    } else if (!logon.user.empty() || !logon.domain.empty() || !logon.password.empty()) {
        std::abort();
    }
    return 0;
}
