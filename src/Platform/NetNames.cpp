/*
 * Converts between dotted IPv4 text and 32-bit addresses in network byte order, and looks up the
 * IPv4 addresses of host names through getaddrinfo. Resolver failures are mapped to the Windows
 * name-lookup error numbers. The bounded ResolveIPv4 runs the plain one on a detached thread and
 * shares its outcome through a reference-counted Lookup record. That record lets the thread finish
 * on its own after the caller has stopped waiting because of a time-out or a cancel.
 */
#include "Platform/NetNames.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "Platform/NetErrors.h"

namespace plat::net {

std::uint32_t InetAddr(const std::string& text) {
    // Text with an embedded zero would be cut short by c_str, so it is refused instead of being
    // parsed as its prefix.
    if (text.empty() || text.find('\0') != std::string::npos)
        return INADDR_NONE_VALUE;
    in_addr address{};
    if (::inet_aton(text.c_str(), &address) == 0)
        return INADDR_NONE_VALUE;
    return address.s_addr;
}

std::string AddressText(std::uint32_t address) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(&address);
    return std::to_string(bytes[0]) + "." + std::to_string(bytes[1]) + "." + std::to_string(bytes[2]) + "." +
           std::to_string(bytes[3]);
}

DWORD ResolveIPv4(const std::string& name, std::vector<std::uint32_t>& addresses) {
    addresses.clear();
    if (name.empty() || name.find('\0') != std::string::npos)
        return WSAHOST_NOT_FOUND;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // Fixing the socket type keeps getaddrinfo to one entry per address instead of one per
    // protocol.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int error = ::getaddrinfo(name.c_str(), nullptr, &hints, &found);
    if (error != 0) {
        switch (error) {
        case EAI_NONAME:
            return WSAHOST_NOT_FOUND;
        case EAI_AGAIN:
            return WSATRY_AGAIN;
#ifdef EAI_NODATA
        case EAI_NODATA:
#endif
        case EAI_ADDRFAMILY:
            return WSANO_DATA;
        default:
            return WSANO_RECOVERY;
        }
    }
    // Owns the list from here, so every return below frees it.
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owner(found, &::freeaddrinfo);
    for (const addrinfo* entry = found; entry; entry = entry->ai_next) {
        if (entry->ai_family != AF_INET || !entry->ai_addr)
            continue;
        const std::uint32_t address = reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr.s_addr;
        // The linear search drops repeats while keeping the resolver's order of first appearance.
        if (std::find(addresses.begin(), addresses.end(), address) == addresses.end())
            addresses.push_back(address);
    }
    return addresses.empty() ? WSANO_DATA : ERROR_SUCCESS;
}

DWORD ResolveIPv4(const std::string& name, std::vector<std::uint32_t>& addresses, DWORD timeoutMs,
                  const std::atomic<bool>* cancel) {
    struct Lookup {
        std::mutex lock;
        std::condition_variable done;
        bool finished = false;
        DWORD result = WSATRY_AGAIN;
        std::vector<std::uint32_t> addresses;
    };
    addresses.clear();
    // The record lives on the heap, not the stack: the detached thread holds its own reference, so
    // it stays valid after this call returns on time-out or cancel.
    auto lookup = std::make_shared<Lookup>();
    try {
        std::thread([lookup, name] {
            std::vector<std::uint32_t> found;
            const DWORD result = ResolveIPv4(name, found);
            std::lock_guard guard(lookup->lock);
            lookup->result = result;
            lookup->addresses = std::move(found);
            lookup->finished = true;
            lookup->done.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        // When no thread can be started, the lookup runs on the caller's thread, with no time-out
        // and no cancel.
        return ResolveIPv4(name, addresses);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::unique_lock guard(lookup->lock);
    while (!lookup->finished) {
        if (cancel && cancel->load())
            return WSAEINTR;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            return WSATRY_AGAIN;
        // Each wait lasts at most 50 ms, so the cancel flag is looked at at least that often, and
        // a notify ends the wait early. With timeoutMs 120 the waits are 50, 50 and 20 ms, and
        // then the call returns WSATRY_AGAIN.
        lookup->done.wait_for(guard, std::min<std::chrono::steady_clock::duration>(deadline - now,
                                                                                  std::chrono::milliseconds(50)));
    }
    addresses = lookup->addresses;
    return lookup->result;
}

} // namespace plat::net
