#include "Interface/ZevaServerConnection.h"

#include <exception>

#include "Interface/ZevaFrameReceiver.h"
#include "Interface/ZevaMethodBinding.h"
#include "Interface/ZevaServerEventSink.h"
#include "Interface/ZevaWireMessages.h"

namespace {

constexpr int kLogNormal = 0;
constexpr int kLogError = 1;
constexpr int kLogWarning = 2;

// Runs a call into the object. An exception escaping it fails the call with
// RPC_E_SERVERFAULT and leaves its text in fault; the connection carries on.
template <class Body> HRESULT CatchFaults(Body&& body, std::string& fault) {
    try {
        return body();
    } catch (const std::exception& e) {
        fault = e.what();
    } catch (...) {
        fault = "unknown exception";
    }
    return RPC_E_SERVERFAULT;
}

} // namespace

ZevaServerConnection::ZevaServerConnection(plat::LocalSocket socket, ZevaAgentComFactory factory,
                                           ZevaComServerOptions options)
    : m_socket(std::make_shared<plat::LocalSocket>(std::move(socket))), m_factory(std::move(factory)),
      m_options(std::move(options)) {}

ZevaServerConnection::~ZevaServerConnection() {
    Stop();
    Join();
}

void ZevaServerConnection::Start() {
    m_thread = std::thread([this] { Run(); });
}

void ZevaServerConnection::Stop() {
    m_socket->Shutdown();
}

void ZevaServerConnection::Join() {
    if (m_thread.joinable())
        m_thread.join();
}

void ZevaServerConnection::Log(int level, const std::string& text) const {
    if (m_options.log)
        m_options.log(level, text);
}

void ZevaServerConnection::Run() {
    plat::PeerCredentials peer;
    if (m_socket->GetPeerCredentials(peer))
        m_peer = "uid=" + std::to_string(peer.uid) + " pid=" + std::to_string(peer.pid);
    else
        m_peer = "uid=? pid=?";
    Log(kLogNormal, "client connected: " + m_peer);

    m_writer = std::make_shared<ZevaConnectionWriter>(
        m_socket, m_options.maxQueuedBytes, m_options.sendStallTimeoutMs,
        [peerText = m_peer, log = m_options.log](const char* reason) {
            if (log)
                log(kLogWarning, "client " + peerText + " dropped: " + reason);
        });

    std::string fault;
    if (CatchFaults([&] { return (m_object = m_factory(peer)) ? S_OK : E_FAIL; }, fault) == RPC_E_SERVERFAULT)
        Log(kLogError, "creating the object failed with an exception: " + fault);
    if (!m_object) {
        Log(kLogError, "no object for client " + m_peer + "; connection closed");
        m_writer->Close();
        m_finished = true;
        return;
    }

    ZevaFrameReceiver receiver(*m_socket);
    ZevaFrameHeader header;
    std::string_view payload;
    for (;;) {
        const ZevaWireError error = receiver.Receive(header, payload);
        if (error == ZevaWireError::Closed || error == ZevaWireError::Broken) {
            Log(kLogNormal, "client disconnected: " + m_peer);
            break;
        }
        if (error != ZevaWireError::None) {
            Log(kLogError, "protocol error from client " + m_peer + ": " + ZevaWireErrorText(error) +
                               "; connection closed");
            break;
        }
        const bool goOn =
            header.kind == ZevaFrameKind::Call ? HandleCall(header, payload) : HandleControl(header);
        if (!goOn)
            break;
    }
    EndObject();
    m_finished = true;
}

bool ZevaServerConnection::HandleCall(const ZevaFrameHeader& header, std::string_view payload) {
    const ZevaMethodEntry& method = *FindZevaMethod(header.dispId); // the header check made sure it exists
    ZevaArgs args;
    if (const ZevaWireError error = DecodeZevaCall(method, payload, args); error != ZevaWireError::None) {
        Log(kLogError, "protocol error from client " + m_peer + " in " + std::string(method.name) + ": " +
                           ZevaWireErrorText(error) + "; connection closed");
        return false;
    }

    std::string fault;
    const HRESULT hr = CatchFaults([&] { return InvokeZevaMethod(*m_object, method, args); }, fault);
    if (!fault.empty()) {
        Log(kLogError, std::string(method.name) + " failed with an exception: " + fault);
        args = DefaultZevaArgs(method);
    }

    std::string frame;
    if (EncodeZevaReply(method, header.callId, hr, args, frame) != ZevaWireError::None) {
        Log(kLogError, std::string(method.name) + ": the answer does not fit into a frame");
        EncodeZevaReply(method, header.callId, RPC_E_SERVERFAULT, DefaultZevaArgs(method), frame);
    }
    return m_writer->Send(std::move(frame));
}

bool ZevaServerConnection::HandleControl(const ZevaFrameHeader& header) {
    HRESULT hr = S_OK;
    std::string fault;
    switch (header.kind) {
    case ZevaFrameKind::Advise:
        if (!m_advised) {
            hr = CatchFaults(
                [&] { return m_object->Advise(std::make_shared<ZevaServerEventSink>(m_writer), &m_cookie); },
                fault);
            m_advised = SUCCEEDED(hr);
        }
        break;
    case ZevaFrameKind::Unadvise:
        if (m_advised) {
            hr = CatchFaults([&] { return m_object->Unadvise(m_cookie); }, fault);
            m_advised = false;
        } else {
            hr = CONNECT_E_NOCONNECTION;
        }
        break;
    default:
        Log(kLogError, "protocol error from client " + m_peer + ": a client does not send " +
                           (header.kind == ZevaFrameKind::Reply ? "replies" : "events") +
                           "; connection closed");
        return false;
    }
    if (!fault.empty())
        Log(kLogError, "connecting the client's events failed with an exception: " + fault);
    std::string frame;
    EncodeZevaControlReply(header.callId, hr, frame);
    return m_writer->Send(std::move(frame));
}

void ZevaServerConnection::EndObject() {
    m_writer->Close();
    std::string fault;
    if (m_advised)
        CatchFaults([&] { return m_object->Unadvise(m_cookie); }, fault);
    m_advised = false;
    m_object.reset(); // the final release; the object's destructor must not throw
}
