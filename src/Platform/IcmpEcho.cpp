/*
 * Sends one IPv4 ICMP echo request and waits for its reply, over a descriptor that Open picks: an
 * ICMP datagram socket if the kernel grants one, else a raw ICMP socket. Open must succeed before
 * SendEcho, and Open and Close both discard any previous descriptor. SendEcho stamps the request
 * with the object's identifier and the next sequence number, checksums it, sends it, then polls
 * until a reply with that sequence arrives or the deadline passes. On the raw socket it also skips
 * the IP header and checks identifier and sender.
 */
#include "Platform/IcmpEcho.h"

#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "Platform/LastError.h"
#include "Platform/NetErrors.h"
#include "Platform/TcpSocket.h"

namespace plat::net {

namespace {

// The largest echo payload handled.
constexpr std::size_t kMaxPayload = 1024;

// Internet checksum: bytes are summed as big-endian 16-bit words, an odd last byte padded with a
// zero low byte, carries folded back in, then complemented. For 01 02 03 the sum is 0x0102 +
// 0x0300 = 0x0402, giving 0xFBFD; a sum of 0x1FFFE folds to 0xFFFF and gives 0.
std::uint16_t Checksum(const std::uint8_t* data, std::size_t size) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i + 1 < size; i += 2)
        sum += static_cast<std::uint32_t>(data[i] << 8 | data[i + 1]);
    if (size % 2)
        sum += static_cast<std::uint32_t>(data[size - 1] << 8);
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum);
}

} // namespace

IcmpEcho::~IcmpEcho() {
    Close();
}

DWORD IcmpEcho::Open() {
    Close();
    m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (m_fd >= 0) {
        m_kind = Kind::Datagram;
    } else {
        m_fd = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
        if (m_fd < 0) {
            const int err = errno;
            // errno is read after the raw attempt, so only the raw socket's reason is reported;
            // permission failures become ERROR_ACCESS_DENIED.
            return (err == EPERM || err == EACCES) ? ERROR_ACCESS_DENIED : SocketErrorFromErrno(err);
        }
        m_kind = Kind::Raw;
    }
    // The raw socket sees every echo reply of the machine: ours carry this
    // identifier (the datagram socket's kernel sets its own and filters).
    m_identifier = static_cast<std::uint16_t>(::getpid() ^ reinterpret_cast<std::uintptr_t>(this));
    return ERROR_SUCCESS;
}

void IcmpEcho::Close() {
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_kind = Kind::None;
}

DWORD IcmpEcho::SendEcho(std::uint32_t address, const void* payload, std::size_t size, DWORD timeoutMs,
                         Reply& reply, DWORD& error) {
    reply = Reply{};
    error = ERROR_SUCCESS;
    if (m_fd < 0) {
        error = ERROR_INVALID_HANDLE;
        return 0;
    }
    if (size > kMaxPayload) {
        error = ERROR_INVALID_PARAMETER;
        return 0;
    }
    // Pre-increment makes the first request of an object carry sequence 1; the counter wraps from
    // 65535 to 0.
    const std::uint16_t sequence = ++m_sequence;
    // The vector is zero-filled, so the checksum field is still 0 while Checksum runs over header
    // and payload.
    std::vector<std::uint8_t> packet(sizeof(icmphdr) + size);
    auto* header = reinterpret_cast<icmphdr*>(packet.data());
    header->type = ICMP_ECHO;
    header->code = 0;
    header->un.echo.id = htons(m_identifier);
    header->un.echo.sequence = htons(sequence);
    if (size)
        std::memcpy(packet.data() + sizeof(icmphdr), payload, size);
    header->checksum = htons(Checksum(packet.data(), packet.size()));

    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = address;
    // The clock is read before sendto, so both the time-out and the round trip include the send.
    const std::int64_t started = MonotonicMs();
    if (::sendto(m_fd, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) < 0) {
        // Unreachable networks are refused at once; they count as no reply.
        error = (errno == ENETUNREACH || errno == EHOSTUNREACH) ? IP_DEST_HOST_UNREACHABLE
                                                                 : SocketErrorFromErrno(errno);
        return 0;
    }

    const std::int64_t deadline = started + static_cast<std::int64_t>(timeoutMs);
    std::vector<std::uint8_t> buffer(64 * 1024);
    for (;;) {
        const std::int64_t left = deadline - MonotonicMs();
        if (left <= 0) {
            error = IP_REQ_TIMED_OUT;
            return 0;
        }
        pollfd pfd{m_fd, POLLIN, 0};
        const int ready = ::poll(&pfd, 1, static_cast<int>(left));
        if (ready < 0 && errno != EINTR) {
            error = SocketErrorFromErrno(errno);
            return 0;
        }
        // A poll time-out or an EINTR goes back to the loop head, which reports IP_REQ_TIMED_OUT
        // once the deadline has passed.
        if (ready <= 0)
            continue;
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        const ssize_t received =
            ::recvfrom(m_fd, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (received < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            // An ICMP error queued for the datagram socket (unreachable host).
            if (errno == EHOSTUNREACH || errno == ENETUNREACH) {
                error = IP_DEST_HOST_UNREACHABLE;
                return 0;
            }
            error = SocketErrorFromErrno(errno);
            return 0;
        }
        std::size_t offset = 0;
        if (m_kind == Kind::Raw) {
            // The raw socket hands over the IP header first.
            if (static_cast<std::size_t>(received) < sizeof(iphdr))
                continue;
            // ihl counts 32-bit words: a header without options has ihl 5, so the ICMP header
            // starts at byte 20.
            offset = static_cast<std::size_t>(reinterpret_cast<const iphdr*>(buffer.data())->ihl) * 4;
        }
        if (static_cast<std::size_t>(received) < offset + sizeof(icmphdr))
            continue;
        const auto* answer = reinterpret_cast<const icmphdr*>(buffer.data() + offset);
        // Anything else on the descriptor, such as late replies to earlier requests, is skipped
        // and the wait goes on with the time left.
        if (answer->type != ICMP_ECHOREPLY || ntohs(answer->un.echo.sequence) != sequence)
            continue;
        if (m_kind == Kind::Raw && (ntohs(answer->un.echo.id) != m_identifier || from.sin_addr.s_addr != address))
            continue;
        reply.address = from.sin_addr.s_addr;
        reply.status = IP_SUCCESS_STATUS;
        reply.roundTripMs = static_cast<DWORD>(MonotonicMs() - started);
        // What arrived minus both headers: a raw read of 84 bytes with ihl 5 gives 84 - 20 - 8 =
        // 56.
        reply.dataSize = static_cast<std::size_t>(received) - offset - sizeof(icmphdr);
        return 1;
    }
}

} // namespace plat::net
