/*
 * Serves local socket connections from one epoll thread and a pool of workers. The loop thread
 * reads arrived bytes into each connection's buffer, asks the measure handler where a frame ends,
 * and hands each complete frame to a worker; the open, frame and end handlers all run on workers.
 * A connection is watched with EPOLLONESHOT and re-armed only after its job returns, while m_busy
 * marks a running job, so each connection has one job at a time and its frames are handled in
 * order. Every sweep interval the loop flushes rate-limited logs, resumes a paused listener and
 * closes connections stuck on a partial frame. Stop wakes and joins the loop, then ends idle
 * connections and waits for busy ones.
 */
#include "Platform/ConnectionReactor.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>

#include "Platform/LastError.h"
#include "Platform/OpenFileLimit.h"

namespace plat {

namespace {

// Connection ids share the epoll data field with these two values, and the loop treats an event
// carrying either value as the wake eventfd or the listener, never as a connection.
constexpr std::uint64_t kWakeId = 1;
constexpr std::uint64_t kListenerId = 2;
[[maybe_unused]] constexpr int kLogNormal = 0;
constexpr int kLogError = 1;
constexpr int kLogWarning = 2;
// Descriptors the process keeps for everything but connections.
constexpr std::size_t kSpareDescriptors = 256;
// How often time limits are checked; a limit is kept to within this.
constexpr int kSweepIntervalMs = 100;
// Connections accepted in one go before others get their turn.
constexpr int kAcceptBatch = 64;
// A connection's buffer is read no further while it holds this much: the
// frames in it are handled first.
constexpr std::size_t kReadPauseBytes = std::size_t{2} << 20;
// Spare capacity above this is given back once a buffer empties after a large frame.
constexpr std::size_t kReadChunk = 64 * 1024;

// Returns false when either fcntl call fails, leaving errno set for the caller.
bool SetNonBlocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

} // namespace

// Example: "uid=1000 pid=42", used in log lines about a peer.
std::string ReactorConnection::PeerText() const {
    return "uid=" + std::to_string(m_peer.uid) + " pid=" + std::to_string(m_peer.pid);
}

ConnectionReactor::ConnectionReactor(ConnectionHandlers handlers, ConnectionLimits limits)
    : m_handlers(std::move(handlers)), m_limits(limits), m_ownUid(::geteuid()),
      m_badPeerLog(m_handlers.log, limits.badPeerLinesPerSecond), m_workers(limits.workerIdleLimit) {}

// Stop comes first so the loop thread and workers no longer use the epoll and wake descriptors
// when they are closed.
ConnectionReactor::~ConnectionReactor() {
    Stop();
    if (m_epoll >= 0)
        ::close(m_epoll);
    if (m_wake >= 0)
        ::close(m_wake);
}

void ConnectionReactor::Log(int level, const std::string& text) const {
    if (m_handlers.log)
        m_handlers.log(level, text);
}

void ConnectionReactor::LogBadPeer(int level, const std::string& text) {
    m_badPeerLog.Write(level, text);
}

// Called with m_mutex held. Starting twice is harmless, and starting is refused once stopping
// began. The open-file limit is raised to the connection cap plus 256 spares, e.g. a cap of 1000
// asks for 1256 descriptors. On failure the last error is set for Listen to return.
bool ConnectionReactor::StartLocked() {
    if (m_loop.joinable())
        return true;
    if (m_stopping)
        return false;
    RaiseOpenFileLimit(m_limits.maxConnections + kSpareDescriptors);
    m_epoll = ::epoll_create1(EPOLL_CLOEXEC);
    m_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_epoll < 0 || m_wake < 0) {
        SetLastError(ErrorFromErrno(errno));
        return false;
    }
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = kWakeId;
    if (::epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_wake, &event) != 0) {
        SetLastError(ErrorFromErrno(errno));
        return false;
    }
    m_loop = std::thread([this] { Loop(); });
    return true;
}

DWORD ConnectionReactor::Listen(LocalListener& listener) {
    std::lock_guard lock(m_mutex);
    // Only one listener is supported. Only its descriptor is kept; the LocalListener object stays
    // with the caller.
    if (m_stopping || m_listenFd >= 0 || !listener.IsOpen())
        return ERROR_INVALID_FUNCTION;
    if (!StartLocked())
        return GetLastError();
    // Non-blocking is needed because AcceptReady keeps accepting until EAGAIN.
    if (!SetNonBlocking(listener.m_fd))
        return ErrorFromErrno(errno);
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = kListenerId;
    if (::epoll_ctl(m_epoll, EPOLL_CTL_ADD, listener.m_fd, &event) != 0)
        return ErrorFromErrno(errno);
    m_listenFd = listener.m_fd;
    m_listenerArmed = true;
    return ERROR_SUCCESS;
}

void ConnectionReactor::Adopt(LocalSocket socket) {
    {
        std::lock_guard lock(m_mutex);
        if (!StartLocked())
            return; // stopped: the socket closes here
    }
    // Admit takes m_mutex itself, so the lock above must be released first; std::mutex is not
    // recursive.
    SetNonBlocking(socket.m_fd);
    Admit(std::move(socket));
}

void ConnectionReactor::Admit(LocalSocket socket) {
    PeerCredentials peer;
    // Credentials are checked without the lock; a socket whose peer cannot be identified is
    // dropped.
    if (!socket.GetPeerCredentials(peer))
        return;
    // Only peers running as this process's effective uid or as root get in.
    if (peer.uid != m_ownUid && peer.uid != 0) {
        LogBadPeer(kLogWarning, "client uid=" + std::to_string(peer.uid) +
                                    " pid=" + std::to_string(peer.pid) +
                                    " refused: only the machine's account and root may connect");
        return;
    }
    std::lock_guard lock(m_mutex);
    if (m_stopping)
        return;
    // At the cap new connections are dropped, and the warning is logged once until the count falls
    // below 90% of the cap (see ForgetLocked).
    if (m_connections.size() >= m_limits.maxConnections) {
        if (!m_capReported) {
            m_capReported = true;
            LogBadPeer(kLogWarning, "connection limit of " + std::to_string(m_limits.maxConnections) +
                                        " reached: further connections are closed");
        }
        return;
    }
    auto connection = std::make_shared<ReactorConnection>();
    connection->m_id = m_nextId++;
    connection->m_fd = socket.m_fd;
    connection->m_socket = std::make_shared<LocalSocket>(std::move(socket));
    connection->m_peer = peer;
    connection->m_busy = true; // until the open handler returned
    epoll_event event{};
    event.events = EPOLLONESHOT; // armed once the open handler accepted it
    event.data.u64 = connection->m_id;
    // If the descriptor cannot be watched, the connection object is dropped before it enters
    // m_connections.
    if (::epoll_ctl(m_epoll, EPOLL_CTL_ADD, connection->m_fd, &event) != 0) {
        LogBadPeer(kLogError, std::string("cannot watch a new connection: ") + std::strerror(errno));
        return;
    }
    m_connections.emplace(connection->m_id, connection);
    // With an open handler the connection stays busy until RunOpen ran on a worker; without one it
    // is armed for reading at once.
    if (m_handlers.open) {
        m_workers.Submit([this, connection] { RunOpen(connection); });
    } else {
        connection->m_opened = true;
        connection->m_busy = false;
        ArmLocked(*connection);
    }
}

void ConnectionReactor::RunOpen(const ConnectionPtr& connection) {
    // With no open handler the connection counts as accepted; an exception counts as refusal.
    bool accepted = true;
    if (m_handlers.open) {
        try {
            accepted = m_handlers.open(*connection);
        } catch (const std::exception& e) {
            Log(kLogError, std::string("opening a connection failed with an exception: ") + e.what());
            accepted = false;
        } catch (...) {
            accepted = false;
        }
    }
    std::lock_guard lock(m_mutex);
    // A refused connection is never marked opened, so EndLocked skips the end handler for it.
    connection->m_opened = accepted;
    connection->m_busy = false;
    if (!accepted)
        EndLocked(connection, ConnectionEnd::ClosedByServer, {});
    else if (m_stopping)
        EndLocked(connection, ConnectionEnd::Stopped, {});
    else
        ProcessLocked(connection);
}

// Re-enables one read event; EPOLLRDHUP also wakes the loop when the peer shuts its side. While
// stopping nothing is armed, so no new reads start.
void ConnectionReactor::ArmLocked(const ReactorConnection& connection) {
    if (m_stopping)
        return;
    epoll_event event{};
    event.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
    event.data.u64 = connection.m_id;
    ::epoll_ctl(m_epoll, EPOLL_CTL_MOD, connection.m_fd, &event);
}

// Decides a connection's next step under m_mutex: hand out a complete frame, end it, or arm for
// more bytes. Nothing happens while a job runs or after the end.
void ConnectionReactor::ProcessLocked(const ConnectionPtr& connection) {
    ReactorConnection& c = *connection;
    if (c.m_ended || c.m_busy)
        return;
    if (!c.m_buffer.empty()) {
        // Only a Complete extent with a size from 1 up to the buffer's size is cut; a larger or
        // zero size is treated like an incomplete frame and more bytes are read.
        FrameExtent extent = m_handlers.measure(c.m_buffer);
        if (extent.status == FrameExtent::Status::Invalid) {
            EndLocked(connection, ConnectionEnd::ProtocolError, std::move(extent.error));
            return;
        }
        if (extent.status == FrameExtent::Status::Complete && extent.size > 0 &&
            extent.size <= c.m_buffer.size()) {
            std::string frame = c.m_buffer.substr(0, extent.size);
            c.m_buffer.erase(0, extent.size);
            // Example: after a 1 MiB frame the capacity is at least 1 MiB; once the buffer is
            // empty and its capacity exceeds 64 KiB it is replaced by an empty string.
            if (c.m_buffer.empty() && c.m_buffer.capacity() > kReadChunk)
                std::string().swap(c.m_buffer); // give back what a large frame took
            c.m_frameStarted.reset();
            c.m_busy = true;
            m_workers.Submit([this, connection, frame = std::move(frame)]() mutable {
                RunFrame(connection, std::move(frame));
            });
            return;
        }
    }
    if (c.m_readEnded) {
        // Bytes left when the peer's side ended are a partial frame, so the end is Broken rather
        // than PeerClosed.
        EndLocked(connection, c.m_buffer.empty() ? ConnectionEnd::PeerClosed : ConnectionEnd::Broken, {});
        return;
    }
    // The timer measures how long a partial frame has waited; Sweep closes the connection once it
    // exceeds frameTimeoutMs.
    if (c.m_buffer.empty())
        c.m_frameStarted.reset();
    else if (!c.m_frameStarted)
        c.m_frameStarted = Clock::now();
    // At 2 MiB (2 << 20) without a complete frame the connection is not re-armed, so it reads
    // nothing more and the frame timer ends it.
    if (c.m_buffer.size() < kReadPauseBytes)
        ArmLocked(c);
}

void ConnectionReactor::RunFrame(const ConnectionPtr& connection, std::string frame) {
    // Close is the default so a handler that throws gets its connection closed.
    ConnectionHandlers::FrameAction action = ConnectionHandlers::FrameAction::Close;
    try {
        action = m_handlers.frame(*connection, std::move(frame));
    } catch (const std::exception& e) {
        Log(kLogError, std::string("handling a frame failed with an exception: ") + e.what());
    } catch (...) {
        Log(kLogError, "handling a frame failed with an exception");
    }
    std::lock_guard lock(m_mutex);
    ReactorConnection& c = *connection;
    c.m_busy = false;
    // A connection detached during the handler has already left epoll and lost its socket; it is
    // only removed from the map, with no end handler.
    if (c.m_released) {
        ForgetLocked(c);
        return;
    }
    if (action == ConnectionHandlers::FrameAction::Released) {
        Log(kLogError, "a frame handler released a connection it did not detach");
        action = ConnectionHandlers::FrameAction::Close;
    }
    if (action == ConnectionHandlers::FrameAction::Close)
        EndLocked(connection, ConnectionEnd::ClosedByServer, {});
    else if (m_stopping)
        EndLocked(connection, ConnectionEnd::Stopped, {});
    else
        ProcessLocked(connection);
}

// Hands the socket out of the reactor, normally from inside a frame handler; RunFrame forgets the
// connection when that handler returns. Takes m_mutex, so it must not be called with the lock
// held. Returns a default-constructed socket if the connection already ended or was detached.
LocalSocket ConnectionReactor::Detach(ReactorConnection& connection) {
    std::lock_guard lock(m_mutex);
    LocalSocket socket;
    if (connection.m_ended || connection.m_released)
        return socket;
    connection.m_released = true;
    ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, connection.m_fd, nullptr);
    socket = std::move(*connection.m_socket);
    if (!connection.m_buffer.empty())
        Log(kLogError, "connection " + connection.PeerText() + " handed over with bytes not yet handled");
    return socket;
}

void ConnectionReactor::EndLocked(const ConnectionPtr& connection, ConnectionEnd why, std::string detail) {
    ReactorConnection& c = *connection;
    if (c.m_ended || c.m_released)
        return;
    // Marking ended first makes later calls return early. The socket is shut down here, not taken
    // away, so a worker still using the connection sees the end.
    c.m_ended = true;
    ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, c.m_fd, nullptr);
    c.m_socket->Shutdown();
    c.m_frameStarted.reset();
    std::string().swap(c.m_buffer);
    if (c.m_opened && m_handlers.end) {
        // m_busy keeps Sweep, Stop and ProcessLocked away while the end handler runs; the
        // connection leaves the map only afterwards, so Stop waits for it.
        c.m_busy = true;
        m_workers.Submit([this, connection, why, detail = std::move(detail)] {
            try {
                m_handlers.end(*connection, why, detail);
            } catch (...) {
                Log(kLogError, "ending a connection failed with an exception");
            }
            std::lock_guard lock(m_mutex);
            connection->m_busy = false;
            ForgetLocked(*connection);
        });
        return;
    }
    ForgetLocked(c);
}

void ConnectionReactor::ForgetLocked(const ReactorConnection& connection) {
    m_connections.erase(connection.m_id);
    // With maxConnections 1000 the cap warning is re-enabled only below 900 connections. m_gone
    // wakes Stop, which waits for the map to empty.
    if (m_connections.size() < m_limits.maxConnections - m_limits.maxConnections / 10)
        m_capReported = false;
    m_gone.notify_all();
}

void ConnectionReactor::Loop() {
    std::vector<epoll_event> events(256);
    auto nextSweep = Clock::now();
    for (;;) {
        // The timeout brings the loop round at least every 100 ms, so sweeps and the stop check
        // happen even with no traffic.
        const int n = ::epoll_wait(m_epoll, events.data(), static_cast<int>(events.size()), kSweepIntervalMs);
        if (n < 0 && errno != EINTR) {
            Log(kLogError, std::string("waiting for connections failed: ") + std::strerror(errno));
            // Sleeping after a failed wait keeps the loop from spinning on a lasting error.
            std::this_thread::sleep_for(std::chrono::milliseconds(kSweepIntervalMs));
        }
        for (int i = 0; i < n; ++i) {
            const std::uint64_t id = events[i].data.u64;
            if (id == kWakeId) {
                std::uint64_t count = 0;
                // Draining the counter keeps the level-triggered wake event from firing again.
                if (::read(m_wake, &count, sizeof count) < 0) {
                    // already drained
                }
                continue;
            }
            if (id == kListenerId) {
                AcceptReady();
                continue;
            }
            ConnectionPtr connection;
            {
                // Events for ids already forgotten are skipped; the pointer is copied out so the
                // connection stays alive while ReadReady, which takes the lock itself, runs.
                std::lock_guard lock(m_mutex);
                const auto it = m_connections.find(id);
                if (it == m_connections.end())
                    continue;
                connection = it->second;
            }
            ReadReady(connection);
        }
        {
            std::lock_guard lock(m_mutex);
            // The loop returns before sweeping once stopping; Stop cleans up after joining it.
            if (m_stopping)
                return;
        }
        const auto now = Clock::now();
        if (now >= nextSweep) {
            Sweep(now);
            nextSweep = now + std::chrono::milliseconds(kSweepIntervalMs);
        }
    }
}

void ConnectionReactor::ReadReady(const ConnectionPtr& connection) {
    std::lock_guard lock(m_mutex);
    ReactorConnection& c = *connection;
    if (c.m_busy || c.m_ended || c.m_released)
        return;
    char chunk[4096];
    // Reads what has arrived. The buffer grows by what was received; a large
    // read goes straight into the buffer's spare room.
    while (c.m_buffer.size() < kReadPauseBytes) {
        const std::size_t used = c.m_buffer.size();
        ssize_t got;
        // With at least 4096 bytes of spare capacity recv writes straight into the buffer, which
        // is then trimmed to what arrived; otherwise a stack chunk is appended, which grows the
        // capacity.
        if (c.m_buffer.capacity() - used >= sizeof chunk) {
            c.m_buffer.resize(c.m_buffer.capacity());
            got = ::recv(c.m_fd, c.m_buffer.data() + used, c.m_buffer.size() - used, MSG_DONTWAIT);
            c.m_buffer.resize(used + static_cast<std::size_t>(got > 0 ? got : 0));
        } else {
            got = ::recv(c.m_fd, chunk, sizeof chunk, MSG_DONTWAIT);
            if (got > 0)
                c.m_buffer.append(chunk, static_cast<std::size_t>(got));
        }
        if (got > 0)
            continue;
        // 0 means the peer closed its side; errors other than EINTR and EAGAIN also end reading.
        // Bytes already buffered are still processed below.
        if (got == 0) {
            c.m_readEnded = true;
            break;
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            c.m_readEnded = true;
        break;
    }
    ProcessLocked(connection);
}

void ConnectionReactor::AcceptReady() {
    int listenFd;
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping || !m_listenerArmed)
            return;
        listenFd = m_listenFd;
    }
    const auto now = Clock::now();
    // At most 64 accepts per event; the listener is level-triggered, so further pending
    // connections raise the next event.
    for (int i = 0; i < kAcceptBatch; ++i) {
        const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd >= 0) {
            Admit(LocalSocket(fd));
            continue;
        }
        switch (errno) {
        case EINTR:
        case ECONNABORTED:
            continue;
        case EAGAIN:
#if EAGAIN != EWOULDBLOCK
        case EWOULDBLOCK:
#endif
            return;
        default:
            // Out of descriptors or memory, or a failure of the listener: wait
            // before trying again instead of spinning on a socket that stays ready.
            PauseAccepting(now, errno);
            return;
        }
    }
}

// Removing the listener from epoll stops a level-triggered ready event that accept keeps failing
// on; Sweep adds it back after acceptBackoffMs.
void ConnectionReactor::PauseAccepting(Clock::time_point now, int err) {
    std::lock_guard lock(m_mutex);
    if (!m_listenerArmed)
        return;
    ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, m_listenFd, nullptr);
    m_listenerArmed = false;
    m_acceptResume = now + std::chrono::milliseconds(m_limits.acceptBackoffMs);
    LogBadPeer(kLogError, std::string("cannot accept connections: ") + std::strerror(err) + "; pausing for " +
                              std::to_string(m_limits.acceptBackoffMs) + " ms");
}

void ConnectionReactor::Sweep(Clock::time_point now) {
    m_badPeerLog.Flush();
    m_workers.SpawnForStalledJobs();
    std::lock_guard lock(m_mutex);
    if (m_acceptResume && now >= *m_acceptResume && m_listenFd >= 0 && !m_stopping) {
        m_acceptResume.reset();
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u64 = kListenerId;
        // If adding it back fails, another try is scheduled one backoff later.
        if (::epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_listenFd, &event) == 0)
            m_listenerArmed = true;
        else
            m_acceptResume = now + std::chrono::milliseconds(m_limits.acceptBackoffMs);
    }
    const auto limit = std::chrono::milliseconds(m_limits.frameTimeoutMs);
    std::vector<ConnectionPtr> late;
    // Late connections are gathered first because EndLocked can erase them from m_connections
    // during this loop. Busy ones are skipped while a job runs on them.
    for (const auto& [id, connection] : m_connections) {
        const ReactorConnection& c = *connection;
        if (!c.m_busy && !c.m_ended && c.m_frameStarted && now - *c.m_frameStarted > limit)
            late.push_back(connection);
    }
    for (const auto& connection : late) {
        LogBadPeer(kLogWarning, "client " + connection->PeerText() +
                                    " sent part of a frame and no more for " +
                                    std::to_string(m_limits.frameTimeoutMs) + " ms; connection closed");
        EndLocked(connection, ConnectionEnd::TimedOut, {});
    }
}

void ConnectionReactor::Stop() {
    {
        std::lock_guard lock(m_mutex);
        // Returns early only when a previous Stop fully finished.
        if (m_stopping && !m_loop.joinable() && m_connections.empty())
            return;
        m_stopping = true;
        if (m_wake >= 0) {
            const std::uint64_t one = 1;
            // The eventfd write wakes epoll_wait at once instead of after its timeout.
            if (::write(m_wake, &one, sizeof one) < 0) {
                // the loop wakes at its next sweep anyway
            }
        }
    }
    // Joining before touching the listener and connections means the loop no longer reads or
    // accepts.
    if (m_loop.joinable())
        m_loop.join();
    {
        std::unique_lock lock(m_mutex);
        if (m_listenFd >= 0) {
            if (m_listenerArmed)
                ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, m_listenFd, nullptr);
            m_listenerArmed = false;
            m_listenFd = -1;
        }
        std::vector<ConnectionPtr> open;
        for (const auto& [id, connection] : m_connections) {
            connection->m_socket->Shutdown(); // a handler blocked on its socket returns
            if (!connection->m_busy)
                open.push_back(connection);
        }
        for (const auto& connection : open)
            EndLocked(connection, ConnectionEnd::Stopped, {});
        // Busy ones end when their handler returns.
        while (!m_gone.wait_for(lock, std::chrono::milliseconds(kSweepIntervalMs),
                                [this] { return m_connections.empty(); })) {
            // The lock is dropped while SpawnForStalledJobs runs, and the pending jobs need
            // m_mutex to finish and leave the map.
            lock.unlock();
            m_workers.SpawnForStalledJobs();
            lock.lock();
        }
    }
    // Workers stop only after every connection left the map, so no end handler is cut off.
    m_workers.Stop();
}

std::size_t ConnectionReactor::ConnectionCount() const {
    std::lock_guard lock(m_mutex);
    return m_connections.size();
}

std::size_t ConnectionReactor::ThreadCount() const {
    std::lock_guard lock(m_mutex);
    // The loop thread counts once while joinable, plus the pool's threads.
    return (m_loop.joinable() ? 1 : 0) + m_workers.ThreadCount();
}

} // namespace plat
