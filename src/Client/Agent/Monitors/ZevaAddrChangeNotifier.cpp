/*
 * Runs one thread that waits on the platform address-change watch and calls the callback on each
 * change. That thread and the controlling thread share m_stop, m_ended and m_armed under m_lock
 * and signal each other through m_changed. Start arms the watch before the thread exists and
 * passes any arming error to it. Stop sets m_stop and keeps waking the watch until the thread
 * reports m_ended, then joins the thread and closes the watch.
 */
#include "Monitors/ZevaAddrChangeNotifier.h"

#include <chrono>
#include <system_error>

#include "Common/ZevaUtil.h"
#include "Platform/LastError.h"
#include "Platform/Time.h"

CZevaAddrChangeNotifier* _AddrChangeNotifier = nullptr;

namespace {

// How often Stop checks whether the thread has ended; the watch is woken again after each miss.
constexpr DWORD kEndWaitStepMs = 50;
// A wait that failed is tried again after this pause, not at once.
constexpr DWORD kFailedWaitPauseMs = 1000;

} // namespace

CZevaAddrChangeNotifier::~CZevaAddrChangeNotifier() {
    Stop();
}

// Already running counts as success. m_ended starts out true and is reset here, so Stop has an end
// to wait for.
BOOL CZevaAddrChangeNotifier::Start(Callback callback) {
    if (m_thread.joinable())
        return TRUE;
    {
        std::lock_guard lock(m_lock);
        m_stop = false;
        m_ended = false;
        m_armed = false;
    }
    // The watch is armed here, before the thread exists, so that Stop can
    // always wake the thread's wait.
    const DWORD armError = m_watch.Open();
    try {
        // The thread gets the arming error and ends at once if it is not ERROR_SUCCESS. Start
        // still returns TRUE in that case, and IsWatching then reports false.
        m_thread = std::thread(&CZevaAddrChangeNotifier::Watch, this, std::move(callback), armError);
    } catch (const std::system_error& error) {
        {
            std::lock_guard lock(m_lock);
            m_ended = true;
        }
        m_watch.Close();
        ZTRACE(ZEVA_LOG_ERROR, "_beginthreadex(NetworkAuth) failed :%d",
               static_cast<int>(plat::ErrorFromErrno(error.code().value())));
        return FALSE;
    }
    return TRUE;
}

void CZevaAddrChangeNotifier::Stop() {
    if (!m_thread.joinable())
        return;
    {
        std::lock_guard lock(m_lock);
        m_stop = true;
        m_changed.notify_all();
    }
    m_watch.Wake();
    // The thread may already be inside the watch's Wait when m_stop is set, so Wake is repeated
    // every 50 ms until the thread notices.
    for (;;) {
        std::unique_lock lock(m_lock);
        if (m_changed.wait_for(lock, std::chrono::milliseconds(kEndWaitStepMs), [this] { return m_ended; }))
            break;
        lock.unlock();
        ZTRACE(ZEVA_LOG_NORMAL, "NetworkAuth() g_hEndEvent is no signal");
        m_watch.Wake();
    }
    ZTRACE(ZEVA_LOG_NORMAL, "NetworkAuth() g_hEndEvent is signal");
    // The thread is joined before the watch is closed, so it never waits on a closed watch.
    m_thread.join();
    m_watch.Close();
}

bool CZevaAddrChangeNotifier::IsWatching() {
    std::lock_guard lock(m_lock);
    return m_armed && !m_ended;
}

// m_armed becomes true only after a successful arm, and end clears it, so IsWatching is true only
// between those two points.
void CZevaAddrChangeNotifier::Watch(Callback callback, DWORD armError) {
    const auto end = [this] {
        std::lock_guard lock(m_lock);
        m_ended = true;
        m_armed = false;
        m_changed.notify_all();
    };
    if (armError != ERROR_SUCCESS) {
        ZTRACE(ZEVA_LOG_ERROR, "NotifyAddrChange() failed : %d", armError);
        end();
        return;
    }
    {
        std::lock_guard lock(m_lock);
        m_armed = true;
        m_changed.notify_all();
    }
    for (;;) {
        {
            std::lock_guard lock(m_lock);
            if (m_stop)
                break;
        }
        DWORD error = ERROR_SUCCESS;
        // m_stop is checked before every wait, and a Woken result just loops back to that check.
        switch (m_watch.Wait(error)) {
        case plat::net::AddrChangeWatch::WaitResult::Changed:
            ZTRACE(ZEVA_LOG_NORMAL, "CZevaAddrChangeNotifier::Watch() receive IP Address table changed event.");
            if (callback) {
                ZTRACE(ZEVA_LOG_NORMAL, "CZevaAddrChangeNotifier::Watch() callback.");
                callback();
            } else {
                ZTRACE(ZEVA_LOG_NORMAL, "CZevaAddrChangeNotifier::Watch() don't callback.");
            }
            break;
        case plat::net::AddrChangeWatch::WaitResult::Woken:
            break;
        case plat::net::AddrChangeWatch::WaitResult::Failed: {
            ZTRACE(ZEVA_LOG_NORMAL, "CZevaAddrChangeNotifier::Watch() receive unknown event.");
            std::unique_lock lock(m_lock);
            // Pauses before retrying a failed wait, but returns at once when Stop sets m_stop and
            // notifies.
            m_changed.wait_for(lock, std::chrono::milliseconds(plat::time::ScaleMs(kFailedWaitPauseMs)),
                               [this] { return m_stop; });
            break;
        }
        }
    }
    ZTRACE(ZEVA_LOG_NORMAL, "CZevaAddrChangeNotifier::Watch() receive end event.");
    end();
    ZTRACE(ZEVA_LOG_NORMAL, "<<< CZevaAddrChangeNotifier::Watch()");
}
