/*
 * Implements the event sink as a mutex-guarded FIFO: ZEVAEvent pushes each event and wakes one
 * waiter, and Next pops events in arrival order.
 */
#include "ZevactlEventQueue.h"

HRESULT ZevactlEventQueue::ZEVAEvent(std::int32_t id, std::int32_t subId, const BSTR& message) {
    {
        std::lock_guard lock(m_mutex);
        m_events.push_back({id, subId, message});
    }
    // Notifies after the lock is released, so the woken thread does not immediately block on it.
    m_arrived.notify_one();
    return S_OK;
}

bool ZevactlEventQueue::Next(ZevactlEvent& event, std::chrono::milliseconds wait) {
    std::unique_lock lock(m_mutex);
    if (!m_arrived.wait_for(lock, wait, [this] { return !m_events.empty(); }))
        return false;
    event = std::move(m_events.front());
    m_events.pop_front();
    return true;
}
