// Media detection: which authentication media (USB media, an IC card) are at
// the PC, read from the machine's media readers (26 USB slots and one IC-card
// reader, see Platform/Media.h).
//
// ZevMedia_Start(settings) arms the library with two waits, in milliseconds:
// a medium is reported in normal monitoring only once it has been in its
// reader for at least its wait (icWaitMs for the IC card, usbWaitMs for USB
// media), so that a medium that is being put in or pulled out again at once
// is not taken for present. The waits count from the moment the medium went
// into the reader, whichever process watched it; they are scaled by the
// process's time scale (ZEVA_TIME_SCALE) like every other wait. Start does not
// need the readers; a second Start replaces the waits.
//
// ZevMedia_GetMediaInformation(record, normal) fills the record, which the
// caller zeroes before the call: records 0 to 25 are the USB slots, record 26
// the IC-card reader, 27 to 31 stay zero. A reported medium has present value
// 1, its type (USB: ZEVMEDIA_TYPE_USB; IC card: the card's type) and its 32-byte
// id; an unreported one stays all zero. The caller writes the wanted IC-card
// type into record 26's media type before the call: ZEVMEDIA_TYPE_ANY reports
// any card, another value only a card of that type. `normal` is 1 in normal
// monitoring (the waits apply) and 0 in registration mode, where every medium
// in a reader is reported at once, without waiting.
//
// Every entry point returns ZEVMEDIA_OK (0) or one of the error codes below;
// on an error the record is left all zero.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Platform/Types.h"

constexpr int ZEVMEDIA_OK = 0;
constexpr int ZEVMEDIA_ERR_NOT_STARTED = 1;      // GetMediaInformation before Start or after Stop
constexpr int ZEVMEDIA_ERR_HOST_UNREACHABLE = 2; // the machine's readers cannot be reached
constexpr int ZEVMEDIA_ERR_BAD_ARGUMENT = 3; // a null pointer, `normal` not 0 or 1, a type filter over 0xFFFF
constexpr int ZEVMEDIA_ERR_READER_FAILED = 4; // the readers answered with an error or garbled data

constexpr std::uint32_t ZEVMEDIA_COUNT = 32;
constexpr std::uint32_t ZEVMEDIA_USB_COUNT = 26;
constexpr std::uint32_t ZEVMEDIA_IC_INDEX = 26;
constexpr std::uint32_t ZEVMEDIA_ID_SIZE = 32;
constexpr std::uint32_t ZEVMEDIA_TYPE_ANY = 0xFFFF;
constexpr std::uint32_t ZEVMEDIA_TYPE_USB = 2;
constexpr std::uint32_t ZEVMEDIA_PRESENT = 1;

struct ZEVMEDIASETTINGS {
    DWORD icWaitMs;
    DWORD usbWaitMs;
};

struct ZEVMEDIARECORD {
    DWORD present; // 0: no medium
    DWORD mediaType;
    BYTE mediaId[ZEVMEDIA_ID_SIZE];
};
static_assert(sizeof(ZEVMEDIARECORD) == 40);
static_assert(offsetof(ZEVMEDIARECORD, present) == 0);
static_assert(offsetof(ZEVMEDIARECORD, mediaType) == 4);
static_assert(offsetof(ZEVMEDIARECORD, mediaId) == 8);

struct ZEVMEDIAINFO {
    ZEVMEDIARECORD media[ZEVMEDIA_COUNT];
};
static_assert(sizeof(ZEVMEDIAINFO) == 1280);
static_assert(alignof(ZEVMEDIAINFO) == 4);

extern "C" {
int ZevMedia_Start(const ZEVMEDIASETTINGS* settings);
int ZevMedia_Stop();
int ZevMedia_GetMediaInformation(ZEVMEDIAINFO* record, int normal);
}
