// The address watcher: a thread that waits for changes of the machine's IPv4
// address table and calls its callback for each (the key-server worker then
// authenticates at once instead of waiting out its interval).
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "Platform/AddrChangeWatch.h"
#include "Platform/Types.h"

class CZevaAddrChangeNotifier {
public:
    using Callback = std::function<void()>;

    CZevaAddrChangeNotifier() = default;
    ~CZevaAddrChangeNotifier();
    CZevaAddrChangeNotifier(const CZevaAddrChangeNotifier&) = delete;
    CZevaAddrChangeNotifier& operator=(const CZevaAddrChangeNotifier&) = delete;

    // Starts the watch thread; an empty callback only traces the changes.
    BOOL Start(Callback callback);
    // Ends the thread; returns once it has ended.
    void Stop();
    // Whether the watch is armed (the thread runs and listens).
    bool IsWatching();

private:
    void Watch(Callback callback, DWORD armError);

    plat::net::AddrChangeWatch m_watch;
    std::thread m_thread;
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_stop = false;
    bool m_ended = true;
    bool m_armed = false;
};

// The agent's address watcher, created by AgentInitialize.
extern CZevaAddrChangeNotifier* _AddrChangeNotifier;
