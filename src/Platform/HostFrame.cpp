/*
 * Writes and reads length-prefixed frames on a socket. Each header holds the magic (4 bytes), the
 * version (2), the kind (2) and the payload length (4), all little-endian. Each call fixes one
 * deadline at its start and uses it for every poll, so a slow trickle of bytes cannot stretch the
 * bound; INFINITE waits without limit. Results tell a peer that closed cleanly between frames
 * (Closed) from one that stopped mid-frame or sent a bad header (ProtocolError).
 */
#include "Platform/HostFrame.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "Platform/Fs.h"

namespace plat::host {

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds left until the deadline for poll(): -1 without a deadline.
int PollTimeout(bool bounded, Clock::time_point deadline) {
    if (!bounded)
        return -1;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // A deadline already past gives 0, so poll only checks readiness and returns at once.
    return left > 0 ? static_cast<int>(left) : 0;
}

FrameResult WaitReady(int fd, short events, bool bounded, Clock::time_point deadline) {
    for (;;) {
        pollfd p{fd, events, 0};
        const int n = poll(&p, 1, PollTimeout(bounded, deadline));
        // A signal interrupts poll, which then restarts with the time left recomputed rather than
        // the full timeout.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return FrameResult::IoError;
        if (n == 0)
            return FrameResult::TimedOut;
        return FrameResult::Ok;
    }
}

FrameResult ReadExactly(int fd, char* buffer, std::size_t size, bool bounded, Clock::time_point deadline,
                        bool atFrameStart) {
    std::size_t done = 0;
    while (done < size) {
        const FrameResult ready = WaitReady(fd, POLLIN, bounded, deadline);
        if (ready != FrameResult::Ok)
            return ready;
        const ssize_t n = recv(fd, buffer + done, size - done, 0);
        // A spurious wakeup is retried, and poll guards the next attempt.
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        // A reset or end of stream counts as Closed only before the first header byte. For
        // example, 5 header bytes followed by EOF gives ProtocolError.
        if (n < 0)
            return errno == ECONNRESET && atFrameStart && done == 0 ? FrameResult::Closed
                                                                    : FrameResult::IoError;
        if (n == 0)
            return atFrameStart && done == 0 ? FrameResult::Closed : FrameResult::ProtocolError;
        done += static_cast<std::size_t>(n);
    }
    return FrameResult::Ok;
}

// For example, value 0x0102 with 2 bytes gives out[0]=0x02 and out[1]=0x01.
void PutLe(char* out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out[i] = static_cast<char>((value >> (8 * i)) & 0xFFu);
}

// The cast to unsigned char keeps bytes of 0x80 and above from sign-extending into the high bits.
std::uint32_t GetLe(const char* in, int bytes) {
    std::uint32_t value = 0;
    for (int i = 0; i < bytes; ++i)
        value |= static_cast<std::uint32_t>(static_cast<unsigned char>(in[i])) << (8 * i);
    return value;
}

} // namespace

std::string SocketPath() {
    return fs::MachineRoot() + "/run/host.sock";
}

FrameResult WriteFrame(int fd, std::uint16_t kind, std::string_view payload, DWORD timeoutMs) {
    // An oversized payload is refused before anything is sent, so the stream stays in step.
    if (payload.size() > kMaxFramePayload)
        return FrameResult::ProtocolError;
    std::string frame(kFrameHeaderSize, '\0');
    PutLe(frame.data(), kFrameMagic, 4);
    PutLe(frame.data() + 4, kFrameVersion, 2);
    PutLe(frame.data() + 6, kind, 2);
    PutLe(frame.data() + 8, static_cast<std::uint32_t>(payload.size()), 4);
    frame.append(payload);

    const bool bounded = timeoutMs != INFINITE;
    // Without a bound the deadline is never read, because PollTimeout returns -1.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(bounded ? timeoutMs : 0);
    std::size_t done = 0;
    while (done < frame.size()) {
        const FrameResult ready = WaitReady(fd, POLLOUT, bounded, deadline);
        if (ready != FrameResult::Ok)
            return ready;
        // With MSG_NOSIGNAL, a closed peer gives EPIPE instead of raising SIGPIPE.
        const ssize_t n = send(fd, frame.data() + done, frame.size() - done, MSG_NOSIGNAL);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n < 0)
            return errno == EPIPE || errno == ECONNRESET ? FrameResult::Closed : FrameResult::IoError;
        done += static_cast<std::size_t>(n);
    }
    return FrameResult::Ok;
}

FrameResult ReadFrame(int fd, std::uint16_t& kind, std::string& payload, DWORD timeoutMs) {
    const bool bounded = timeoutMs != INFINITE;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(bounded ? timeoutMs : 0);
    char header[kFrameHeaderSize];
    FrameResult result = ReadExactly(fd, header, sizeof header, bounded, deadline, true);
    if (result != FrameResult::Ok)
        return result;
    // A wrong magic or version is refused before the length field is trusted.
    if (GetLe(header, 4) != kFrameMagic || GetLe(header + 4, 2) != kFrameVersion)
        return FrameResult::ProtocolError;
    const std::uint32_t length = GetLe(header + 8, 4);
    // Caps the allocation below, which is sized from a length read off the wire.
    if (length > kMaxFramePayload)
        return FrameResult::ProtocolError;
    kind = static_cast<std::uint16_t>(GetLe(header + 6, 2));
    payload.assign(length, '\0');
    result = ReadExactly(fd, payload.data(), length, bounded, deadline, false);
    // The header has already arrived, so a close during the payload is a broken frame, not a clean
    // close.
    return result == FrameResult::Closed ? FrameResult::ProtocolError : result;
}

} // namespace plat::host
