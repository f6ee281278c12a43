// Local stream sockets between the processes of the machine (Unix domain
// sockets): a connected socket, a listener, connected pairs for in-process use,
// and the credentials of the peer process.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "Types.h"

namespace plat {

// Error numbers that only socket connections produce.
constexpr DWORD ERROR_BROKEN_PIPE = 109;
constexpr DWORD ERROR_CONNECTION_REFUSED = 1225;
constexpr DWORD ERROR_CONNECTION_ABORTED = 1236;

// The process at the other end of a connection, as the kernel recorded it when
// the connection was made.
struct PeerCredentials {
    std::uint32_t uid = 0;
    std::uint32_t gid = 0;
    std::int32_t pid = 0;
};

enum class ReceiveResult {
    Ok,     // every byte asked for arrived
    Closed, // the peer closed the connection before the first byte
    Failed  // an error, a shut-down socket, or a close in the middle
};

// A connected stream socket. Shutdown may be called from any thread while other
// threads send or receive; it makes their calls return. Close, the destructor
// and moves must not race with other calls.
class LocalSocket {
public:
    LocalSocket() = default;
    ~LocalSocket();
    LocalSocket(LocalSocket&& other) noexcept;
    LocalSocket& operator=(LocalSocket&& other) noexcept;
    LocalSocket(const LocalSocket&) = delete;
    LocalSocket& operator=(const LocalSocket&) = delete;

    // A connected pair inside this process. False with the last error set.
    static bool CreatePair(LocalSocket& first, LocalSocket& second);

    // The longest Connect waits for a listener that does not take connections
    // (scaled by the process's time scale).
    static constexpr DWORD kConnectTimeoutMs = 2000;

    // Connects to the listener at a POSIX path. ERROR_SUCCESS, ERROR_FILE_NOT_FOUND
    // (no socket there), ERROR_CONNECTION_REFUSED (nobody listens), ERROR_ACCESS_DENIED,
    // ERROR_TIMEOUT (the listener's queue stayed full), or another platform error number.
    DWORD Connect(const std::string& path);

    bool IsOpen() const { return m_fd >= 0; }

    // Sends every byte, waiting for the peer as long as it takes. False (last error
    // set) when the connection is broken or shut down.
    bool SendAll(const void* data, std::size_t size);
    // Sends what the socket takes at once, without waiting: the number of bytes
    // sent (possibly 0), or -1 (last error set) when the connection is broken.
    std::ptrdiff_t SendNow(const void* data, std::size_t size);
    // Waits until the socket takes more data or the connection breaks (both
    // WAIT_OBJECT_0; the next send tells which), or until the time-out passed
    // (WAIT_TIMEOUT). The time-out is not scaled.
    DWORD WaitWritable(DWORD timeoutMs);
    // Waits until data or the end of the connection can be read (WAIT_OBJECT_0)
    // or the time-out passed (WAIT_TIMEOUT). The time-out is not scaled.
    DWORD WaitReadable(DWORD timeoutMs);
    // Receives exactly size bytes.
    ReceiveResult ReceiveAll(void* data, std::size_t size);
    // Receives what has arrived, at most size bytes, waiting for at least one:
    // the number of bytes, 0 when the peer closed the connection, or -1 (last
    // error set) when it failed.
    std::ptrdiff_t ReceiveSome(void* data, std::size_t size);

    // Ends both directions of the connection; blocked calls return.
    void Shutdown();
    void Close();

    bool GetPeerCredentials(PeerCredentials& credentials) const;

    // The descriptor, for code of the machine's daemons that speaks a protocol
    // on it directly; -1 when closed.
    int Handle() const { return m_fd; }
    // Gives up the descriptor: the caller closes it. The socket is closed after.
    int ReleaseHandle();

private:
    explicit LocalSocket(int fd) : m_fd(fd) {}
    friend class LocalListener;
    friend class ConnectionReactor;

    int m_fd = -1;
};

// A listening socket at a path of the file system. The socket file is made
// 0600: only the owner of the machine (and root) may connect. Accept may block
// in one thread while another calls Shutdown.
class LocalListener {
public:
    LocalListener() = default;
    ~LocalListener();
    LocalListener(const LocalListener&) = delete;
    LocalListener& operator=(const LocalListener&) = delete;

    // Binds and listens. A socket file left behind by a server that is gone is
    // replaced; a live listener or any other file at the path gives
    // ERROR_ALREADY_EXISTS. The parent folder must exist.
    DWORD Listen(const std::string& path, int backlog = 64);
    // Waits for the next connection. False once Shutdown was called or the
    // listener is not open.
    bool Accept(LocalSocket& connection);
    // Makes a blocked Accept return; later calls return false at once.
    void Shutdown();
    // Closes the socket and removes its file.
    void Close();

    bool IsOpen() const { return m_fd >= 0; }

private:
    friend class ConnectionReactor;

    int m_fd = -1;
    std::string m_path;
    std::uint64_t m_inode = 0;
    std::atomic<bool> m_shutdown{false};
};

} // namespace plat
