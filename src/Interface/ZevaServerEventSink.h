// The sink the server hands to an object when its client asks for events: each
// event becomes an event frame for the client's connection writer, which never
// waits for the socket. Events after the connection ended are dropped.
#pragma once

#include <memory>

#include "Interface/IZevaAgentCom.h"
#include "Interface/ZevaConnectionWriter.h"

class ZevaServerEventSink final : public IZevaAgentComEvents {
public:
    explicit ZevaServerEventSink(std::shared_ptr<ZevaConnectionWriter> writer)
        : m_writer(std::move(writer)) {}

    // S_OK when the event was handed to the writer; E_INVALIDARG for a message too
    // large for a frame; RPC_E_DISCONNECTED when the client is gone or was dropped.
    HRESULT ZEVAEvent(std::int32_t id, std::int32_t subId, const BSTR& message) override;

private:
    const std::shared_ptr<ZevaConnectionWriter> m_writer;
};
