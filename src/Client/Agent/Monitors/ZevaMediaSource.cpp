/*
 * Answers authentication's media questions as if no medium is ever seen, and takes a logoff
 * without doing anything.
 */
#include "Monitors/ZevaMediaSource.h"

bool MediaMonitorHasNewMedia() {
    return false;
}

bool MediumFromMonitor(const std::u16string&, int, ZevaMediumSeen&) {
    return false;
}

void MediaMonitorLogoff() {}
