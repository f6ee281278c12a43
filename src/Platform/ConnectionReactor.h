// Serves the connections of a daemon on few threads. One thread waits for all
// sockets at once (epoll): it accepts, checks each peer, reads what arrives and
// cuts it into frames with the protocol's measure; a complete frame is handled
// on a worker thread, so a connection costs a thread only while one of its
// frames is being handled. Frames of one connection are handled one at a time,
// in order.
//
// Limits it keeps for every daemon: only peers running as the daemon's own uid
// or as root are served (others are closed before a byte is read); at most
// maxConnections at once (further ones are closed at once); a frame that has
// begun to arrive must be complete within frameTimeoutMs; a connection's buffer
// grows with the bytes received, not with what a header announces; when
// descriptors run out, accepting pauses instead of spinning; lines about bad
// peers are rate-limited.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "Platform/LocalSocket.h"
#include "Platform/RateLimitedLog.h"
#include "Platform/WorkerPool.h"

namespace plat {

// What the protocol's measure says about the bytes at the start of a buffer.
struct FrameExtent {
    enum class Status { Incomplete, Complete, Invalid };
    Status status = Status::Incomplete;
    std::size_t size = 0; // Complete: the frame's length, header included
    std::string error;    // Invalid: why

    static FrameExtent Incomplete() { return {}; }
    static FrameExtent Complete(std::size_t size) { return {Status::Complete, size, {}}; }
    static FrameExtent Invalid(std::string error) { return {Status::Invalid, 0, std::move(error)}; }
};

// Why a connection ended.
enum class ConnectionEnd {
    PeerClosed,     // between frames
    Broken,         // inside a frame, or the socket failed
    ProtocolError,  // the measure refused the bytes
    TimedOut,       // a frame did not complete in time
    ClosedByServer, // a handler asked for it
    Stopped,        // the server stopped
};

class ConnectionReactor;

// One connection as the handlers see it.
class ReactorConnection {
public:
    const PeerCredentials& Peer() const { return m_peer; }
    // "uid=... pid=..." for log lines.
    std::string PeerText() const;
    const std::shared_ptr<LocalSocket>& Socket() const { return m_socket; }
    // The protocol's own state of the connection, set by the open handler.
    std::shared_ptr<void> context;

private:
    friend class ConnectionReactor;
    using Clock = std::chrono::steady_clock;

    std::uint64_t m_id = 0;
    int m_fd = -1; // the descriptor in the epoll set
    std::shared_ptr<LocalSocket> m_socket;
    PeerCredentials m_peer;
    std::string m_buffer;
    std::optional<Clock::time_point> m_frameStarted; // bytes of an incomplete frame are waiting
    bool m_busy = false;                             // a handler runs or is queued for it
    bool m_opened = false;    // the open handler accepted it: the end handler runs at the end
    bool m_readEnded = false; // the peer closed or the socket failed
    bool m_ended = false;     // ending or ended
    bool m_released = false;  // handed over by Detach
};

struct ConnectionHandlers {
    enum class FrameAction { Continue, Close, Released };

    // Looks at the bytes received (at least one) and tells whether a complete
    // frame starts them. Runs on the reactor thread; must be quick and not block.
    std::function<FrameExtent(std::string_view buffered)> measure;
    // A new connection (on a worker); false closes it without the end handler.
    std::function<bool(ReactorConnection&)> open;
    // One complete frame (on a worker). Released: the handler took the socket
    // with Detach.
    std::function<FrameAction(ReactorConnection&, std::string frame)> frame;
    // The connection ended (on a worker); its socket is already shut down.
    std::function<void(ReactorConnection&, ConnectionEnd why, const std::string& detail)> end;
    // The reactor's own log lines; level 0 normal, 1 error, 2 warning.
    std::function<void(int level, const std::string& text)> log;
};

struct ConnectionLimits {
    std::size_t maxConnections = 4096;
    DWORD frameTimeoutMs = 5000; // from the first byte of a frame to its last
    DWORD acceptBackoffMs = 250; // pause of accepting when descriptors run out
    unsigned badPeerLinesPerSecond = 20;
    std::chrono::milliseconds workerIdleLimit = std::chrono::seconds(2);
};

class ConnectionReactor {
public:
    ConnectionReactor(ConnectionHandlers handlers, ConnectionLimits limits = {});
    ~ConnectionReactor();
    ConnectionReactor(const ConnectionReactor&) = delete;
    ConnectionReactor& operator=(const ConnectionReactor&) = delete;

    // Accepts the listener's connections from now on; the listener stays the
    // caller's and must outlive Stop. ERROR_SUCCESS or a platform error number
    // (ERROR_INVALID_FUNCTION after Stop or for a second listener).
    DWORD Listen(LocalListener& listener);
    // Serves a connection made elsewhere, with the same checks as an accepted one.
    void Adopt(LocalSocket socket);
    // From a frame handler: takes the connection's socket out of the reactor.
    // The handler then returns FrameAction::Released.
    LocalSocket Detach(ReactorConnection& connection);
    // Stops accepting, ends every connection once its handler returned, runs the
    // end handlers and waits for them. Not from a handler.
    void Stop();

    // Connections served now (ended ones are gone at once).
    std::size_t ConnectionCount() const;
    // Threads of the reactor now: its own and the workers'.
    std::size_t ThreadCount() const;
    // A line about a misbehaving peer: rate-limited.
    void LogBadPeer(int level, const std::string& text);

private:
    using Clock = std::chrono::steady_clock;
    using ConnectionPtr = std::shared_ptr<ReactorConnection>;

    bool StartLocked(); // epoll set and loop thread, made on first use
    void Loop();
    void AcceptReady();
    void Admit(LocalSocket socket);
    void ReadReady(const ConnectionPtr& connection);
    // Under the lock: dispatches a complete frame, ends the connection, or waits for more.
    void ProcessLocked(const ConnectionPtr& connection);
    void ArmLocked(const ReactorConnection& connection);
    void EndLocked(const ConnectionPtr& connection, ConnectionEnd why, std::string detail);
    void ForgetLocked(const ReactorConnection& connection);
    void RunFrame(const ConnectionPtr& connection, std::string frame);
    void RunOpen(const ConnectionPtr& connection);
    void Sweep(Clock::time_point now);
    void PauseAccepting(Clock::time_point now, int err);
    void Log(int level, const std::string& text) const;

    const ConnectionHandlers m_handlers;
    const ConnectionLimits m_limits;
    const std::uint32_t m_ownUid;
    RateLimitedLog m_badPeerLog;
    WorkerPool m_workers;

    mutable std::mutex m_mutex;
    std::condition_variable m_gone; // a connection left the table
    int m_epoll = -1;
    int m_wake = -1; // eventfd that ends the loop's wait
    int m_listenFd = -1;
    bool m_listenerArmed = false;
    std::optional<Clock::time_point> m_acceptResume;
    bool m_capReported = false;
    bool m_stopping = false;
    std::uint64_t m_nextId = 16;
    std::unordered_map<std::uint64_t, ConnectionPtr> m_connections;
    std::thread m_loop;
};

} // namespace plat
