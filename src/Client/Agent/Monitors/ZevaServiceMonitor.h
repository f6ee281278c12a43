// The product service monitor: every three seconds it asks the service manager
// for the state of the services whose products asked to be watched, and tells
// the connected products through agent event 3 when one of them stops or starts.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Platform/Sync.h"
#include "Platform/Types.h"
#include "Service/ZevaComManager.h"

// Name of the event whose signal ends the monitor thread.
inline constexpr char16_t ZEVA_SERVICEMON_EVENT_NAME[] = u"ZEVA_SERVICEMON_EVENT";

// Agent event raised for a service state change, and its sub id.
constexpr int ZEVA_SERVICEMON_EVENT_ID = 3;
constexpr int ZEVA_SERVICEMON_EVENT_SUBID = 0;

// Last known state of a watched product's service.
constexpr DWORD ZEVA_APSTATUS_UNKNOWN = 0;
constexpr DWORD ZEVA_APSTATUS_RUNNING = 1;
constexpr DWORD ZEVA_APSTATUS_STOPPED = 2;

// Which changes of a watched service are still to be reported.
constexpr DWORD ZEVA_WATCH_STOP = 0x1;
constexpr DWORD ZEVA_WATCH_START = 0x2;

// Period of the monitor's rounds (scaled by the process's time scale).
constexpr DWORD ZEVA_SERVICEMON_PERIOD_MS = 3000;

// One watched product.
struct ZEVAAPSTATUS {
    std::u16string productId;
    std::u16string serviceName;
    DWORD status = ZEVA_APSTATUS_UNKNOWN;
    DWORD watchMask = ZEVA_WATCH_STOP | ZEVA_WATCH_START;
};

class CZevaServiceMonitor {
public:
    // Raises an agent event (id, sub id, message) to the connected products.
    using Broadcast = std::function<void(int id, int subId, const std::u16string& message)>;

    // agentLock is the agent's initialisation lock, taken around each broadcast
    // and never while the monitor's own lock is held (interface methods take
    // the monitor's lock inside the agent lock). Both must outlive the monitor.
    CZevaServiceMonitor(plat::CriticalSection& agentLock, Broadcast broadcast);
    // Ends the monitor thread: signals it and waits up to 3000 ms (scaled). A
    // thread that has not ended by then is left behind and never broadcasts
    // again.
    ~CZevaServiceMonitor();
    CZevaServiceMonitor(const CZevaServiceMonitor&) = delete;
    CZevaServiceMonitor& operator=(const CZevaServiceMonitor&) = delete;

    // Watches the services of the products whose ServiceWatch is not 0; runs
    // the monitor thread when there is at least one. FALSE when the event or
    // the thread cannot be created.
    BOOL StartMonitor(const std::vector<ZEVAAPINFO>& products);
    // Appends one (product id, status) pair per watched product.
    void GetAppStatus(std::vector<std::pair<std::u16string, DWORD>>& list);
    // Stops watching the product (the first record with exactly that id).
    void LeaveOutApp(const std::u16string& productId);
    // The service's state as the service manager reports it (SERVICE_STOPPED,
    // SERVICE_RUNNING, ...), 0 when it cannot be opened or queried.
    static DWORD GetServiceStatus(const std::u16string& serviceName);

private:
    struct SharedState;
    static void MonitorThread(std::shared_ptr<SharedState> state);
    // One round over the watched services; false when the thread must end.
    static bool RunRound(SharedState& state, plat::Event& stopEvent);
    // Raises event 3 under the agent lock; false when the monitor is ending.
    static bool BroadcastChange(SharedState& state, plat::Event& stopEvent, const std::u16string& text);

    // Everything the monitor thread touches lives here, so that a thread left
    // behind by the destructor never reaches freed memory.
    std::shared_ptr<SharedState> m_state;
    std::shared_ptr<plat::Event> m_event;
    std::thread m_thread;
};

// The one service monitor of the agent, created by AgentInitialize.
extern CZevaServiceMonitor* _ServiceMonitor;
