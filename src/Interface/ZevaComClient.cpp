#include "Interface/ZevaComClient.h"

#include <condition_variable>

#include "Interface/ZevaWireMessages.h"
#include "Platform/Com.h"

struct ZevaComClient::PendingCall {
    const ZevaMethodSpec* method = nullptr; // null for advise and unadvise
    ZevaArgs* args = nullptr;
    HRESULT result = RPC_E_DISCONNECTED;
    bool answered = false;
    bool done = false;
    std::condition_variable finished;
};

HRESULT ZevaComClient::CreateInstance(const CLSID& clsid, DWORD clsContext, const IID& iid,
                                      std::shared_ptr<IZevaAgentCom>& object) {
    object.reset();
    if (!(iid == IID_IZevaAgentCom))
        return E_NOINTERFACE;
    plat::LocalSocket socket;
    if (const HRESULT hr = plat::com::ConnectLocalServer(clsid, clsContext, socket); FAILED(hr))
        return hr;
    object = Attach(std::move(socket));
    return S_OK;
}

std::shared_ptr<ZevaComClient> ZevaComClient::Attach(plat::LocalSocket socket) {
    return std::shared_ptr<ZevaComClient>(new ZevaComClient(std::move(socket)));
}

ZevaComClient::ZevaComClient(plat::LocalSocket socket)
    : m_socket(std::move(socket)), m_events(kMaxQueuedEvents) {
    m_reader = std::thread([this] { ReadLoop(); });
}

ZevaComClient::~ZevaComClient() {
    Break();
    m_reader.join();
}

bool ZevaComClient::IsConnected() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return !m_broken;
}

void ZevaComClient::Disconnect() { Break(); }

void ZevaComClient::Break() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_broken)
            return;
        m_broken = true;
        for (auto& [callId, call] : m_pending) {
            call->result = RPC_E_DISCONNECTED;
            call->done = true;
            call->finished.notify_one();
        }
        m_pending.clear();
    }
    m_socket.Shutdown();
}

std::uint32_t ZevaComClient::NextCallId() {
    // Under m_mutex. Call id 0 is never used.
    if (++m_lastCallId == 0)
        ++m_lastCallId;
    return m_lastCallId;
}

HRESULT ZevaComClient::Exchange(const std::string& frame, PendingCall& call) {
    bool sent;
    {
        std::lock_guard<std::mutex> lock(m_sendMutex);
        sent = m_socket.SendAll(frame.data(), frame.size());
    }
    if (!sent)
        Break();
    std::unique_lock<std::mutex> lock(m_mutex);
    call.finished.wait(lock, [&] { return call.done; });
    return call.result;
}

HRESULT ZevaComClient::Forward(const ZevaMethodSpec& method, ZevaArgs& args, bool& answered) {
    answered = false;
    PendingCall call;
    call.method = &method;
    call.args = &args;
    std::uint32_t callId;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_broken)
            return RPC_E_DISCONNECTED;
        callId = NextCallId();
    }
    std::string frame;
    if (EncodeZevaCall(method, callId, args, frame) != ZevaWireError::None)
        return E_INVALIDARG; // a text too long for a frame
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_broken)
            return RPC_E_DISCONNECTED;
        m_pending.emplace(callId, &call);
    }
    const HRESULT hr = Exchange(frame, call);
    answered = call.answered;
    return hr;
}

HRESULT ZevaComClient::Control(ZevaFrameKind kind) {
    PendingCall call;
    std::uint32_t callId;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_broken)
            return RPC_E_DISCONNECTED;
        callId = NextCallId();
        m_pending.emplace(callId, &call);
    }
    std::string frame;
    EncodeZevaControl(kind, callId, frame);
    return Exchange(frame, call);
}

HRESULT ZevaComClient::Advise(const std::shared_ptr<IZevaAgentComEvents>& sink, DWORD* cookie) {
    if (!sink || !cookie)
        return E_POINTER;
    std::lock_guard<std::mutex> lock(m_adviseMutex);
    const bool first = m_events.SinkCount() == 0;
    const DWORD added = m_events.AddSink(sink);
    if (first) {
        if (const HRESULT hr = Control(ZevaFrameKind::Advise); FAILED(hr)) {
            m_events.RemoveSink(added);
            return hr;
        }
    }
    *cookie = added;
    return S_OK;
}

HRESULT ZevaComClient::Unadvise(DWORD cookie) {
    std::lock_guard<std::mutex> lock(m_adviseMutex);
    if (!m_events.RemoveSink(cookie))
        return CONNECT_E_NOCONNECTION;
    return m_events.SinkCount() == 0 ? Control(ZevaFrameKind::Unadvise) : S_OK;
}

bool ZevaComClient::RouteReply(const ZevaFrameHeader& header, const std::string& payload) {
    const ZevaMethodSpec* method = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto it = m_pending.find(header.callId);
        if (it == m_pending.end())
            return false; // nobody asked
        method = it->second->method;
    }
    if (header.dispId != (method ? method->dispId : 0))
        return false;

    // Decoded aside: the waiting call's arguments change only when the whole reply is right.
    HRESULT result = S_OK;
    ZevaArgs values;
    const ZevaWireError error = method ? DecodeZevaReply(*method, payload, result, values)
                                       : DecodeZevaControlReply(payload, result);
    if (error != ZevaWireError::None)
        return false;

    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_pending.find(header.callId);
    if (it == m_pending.end())
        return true; // the connection broke meanwhile; the call already failed
    PendingCall& call = *it->second;
    if (call.args)
        *call.args = std::move(values);
    call.result = result;
    call.answered = true;
    call.done = true;
    call.finished.notify_one();
    m_pending.erase(it);
    return true;
}

void ZevaComClient::ReadLoop() {
    ZevaFrameHeader header;
    std::string payload;
    for (;;) {
        if (ReceiveZevaFrame(m_socket, header, payload) != ZevaWireError::None)
            break;
        bool accepted = false;
        if (header.kind == ZevaFrameKind::Reply) {
            accepted = RouteReply(header, payload);
        } else if (header.kind == ZevaFrameKind::Event) {
            std::int32_t id = 0;
            std::int32_t subId = 0;
            std::u16string message;
            accepted = DecodeZevaEvent(payload, id, subId, message) == ZevaWireError::None &&
                       m_events.Post(id, subId, std::move(message));
        }
        if (!accepted)
            break;
    }
    Break();
}
