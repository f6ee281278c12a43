// A TCP socket over IPv4 whose every wait is bounded: connect, send, receive
// and accept take a time limit and an optional cancel flag that is looked at
// every few tens of milliseconds, so that no caller can be held by a peer that
// stops answering. Results are 0 or a socket error (NetErrors.h). Addresses
// are IPv4 addresses in network byte order.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "Types.h"

namespace plat::net {

class TcpSocket {
public:
    TcpSocket() = default;
    ~TcpSocket();
    TcpSocket(TcpSocket&& other) noexcept;
    TcpSocket& operator=(TcpSocket&& other) noexcept;
    TcpSocket(const TcpSocket&) = delete;
    TcpSocket& operator=(const TcpSocket&) = delete;

    // A new stream socket (closing one held before).
    DWORD Create();
    bool IsOpen() const { return m_fd >= 0; }

    // Connects within timeoutMs (WSAETIMEDOUT after it, WSAEINTR when cancel
    // becomes true first).
    DWORD Connect(std::uint32_t address, std::uint16_t port, DWORD timeoutMs,
                  const std::atomic<bool>* cancel = nullptr);
    // Sends or receives exactly size bytes within timeoutMs for the whole
    // transfer. A peer that closes before the last byte gives WSAEDISCON.
    // transferred, when given, receives the number of bytes that did pass.
    DWORD SendAll(const void* data, std::size_t size, DWORD timeoutMs, const std::atomic<bool>* cancel = nullptr,
                  std::size_t* transferred = nullptr);
    DWORD RecvAll(void* data, std::size_t size, DWORD timeoutMs, const std::atomic<bool>* cancel = nullptr,
                  std::size_t* transferred = nullptr);

    // Server side: bind to address:port (port 0 picks one) and listen.
    DWORD Listen(std::uint32_t address, std::uint16_t port, int backlog = 16);
    // The port the socket is bound to (host byte order), 0 when unknown.
    std::uint16_t LocalPort() const;
    // Waits up to timeoutMs (INFINITE: without limit, still cancellable) for a
    // connection and hands it over in client.
    DWORD Accept(TcpSocket& client, std::uint32_t& peerAddress, DWORD timeoutMs,
                 const std::atomic<bool>* cancel = nullptr);

    // Ends both directions; the socket stays open until Close.
    void Shutdown();
    void Close();

private:
    explicit TcpSocket(int fd) : m_fd(fd) {}
    // Waits until the socket is ready for events or the deadline passes.
    DWORD WaitReady(short events, std::int64_t deadlineMs, const std::atomic<bool>* cancel);

    int m_fd = -1;
};

// Milliseconds on the monotonic clock, for deadlines.
std::int64_t MonotonicMs();

} // namespace plat::net
