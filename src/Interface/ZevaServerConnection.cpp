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

    try {
        m_object = m_factory(peer);
    } catch (const std::exception& e) {
        Log(kLogError, std::string("creating the object failed: ") + e.what());
    }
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
    const ZevaMethodSpec& method = *FindZevaMethod(header.dispId); // the header check made sure it exists
    ZevaArgs args;
    if (const ZevaWireError error = DecodeZevaCall(method, payload, args); error != ZevaWireError::None) {
        Log(kLogError, "protocol error from client " + m_peer + " in " + std::string(method.name) + ": " +
                           ZevaWireErrorText(error) + "; connection closed");
        return false;
    }

    HRESULT hr = S_OK;
    try {
        hr = InvokeZevaMethod(*m_object, method, args);
    } catch (const std::exception& e) {
        Log(kLogError, std::string(method.name) + " failed with an exception: " + e.what());
        hr = RPC_E_SERVERFAULT;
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
    switch (header.kind) {
    case ZevaFrameKind::Advise:
        if (!m_advised) {
            hr = m_object->Advise(std::make_shared<ZevaServerEventSink>(m_writer), &m_cookie);
            m_advised = SUCCEEDED(hr);
        }
        break;
    case ZevaFrameKind::Unadvise:
        if (m_advised) {
            hr = m_object->Unadvise(m_cookie);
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
    std::string frame;
    EncodeZevaControlReply(header.callId, hr, frame);
    return m_writer->Send(std::move(frame));
}

void ZevaServerConnection::EndObject() {
    m_writer->Close();
    if (m_advised)
        m_object->Unadvise(m_cookie);
    m_advised = false;
    m_object.reset();
}
