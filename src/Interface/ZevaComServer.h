// The server side (stub) of the agent interface. It listens on a local socket
// and serves each connection on a thread of its own with an object of its own,
// made by the factory when the connection starts and released when it ends (the
// connection's end is the object's final release). Calls of one connection run
// one after another, in the order they arrive. Replies and events go through the
// connection's writer; a client that stops reading is dropped. A malformed
// frame closes its connection and nothing else.
#pragma once

#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "Interface/IZevaAgentCom.h"
#include "Platform/LocalSocket.h"

// Receives the server's log lines; level as the trace has it (0 normal, 1 error,
// 2 warning). Called from the connection threads.
using ZevaComLog = std::function<void(int level, const std::string& text)>;
// Makes the object for a new connection; null refuses the connection.
using ZevaAgentComFactory = std::function<std::shared_ptr<IZevaAgentCom>(const plat::PeerCredentials& peer)>;

struct ZevaComServerOptions {
    std::size_t maxQueuedBytes = std::size_t{1} << 20; // replies and events waiting for one client
    DWORD sendStallTimeoutMs = 30000;                  // a client that takes nothing this long is dropped
    ZevaComLog log;
};

class ZevaServerConnection;

class ZevaComServer {
public:
    explicit ZevaComServer(ZevaAgentComFactory factory, ZevaComServerOptions options = {});
    ~ZevaComServer();
    ZevaComServer(const ZevaComServer&) = delete;
    ZevaComServer& operator=(const ZevaComServer&) = delete;

    // Listens on a socket path and accepts connections on a thread of its own.
    // A platform error number (ERROR_ALREADY_EXISTS: a server listens there;
    // ERROR_INVALID_FUNCTION: this server already listens or was stopped).
    DWORD Listen(const std::string& path);
    // Listens on the socket of a class served by this process (run/com/{CLSID}.sock).
    DWORD ListenForClass(const CLSID& clsid);
    // Serves a connection made elsewhere (one end of a socket pair).
    void Serve(plat::LocalSocket connection);
    // Stops listening, ends every connection and waits for their threads, which
    // wait for the calls in progress. A stopped server serves no more.
    void Stop();

    // Connections being served.
    std::size_t ConnectionCount() const;

private:
    // Neither listening yet nor stopped.
    bool MayListen() const;
    void AcceptLoop();
    // Joins and forgets the connections whose threads have ended.
    void ReapFinished();

    const ZevaAgentComFactory m_factory;
    const ZevaComServerOptions m_options;
    plat::LocalListener m_listener;
    std::thread m_acceptThread;
    mutable std::mutex m_mutex;
    std::list<std::unique_ptr<ZevaServerConnection>> m_connections;
    bool m_stopped = false;
};
