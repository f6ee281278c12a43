// Error numbers of the network facility: the socket and name-lookup errors the
// product traces and reacts to, with the numbers the Windows socket layer uses.
#pragma once

#include "Types.h"

namespace plat::net {

constexpr DWORD WSAEINTR = 10004;        // the wait was cancelled
constexpr DWORD WSAEACCES = 10013;
constexpr DWORD WSAEINVAL = 10022;
constexpr DWORD WSAEMFILE = 10024;
constexpr DWORD WSAEADDRINUSE = 10048;
constexpr DWORD WSAEADDRNOTAVAIL = 10049;
constexpr DWORD WSAENETDOWN = 10050;
constexpr DWORD WSAENETUNREACH = 10051;
constexpr DWORD WSAECONNABORTED = 10053;
constexpr DWORD WSAECONNRESET = 10054;
constexpr DWORD WSAENOBUFS = 10055;
constexpr DWORD WSAENOTCONN = 10057;
constexpr DWORD WSAETIMEDOUT = 10060;
constexpr DWORD WSAECONNREFUSED = 10061;
constexpr DWORD WSAEHOSTUNREACH = 10065;
constexpr DWORD WSAEDISCON = 10101; // the peer closed the connection
constexpr DWORD WSAHOST_NOT_FOUND = 11001;
constexpr DWORD WSATRY_AGAIN = 11002;
constexpr DWORD WSANO_RECOVERY = 11003;
constexpr DWORD WSANO_DATA = 11004;

// ICMP echo results (reply status or last error of a send without a reply).
constexpr DWORD IP_SUCCESS = 0;
constexpr DWORD IP_DEST_NET_UNREACHABLE = 11002;
constexpr DWORD IP_DEST_HOST_UNREACHABLE = 11003;
constexpr DWORD IP_REQ_TIMED_OUT = 11010;
constexpr DWORD IP_GENERAL_FAILURE = 11050;

// The address that inet_addr gives for a text that is no dotted address.
constexpr std::uint32_t INADDR_NONE_VALUE = 0xFFFFFFFFu;

// The socket error for an errno value.
DWORD SocketErrorFromErrno(int err);

} // namespace plat::net
