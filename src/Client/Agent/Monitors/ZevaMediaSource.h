// Authentication's questions to the media monitor.
#pragma once

#include <string>

#include "Platform/Types.h"

// Media kinds as the media monitor's GetMediaInfo takes them.
constexpr int ZEVA_MEDIASOURCE_ALL = 0;
constexpr int ZEVA_MEDIASOURCE_IC = 1;
constexpr int ZEVA_MEDIASOURCE_USB = 2;

struct ZevaMediumSeen {
    std::u16string userId;
    BYTE mediaId[32] = {};
};

// The media monitor saw the media at the PC change since the last logoff.
bool MediaMonitorHasNewMedia();
// The first medium at the PC of the kind that belongs to the user (any known
// user when userId is empty); false when there is none.
bool MediumFromMonitor(const std::u16string& userId, int mediaKind, ZevaMediumSeen& seen);
// Tells the media monitor that the user logged off.
void MediaMonitorLogoff();
