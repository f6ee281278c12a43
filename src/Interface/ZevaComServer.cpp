/*
 * Joins the platform connection reactor to the agent's stub. The handlers built here tell the
 * reactor where a frame ends, make a ZevaServerConnection for each accepted socket, hand it each
 * complete frame and end it when the reactor drops the connection. Listen and ListenForClass only
 * prepare m_listener and then share StartListening, which registers it with the reactor. m_mutex
 * guards the listening and stopped flags that MayListen checks.
 */
#include "Interface/ZevaComServer.h"

#include "Interface/ZevaServerConnection.h"
#include "Interface/ZevaWireFrame.h"
#include "Platform/Com.h"

namespace {

plat::ConnectionLimits LimitsOf(const ZevaComServerOptions& options) {
    // Only the reactor's limits are copied; queue size and stall time-out reach each connection
    // through m_options.
    plat::ConnectionLimits limits;
    limits.maxConnections = options.maxConnections;
    limits.frameTimeoutMs = options.frameTimeoutMs;
    limits.badPeerLinesPerSecond = options.badPeerLinesPerSecond;
    return limits;
}

// Where the first frame in the bytes ends, by its header.
plat::FrameExtent MeasureZevaFrame(std::string_view buffered) {
    // Example: a header announcing 100 payload bytes needs header size plus 100. A buffer holding
    // header plus 40 is Incomplete; one holding header plus 150 is Complete at header plus 100,
    // and the other 50 bytes begin the next frame. A bad header is Invalid before any payload
    // arrives.
    if (buffered.size() < kZevaFrameHeaderSize)
        return plat::FrameExtent::Incomplete();
    ZevaFrameHeader header;
    if (const ZevaWireError error = ParseZevaFrameHeader(buffered.data(), header);
        error != ZevaWireError::None)
        return plat::FrameExtent::Invalid(ZevaWireErrorText(error));
    const std::size_t size = kZevaFrameHeaderSize + header.payloadLength;
    return buffered.size() >= size ? plat::FrameExtent::Complete(size) : plat::FrameExtent::Incomplete();
}

} // namespace

ZevaComServer::ZevaComServer(ZevaAgentComFactory factory, ZevaComServerOptions options)
    : m_factory(std::move(factory)), m_options(std::move(options)),
      m_reactor(Handlers(), LimitsOf(m_options)) {}

ZevaComServer::~ZevaComServer() {
    Stop();
}

plat::ConnectionHandlers ZevaComServer::Handlers() {
    plat::ConnectionHandlers handlers;
    handlers.measure = MeasureZevaFrame;
    handlers.open = [this](plat::ReactorConnection& connection) {
        auto served = std::make_shared<ZevaServerConnection>(connection.Socket(), connection.Peer(),
                                                             m_factory, m_options, m_reactor);
        // A connection whose Open fails is refused; otherwise the object goes into context, which
        // the frame and end handlers cast back.
        if (!served->Open())
            return false;
        connection.context = served;
        return true;
    };
    handlers.frame = [](plat::ReactorConnection& connection, std::string frame) {
        auto& served = *std::static_pointer_cast<ZevaServerConnection>(connection.context);
        // A frame that HandleFrame rejects closes only that connection.
        return served.HandleFrame(frame) ? plat::ConnectionHandlers::FrameAction::Continue
                                         : plat::ConnectionHandlers::FrameAction::Close;
    };
    handlers.end = [](plat::ReactorConnection& connection, plat::ConnectionEnd why,
                      const std::string& detail) {
        // The context is cleared before End, so the local pointer keeps the connection object
        // alive through End and its release follows when that pointer goes out of scope, unless
        // something else still holds it.
        auto served = std::static_pointer_cast<ZevaServerConnection>(connection.context);
        connection.context.reset();
        served->End(why, detail);
    };
    // The log function is captured by value, so the handler does not reach back into the server.
    handlers.log = [log = m_options.log](int level, const std::string& text) {
        if (log)
            log(level, text);
    };
    return handlers;
}

DWORD ZevaComServer::Listen(const std::string& path) {
    if (!MayListen())
        return ERROR_INVALID_FUNCTION;
    if (const DWORD err = m_listener.Listen(path); err != ERROR_SUCCESS)
        return err;
    return StartListening();
}

DWORD ZevaComServer::ListenForClass(const CLSID& clsid) {
    if (!MayListen())
        return ERROR_INVALID_FUNCTION;
    if (const DWORD err = plat::com::ListenLocalServer(clsid, m_listener); err != ERROR_SUCCESS)
        return err;
    return StartListening();
}

DWORD ZevaComServer::StartListening() {
    const DWORD err = m_reactor.Listen(m_listener);
    if (err != ERROR_SUCCESS) {
        // On failure the listener is closed and m_listening stays false, so a later Listen may try
        // again.
        m_listener.Close();
        return err;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_listening = true;
    return ERROR_SUCCESS;
}

bool ZevaComServer::MayListen() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return !m_stopped && !m_listening;
}

void ZevaComServer::Serve(plat::LocalSocket connection) {
    m_reactor.Adopt(std::move(connection));
}

void ZevaComServer::Stop() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Set first so MayListen refuses from now on; the reactor is then stopped before the
        // listener is closed.
        m_stopped = true;
    }
    m_reactor.Stop();
    m_listener.Close();
}

std::size_t ZevaComServer::ConnectionCount() const {
    return m_reactor.ConnectionCount();
}

std::size_t ZevaComServer::ThreadCount() const {
    return m_reactor.ThreadCount();
}
