// The server side (stub) of the agent interface. It listens on a local socket
// and gives each connection an object of its own, made by the factory when the
// connection starts and released when it ends (the connection's end is the
// object's final release). Connections wait on one reactor thread; a call is
// handled on a worker thread, so an idle connection costs no thread and a call
// that blocks does not keep other connections from being served. Calls of one
// connection run one after another, in the order they arrive. Replies and
// events go through the connection's writer; a client that stops reading is
// dropped. A malformed frame closes its connection and nothing else.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "Interface/IZevaAgentCom.h"
#include "Platform/ConnectionReactor.h"
#include "Platform/LocalSocket.h"

// Receives the server's log lines; level as the trace has it (0 normal, 1 error,
// 2 warning). Called from the server's threads.
using ZevaComLog = std::function<void(int level, const std::string& text)>;
// Makes the object for a new connection; null refuses the connection.
using ZevaAgentComFactory = std::function<std::shared_ptr<IZevaAgentCom>(const plat::PeerCredentials& peer)>;

struct ZevaComServerOptions {
    std::size_t maxQueuedBytes = std::size_t{1} << 20; // replies and events waiting for one client
    DWORD sendStallTimeoutMs = 30000;                  // a client that takes nothing this long is dropped
    std::size_t maxConnections = 4096;                 // further connections are closed at once
    DWORD frameTimeoutMs = 5000;                       // a frame begun must be complete within this
    unsigned badPeerLinesPerSecond = 20;               // log lines about misbehaving clients
    ZevaComLog log;
};

class ZevaServerConnection;

class ZevaComServer {
public:
    explicit ZevaComServer(ZevaAgentComFactory factory, ZevaComServerOptions options = {});
    ~ZevaComServer();
    ZevaComServer(const ZevaComServer&) = delete;
    ZevaComServer& operator=(const ZevaComServer&) = delete;

    // Listens on a socket path. A platform error number (ERROR_ALREADY_EXISTS:
    // a server listens there; ERROR_INVALID_FUNCTION: this server already
    // listens or was stopped).
    DWORD Listen(const std::string& path);
    // Listens on the socket of a class served by this process (run/com/{CLSID}.sock).
    DWORD ListenForClass(const CLSID& clsid);
    // Serves a connection made elsewhere (one end of a socket pair).
    void Serve(plat::LocalSocket connection);
    // Stops listening, ends every connection and waits for the calls in
    // progress and the objects' release. A stopped server serves no more.
    void Stop();

    // Connections being served.
    std::size_t ConnectionCount() const;
    // Threads the server runs now (reactor and workers; writers not included).
    std::size_t ThreadCount() const;

private:
    // Neither listening yet nor stopped.
    bool MayListen() const;
    DWORD StartListening();
    plat::ConnectionHandlers Handlers();

    const ZevaAgentComFactory m_factory;
    const ZevaComServerOptions m_options;
    plat::LocalListener m_listener;
    mutable std::mutex m_mutex;
    bool m_listening = false;
    bool m_stopped = false;
    plat::ConnectionReactor m_reactor; // last: its threads use the members above
};
