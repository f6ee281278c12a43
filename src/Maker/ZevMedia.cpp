/*
 * Reports the USB media and IC card in the machine's readers into a fixed 32-record array. The
 * process keeps a single mutex-guarded state: Start stores the wait settings and marks the library
 * started, and Stop clears that mark. GetMediaInformation copies the settings under the lock,
 * lists the media without holding it, and fills records for media that have been present long
 * enough. USB media go to their slot's record and an IC card to record 26, filtered by the type
 * the caller put there.
 */
#include "ZevMedia.h"

#include <cstring>
#include <mutex>
#include <vector>

#include "Platform/HostClient.h"
#include "Platform/LastError.h"
#include "Platform/Media.h"
#include "Platform/Time.h"

namespace {

struct LibraryState {
    std::mutex mutex;
    bool started = false;
    ZEVMEDIASETTINGS settings{};
};

LibraryState& State() {
    // A function-local static, so its construction is thread-safe and happens on first use.
    static LibraryState state;
    return state;
}

int ErrorOfFailedCall() {
    const DWORD error = plat::GetLastError();
    // Only these two RPC errors mean the readers cannot be reached; every other failure counts as
    // a reader error.
    return error == RPC_S_INVALID_BINDING || error == RPC_S_SERVER_UNAVAILABLE ? ZEVMEDIA_ERR_HOST_UNREACHABLE
                                                                               : ZEVMEDIA_ERR_READER_FAILED;
}

void Fill(ZEVMEDIARECORD& record, const plat::media::MediumInfo& medium) {
    record.present = ZEVMEDIA_PRESENT;
    record.mediaType = medium.type;
    std::memcpy(record.mediaId, medium.id.data(), ZEVMEDIA_ID_SIZE);
}

} // namespace

extern "C" {

int ZevMedia_Start(const ZEVMEDIASETTINGS* settings) {
    if (!settings)
        return ZEVMEDIA_ERR_BAD_ARGUMENT;
    LibraryState& state = State();
    std::lock_guard lock(state.mutex);
    state.settings = *settings;
    state.started = true;
    return ZEVMEDIA_OK;
}

int ZevMedia_Stop() {
    LibraryState& state = State();
    std::lock_guard lock(state.mutex);
    if (!state.started)
        return ZEVMEDIA_ERR_NOT_STARTED;
    state.started = false;
    return ZEVMEDIA_OK;
}

int ZevMedia_GetMediaInformation(ZEVMEDIAINFO* record, int normal) {
    if (!record)
        return ZEVMEDIA_ERR_BAD_ARGUMENT;
    // The caller's IC-card type filter lives inside the record, so it is read before the memset
    // erases it. After the memset, every error return leaves the record all zero.
    const DWORD icFilter = record->media[ZEVMEDIA_IC_INDEX].mediaType;
    std::memset(record, 0, sizeof *record);
    if ((normal != 0 && normal != 1) || icFilter > ZEVMEDIA_TYPE_ANY)
        return ZEVMEDIA_ERR_BAD_ARGUMENT;
    ZEVMEDIASETTINGS settings;
    {
        LibraryState& state = State();
        std::lock_guard lock(state.mutex);
        if (!state.started)
            return ZEVMEDIA_ERR_NOT_STARTED;
        // Copied so the lock is not held during the media listing.
        settings = state.settings;
    }
    std::vector<plat::media::MediumInfo> media;
    if (!plat::media::ListMedia(media))
        return ErrorOfFailedCall();

    // In registration mode (normal 0) both waits are zero, so every medium present counts at once.
    const ULONGLONG icWait = normal ? plat::time::ScaleMs(settings.icWaitMs) : 0;
    const ULONGLONG usbWait = normal ? plat::time::ScaleMs(settings.usbWaitMs) : 0;
    for (const plat::media::MediumInfo& medium : media) {
        if (medium.reader == plat::media::Reader::Usb) {
            // A USB medium whose slot is 26 or more is dropped, so it can never overwrite the IC
            // record.
            if (medium.slot < ZEVMEDIA_USB_COUNT && medium.presentMs >= usbWait)
                Fill(record->media[medium.slot], medium);
            continue;
        }
        if (medium.presentMs < icWait)
            continue;
        if (icFilter != ZEVMEDIA_TYPE_ANY && medium.type != icFilter)
            continue;
        // If several IC media pass the filters, each one overwrites the record, so the last in the
        // list is reported.
        Fill(record->media[ZEVMEDIA_IC_INDEX], medium);
    }
    return ZEVMEDIA_OK;
}

} // extern "C"
