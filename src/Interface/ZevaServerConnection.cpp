/*
 * Serves one client connection. Open builds the connection's writer and asks the factory for the
 * object. Each frame the reactor hands to HandleFrame is then either a call, run through the
 * method table with its reply queued on the writer, or an advise or unadvise request. The writer
 * is shared with any event sink made at advise, so replies and events leave through the same
 * queue. End logs why the connection closed, and EndObject closes the writer, unadvises and
 * releases the object. CatchFaults keeps exceptions from the object out of the reactor by turning
 * them into RPC_E_SERVERFAULT plus logged text.
 */
#include "Interface/ZevaServerConnection.h"

#include <exception>
#include <string>

#include "Interface/ZevaFrameReceiver.h"
#include "Interface/ZevaMethodBinding.h"
#include "Interface/ZevaServerEventSink.h"
#include "Interface/ZevaWireMessages.h"

namespace {

// Levels passed to the options' log callback and to the reactor's bad-peer log.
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
    // Reached only after a catch; without a throw, the body's own HRESULT comes back untouched and
    // fault stays empty.
    return RPC_E_SERVERFAULT;
}

} // namespace

// m_peer is built once for every log line; for example, uid 1000 and pid 4242 give "uid=1000
// pid=4242".
ZevaServerConnection::ZevaServerConnection(std::shared_ptr<plat::LocalSocket> socket,
                                           const plat::PeerCredentials& peer,
                                           const ZevaAgentComFactory& factory,
                                           const ZevaComServerOptions& options,
                                           plat::ConnectionReactor& reactor)
    : m_socket(std::move(socket)), m_peerCredentials(peer), m_factory(factory), m_options(options),
      m_reactor(reactor), m_peer("uid=" + std::to_string(peer.uid) + " pid=" + std::to_string(peer.pid)) {}

// Closes the writer only if Open created one; the event sink may still hold the same shared
// writer.
ZevaServerConnection::~ZevaServerConnection() {
    if (m_writer)
        m_writer->Close();
}

// Does nothing when the options carry no log callback.
void ZevaServerConnection::Log(int level, const std::string& text) const {
    if (m_options.log)
        m_options.log(level, text);
}

// Goes through the reactor rather than m_options.log, so a client that keeps misbehaving cannot
// flood the log.
void ZevaServerConnection::LogBadPeer(int level, const std::string& text) const {
    m_reactor.LogBadPeer(level, text);
}

bool ZevaServerConnection::Open() {
    Log(kLogNormal, "client connected: " + m_peer);

    // The writer exists before the object, so a failed factory can still close the socket through
    // it. The drop callback copies the peer text and holds the reactor by reference, since the
    // server and its reactor outlive the connection.
    m_writer = std::make_shared<ZevaConnectionWriter>(
        m_socket, m_options.maxQueuedBytes, m_options.sendStallTimeoutMs,
        [peerText = m_peer, &reactor = m_reactor](const char* reason) {
            reactor.LogBadPeer(kLogWarning, "client " + peerText + " dropped: " + reason);
        });

    std::string fault;
    // Both a throw and a null return leave m_object null; only the throw is logged here, and the
    // null check below covers both.
    if (CatchFaults([&] { return (m_object = m_factory(m_peerCredentials)) ? S_OK : E_FAIL; }, fault) ==
        RPC_E_SERVERFAULT)
        Log(kLogError, "creating the object failed with an exception: " + fault);
    if (!m_object) {
        Log(kLogError, "no object for client " + m_peer + "; connection closed");
        m_writer->Close();
        return false;
    }
    return true;
}

// Expects one complete frame whose first kZevaFrameHeaderSize bytes are its header, so the header
// can be parsed straight from frame.data().
bool ZevaServerConnection::HandleFrame(std::string_view frame) {
    ZevaFrameHeader header;
    if (const ZevaWireError error = ParseZevaFrameHeader(frame.data(), header);
        error != ZevaWireError::None) {
        LogBadPeer(kLogError, "protocol error from client " + m_peer + ": " + ZevaWireErrorText(error) +
                                  "; connection closed");
        return false;
    }
    // The payload is everything after the 20-byte header; for example, a 28-byte frame leaves 8
    // payload bytes.
    const std::string_view payload = frame.substr(kZevaFrameHeaderSize);
    // Replies and events also go to HandleControl, which refuses them.
    return header.kind == ZevaFrameKind::Call ? HandleCall(header, payload) : HandleControl(header);
}

void ZevaServerConnection::End(plat::ConnectionEnd why, const std::string& detail) {
    switch (why) {
    case plat::ConnectionEnd::PeerClosed:
    case plat::ConnectionEnd::Broken:
        Log(kLogNormal, "client disconnected: " + m_peer);
        break;
    case plat::ConnectionEnd::ProtocolError:
        LogBadPeer(kLogError, "protocol error from client " + m_peer + ": " + detail + "; connection closed");
        break;
    case plat::ConnectionEnd::TimedOut:       // the reactor logged it
    case plat::ConnectionEnd::ClosedByServer: // the reason was logged where it arose
    case plat::ConnectionEnd::Stopped:
        break;
    }
    // Runs for every reason, including Stopped and TimedOut, so the object is always released and
    // any advise is undone.
    EndObject();
}

bool ZevaServerConnection::HandleCall(const ZevaFrameHeader& header, std::string_view payload) {
    const ZevaMethodEntry& method = *FindZevaMethod(header.dispId); // the header check made sure it exists
    ZevaArgs args;
    // Decoding checks text termination in incoming records; any mismatch with the table ends the
    // connection without calling the object.
    if (const ZevaWireError error = DecodeZevaCall(method, payload, args); error != ZevaWireError::None) {
        LogBadPeer(kLogError, "protocol error from client " + m_peer + " in " + std::string(method.name) +
                                  ": " + ZevaWireErrorText(error) + "; connection closed");
        return false;
    }

    std::string fault;
    const HRESULT hr = CatchFaults([&] { return InvokeZevaMethod(*m_object, method, args); }, fault);
    // After a throw, the object may have left args half changed, so the reply carries fresh
    // defaults of the right kinds and sizes together with RPC_E_SERVERFAULT.
    if (!fault.empty()) {
        Log(kLogError, std::string(method.name) + " failed with an exception: " + fault);
        args = DefaultZevaArgs(method);
    }

    std::string frame;
    // If the object left an out value of the wrong kind or size, or the reply is over the size
    // limit, a second reply with defaults and RPC_E_SERVERFAULT is sent under the same call id, so
    // the client still gets an answer.
    if (EncodeZevaReply(method, header.callId, hr, args, frame) != ZevaWireError::None) {
        Log(kLogError, std::string(method.name) + ": the answer does not fit into a frame");
        EncodeZevaReply(method, header.callId, RPC_E_SERVERFAULT, DefaultZevaArgs(method), frame);
    }
    // Send's result becomes HandleFrame's: false ends the connection.
    return m_writer->Send(std::move(frame));
}

bool ZevaServerConnection::HandleControl(const ZevaFrameHeader& header) {
    HRESULT hr = S_OK;
    std::string fault;
    switch (header.kind) {
    case ZevaFrameKind::Advise:
        // A second advise while already advised answers S_OK without making another sink; the
        // cookie from the first one is kept for Unadvise.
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
            // The advised state clears whatever Unadvise returns, so a failed unadvise is not
            // retried in EndObject.
            m_advised = false;
        } else {
            // An unadvise with nothing advised still gets a reply.
            hr = CONNECT_E_NOCONNECTION;
        }
        break;
    // Only Reply and Event reach here, because calls are routed to HandleCall and the header check
    // refuses any other kind.
    default:
        LogBadPeer(kLogError, "protocol error from client " + m_peer + ": a client does not send " +
                                  (header.kind == ZevaFrameKind::Reply ? "replies" : "events") +
                                  "; connection closed");
        return false;
    }
    if (!fault.empty())
        Log(kLogError, "connecting the client's events failed with an exception: " + fault);
    std::string frame;
    // The control reply always uses DISPID 0 and carries only hr.
    EncodeZevaControlReply(header.callId, hr, frame);
    return m_writer->Send(std::move(frame));
}

void ZevaServerConnection::EndObject() {
    // The writer closes first, so nothing more is queued while the events are disconnected and the
    // object is released.
    m_writer->Close();
    std::string fault;
    if (m_advised)
        CatchFaults([&] { return m_object->Unadvise(m_cookie); }, fault);
    m_advised = false;
    m_object.reset(); // the final release; the object's destructor must not throw
}
