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
#include <cstring>

#include "HostLog.h"
#include "Platform/Fs.h"
#include "Platform/HostFrame.h"
#include "ServiceEventMessages.h"

namespace zevahost {

namespace {

constexpr DWORD kReplyWriteTimeoutMs = 10000;

int g_wakeWrite = -1;

void OnStopSignal(int) {
    const char wake = 1;
    if (g_wakeWrite >= 0 && write(g_wakeWrite, &wake, 1) < 0) {
        // nothing more a signal handler can do
    }
}

pid_t PeerPid(int fd) {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0)
        return 0;
    return credentials.pid;
}

} // namespace

HostDaemon::HostDaemon() : m_handler(m_services, m_sessions, m_devices, m_media) {}

HostDaemon::~HostDaemon() {
    if (m_listenFd >= 0)
        close(m_listenFd);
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

bool HostDaemon::Prepare(std::string& error) {
    const std::string pidPath = PidFilePath();
    m_pidFd = open(pidPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (m_pidFd < 0) {
        error = "cannot open " + pidPath + ": " + std::strerror(errno);
        return false;
    }
    if (flock(m_pidFd, LOCK_EX | LOCK_NB) != 0) {
        error = "the machine is already running (" + pidPath + " is locked)";
        return false;
    }
    const std::string pidText = std::to_string(getpid()) + "\n";
    if (ftruncate(m_pidFd, 0) != 0 || pwrite(m_pidFd, pidText.data(), pidText.size(), 0) < 0) {
        error = "cannot write " + pidPath + ": " + std::strerror(errno);
        return false;
    }

    m_socketPath = plat::host::SocketPath();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (m_socketPath.size() >= sizeof address.sun_path) {
        error =
            "the socket path " + m_socketPath + " is too long for a local socket; use a shorter machine root";
        return false;
    }
    std::memcpy(address.sun_path, m_socketPath.c_str(), m_socketPath.size() + 1);
    unlink(m_socketPath.c_str()); // left by a daemon that died; the pid file lock says none runs
    m_listenFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listenFd < 0 ||
        bind(m_listenFd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        listen(m_listenFd, 64) != 0) {
        error = "cannot listen on " + m_socketPath + ": " + std::strerror(errno);
        return false;
    }
    chmod(m_socketPath.c_str(), 0600);

    int wake[2];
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
    signal(SIGPIPE, SIG_IGN);

    if (!m_services.Open() || !m_sessions.Open() || !m_devices.Open() || !m_media.Open()) {
        error = "cannot open " + plat::fs::MachineRoot() + "/host.db";
        return false;
    }
    if (!RegisterServiceEventMessages())
        HostLog("the service manager's event messages cannot be registered");
    HostLog("machine {} up, listening on {}", plat::fs::MachineRoot(), m_socketPath);
    return true;
}

void HostDaemon::Run() {
    for (;;) {
        pollfd fds[2] = {{m_listenFd, POLLIN, 0}, {m_wakeRead, POLLIN, 0}};
        const int n = poll(fds, 2, -1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 || (fds[1].revents & POLLIN))
            break;
        if (!(fds[0].revents & POLLIN))
            continue;
        const int fd = accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue; // the client gave up before we took it, or a passing resource shortage
        {
            std::lock_guard lock(m_fdsMutex);
            m_openFds.insert(fd);
        }
        const pid_t peer = PeerPid(fd);
        m_connections.Spawn([this, fd, peer] { Serve(fd, peer); });
    }

    HostLog("stopping");
    m_services.Shutdown();
    close(m_listenFd);
    m_listenFd = -1;
    unlink(m_socketPath.c_str());
    {
        std::lock_guard lock(m_fdsMutex);
        for (const int fd : m_openFds)
            shutdown(fd, SHUT_RDWR);
    }
    m_connections.JoinAll();
    unlink(PidFilePath().c_str());
    HostLog("machine down");
}

void HostDaemon::Stop() {
    const char wake = 1;
    if (write(g_wakeWrite, &wake, 1) < 0)
        HostLog("cannot wake the main loop: {}", std::strerror(errno));
}

void HostDaemon::Forget(int fd) {
    std::lock_guard lock(m_fdsMutex);
    m_openFds.erase(fd);
    close(fd);
}

void HostDaemon::Serve(int fd, pid_t peerPid) {
    for (;;) {
        std::uint16_t kind = 0;
        std::string payload;
        const auto received = plat::host::ReadFrame(fd, kind, payload, INFINITE);
        if (received != plat::host::FrameResult::Ok) {
            if (received == plat::host::FrameResult::ProtocolError)
                HostLog("connection of process {}: bad frame, dropped", peerPid);
            break;
        }
        HandledRequest handled = m_handler.Handle(kind, payload, peerPid);
        if (plat::host::WriteFrame(fd, plat::host::kReplyKind, handled.reply, kReplyWriteTimeoutMs) !=
            plat::host::FrameResult::Ok)
            break;
        if (handled.stopDaemon) {
            Stop();
            break;
        }
        if (!handled.attachService.empty()) {
            {
                // From now on the service manager owns the connection.
                std::lock_guard lock(m_fdsMutex);
                m_openFds.erase(fd);
            }
            if (!m_services.Attached(handled.attachService, peerPid, fd))
                close(fd);
            return;
        }
    }
    Forget(fd);
}

} // namespace zevahost
