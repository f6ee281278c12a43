/*
 * Keeps the queue, the sinks and the stop flag in a State shared by the dispatcher and its thread,
 * all under one mutex. Post copies the current sinks into each event. Run delivers events in order
 * with the lock released around every sink call. The destructor sets stopping and clears queue and
 * sinks, so delivery ends at the next check.
 */
#include "Interface/ZevaClientEventDispatcher.h"

ZevaClientEventDispatcher::ZevaClientEventDispatcher(std::size_t maxQueuedEvents)
    : m_maxQueuedEvents(maxQueuedEvents), m_state(std::make_shared<State>()) {
    m_thread = std::thread([state = m_state] { Run(state); });
}

ZevaClientEventDispatcher::~ZevaClientEventDispatcher() {
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->stopping = true;
        m_state->queue.clear();
        m_state->sinks.clear();
    }
    m_state->wake.notify_all();
    // Inside a sink the destructor runs on m_thread itself, and a thread cannot join itself, so it
    // detaches. Run keeps its own State reference and returns at the next stopping check.
    if (m_thread.get_id() == std::this_thread::get_id())
        m_thread.detach();
    else
        m_thread.join();
}

DWORD ZevaClientEventDispatcher::AddSink(std::shared_ptr<IZevaAgentComEvents> sink) {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    // Cookies count up from 1, so 0 is not handed out until the counter wraps.
    const DWORD cookie = m_state->nextCookie++;
    m_state->sinks.emplace(cookie, std::move(sink));
    return cookie;
}

bool ZevaClientEventDispatcher::RemoveSink(DWORD cookie) {
    std::shared_ptr<IZevaAgentComEvents> removed; // released outside the lock
    std::lock_guard<std::mutex> lock(m_state->mutex);
    const auto it = m_state->sinks.find(cookie);
    if (it == m_state->sinks.end())
        return false;
    removed = std::move(it->second);
    m_state->sinks.erase(it);
    return true;
}

std::size_t ZevaClientEventDispatcher::SinkCount() const {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->sinks.size();
}

bool ZevaClientEventDispatcher::Post(std::int32_t id, std::int32_t subId, std::u16string message) {
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        if (m_state->stopping)
            return true;
        // The limit is checked before the empty-sinks case, so a full queue refuses even with no
        // sinks; a stopping dispatcher accepts and drops.
        if (m_state->queue.size() >= m_maxQueuedEvents)
            return false;
        if (m_state->sinks.empty())
            return true;
        m_state->queue.push_back(
            {id, subId, std::move(message), {m_state->sinks.begin(), m_state->sinks.end()}});
    }
    m_state->wake.notify_one();
    return true;
}

void ZevaClientEventDispatcher::Run(const std::shared_ptr<State>& state) {
    std::unique_lock<std::mutex> lock(state->mutex);
    for (;;) {
        state->wake.wait(lock, [&] { return state->stopping || !state->queue.empty(); });
        if (state->stopping)
            return;
        // Taking the event out before delivery frees its slot, so Post's limit counts only events
        // whose delivery has not started.
        Event event = std::move(state->queue.front());
        state->queue.pop_front();
        for (const auto& [cookie, sink] : event.sinks) {
            if (state->stopping)
                break;
            if (!state->sinks.contains(cookie))
                continue; // unadvised meanwhile
            // Released so a sink can call AddSink, RemoveSink or Post without deadlocking on this
            // mutex.
            lock.unlock();
            // A failing sink does not stop the others.
            try {
                sink->ZEVAEvent(event.id, event.subId, event.message);
            } catch (...) {
            }
            lock.lock();
        }
        lock.unlock();
        event.sinks.clear(); // the last references may go here, outside the lock
        lock.lock();
    }
}
