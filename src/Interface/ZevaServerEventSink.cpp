/*
 * Turns each event from the object into an event frame queued on the connection's shared writer.
 */
#include "Interface/ZevaServerEventSink.h"

#include "Interface/ZevaWireMessages.h"

HRESULT ZevaServerEventSink::ZEVAEvent(std::int32_t id, std::int32_t subId, const BSTR& message) {
    std::string frame;
    if (EncodeZevaEvent(id, subId, message, frame) != ZevaWireError::None)
        return E_INVALIDARG;
    return m_writer->Send(std::move(frame)) ? S_OK : RPC_E_DISCONNECTED;
}
