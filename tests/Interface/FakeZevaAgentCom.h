// An IZevaAgentCom for transport tests: it records every call as the method
// table sees it, answers with sample values (or a handler's answer), and keeps
// the sinks it is given so a test can fire events as the agent would.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "Interface/ZevaAgentComForwarder.h"
#include "ZevaSampleValues.h"

namespace zevatest {

class FakeZevaAgentCom final : public ZevaAgentComForwarder {
public:
    using Handler = std::function<HRESULT(ZevaArgs& args)>;

    struct Call {
        DISPID dispId;
        ZevaArgs args; // as the method received them
    };

    static std::uint32_t OutputSeed(const ZevaMethodEntry& method) {
        return 7919u * static_cast<std::uint32_t>(method.dispId);
    }

    void SetHandler(DISPID dispId, Handler handler) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_handlers[dispId] = std::move(handler);
    }

    std::vector<Call> Calls() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }

    HRESULT Advise(const std::shared_ptr<IZevaAgentComEvents>& sink, DWORD* cookie) override {
        if (!sink || !cookie)
            return E_POINTER;
        std::lock_guard<std::mutex> lock(m_mutex);
        *cookie = m_nextCookie++;
        m_sinks[*cookie] = sink;
        return S_OK;
    }

    HRESULT Unadvise(DWORD cookie) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_sinks.erase(cookie) ? S_OK : CONNECT_E_NOCONNECTION;
    }

    std::size_t SinkCount() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_sinks.size();
    }

    // Fires an event to every sink, as the agent's Fire_ZEVAEvent does; returns
    // how many sinks took it.
    int Fire(std::int32_t id, std::int32_t subId, const BSTR& message) {
        std::vector<std::shared_ptr<IZevaAgentComEvents>> sinks;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            for (const auto& [cookie, sink] : m_sinks)
                sinks.push_back(sink);
        }
        int taken = 0;
        for (const auto& sink : sinks)
            if (sink->ZEVAEvent(id, subId, message) == S_OK)
                ++taken;
        return taken;
    }

protected:
    HRESULT Forward(const ZevaMethodEntry& method, ZevaArgs& args, bool& answered) override {
        Handler handler;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_calls.push_back({method.dispId, args});
            if (const auto it = m_handlers.find(method.dispId); it != m_handlers.end())
                handler = it->second;
        }
        answered = true;
        if (handler)
            return handler(args);
        FillSampleOutputs(method, OutputSeed(method), args);
        return SampleResult(method);
    }

private:
    mutable std::mutex m_mutex;
    std::map<DISPID, Handler> m_handlers;
    std::vector<Call> m_calls;
    std::map<DWORD, std::shared_ptr<IZevaAgentComEvents>> m_sinks;
    DWORD m_nextCookie = 1;
};

} // namespace zevatest
