/*
 * Sits between clients and a daemon on a Unix socket. Start renames the daemon's socket file to
 * path + ".proxied", listens at the original path and starts a thread running Run. Run polls a
 * wake pipe, the listener and both sides of every Link, and connects each accepted client to the
 * renamed socket. Bytes are buffered per direction; Forward cuts them into frames and passes them
 * on, choosing the target call and striking at its reply. The counters and m_struck are shared
 * with test threads through m_lock and m_changed.
 */
#include "FrameProxy.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zevatest {

namespace {

// Forward reads the kind at offset 6, the call id at 8, the DISPID at 12 and the payload length at
// 16, all little-endian.
constexpr std::size_t kHeaderSize = 20;
constexpr std::uint16_t kKindCall = 1;
constexpr std::uint16_t kKindReply = 2;

// Little-endian: bytes 0x10,0x00,0x00,0x00 give 16. Callers first make sure at least at + 4 bytes
// are present.
std::uint32_t Le32(const std::string& bytes, std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 3])) << 24;
}

std::uint16_t Le16(const std::string& bytes, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                      static_cast<unsigned char>(bytes[at + 1]) << 8);
}

// send may take only part of the data, so this loops until every byte is out. MSG_NOSIGNAL turns a
// closed peer into an error instead of SIGPIPE. It returns false on an error or a zero-byte send.
bool SendAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool FillAddress(const std::string& path, sockaddr_un& address) {
    address = {};
    address.sun_family = AF_UNIX;
    // sun_path must also hold the terminating NUL, so a path as long as the array is refused;
    // memcpy copies size() + 1 bytes to include it.
    if (path.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

} // namespace

// One proxied connection: the accepted client, the proxy's own connection to the renamed socket,
// one buffer per direction holding a partial frame, and this link's chosen call id once seen. Run
// removes the link at the end of a pass once closed is set.
struct FrameProxy::Link {
    int client = -1;
    int server = -1;
    std::string fromClient;
    std::string fromServer;
    bool targetSet = false;
    std::uint32_t targetCallId = 0;
    bool closed = false;

    void Close() {
        if (client >= 0)
            close(client);
        if (server >= 0)
            close(server);
        // Both descriptors are reset to -1, so a second Close closes nothing.
        client = server = -1;
        closed = true;
    }
};

FrameProxy::FrameProxy(std::string socketPath, Strike strike, CallMatch match)
    : m_path(std::move(socketPath)), m_movedPath(m_path + ".proxied"), m_strike(strike), m_match(std::move(match)) {}

FrameProxy::~FrameProxy() {
    if (m_thread.joinable()) {
        const char stop = 's';
        // The byte makes poll in Run return with fds[0] ready, which ends the thread before join.
        [[maybe_unused]] const ssize_t ignored = write(m_wakeFds[1], &stop, 1);
        m_thread.join();
    }
    for (auto& link : m_links)
        link->Close();
    // This runs after join, so the thread no longer touches m_listenFd.
    Restore();
    for (int fd : m_wakeFds)
        if (fd >= 0)
            close(fd);
}

// Puts a zero byte after each byte, so "AB" becomes 'A',0,'B',0. This only matches UTF-16LE text
// for ASCII input.
std::string FrameProxy::Utf16Marker(const std::string& ascii) {
    std::string bytes;
    for (char c : ascii) {
        bytes.push_back(c);
        bytes.push_back('\0');
    }
    return bytes;
}

bool FrameProxy::Start(std::string& error) {
    if (pipe2(m_wakeFds, O_CLOEXEC) != 0) {
        error = "pipe: " + std::string(std::strerror(errno));
        return false;
    }
    sockaddr_un address;
    if (!FillAddress(m_path, address)) {
        error = "socket path too long: " + m_path;
        return false;
    }
    // The daemon's bound listener keeps working under the new name.
    if (rename(m_path.c_str(), m_movedPath.c_str()) != 0) {
        error = "moving " + m_path + " aside: " + std::strerror(errno);
        return false;
    }
    m_listenFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // chmod 0600 limits the proxy's socket to its owner. On any failure, Restore closes the
    // listener and renames the daemon's socket back.
    if (m_listenFd < 0 || bind(m_listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        chmod(m_path.c_str(), 0600) != 0 || listen(m_listenFd, 16) != 0) {
        error = "listening at " + m_path + ": " + std::strerror(errno);
        Restore();
        return false;
    }
    // From here on, only the thread touches m_listenFd and m_links until the destructor joins it.
    m_thread = std::thread([this] { Run(); });
    return true;
}

// Closes the listener and frees the path but leaves the daemon's socket under its moved name, so a
// restarted daemon can bind the path. Setting m_steppedAside also makes the later Restore do
// nothing.
void FrameProxy::StepAside() {
    if (m_steppedAside)
        return;
    if (m_listenFd >= 0)
        close(m_listenFd);
    m_listenFd = -1;
    unlink(m_path.c_str());
    m_steppedAside = true;
}

// Does its work at most once: it unlinks the proxy's own socket, if still listening, before
// renaming the daemon's socket back.
void FrameProxy::Restore() {
    if (m_steppedAside)
        return;
    if (m_listenFd >= 0) {
        close(m_listenFd);
        m_listenFd = -1;
        unlink(m_path.c_str());
    }
    rename(m_movedPath.c_str(), m_path.c_str());
    m_steppedAside = true;
}

bool FrameProxy::WaitForStrike(std::chrono::milliseconds limit) {
    std::unique_lock guard(m_lock);
    // The predicate form rides out spurious wakeups. The result is m_struck at return, so it is
    // false when no strike came within limit.
    return m_changed.wait_for(guard, limit, [&] { return m_struck; });
}

int FrameProxy::Accepted() const {
    std::lock_guard guard(m_lock);
    return m_accepted;
}

int FrameProxy::CallsOf() const {
    std::lock_guard guard(m_lock);
    return m_callsOf;
}

// Passes on every complete frame that arrived on one side of a link, striking
// where told. False when the link is to be closed.
bool FrameProxy::Forward(Link& link, bool fromClient) {
    std::string& buffer = fromClient ? link.fromClient : link.fromServer;
    const int to = fromClient ? link.server : link.client;
    while (buffer.size() >= kHeaderSize) {
        // Frame size is 20 + payload length: a length of 12 gives 32, and a 30-byte buffer waits
        // for more input.
        const std::size_t size = kHeaderSize + Le32(buffer, 16);
        if (buffer.size() < size)
            return true;
        const std::string frame = buffer.substr(0, size);
        buffer.erase(0, size);
        const std::uint16_t kind = Le16(frame, 6);
        const std::uint32_t callId = Le32(frame, 8);
        const auto dispId = static_cast<std::int32_t>(Le32(frame, 12));

        // Only client call frames with the DISPID are counted. m_matched is shared across links,
        // so with nth = 2 the second qualifying call on any link becomes the target. The marker is
        // searched for only past the header. Once struck, or once this link has a target,
        // m_matched stops counting.
        if (fromClient && kind == kKindCall && dispId == m_match.dispId) {
            std::lock_guard guard(m_lock);
            ++m_callsOf;
            if (!m_struck && !link.targetSet &&
                (m_match.marker.empty() || frame.find(m_match.marker, kHeaderSize) != std::string::npos) &&
                ++m_matched == m_match.nth) {
                link.targetSet = true;
                link.targetCallId = callId;
            }
        }
        // A reply is matched by call id on the same link that carried the call.
        if (!fromClient && kind == kKindReply && link.targetSet && callId == link.targetCallId) {
            if (m_strike == Strike::Hold) {
                // The daemon has done the work; the client never gets its answer.
                std::lock_guard guard(m_lock);
                m_struck = true;
                m_changed.notify_all();
                // The held reply is dropped, and later frames keep flowing.
                continue;
            }
            // Half of the reply, then the connection ends.
            SendAll(to, frame.data(), frame.size() / 2);
            std::lock_guard guard(m_lock);
            m_struck = true;
            m_changed.notify_all();
            // Returning false makes Run close both sides. With a 32-byte reply, only 16 bytes are
            // sent.
            return false;
        }
        // A failed send also ends the link.
        if (!SendAll(to, frame.data(), frame.size()))
            return false;
    }
    return true;
}

void FrameProxy::Run() {
    for (;;) {
        // The poll set is rebuilt on each pass: 0 is the wake pipe, 1 the listener, and link i
        // uses 2 + 2i for the client and 3 + 2i for the server.
        std::vector<pollfd> fds;
        fds.push_back({m_wakeFds[0], POLLIN, 0});
        fds.push_back({m_listenFd, POLLIN, 0}); // -1 once stepped aside: ignored
        for (auto& link : m_links) {
            fds.push_back({link->client, POLLIN, 0});
            fds.push_back({link->server, POLLIN, 0});
        }
        if (poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // Any event on the wake pipe ends the thread; the destructor closes the links that remain.
        if (fds[0].revents)
            return;
        if (m_listenFd >= 0 && (fds[1].revents & POLLIN)) {
            const int client = accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0) {
                auto link = std::make_unique<Link>();
                link->client = client;
                link->server = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
                sockaddr_un address;
                // If the renamed socket cannot be reached, the client is closed at once and not
                // counted.
                if (link->server < 0 || !FillAddress(m_movedPath, address) ||
                    connect(link->server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
                    link->Close();
                } else {
                    m_links.push_back(std::move(link));
                    std::lock_guard guard(m_lock);
                    ++m_accepted;
                }
            }
        }
        // Links added in this pass have no pollfd entries yet; the fds.size() bound skips them
        // until the next pass.
        for (std::size_t i = 0; i < m_links.size() && 2 + 2 * i + 1 < fds.size(); ++i) {
            Link& link = *m_links[i];
            // A link closed while reading its client side is not read on its server side.
            for (int side = 0; side < 2 && !link.closed; ++side) {
                const pollfd& p = fds[2 + 2 * i + side];
                if (!(p.revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                const bool fromClient = side == 0;
                char buf[65536];
                const ssize_t n = read(p.fd, buf, sizeof buf);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0) {
                    // The daemon's side ended after a held call: make room for a
                    // daemon started again before the client notices.
                    if (!fromClient && m_strike == Strike::Hold) {
                        std::lock_guard guard(m_lock);
                        // The proxy steps aside only when a hold has actually struck.
                        if (m_struck)
                            StepAside();
                    }
                    link.Close();
                    break;
                }
                (fromClient ? link.fromClient : link.fromServer).append(buf, static_cast<std::size_t>(n));
                // Forward returns false after a cut or a failed send.
                if (!Forward(link, fromClient))
                    link.Close();
            }
        }
        // Closed links are removed only after the loop, so indexes matched fds throughout the
        // pass.
        std::erase_if(m_links, [](const std::unique_ptr<Link>& link) { return link->closed; });
    }
}

} // namespace zevatest
