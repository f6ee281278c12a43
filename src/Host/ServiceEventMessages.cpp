#include "ServiceEventMessages.h"

#include "Platform/EventLog.h"

namespace zevahost {

bool RegisterServiceEventMessages() {
    return plat::evt::RegisterMessageTable(
        kServiceControlManagerSource,
        {{kServiceTerminatedEventId,
          u"The %1 service ended without reporting that it stopped (failure %2). Recovery action: %3."}});
}

} // namespace zevahost
