#include "Monitors/ZevaServiceMonitor.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include "Common/ZevaUtil.h"
#include "Platform/LastError.h"
#include "Platform/Services.h"

CZevaServiceMonitor* _ServiceMonitor = nullptr;

namespace {

// How often the monitor thread tries again for the agent lock while another
// thread holds it (see BroadcastChange).
constexpr auto kAgentLockRetry = std::chrono::milliseconds(2);

// The text of agent event 3: product id, what was seen, the new status.
std::u16string ChangeText(const std::u16string& productId, int seen, DWORD status) {
    return productId + u"," + plat::text::IntToText(seen) + u"," + plat::text::IntToText(status);
}

} // namespace

struct CZevaServiceMonitor::SharedState {
    SharedState(plat::CriticalSection& lock, Broadcast function)
        : agentLock(&lock), broadcast(std::move(function)) {}

    // The monitor's lock: guards the status list.
    plat::CriticalSection lock;
    std::vector<ZEVAAPSTATUS> statusList;

    // Set by the thread as it ends.
    plat::Event finished{true, false};

    // Held for the whole of a broadcast. Once `abandoned` is set under it, the
    // thread touches neither the agent lock nor the broadcast function again,
    // and ends at its next round.
    std::mutex broadcastGate;
    std::atomic<bool> abandoned = false;
    plat::CriticalSection* agentLock;
    Broadcast broadcast;
};

CZevaServiceMonitor::CZevaServiceMonitor(plat::CriticalSection& agentLock, Broadcast broadcast)
    : m_state(std::make_shared<SharedState>(agentLock, std::move(broadcast))) {}

CZevaServiceMonitor::~CZevaServiceMonitor() {
    if (m_event)
        m_event->Set();
    if (m_thread.joinable()) {
        if (m_state->finished.Wait(ZEVA_SERVICEMON_PERIOD_MS) == WAIT_OBJECT_0) {
            m_thread.join();
        } else {
            // A thread cannot be ended from outside. It is left behind, holding
            // its own share of the state, and never broadcasts again.
            ZTRACE(ZEVA_LOG_ERROR, "ServiceMonitor thread did not end; left behind");
            {
                std::lock_guard gate(m_state->broadcastGate);
                m_state->abandoned = true;
            }
            m_thread.detach();
        }
    }
}

BOOL CZevaServiceMonitor::StartMonitor(const std::vector<ZEVAAPINFO>& products) {
    ZTRACE(ZEVA_LOG_NORMAL, ">>> StartMonitor");
    try {
        m_event = plat::Event::Named(ZEVA_SERVICEMON_EVENT_NAME, true, false);
    } catch (const std::exception&) {
        ZTRACE(ZEVA_LOG_ERROR, "StartMonitor FALSE Err=%d", static_cast<int>(ERROR_NOT_ENOUGH_MEMORY));
        return FALSE;
    }
    bool watching = false;
    {
        std::lock_guard lock(m_state->lock);
        m_state->statusList.clear();
        for (const ZEVAAPINFO& product : products) {
            if (product.serviceWatch != 0)
                m_state->statusList.push_back({product.productId, product.serviceName});
        }
        watching = !m_state->statusList.empty();
    }
    // A second start replaces the watch list; the running thread goes on with it.
    if (watching && !m_thread.joinable()) {
        try {
            m_thread = std::thread(MonitorThread, m_state);
        } catch (const std::system_error& error) {
            ZTRACE(ZEVA_LOG_ERROR, "StartMonitor FALSE Err=%d",
                   static_cast<int>(plat::ErrorFromErrno(error.code().value())));
            return FALSE;
        }
    }
    ZTRACE(ZEVA_LOG_NORMAL, "<<< StartMonitor");
    return TRUE;
}

void CZevaServiceMonitor::GetAppStatus(std::vector<std::pair<std::u16string, DWORD>>& list) {
    ZTRACE(ZEVA_LOG_NORMAL, ">>> GetAppStatus");
    std::vector<ZEVAAPSTATUS> copy;
    {
        std::lock_guard lock(m_state->lock);
        copy = m_state->statusList;
    }
    for (const ZEVAAPSTATUS& record : copy) {
        list.emplace_back(record.productId, record.status);
        ZTRACE(ZEVA_LOG_NORMAL, "GetAppStatus Response Pid=%s,Status=%d", record.productId,
               static_cast<int>(record.status));
    }
    ZTRACE(ZEVA_LOG_NORMAL, "<<< GetAppStatus");
}

void CZevaServiceMonitor::LeaveOutApp(const std::u16string& productId) {
    ZTRACE(ZEVA_LOG_NORMAL, ">>> LeaveOutApp(productId:%s)", productId);
    {
        std::lock_guard lock(m_state->lock);
        auto& list = m_state->statusList;
        const auto it = std::find_if(list.begin(), list.end(), [&](const ZEVAAPSTATUS& record) {
            return record.productId == productId;
        });
        if (it != list.end())
            list.erase(it);
    }
    ZTRACE(ZEVA_LOG_NORMAL, "<<< LeaveOutApp");
}

DWORD CZevaServiceMonitor::GetServiceStatus(const std::u16string& serviceName) {
    // The handles close themselves on every way out.
    plat::svc::ScHandle scm = plat::svc::OpenSCManager();
    if (!scm) {
        ZTRACE(ZEVA_LOG_ERROR, "GetServiceStatus OpenSCManager FALSE Err=%d)",
               static_cast<int>(plat::GetLastError()));
        return 0;
    }
    plat::svc::ScHandle service = plat::svc::OpenService(scm, serviceName);
    if (!service) {
        ZTRACE(ZEVA_LOG_ERROR, "GetServiceStatus OpenService FALSE Err=%d)",
               static_cast<int>(plat::GetLastError()));
        return 0;
    }
    plat::svc::SERVICE_STATUS status;
    if (!plat::svc::QueryServiceStatus(service, status)) {
        ZTRACE(ZEVA_LOG_ERROR, "GetServiceStatus QueryServiceStatus FALSE Err=%d)",
               static_cast<int>(plat::GetLastError()));
        return 0;
    }
    return status.dwCurrentState;
}

void CZevaServiceMonitor::MonitorThread(std::shared_ptr<SharedState> state) {
    struct FinishedSignal {
        SharedState& state;
        ~FinishedSignal() { state.finished.Set(); }
    } finishedSignal{*state};

    std::shared_ptr<plat::Event> event;
    try {
        event = plat::Event::Named(ZEVA_SERVICEMON_EVENT_NAME, true, false);
    } catch (const std::exception&) {
        ZTRACE(ZEVA_LOG_ERROR, "ServiceMonitor FALSE Err=%d", static_cast<int>(ERROR_NOT_ENOUGH_MEMORY));
        return;
    }
    for (;;) {
        const DWORD result = event->Wait(ZEVA_SERVICEMON_PERIOD_MS);
        if (result == WAIT_OBJECT_0) {
            ZTRACE(ZEVA_LOG_NORMAL, "StartMonitor End");
            break;
        }
        if (result == WAIT_FAILED) {
            ZTRACE(ZEVA_LOG_ERROR, "StartMonitor FALSE Err=%d", -1);
            break;
        }
        if (result == WAIT_TIMEOUT && !RunRound(*state, *event))
            break;
    }
}

bool CZevaServiceMonitor::RunRound(SharedState& state, plat::Event& stopEvent) {
    // The changes are collected under the monitor's lock and broadcast after
    // it is left: interface methods hold the agent lock while they ask the
    // monitor for its list, so broadcasting under the monitor's lock could
    // deadlock against them.
    if (state.abandoned)
        return false;
    std::vector<std::u16string> changes;
    {
        std::lock_guard lock(state.lock);
        for (ZEVAAPSTATUS& record : state.statusList) {
            const DWORD serviceState = GetServiceStatus(record.serviceName);
            if (record.watchMask == 0)
                continue;
            if (serviceState == plat::svc::SERVICE_STOPPED && (record.watchMask & ZEVA_WATCH_STOP)) {
                changes.push_back(ChangeText(record.productId, 1, ZEVA_APSTATUS_STOPPED));
                record.status = ZEVA_APSTATUS_STOPPED;
                record.watchMask = ZEVA_WATCH_START;
            } else if (serviceState == plat::svc::SERVICE_RUNNING && (record.watchMask & ZEVA_WATCH_START)) {
                changes.push_back(ChangeText(record.productId, 2, ZEVA_APSTATUS_RUNNING));
                record.status = ZEVA_APSTATUS_RUNNING;
                record.watchMask = ZEVA_WATCH_STOP;
            }
        }
    }
    for (const std::u16string& text : changes) {
        if (!BroadcastChange(state, stopEvent, text))
            return false;
    }
    return true;
}

bool CZevaServiceMonitor::BroadcastChange(SharedState& state, plat::Event& stopEvent,
                                          const std::u16string& text) {
    // The agent lock is tried rather than waited for, so that the gate is never
    // held while waiting for it (the destructor takes the gate and may be called
    // by a thread that holds the agent lock), and so that a monitor that is
    // being destroyed ends instead of waiting for it.
    for (;;) {
        {
            std::lock_guard gate(state.broadcastGate);
            if (state.abandoned)
                return false;
            if (state.agentLock->TryEnter()) {
                std::unique_lock agentLock(*state.agentLock, std::adopt_lock);
                ZTRACE(ZEVA_LOG_NORMAL, "StartMonitor ZEVAEventBroadcast %s", text);
                state.broadcast(ZEVA_SERVICEMON_EVENT_ID, ZEVA_SERVICEMON_EVENT_SUBID, text);
                return true;
            }
        }
        if (stopEvent.IsSet()) {
            ZTRACE(ZEVA_LOG_NORMAL, "StartMonitor End");
            return false;
        }
        std::this_thread::sleep_for(kAgentLockRetry);
    }
}
