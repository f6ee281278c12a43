// The machine's built-in ICMP helper libraries, "icmp.dll" and "iphlpapi.dll":
// the echo entry points that product code loads by name at run time. A handle
// is an open IcmpEcho. Registering them again is harmless.
#pragma once

#include <cstdint>

#include "Types.h"

namespace plat::net {

using IPAddr = std::uint32_t; // network byte order
using ICMP_HANDLE = void*;
inline ICMP_HANDLE const INVALID_ICMP_HANDLE = reinterpret_cast<ICMP_HANDLE>(~std::uintptr_t{0});

// One echo reply as IcmpSendEcho writes it at the start of the reply buffer,
// followed by the echoed payload: 28 bytes, so the reply buffer for an
// 11-byte payload is 39 bytes. Data is the payload's offset in the buffer.
struct ICMP_ECHO_REPLY {
    IPAddr Address;
    std::uint32_t Status;
    std::uint32_t RoundTripTime;
    std::uint16_t DataSize;
    std::uint16_t Reserved;
    std::uint32_t Data;
    std::uint8_t Ttl;
    std::uint8_t Tos;
    std::uint8_t Flags;
    std::uint8_t OptionsSize;
    std::uint32_t OptionsData;
};
static_assert(sizeof(ICMP_ECHO_REPLY) == 28);

// IcmpCreateFile: an open handle, or INVALID_ICMP_HANDLE with the last error
// (ERROR_ACCESS_DENIED when this process may open no ICMP socket).
using PFN_IcmpCreateFile = ICMP_HANDLE (*)();
// IcmpSendEcho: the number of replies written to the reply buffer (0 or 1); 0
// sets the last error (IP_REQ_TIMED_OUT, ERROR_INSUFFICIENT_BUFFER, ...).
// options is unused and may be null.
using PFN_IcmpSendEcho = DWORD (*)(ICMP_HANDLE handle, IPAddr destination, const void* requestData,
                                   std::uint16_t requestSize, const void* options, void* replyBuffer,
                                   DWORD replySize, DWORD timeoutMs);
using PFN_IcmpCloseHandle = BOOL (*)(ICMP_HANDLE handle);

void RegisterBuiltinIcmpModules();

} // namespace plat::net
