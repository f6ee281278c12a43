/*
 * Connects to the host daemon over a Unix stream socket at SocketPath() and runs request and reply
 * exchanges as frames. Call connects lazily, writes one frame, then reads one frame that must be
 * of kind kReplyKind and whose payload starts with a 32-bit error number. On any transport or
 * decoding failure it closes the socket, so the next Call reconnects. CallHost uses a fresh client
 * for each call, and IsHostRunning pings with a 5-second bound.
 */
#include "Platform/HostClient.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "Platform/LastError.h"

namespace plat::host {

HostClient::~HostClient() {
    Close();
}

bool HostClient::Connect() {
    Close();
    const std::string path = SocketPath();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path also needs room for the terminating NUL copied below, so a path of exactly sizeof
    // sun_path bytes is rejected too.
    if (path.size() >= sizeof address.sun_path) {
        SetLastError(RPC_S_INVALID_BINDING);
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        SetLastError(ErrorFromErrno(errno));
        return false;
    }
    // Any connect failure, not only a missing listener, is reported as RPC_S_INVALID_BINDING.
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        SetLastError(RPC_S_INVALID_BINDING);
        return false;
    }
    m_fd = fd;
    return true;
}

void HostClient::Close() {
    if (m_fd >= 0)
        close(m_fd);
    m_fd = -1;
}

// Once released, the destructor and Close no longer touch the socket; the caller must close it.
int HostClient::ReleaseFd() {
    const int fd = m_fd;
    m_fd = -1;
    return fd;
}

bool HostClient::Call(HostRequest request, const HostMessageWriter& message, HostMessageReader& reply,
                      DWORD timeoutMs) {
    if (m_fd < 0 && !Connect())
        return false;
    FrameResult result = WriteFrame(m_fd, static_cast<std::uint16_t>(request), message.Data(), timeoutMs);
    std::uint16_t kind = 0;
    std::string payload;
    if (result == FrameResult::Ok)
        result = ReadFrame(m_fd, kind, payload, timeoutMs);
    // A broken stream or an unexpected kind leaves the connection out of step, so it is dropped.
    if (result != FrameResult::Ok || kind != kReplyKind) {
        Close();
        SetLastError(result == FrameResult::TimedOut ? ERROR_TIMEOUT : RPC_S_CALL_FAILED);
        return false;
    }
    reply = HostMessageReader(std::move(payload));
    std::uint32_t error = 0;
    if (!reply.GetU32(error)) {
        Close();
        SetLastError(RPC_S_CALL_FAILED);
        return false;
    }
    // A daemon-side error keeps the connection open, because the stream is still in step.
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return false;
    }
    return true;
}

bool CallHost(HostRequest request, const HostMessageWriter& message, HostMessageReader& reply,
              DWORD timeoutMs) {
    HostClient client;
    return client.Connect() && client.Call(request, message, reply, timeoutMs);
}

bool IsHostRunning() {
    HostMessageReader reply;
    return CallHost(HostRequest::Ping, HostMessageWriter(), reply, 5000);
}

} // namespace plat::host
