/*
 * Wraps two descriptors: a netlink route socket subscribed to IPv4 address changes, and an eventfd
 * used as a wake signal. Open creates both and Close releases them; Open calls Close first, so
 * reopening does not leak. Wait polls both descriptors with no timeout. Wake writes to the eventfd
 * from another thread to end a wait early.
 */
#include "Platform/AddrChangeWatch.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "Platform/NetErrors.h"

namespace plat::net {

AddrChangeWatch::~AddrChangeWatch() {
    Close();
}

DWORD AddrChangeWatch::Open() {
    // Releases any descriptors from an earlier Open before making new ones.
    Close();
    m_netlink = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (m_netlink < 0)
        return SocketErrorFromErrno(errno);
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    // Subscribing to this multicast group alone is what delivers the address notices; no request
    // is ever sent.
    address.nl_groups = RTMGRP_IPV4_IFADDR;
    if (::bind(m_netlink, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        const DWORD error = SocketErrorFromErrno(errno);
        Close();
        return error;
    }
    // Non-blocking, so Wake's write and the read in Wait never stall. The eventfd counter
    // persists, so a Wake issued before Wait still ends the next Wait.
    m_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_wake < 0) {
        const DWORD error = SocketErrorFromErrno(errno);
        Close();
        return error;
    }
    return ERROR_SUCCESS;
}

AddrChangeWatch::WaitResult AddrChangeWatch::Wait(DWORD& error) {
    error = ERROR_SUCCESS;
    if (m_netlink < 0 || m_wake < 0) {
        error = ERROR_INVALID_HANDLE;
        return WaitResult::Failed;
    }
    pollfd fds[2] = {{m_wake, POLLIN, 0}, {m_netlink, POLLIN, 0}};
    for (;;) {
        const int ready = ::poll(fds, 2, -1);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            error = SocketErrorFromErrno(errno);
            return WaitResult::Failed;
        }
        // The wake descriptor is checked first, so a pending Wake takes priority over pending
        // address notices. Reading returns the counter and resets it to zero, so several Wakes end
        // only one wait.
        if (fds[0].revents) {
            std::uint64_t count = 0;
            [[maybe_unused]] const ssize_t ignored = ::read(m_wake, &count, sizeof count);
            return WaitResult::Woken;
        }
        if (fds[1].revents & (POLLERR | POLLHUP | POLLNVAL)) {
            error = WSAENETDOWN;
            return WaitResult::Failed;
        }
        // Take every notice that is waiting: one change often comes as several
        // messages. An overrun (ENOBUFS) lost some, which is a change as well.
        bool changed = false;
        alignas(nlmsghdr) char buffer[8192];
        for (;;) {
            // The socket is non-blocking, so this loop drains all queued messages and stops at
            // EAGAIN. The message contents are not parsed; only their arrival matters.
            const ssize_t received = ::recv(m_netlink, buffer, sizeof buffer, 0);
            if (received > 0) {
                changed = true;
                continue;
            }
            if (received < 0 && errno == ENOBUFS) {
                changed = true;
                continue;
            }
            if (received < 0 && errno == EINTR)
                continue;
            break;
        }
        // If poll reported readiness but nothing was received, the loop polls again instead of
        // reporting a change.
        if (changed)
            return WaitResult::Changed;
    }
}

void AddrChangeWatch::Wake() {
    if (m_wake >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t ignored = ::write(m_wake, &one, sizeof one);
    }
}

void AddrChangeWatch::Close() {
    if (m_netlink >= 0)
        ::close(m_netlink);
    if (m_wake >= 0)
        ::close(m_wake);
    // Resetting both descriptors to -1 makes Close idempotent, so the destructor after an explicit
    // Close closes nothing twice.
    m_netlink = -1;
    m_wake = -1;
}

} // namespace plat::net
