// Notice of changes to the machine's IPv4 address table (an address added to
// or removed from an interface, which includes an interface going down), read
// from the kernel's routing netlink group RTMGRP_IPV4_IFADDR. A waiting thread
// can be woken at once from another thread.
#pragma once

#include "Types.h"

namespace plat::net {

class AddrChangeWatch {
public:
    enum class WaitResult { Changed, Woken, Failed };

    AddrChangeWatch() = default;
    ~AddrChangeWatch();
    AddrChangeWatch(const AddrChangeWatch&) = delete;
    AddrChangeWatch& operator=(const AddrChangeWatch&) = delete;

    // Starts listening. 0 or the error.
    DWORD Open();
    // Blocks until the address table changes (every notice that arrived is
    // taken), Wake is called, or the wait fails (error set). A Wake before the
    // wait ends the next wait at once.
    WaitResult Wait(DWORD& error);
    // Safe from any thread while the watch is open.
    void Wake();
    void Close();

private:
    int m_netlink = -1;
    int m_wake = -1;
};

} // namespace plat::net
