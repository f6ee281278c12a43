// Locks, events and threads.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "Types.h"

namespace plat {

// A re-entrant lock, usable with std::lock_guard.
class CriticalSection {
public:
    void Enter() { m_mutex.lock(); }
    void Leave() { m_mutex.unlock(); }
    bool TryEnter() { return m_mutex.try_lock(); }
    void lock() { Enter(); }
    void unlock() { Leave(); }
    bool try_lock() { return TryEnter(); }

private:
    std::recursive_mutex m_mutex;
};

// An event with manual or automatic reset. Named events are shared by every
// holder of the same name inside the process.
class Event {
public:
    Event(bool manualReset, bool initialState);
    // Opens or creates the process-wide event of that name.
    static std::shared_ptr<Event> Named(std::u16string_view name, bool manualReset, bool initialState);

    void Set();
    void Reset();
    // WAIT_OBJECT_0 or WAIT_TIMEOUT. The timeout is scaled by the time scale.
    DWORD Wait(DWORD timeoutMs);
    bool IsSet() const;

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_cond;
    bool m_manualReset;
    bool m_state;
};

// A mutex shared by every process of the machine, by name (flock on a file under
// run/kobj of the machine root). An owner that dies releases it. Re-entrant
// for the owning thread within one object; two objects of the same name exclude
// each other even inside one process. Close (and destruction) must not race a
// Wait of another thread on the same object.
class NamedMutex {
public:
    NamedMutex() = default;
    ~NamedMutex();
    NamedMutex(const NamedMutex&) = delete;
    NamedMutex& operator=(const NamedMutex&) = delete;

    // Opens or creates; false with the last error set on failure.
    bool Create(std::u16string_view name);
    // WAIT_OBJECT_0, WAIT_TIMEOUT or WAIT_FAILED. INFINITE waits without limit.
    DWORD Wait(DWORD timeoutMs);
    bool Release();
    void Close();

private:
    // Claims the object for the calling thread against the other threads of
    // this process; false on timeout or when the object is closed meanwhile.
    bool ClaimForThread(std::unique_lock<std::mutex>& lock, bool infinite,
                        std::chrono::steady_clock::time_point deadline);
    void ReleaseClaim();

    std::mutex m_stateLock; // guards the members below
    std::condition_variable m_claimFreed;
    int m_fd = -1;
    int m_depth = 0;
    std::thread::id m_owner; // the thread holding the lock of this object
};

DWORD GetCurrentThreadId();
DWORD GetCurrentProcessId();

} // namespace plat
