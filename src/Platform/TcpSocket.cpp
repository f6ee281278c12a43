/*
 * Wraps a non-blocking IPv4 TCP socket whose operations each try their system call first. When
 * that call would block, WaitReady polls in 50 ms slices, checking the cancel flag before each
 * slice and the absolute deadline from DeadlineAfter. SendAll and RecvAll compute one deadline per
 * call and reuse it across partial transfers. Failures are mapped through SocketErrorFromErrno.
 */
#include "Platform/TcpSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <utility>

#include "Platform/NetErrors.h"

namespace plat::net {

namespace {

// How often a wait looks at the cancel flag.
constexpr std::int64_t kCancelSliceMs = 50;

// address is taken as already in network order; only the port is converted from host order.
sockaddr_in MakeAddress(std::uint32_t address, std::uint16_t port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = address;
    sa.sin_port = htons(port);
    return sa;
}

// -1 stands for no deadline. Otherwise the deadline is absolute: a timeout of 200 at monotonic
// 1000 gives 1200.
std::int64_t DeadlineAfter(DWORD timeoutMs) {
    return timeoutMs == INFINITE ? -1 : MonotonicMs() + static_cast<std::int64_t>(timeoutMs);
}

} // namespace

std::int64_t MonotonicMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

TcpSocket::~TcpSocket() {
    Close();
}

// The source is left at -1, so its destructor closes nothing.
TcpSocket::TcpSocket(TcpSocket&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}

TcpSocket& TcpSocket::operator=(TcpSocket&& other) noexcept {
    if (this != &other) {
        Close();
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

DWORD TcpSocket::Create() {
    Close();
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
    return m_fd < 0 ? SocketErrorFromErrno(errno) : ERROR_SUCCESS;
}

// With 120 ms left, poll runs for 50, 50 and 20 ms. The next pass sees left <= 0 and returns
// WSAETIMEDOUT. A cancel is noticed within one slice.
DWORD TcpSocket::WaitReady(short events, std::int64_t deadlineMs, const std::atomic<bool>* cancel) {
    for (;;) {
        if (cancel && cancel->load())
            return WSAEINTR;
        std::int64_t slice = kCancelSliceMs;
        if (deadlineMs >= 0) {
            const std::int64_t left = deadlineMs - MonotonicMs();
            if (left <= 0)
                return WSAETIMEDOUT;
            if (left < slice)
                slice = left;
        }
        pollfd pfd{m_fd, events, 0};
        const int ready = ::poll(&pfd, 1, static_cast<int>(slice));
        // A ready count also covers POLLERR and POLLHUP; the following call reports them.
        if (ready > 0)
            return ERROR_SUCCESS; // errors and hang-ups show in the call that follows
        // A slice that expired, or an interrupted poll, loops to recheck cancel and deadline.
        if (ready < 0 && errno != EINTR)
            return SocketErrorFromErrno(errno);
    }
}

DWORD TcpSocket::Connect(std::uint32_t address, std::uint16_t port, DWORD timeoutMs,
                         const std::atomic<bool>* cancel) {
    if (m_fd < 0)
        return WSAENOTCONN;
    const sockaddr_in sa = MakeAddress(address, port);
    if (::connect(m_fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0)
        return ERROR_SUCCESS;
    // A non-blocking connect normally reports EINPROGRESS; any other errno is a real failure.
    if (errno != EINPROGRESS)
        return SocketErrorFromErrno(errno);
    if (const DWORD waited = WaitReady(POLLOUT, DeadlineAfter(timeoutMs), cancel); waited != ERROR_SUCCESS)
        return waited;
    int error = 0;
    socklen_t length = sizeof error;
    // Writability only signals that the attempt ended; SO_ERROR holds whether it succeeded.
    if (::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        return SocketErrorFromErrno(errno);
    return SocketErrorFromErrno(error);
}

DWORD TcpSocket::SendAll(const void* data, std::size_t size, DWORD timeoutMs, const std::atomic<bool>* cancel,
                         std::size_t* transferred) {
    std::size_t done = 0;
    const std::int64_t deadline = DeadlineAfter(timeoutMs);
    DWORD result = m_fd < 0 ? WSAENOTCONN : ERROR_SUCCESS;
    while (result == ERROR_SUCCESS && done < size) {
        // MSG_NOSIGNAL makes a closed peer produce an EPIPE error instead of a SIGPIPE that would
        // end the process.
        const ssize_t sent = ::send(m_fd, static_cast<const char*>(data) + done, size - done, MSG_NOSIGNAL);
        if (sent > 0) {
            done += static_cast<std::size_t>(sent);
        } else if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            result = WaitReady(POLLOUT, deadline, cancel);
        } else if (sent < 0 && errno != EINTR) {
            result = SocketErrorFromErrno(errno);
        }
    }
    // The count is written on failure too, so callers learn how much passed before the error.
    if (transferred)
        *transferred = done;
    return result;
}

DWORD TcpSocket::RecvAll(void* data, std::size_t size, DWORD timeoutMs, const std::atomic<bool>* cancel,
                         std::size_t* transferred) {
    std::size_t done = 0;
    const std::int64_t deadline = DeadlineAfter(timeoutMs);
    DWORD result = m_fd < 0 ? WSAENOTCONN : ERROR_SUCCESS;
    while (result == ERROR_SUCCESS && done < size) {
        const ssize_t received = ::recv(m_fd, static_cast<char*>(data) + done, size - done, 0);
        if (received > 0) {
            done += static_cast<std::size_t>(received);
        } else if (received == 0) {
            result = WSAEDISCON;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            result = WaitReady(POLLIN, deadline, cancel);
        } else if (errno != EINTR) {
            result = SocketErrorFromErrno(errno);
        }
    }
    if (transferred)
        *transferred = done;
    return result;
}

DWORD TcpSocket::Listen(std::uint32_t address, std::uint16_t port, int backlog) {
    if (m_fd < 0)
        return WSAENOTCONN;
    const int on = 1;
    ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const sockaddr_in sa = MakeAddress(address, port);
    if (::bind(m_fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0 || ::listen(m_fd, backlog) != 0)
        return SocketErrorFromErrno(errno);
    return ERROR_SUCCESS;
}

std::uint16_t TcpSocket::LocalPort() const {
    sockaddr_in sa{};
    socklen_t length = sizeof sa;
    if (m_fd < 0 || ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&sa), &length) != 0)
        return 0;
    return ntohs(sa.sin_port);
}

DWORD TcpSocket::Accept(TcpSocket& client, std::uint32_t& peerAddress, DWORD timeoutMs,
                        const std::atomic<bool>* cancel) {
    if (m_fd < 0)
        return WSAENOTCONN;
    const std::int64_t deadline = DeadlineAfter(timeoutMs);
    for (;;) {
        sockaddr_in sa{};
        socklen_t length = sizeof sa;
        // Accepted sockets are non-blocking as well, so their transfers go through the same
        // bounded waits.
        const int fd = ::accept4(m_fd, reinterpret_cast<sockaddr*>(&sa), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
            // Move assignment closes any socket client held before.
            client = TcpSocket(fd);
            peerAddress = sa.sin_addr.s_addr;
            return ERROR_SUCCESS;
        }
        // ECONNABORTED means a queued connection vanished before accept; the loop waits for the
        // next one.
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED) {
            if (const DWORD waited = WaitReady(POLLIN, deadline, cancel); waited != ERROR_SUCCESS)
                return waited;
            continue;
        }
        return SocketErrorFromErrno(errno);
    }
}

void TcpSocket::Shutdown() {
    // Shutdown keeps the descriptor, so Close or the destructor must still release it.
    if (m_fd >= 0)
        ::shutdown(m_fd, SHUT_RDWR);
}

void TcpSocket::Close() {
    // Resetting to -1 makes Close safe to call repeatedly, as the destructor and Create do.
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

} // namespace plat::net
