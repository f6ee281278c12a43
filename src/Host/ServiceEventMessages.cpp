/*
 * Registers the message texts of both service-manager events under the Service Control Manager
 * source; %1 to %4 are filled from the strings ReportEvent passes, in order.
 */
#include "ServiceEventMessages.h"

#include "Platform/EventLog.h"

namespace zevahost {

bool RegisterServiceEventMessages() {
    return plat::evt::RegisterMessageTable(
        kServiceControlManagerSource,
        {{kServiceTerminatedEventId,
          u"The %1 service ended without reporting that it stopped (failure %2). Recovery action: %3."},
         {kServiceRestartFailedEventId,
          u"The %1 service could not be started again (error %2, failure %3). Recovery action: %4."}});
}

} // namespace zevahost
