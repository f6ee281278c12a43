// The service manager's own event-log entries and their message texts.
#pragma once

#include <string_view>

#include "Platform/Types.h"

namespace zevahost {

inline constexpr std::u16string_view kServiceControlManagerSource = u"Service Control Manager";
// A service process ended without reporting stopped: %1 service, %2 failures so far, %3 action.
inline constexpr DWORD kServiceTerminatedEventId = 0xC0001B77u;
// A restart of the failure actions could not start the service: %1 service, %2
// the start's error, %3 failures so far, %4 action.
inline constexpr DWORD kServiceRestartFailedEventId = 0xC0001B58u;

// Registers the texts of the entries above for the event-log viewer.
bool RegisterServiceEventMessages();

} // namespace zevahost
