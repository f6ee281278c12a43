// Delivers a client's events to its sinks on a thread of its own, so that the
// proxy's reader thread keeps routing replies while a sink runs, and a sink may
// call the agent from inside ZEVAEvent. Events are delivered in the order they
// arrived, each to the sinks that were advised when it arrived and still are.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Interface/IZevaAgentCom.h"

class ZevaClientEventDispatcher {
public:
    explicit ZevaClientEventDispatcher(std::size_t maxQueuedEvents);
    // Stops the thread. Called from inside a sink, the thread finishes on its own
    // after that sink returns; nothing further is delivered.
    ~ZevaClientEventDispatcher();
    ZevaClientEventDispatcher(const ZevaClientEventDispatcher&) = delete;
    ZevaClientEventDispatcher& operator=(const ZevaClientEventDispatcher&) = delete;

    // The cookie of the new sink.
    DWORD AddSink(std::shared_ptr<IZevaAgentComEvents> sink);
    // False for an unknown cookie.
    bool RemoveSink(DWORD cookie);
    std::size_t SinkCount() const;

    // Queues an event for the sinks. False when the queue already holds
    // maxQueuedEvents events: the sinks have stopped taking them.
    bool Post(std::int32_t id, std::int32_t subId, std::u16string message);

private:
    struct Event {
        std::int32_t id;
        std::int32_t subId;
        std::u16string message;
        std::vector<std::pair<DWORD, std::shared_ptr<IZevaAgentComEvents>>> sinks;
    };
    // Shared with the thread, which may outlive the dispatcher by one sink call.
    struct State {
        std::mutex mutex;
        std::condition_variable wake;
        std::deque<Event> queue;
        std::map<DWORD, std::shared_ptr<IZevaAgentComEvents>> sinks;
        DWORD nextCookie = 1;
        bool stopping = false;
    };
    static void Run(const std::shared_ptr<State>& state);

    const std::size_t m_maxQueuedEvents;
    const std::shared_ptr<State> m_state;
    std::thread m_thread;
};
