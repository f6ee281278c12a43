#include "Platform/WorkerPool.h"

#include <algorithm>
#include <exception>

namespace plat {

namespace {

// Threads SpawnForStalledJobs makes at most in one call.
constexpr std::size_t kStalledSpawnBatch = 16;

} // namespace

WorkerPool::WorkerPool(std::chrono::milliseconds idleLimit, std::size_t keepIdle, std::size_t eagerThreads,
                       std::chrono::milliseconds stallLimit)
    : m_idleLimit(idleLimit), m_keepIdle(keepIdle), m_eagerThreads(eagerThreads), m_stallLimit(stallLimit) {}

bool WorkerPool::SpawnLocked() {
    try {
        // The new thread waits for the lock before it looks itself up.
        std::thread thread([this] { Run(); });
        const std::thread::id id = thread.get_id();
        m_threads.emplace(id, std::move(thread));
        return true;
    } catch (const std::exception&) {
        return false; // out of threads for now: the job waits for the next chance
    }
}

void WorkerPool::SpawnForStalledJobs() {
    JoinRetired();
    std::lock_guard lock(m_mutex);
    if (m_stopping && m_threads.empty())
        return;
    const auto now = Clock::now();
    const auto stalledBefore = now - m_stallLimit;
    // Workers that finish jobs are busy, not stuck: more threads would only
    // contend with them.
    if (m_lastCompletion > stalledBefore)
        return;
    std::size_t stalled = 0;
    for (const QueuedJob& job : m_jobs) {
        if (job.queued > stalledBefore)
            break;
        ++stalled;
    }
    const std::size_t wanted = stalled > m_idle ? std::min(stalled - m_idle, kStalledSpawnBatch) : 0;
    for (std::size_t i = 0; i < wanted; ++i)
        if (!SpawnLocked())
            break;
}

WorkerPool::~WorkerPool() {
    Stop();
}

void WorkerPool::Submit(std::function<void()> job) {
    JoinRetired();
    {
        std::lock_guard lock(m_mutex);
        if (!m_stopping) {
            m_jobs.push_back(QueuedJob{Clock::now(), std::move(job)});
            if (m_idle >= m_jobs.size())
                m_wake.notify_one();
            else if (m_threads.size() < m_eagerThreads)
                SpawnLocked();
            return;
        }
    }
    job();
}

void WorkerPool::Run() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        if (m_jobs.empty()) {
            if (m_stopping)
                return; // joined by Stop
            ++m_idle;
            const bool woken =
                m_wake.wait_for(lock, m_idleLimit, [this] { return m_stopping || !m_jobs.empty(); });
            --m_idle;
            if (!woken && m_idle >= m_keepIdle && m_jobs.empty() && !m_stopping) {
                auto self = m_threads.find(std::this_thread::get_id());
                m_retired.push_back(std::move(self->second));
                m_threads.erase(self);
                return;
            }
            continue;
        }
        std::function<void()> job = std::move(m_jobs.front().run);
        m_jobs.pop_front();
        lock.unlock();
        job();
        job = nullptr; // whatever the job holds goes before the next wait
        lock.lock();
        m_lastCompletion = Clock::now();
    }
}

void WorkerPool::JoinRetired() {
    std::vector<std::thread> retired;
    {
        std::lock_guard lock(m_mutex);
        retired.swap(m_retired);
    }
    for (auto& thread : retired)
        thread.join();
}

void WorkerPool::Stop() {
    std::map<std::thread::id, std::thread> threads;
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        m_wake.notify_all();
    }
    // Jobs still running may submit more; those run on the caller's thread.
    for (;;) {
        {
            std::lock_guard lock(m_mutex);
            threads.swap(m_threads);
        }
        if (threads.empty())
            break;
        for (auto& [id, thread] : threads)
            thread.join();
        threads.clear();
    }
    JoinRetired();
    // Jobs no thread could be made for run here.
    for (;;) {
        std::function<void()> job;
        {
            std::lock_guard lock(m_mutex);
            if (m_jobs.empty())
                break;
            job = std::move(m_jobs.front().run);
            m_jobs.pop_front();
        }
        job();
    }
}

std::size_t WorkerPool::ThreadCount() const {
    std::lock_guard lock(m_mutex);
    return m_threads.size();
}

} // namespace plat
