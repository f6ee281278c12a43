// A thread that shows one of the tile's own windows (the ready window, the
// wait window) while the logon screen's thread goes on. The tile waits for it
// in slices and, when it does not end in time, leaves it behind instead of
// blocking the logon screen.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "Platform/Types.h"

class ZevaWindowThread {
public:
    ZevaWindowThread() = default;
    ~ZevaWindowThread();
    ZevaWindowThread(const ZevaWindowThread&) = delete;
    ZevaWindowThread& operator=(const ZevaWindowThread&) = delete;

    // Starts body on a thread of its own; false (nothing started) when a
    // previous thread is still running or the thread cannot be made.
    bool Start(std::function<void()> body);
    bool Active() const;
    // True once the thread has ended (it is then joined); false when timeoutMs
    // passed first (looked at every sliceMs).
    bool WaitEnded(DWORD timeoutMs, DWORD sliceMs);
    // Forgets a thread that did not end: it finishes on its own.
    void Abandon();

private:
    std::thread m_thread;
    std::shared_ptr<std::atomic<bool>> m_done;
};
