// The sink zevactl advises: agent events are queued as they arrive and taken
// by the main thread, which prints them and answers requests.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

#include "Interface/IZevaAgentCom.h"

struct ZevactlEvent {
    std::int32_t id = 0;
    std::int32_t subId = 0;
    std::u16string message;
};

class ZevactlEventQueue final : public IZevaAgentComEvents {
public:
    HRESULT ZEVAEvent(std::int32_t id, std::int32_t subId, const BSTR& message) override;

    // Waits up to `wait` for the next event; false when none arrived.
    bool Next(ZevactlEvent& event, std::chrono::milliseconds wait);

private:
    std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::deque<ZevactlEvent> m_events;
};
