// The machine's media readers (26 USB slots and one IC-card reader), kept in
// host.db. Unlike the device table they are not emptied at boot: a medium
// stays in its reader across a restart of the daemon.
#pragma once

#include <mutex>
#include <vector>

#include "Platform/HostDatabase.h"
#include "Platform/Media.h"

namespace zevahost {

class MediaReaders {
public:
    bool Open();

    // ERROR_INVALID_PARAMETER for a slot or type the reader does not have,
    // plat::media::ERROR_MEDIUM_PRESENT when the reader is not empty.
    DWORD Insert(plat::media::Reader reader, DWORD slot, const plat::media::MediumId& id, DWORD type);
    // plat::media::ERROR_NO_MEDIA_IN_DRIVE when the reader is empty.
    DWORD Remove(plat::media::Reader reader, DWORD slot, plat::media::MediumInfo& removed);
    std::vector<plat::media::MediumInfo> List();

private:
    std::mutex m_mutex;
    plat::host::HostDatabase m_db;
};

} // namespace zevahost
