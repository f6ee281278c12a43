/*
 * Runs one body on a worker thread and tracks its end through an atomic flag that the thread sets
 * once the body returns. The flag is shared between this object and the thread's lambda, so a
 * detached thread can still write it after Abandon has dropped this object's reference. Callers
 * Start the thread and then either WaitEnded or Abandon it; whenever m_thread is joinable, m_done
 * is set.
 */
#include "ZevaWindowThread.h"

#include <system_error>

#include "Platform/Time.h"

ZevaWindowThread::~ZevaWindowThread() {
    // A thread that is still running is detached, so destroying this object never blocks on it.
    if (m_thread.joinable()) {
        if (Active())
            m_thread.detach();
        else
            m_thread.join();
    }
}

bool ZevaWindowThread::Start(std::function<void()> body) {
    if (Active())
        return false;
    if (m_thread.joinable())
        m_thread.join();
    // The lambda holds its own reference, so the flag stays alive for an abandoned thread that
    // ends later.
    auto done = std::make_shared<std::atomic<bool>>(false);
    try {
        m_thread = std::thread([body = std::move(body), done] {
            body();
            done->store(true);
        });
    } catch (const std::system_error&) {
        return false;
    }
    m_done = std::move(done);
    return true;
}

bool ZevaWindowThread::Active() const {
    return m_thread.joinable() && m_done && !m_done->load();
}

bool ZevaWindowThread::WaitEnded(DWORD timeoutMs, DWORD sliceMs) {
    if (!m_thread.joinable())
        return true;
    const ULONGLONG start = plat::time::GetTickCount64();
    // m_done is non-null here, because Start sets it whenever it makes the thread joinable.
    while (!m_done->load()) {
        if (plat::time::GetTickCount64() - start > plat::time::ScaleMs(timeoutMs))
            return false;
        plat::time::Sleep(sliceMs);
    }
    m_thread.join();
    return true;
}

void ZevaWindowThread::Abandon() {
    if (m_thread.joinable())
        m_thread.detach();
    m_done.reset();
}
