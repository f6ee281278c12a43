/*
 * Wraps Unix domain stream sockets as a connected LocalSocket and a path-bound LocalListener,
 * reporting failures as platform error numbers. Both resolve paths through SocketAddress, which
 * uses a /proc/self/fd name when a path is too long for sockaddr_un. Listen replaces a leftover
 * socket file only after a probing Connect is refused, and it records the bound file's inode.
 * Close then removes the file only while that inode is still at the path.
 */
#include "Platform/LocalSocket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "Platform/LastError.h"
#include "Platform/Time.h"

namespace plat {

namespace {

// Connection errors are mapped here first and every other value falls through to ErrorFromErrno,
// so EPIPE, ECONNRESET and ENOTCONN all read as ERROR_BROKEN_PIPE.
DWORD SocketErrorFromErrno(int err) {
    switch (err) {
    case ECONNREFUSED:
        return ERROR_CONNECTION_REFUSED;
    case EPIPE:
    case ECONNRESET:
    case ENOTCONN:
        return ERROR_BROKEN_PIPE;
    case ECONNABORTED:
        return ERROR_CONNECTION_ABORTED;
    default:
        return ErrorFromErrno(err);
    }
}

// A socket address for a path. A path longer than an address can hold is
// reached through its folder: the folder is opened and the address names the
// file below /proc/self/fd/<folder>, which keeps the address short.
class SocketAddress {
public:
    SocketAddress() = default;
    ~SocketAddress() {
        if (m_folderFd >= 0)
            ::close(m_folderFd);
    }
    SocketAddress(const SocketAddress&) = delete;
    SocketAddress& operator=(const SocketAddress&) = delete;

    DWORD Set(const std::string& path) {
        if (path.empty() || path.find('\0') != std::string::npos)
            return ERROR_INVALID_NAME;
        std::string name = path;
        if (path.size() >= sizeof(m_addr.sun_path)) {
            const std::size_t slash = path.rfind('/');
            const std::string folder =
                slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
            // The folder descriptor stays open for the object's lifetime because the /proc name
            // resolves only while it is open; the destructor closes it.
            m_folderFd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            if (m_folderFd < 0)
                return ErrorFromErrno(errno);
            name = "/proc/self/fd/" + std::to_string(m_folderFd) + "/" + path.substr(slash + 1);
            if (name.size() >= sizeof(m_addr.sun_path))
                return ERROR_INVALID_NAME;
        }
        m_addr.sun_family = AF_UNIX;
        std::memcpy(m_addr.sun_path, name.c_str(), name.size() + 1);
        m_fsPath = name;
        return ERROR_SUCCESS;
    }

    const sockaddr* Address() const { return reinterpret_cast<const sockaddr*>(&m_addr); }
    socklen_t Length() const { return sizeof(m_addr); }
    // The path to use for file operations on the socket file.
    const std::string& FsPath() const { return m_fsPath; }

private:
    sockaddr_un m_addr{};
    int m_folderFd = -1;
    std::string m_fsPath;
};

int NewStreamSocket() {
    return ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
}

DWORD WaitFor(int fd, short events, DWORD timeoutMs) {
    pollfd pfd{fd, events, 0};
    // INFINITE becomes poll's -1 and other values are clamped to the largest int. An interrupted
    // poll is retried with the full time-out.
    const int timeout = timeoutMs == INFINITE ? -1 : static_cast<int>(std::min<DWORD>(timeoutMs, 0x7FFFFFFF));
    for (;;) {
        const int rc = ::poll(&pfd, 1, timeout);
        if (rc > 0)
            return WAIT_OBJECT_0;
        if (rc == 0)
            return WAIT_TIMEOUT;
        if (errno != EINTR) {
            SetLastError(ErrorFromErrno(errno));
            return WAIT_FAILED;
        }
    }
}

} // namespace

// ---------------------------------------------------------------------------
// LocalSocket

LocalSocket::~LocalSocket() {
    Close();
}

LocalSocket::LocalSocket(LocalSocket&& other) noexcept : m_fd(other.m_fd) {
    other.m_fd = -1;
}

LocalSocket& LocalSocket::operator=(LocalSocket&& other) noexcept {
    if (this != &other) {
        Close();
        m_fd = other.m_fd;
        other.m_fd = -1;
    }
    return *this;
}

bool LocalSocket::CreatePair(LocalSocket& first, LocalSocket& second) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        SetLastError(ErrorFromErrno(errno));
        return false;
    }
    first = LocalSocket(fds[0]);
    second = LocalSocket(fds[1]);
    return true;
}

DWORD LocalSocket::Connect(const std::string& path) {
    Close();
    SocketAddress address;
    if (const DWORD err = address.Set(path); err != ERROR_SUCCESS)
        return err;
    const int fd = NewStreamSocket();
    if (fd < 0)
        return ErrorFromErrno(errno);
    // A listener whose queue of connections is full (its owner hangs) would
    // hold the connect for ever: it is given a bound, and sends wait as before
    // once connected.
    const DWORD boundMs = time::ScaleMs(kConnectTimeoutMs);
    timeval bound{};
    bound.tv_sec = static_cast<time_t>(boundMs / 1000);
    bound.tv_usec = static_cast<suseconds_t>((boundMs % 1000) * 1000);
    // A zero timeval means no bound at all, so a scale that rounds the bound to 0 still gets 1 ms.
    // For example, 2000 ms gives 2 s and 0 µs.
    if (bound.tv_sec == 0 && bound.tv_usec == 0)
        bound.tv_usec = 1000;
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
    int rc;
    do {
        rc = ::connect(fd, address.Address(), address.Length());
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        // With SO_SNDTIMEO set, a connect that runs out of time fails with EAGAIN, reported as
        // ERROR_TIMEOUT. The descriptor is closed so no half-made socket is kept.
        const DWORD err = errno == EAGAIN ? ERROR_TIMEOUT : SocketErrorFromErrno(errno);
        ::close(fd);
        return err;
    }
    const timeval unbounded{};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &unbounded, sizeof unbounded);
    m_fd = fd;
    return ERROR_SUCCESS;
}

bool LocalSocket::SendAll(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    while (size > 0) {
        // MSG_NOSIGNAL makes a send to a closed peer fail with EPIPE (ERROR_BROKEN_PIPE) instead
        // of raising SIGPIPE.
        const ssize_t sent = ::send(m_fd, bytes, size, MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR)
                continue;
            SetLastError(SocketErrorFromErrno(errno));
            return false;
        }
        // send may take only part of the data; the loop goes on with the rest until size reaches
        // 0.
        bytes += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

std::ptrdiff_t LocalSocket::SendNow(const void* data, std::size_t size) {
    for (;;) {
        const ssize_t sent = ::send(m_fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent >= 0)
            return sent;
        if (errno == EINTR)
            continue;
        // A full send buffer counts as 0 bytes sent, not an error, so the caller can wait with
        // WaitWritable and try again.
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return 0;
        SetLastError(SocketErrorFromErrno(errno));
        return -1;
    }
}

DWORD LocalSocket::WaitWritable(DWORD timeoutMs) {
    return WaitFor(m_fd, POLLOUT, timeoutMs);
}

DWORD LocalSocket::WaitReadable(DWORD timeoutMs) {
    return WaitFor(m_fd, POLLIN, timeoutMs);
}

ReceiveResult LocalSocket::ReceiveAll(void* data, std::size_t size) {
    auto* bytes = static_cast<std::uint8_t*>(data);
    std::size_t received = 0;
    while (received < size) {
        const ssize_t got = ::recv(m_fd, bytes + received, size - received, 0);
        if (got > 0) {
            received += static_cast<std::size_t>(got);
            continue;
        }
        // recv returns 0 at end of stream. An end before any byte is an orderly close, and an end
        // after a partial read is a failure; both set ERROR_BROKEN_PIPE.
        if (got == 0) {
            SetLastError(ERROR_BROKEN_PIPE);
            return received == 0 ? ReceiveResult::Closed : ReceiveResult::Failed;
        }
        if (errno == EINTR)
            continue;
        SetLastError(SocketErrorFromErrno(errno));
        return ReceiveResult::Failed;
    }
    return ReceiveResult::Ok;
}

std::ptrdiff_t LocalSocket::ReceiveSome(void* data, std::size_t size) {
    for (;;) {
        const ssize_t got = ::recv(m_fd, data, size, 0);
        if (got >= 0)
            return got;
        if (errno != EINTR) {
            SetLastError(SocketErrorFromErrno(errno));
            return -1;
        }
    }
}

void LocalSocket::Shutdown() {
    if (m_fd >= 0)
        ::shutdown(m_fd, SHUT_RDWR);
}

int LocalSocket::ReleaseHandle() {
    const int fd = m_fd;
    // Clearing m_fd keeps Close and the destructor from closing the descriptor the caller now
    // owns.
    m_fd = -1;
    return fd;
}

void LocalSocket::Close() {
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

bool LocalSocket::GetPeerCredentials(PeerCredentials& credentials) const {
    ucred cred{};
    socklen_t length = sizeof(cred);
    if (::getsockopt(m_fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0) {
        SetLastError(ErrorFromErrno(errno));
        return false;
    }
    credentials.uid = cred.uid;
    credentials.gid = cred.gid;
    credentials.pid = cred.pid;
    return true;
}

// ---------------------------------------------------------------------------
// LocalListener

LocalListener::~LocalListener() {
    Close();
}

DWORD LocalListener::Listen(const std::string& path, int backlog) {
    Close();
    m_shutdown = false;
    SocketAddress address;
    if (const DWORD err = address.Set(path); err != ERROR_SUCCESS)
        return err;

    struct stat st {};
    if (::lstat(address.FsPath().c_str(), &st) == 0) {
        // Only a socket that nobody answers on any more is ours to replace.
        if (!S_ISSOCK(st.st_mode))
            return ERROR_ALREADY_EXISTS;
        // The probe separates a live listener from a leftover file. Success means someone answers,
        // and refusal means the file is stale and is unlinked. Any other result, such as
        // ERROR_TIMEOUT, is returned and the file is left alone.
        LocalSocket probe;
        const DWORD err = probe.Connect(path);
        if (err == ERROR_SUCCESS)
            return ERROR_ALREADY_EXISTS;
        if (err != ERROR_CONNECTION_REFUSED)
            return err;
        if (::unlink(address.FsPath().c_str()) != 0 && errno != ENOENT)
            return ErrorFromErrno(errno);
    }

    const int fd = NewStreamSocket();
    if (fd < 0)
        return ErrorFromErrno(errno);
    // The file that bind creates takes its mode from the socket: 0600 from the
    // start, and set again below whatever the umask made of it.
    ::fchmod(fd, 0600);
    if (::bind(fd, address.Address(), address.Length()) != 0) {
        const DWORD err = errno == EADDRINUSE ? ERROR_ALREADY_EXISTS : ErrorFromErrno(errno);
        ::close(fd);
        return err;
    }
    // Only the machine's own account reaches the socket; the daemons also
    // check each peer's credentials when they accept it.
    if (::chmod(address.FsPath().c_str(), 0600) != 0 || ::listen(fd, backlog) != 0 ||
        ::lstat(address.FsPath().c_str(), &st) != 0) {
        // errno is read before unlink and close run, so it still holds the failure of chmod,
        // listen or lstat.
        const DWORD err = ErrorFromErrno(errno);
        ::unlink(address.FsPath().c_str());
        ::close(fd);
        return err;
    }
    m_fd = fd;
    m_path = path;
    // The inode lets Close tell whether the file at the path is still this listener's.
    m_inode = st.st_ino;
    return ERROR_SUCCESS;
}

bool LocalListener::Accept(LocalSocket& connection) {
    while (m_fd >= 0 && !m_shutdown) {
        const int fd = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
            connection = LocalSocket(fd);
            return true;
        }
        switch (errno) {
        // ECONNABORTED means a pending connection was dropped before it was taken; the loop waits
        // for the next one.
        case EINTR:
        case ECONNABORTED:
            continue;
        case EMFILE:
        case ENFILE:
        case ENOBUFS:
        case ENOMEM: {
            // Out of resources for now: wait a little instead of spinning.
            pollfd pfd{-1, 0, 0};
            ::poll(&pfd, 0, 50);
            // poll with no descriptors serves as a 50 ms sleep before accept4 is tried again.
            continue;
        }
        default:
            SetLastError(ErrorFromErrno(errno));
            return false;
        }
    }
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
}

void LocalListener::Shutdown() {
    // The flag is set first, so any later Accept returns false without calling accept4, while the
    // shutdown wakes a blocked one.
    m_shutdown = true;
    if (m_fd >= 0)
        ::shutdown(m_fd, SHUT_RDWR);
}

void LocalListener::Close() {
    if (m_fd < 0)
        return;
    ::close(m_fd);
    m_fd = -1;
    // Remove the socket file unless another server has replaced it since.
    SocketAddress address;
    struct stat st {};
    // Set runs again on the stored path so a long path resolves through its folder as in Listen. A
    // file that is not a socket or has another inode is left in place.
    if (address.Set(m_path) == ERROR_SUCCESS && ::lstat(address.FsPath().c_str(), &st) == 0 &&
        S_ISSOCK(st.st_mode) && st.st_ino == m_inode)
        ::unlink(address.FsPath().c_str());
    m_path.clear();
    m_inode = 0;
}

} // namespace plat
