// ICMP echo (ping) over IPv4. An ICMP datagram socket is used where the
// machine allows it to this process (net.ipv4.ping_group_range); otherwise a
// raw ICMP socket (root or CAP_NET_RAW). When neither may be opened, Open
// fails with ERROR_ACCESS_DENIED and nothing can be pinged.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Types.h"

namespace plat::net {

class IcmpEcho {
public:
    enum class Kind { None, Datagram, Raw };

    IcmpEcho() = default;
    ~IcmpEcho();
    IcmpEcho(const IcmpEcho&) = delete;
    IcmpEcho& operator=(const IcmpEcho&) = delete;

    // 0, or the error of the last socket kind tried (ERROR_ACCESS_DENIED when
    // the process may open neither).
    DWORD Open();
    Kind GetKind() const { return m_kind; }
    void Close();

    struct Reply {
        std::uint32_t address = 0; // who answered (network byte order)
        DWORD status = IP_SUCCESS_STATUS;
        DWORD roundTripMs = 0;
        std::size_t dataSize = 0; // bytes of the echoed payload
    };
    static constexpr DWORD IP_SUCCESS_STATUS = 0;

    // Sends one echo request with the payload to address and waits up to
    // timeoutMs (not scaled) for its reply. 1 with the reply filled in, or 0
    // with the reason: IP_REQ_TIMED_OUT, or a socket error.
    DWORD SendEcho(std::uint32_t address, const void* payload, std::size_t size, DWORD timeoutMs, Reply& reply,
                   DWORD& error);

private:
    int m_fd = -1;
    Kind m_kind = Kind::None;
    std::uint16_t m_identifier = 0;
    std::uint16_t m_sequence = 0;
};

} // namespace plat::net
