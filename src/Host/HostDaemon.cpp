/*
 * Runs the machine's daemon. Prepare takes the pid file lock, listens on the local socket, sets up
 * a wake pipe that SIGTERM and SIGINT write to, and opens the tables. Run hands the listener to
 * the reactor and blocks on that pipe until a signal or a shutdown request writes to it, then ends
 * the services, the reactor and the listener in that order. The reactor uses MeasureHostFrame to
 * cut each frame and passes every complete one to HandleFrame. HandleFrame gives the kind and
 * payload to the request handler and writes the reply, and it may then stop the daemon, start a
 * reboot, or hand the socket to the service manager.
 */
#include "HostDaemon.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "HostLog.h"
#include "MachineReboot.h"
#include "Platform/Fs.h"
#include "Platform/HostFrame.h"
#include "ServiceEventMessages.h"

namespace zevahost {

namespace {

// A reply that cannot be written within this many milliseconds closes the connection.
constexpr DWORD kReplyWriteTimeoutMs = 10000;

// This is the write end of the wake pipe, kept global so the signal handler can reach it; it is -1
// while no pipe exists.
int g_wakeWrite = -1;

// The handler only calls write, and one byte is enough for Run's poll to see POLLIN.
void OnStopSignal(int) {
    const char wake = 1;
    if (g_wakeWrite >= 0 && write(g_wakeWrite, &wake, 1) < 0) {
        // nothing more a signal handler can do
    }
}

// Reads the bytes as little-endian by shifting byte i left by 8*i; for example, bytes 0x34, 0x12
// with count 2 give 0x1234.
std::uint32_t Le(const char* bytes, int count) {
    std::uint32_t value = 0;
    for (int i = 0; i < count; ++i)
        value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << (8 * i);
    return value;
}

// Where the first host frame in the bytes ends, by its header.
plat::FrameExtent MeasureHostFrame(std::string_view buffered) {
    using plat::FrameExtent;
    // Only the header bytes that have arrived so far are compared, up to the six bytes of magic
    // and version. With three bytes buffered, only three magic bytes are checked, so a wrong
    // prefix is refused before the rest arrives.
    const std::size_t known = std::min<std::size_t>(buffered.size(), 6);
    // A wrong magic or version is refused as soon as its bytes are in.
    char expected[6];
    for (int i = 0; i < 4; ++i)
        expected[i] = static_cast<char>(plat::host::kFrameMagic >> (8 * i));
    expected[4] = static_cast<char>(plat::host::kFrameVersion);
    expected[5] = static_cast<char>(plat::host::kFrameVersion >> 8);
    if (std::memcmp(buffered.data(), expected, known) != 0)
        return FrameExtent::Invalid("bad frame header");
    // The length field sits at bytes 8 to 11, so it is read only once the whole header is
    // buffered.
    if (buffered.size() < plat::host::kFrameHeaderSize)
        return FrameExtent::Incomplete();
    const std::uint32_t length = Le(buffered.data() + 8, 4);
    if (length > plat::host::kMaxFramePayload)
        return FrameExtent::Invalid("frame over the size limit");
    // With a payload length of 20, the frame is complete once kFrameHeaderSize + 20 bytes are
    // buffered; any bytes after that belong to the next frame.
    const std::size_t size = plat::host::kFrameHeaderSize + length;
    return buffered.size() >= size ? FrameExtent::Complete(size) : FrameExtent::Incomplete();
}

// A limit from the environment, or the default when unset or not a number.
template <class T> T LimitFromEnvironment(const char* name, T fallback) {
    const char* text = std::getenv(name);
    if (!text || !*text)
        return fallback;
    char* end = nullptr;
    // Trailing text or a value of zero gives the fallback: "30x" and "0" both yield the default,
    // while "500" yields 500.
    const unsigned long long value = std::strtoull(text, &end, 10);
    return *end == '\0' && value > 0 ? static_cast<T>(value) : fallback;
}

plat::ConnectionLimits DaemonLimits() {
    plat::ConnectionLimits limits;
    limits.frameTimeoutMs = LimitFromEnvironment<DWORD>("ZEVA_HOST_FRAME_TIMEOUT_MS", limits.frameTimeoutMs);
    limits.maxConnections =
        LimitFromEnvironment<std::size_t>("ZEVA_HOST_MAX_CONNECTIONS", limits.maxConnections);
    return limits;
}

} // namespace

// The reactor is built last, after the tables and m_handler that the handlers from Handlers() use
// through this.
HostDaemon::HostDaemon()
    : m_handler(m_services, m_sessions, m_devices, m_media, m_accounts, m_fingerprintUnits),
      m_reactor(Handlers(), DaemonLimits()) {}

// The reactor is stopped first, so no handler is running while the pipe and the pid file
// descriptor are closed.
HostDaemon::~HostDaemon() {
    m_reactor.Stop();
    if (m_wakeRead >= 0)
        close(m_wakeRead);
    if (g_wakeWrite >= 0)
        close(g_wakeWrite);
    g_wakeWrite = -1;
    if (m_pidFd >= 0)
        close(m_pidFd);
}

std::string HostDaemon::PidFilePath() {
    return plat::fs::MachineRoot() + "/run/zevahost.pid";
}

// The lock is taken before the socket is unlinked, so this never removes the socket of a daemon
// that is still running.
bool HostDaemon::Prepare(std::string& error) {
    const std::string pidPath = PidFilePath();
    m_pidFd = open(pidPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (m_pidFd < 0) {
        error = "cannot open " + pidPath + ": " + std::strerror(errno);
        return false;
    }
    // LOCK_NB makes this refuse instead of waiting. The lock lasts as long as m_pidFd stays open.
    if (flock(m_pidFd, LOCK_EX | LOCK_NB) != 0) {
        error = "the machine is already running (" + pidPath + " is locked)";
        return false;
    }
    const std::string pidText = std::to_string(getpid()) + "\n";
    // Truncating first means that a longer old pid leaves no stray digits after the new one.
    if (ftruncate(m_pidFd, 0) != 0 || pwrite(m_pidFd, pidText.data(), pidText.size(), 0) < 0) {
        error = "cannot write " + pidPath + ": " + std::strerror(errno);
        return false;
    }

    m_socketPath = plat::host::SocketPath();
    // The test uses >= because sun_path also needs room for the terminating NUL.
    if (m_socketPath.size() >= sizeof(sockaddr_un::sun_path)) {
        error =
            "the socket path " + m_socketPath + " is too long for a local socket; use a shorter machine root";
        return false;
    }
    unlink(m_socketPath.c_str()); // left by a daemon that died; the pid file lock says none runs
    // The listener makes the socket 0600: only the machine's account reaches it.
    if (const DWORD err = m_listener.Listen(m_socketPath, 128); err != ERROR_SUCCESS) {
        error = "cannot listen on " + m_socketPath + ": error " + std::to_string(err);
        return false;
    }

    int wake[2];
    // A nonblocking pipe means the signal handler's write never blocks, even when the pipe is
    // already full.
    if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        error = std::string("cannot create a pipe: ") + std::strerror(errno);
        return false;
    }
    m_wakeRead = wake[0];
    g_wakeWrite = wake[1];
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    // With SIGPIPE ignored, writing to a peer that has closed returns an error instead of ending
    // the process.
    signal(SIGPIPE, SIG_IGN);

    // A failure to open any of the tables is reported to the user as host.db.
    if (!m_services.Open() || !m_sessions.Open() || !m_devices.Open() || !m_media.Open() || !m_accounts.Open() ||
        !m_fingerprintUnits.Open()) {
        error = "cannot open " + plat::fs::MachineRoot() + "/host.db";
        return false;
    }
    // Failing to register the event messages is only logged and does not stop the daemon.
    if (!RegisterServiceEventMessages())
        HostLog("the service manager's event messages cannot be registered");
    HostLog("machine {} up, listening on {}", plat::fs::MachineRoot(), m_socketPath);
    return true;
}

void HostDaemon::Run() {
    // If the reactor cannot serve, Run goes straight to the shutdown steps.
    if (const DWORD err = m_reactor.Listen(m_listener); err != ERROR_SUCCESS) {
        HostLog("cannot serve {}: error {}", m_socketPath, err);
    } else {
        for (;;) {
            pollfd wake{m_wakeRead, POLLIN, 0};
            // This waits with no timeout. EINTR from a signal loops back so the byte it wrote is
            // seen, and any other poll error ends the wait.
            const int n = poll(&wake, 1, -1);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 || (wake.revents & POLLIN))
                break;
        }
    }

    HostLog("stopping");
    // Requests are still served while the services end: they report their
    // states through the socket.
    m_services.Shutdown();
    m_reactor.Stop();
    m_listener.Close();
    // The pid file is removed while it is still locked; the lock itself is released when the
    // destructor closes m_pidFd.
    unlink(PidFilePath().c_str());
    HostLog("machine down");
}

// The shutdown request wakes Run through the same pipe byte that the signals use.
void HostDaemon::Stop() {
    const char wake = 1;
    if (write(g_wakeWrite, &wake, 1) < 0)
        HostLog("cannot wake the main loop: {}", std::strerror(errno));
}

plat::ConnectionHandlers HostDaemon::Handlers() {
    plat::ConnectionHandlers handlers;
    handlers.measure = MeasureHostFrame;
    handlers.frame = [this](plat::ReactorConnection& connection, std::string frame) {
        return HandleFrame(connection, frame);
    };
    handlers.end = [this](plat::ReactorConnection& connection, plat::ConnectionEnd why,
                          const std::string& detail) {
        // Only protocol errors are logged, together with the peer's pid; other ways a connection
        // ends are silent.
        if (why == plat::ConnectionEnd::ProtocolError)
            m_reactor.LogBadPeer(1, "connection of process " + std::to_string(connection.Peer().pid) + ": " +
                                        detail + ", dropped");
    };
    handlers.log = [](int, const std::string& text) { HostLog("{}", text); };
    return handlers;
}

namespace {

// Whether the peer has closed its end: a caller whose call's time ran out
// while the daemon did not answer (stopped, or busy) has gone.
bool CallerHasGone(plat::ReactorConnection& connection) {
    // A zero timeout checks for a hangup without waiting for one.
    pollfd peer{connection.Socket()->Handle(), POLLRDHUP, 0};
    return poll(&peer, 1, 0) > 0 && (peer.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

} // namespace

plat::ConnectionHandlers::FrameAction HostDaemon::HandleFrame(plat::ReactorConnection& connection,
                                                              const std::string& frame) {
    using Action = plat::ConnectionHandlers::FrameAction;
    // The reactor passes only frames that MeasureHostFrame found complete, so the kind at bytes 6
    // and 7 is always present.
    const auto kind = static_cast<std::uint16_t>(Le(frame.data() + 6, 2));
    const std::string payload = frame.substr(plat::host::kFrameHeaderSize);
    const pid_t peerPid = connection.Peer().pid;
    // A logon or unlock whose caller has given up is not made: the logon screen
    // was told it failed, and nobody would learn of the session.
    if (kind == static_cast<std::uint16_t>(plat::host::HostRequest::LsaSubmitLogon) &&
        CallerHasGone(connection)) {
        HostLog("lsa: a logon submitted by process {} is not made: the caller has gone", peerPid);
        return Action::Close;
    }
    // The reply is written before stopDaemon or rebootMachine is acted on, so the caller gets its
    // answer first.
    HandledRequest handled = m_handler.Handle(kind, payload, peerPid);
    if (plat::host::WriteFrame(connection.Socket()->Handle(), plat::host::kReplyKind, handled.reply,
                               kReplyWriteTimeoutMs) != plat::host::FrameResult::Ok)
        return Action::Close;
    if (handled.stopDaemon) {
        Stop();
        return Action::Close;
    }
    if (handled.rebootMachine)
        MachineReboot::Start();
    if (!handled.attachService.empty()) {
        // From now on the service manager owns the connection.
        plat::LocalSocket socket = m_reactor.Detach(connection);
        // After Detach the reactor no longer watches this socket. If the service manager refuses
        // the descriptor, it is closed here, and Released tells the reactor to leave it alone.
        const int fd = socket.ReleaseHandle();
        if (fd >= 0 && !m_services.Attached(handled.attachService, peerPid, fd))
            close(fd);
        return Action::Released;
    }
    return Action::Continue;
}

} // namespace zevahost
