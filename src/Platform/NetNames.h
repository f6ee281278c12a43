// IPv4 addresses and host names: the dotted form of an address and the
// lookup of a host name's addresses. Addresses are in network byte order.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "Types.h"

namespace plat::net {

// The address of a dotted IPv4 text ("a.b.c.d" and the shorter forms of the
// classic parser), INADDR_NONE_VALUE for anything else (and for the
// broadcast address itself, as the classic call does).
std::uint32_t InetAddr(const std::string& text);

// "a.b.c.d".
std::string AddressText(std::uint32_t address);

// Every IPv4 address of a host name, in the order the resolver gives them
// (each once). 0 on success; else WSAHOST_NOT_FOUND (the name does not
// exist), WSATRY_AGAIN, WSANO_RECOVERY or WSANO_DATA (no IPv4 address).
DWORD ResolveIPv4(const std::string& name, std::vector<std::uint32_t>& addresses);
// The same, but the caller waits at most timeoutMs (and gives up when cancel
// becomes true): then WSATRY_AGAIN (WSAEINTR when cancelled). A resolver that
// hangs is left to finish on a thread of its own.
DWORD ResolveIPv4(const std::string& name, std::vector<std::uint32_t>& addresses, DWORD timeoutMs,
                  const std::atomic<bool>* cancel);

} // namespace plat::net
