// Threads that run jobs, ended after they stayed idle for a while (a few are
// kept). A job that finds no idle thread gets a new one while there are only a
// few; beyond that, jobs wait for a thread to come free. When jobs waited
// longer than the stall limit and no worker finished one meanwhile (they all
// block), SpawnForStalledJobs, called regularly by the owner, gives the waiting
// jobs new threads. So a burst of short jobs is run by a handful of threads,
// and jobs that block do not hold up others for long.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace plat {

class WorkerPool {
public:
    using Clock = std::chrono::steady_clock;

    explicit WorkerPool(std::chrono::milliseconds idleLimit = std::chrono::seconds(2),
                        std::size_t keepIdle = 1, std::size_t eagerThreads = 4,
                        std::chrono::milliseconds stallLimit = std::chrono::milliseconds(50));
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Runs the job on a worker. After Stop, the job runs on the caller's thread.
    void Submit(std::function<void()> job);
    // Gives jobs that waited past the stall limit threads of their own (a
    // bounded number per call); to be called regularly by the pool's owner.
    void SpawnForStalledJobs();
    // Runs the jobs already submitted to their end and ends every worker.
    void Stop();
    // Threads alive now.
    std::size_t ThreadCount() const;

private:
    struct QueuedJob {
        Clock::time_point queued;
        std::function<void()> run;
    };

    void Run();
    void JoinRetired();
    // Under the lock: one more worker; false when the system refuses a thread.
    bool SpawnLocked();

    const std::chrono::milliseconds m_idleLimit;
    const std::size_t m_keepIdle;
    const std::size_t m_eagerThreads;
    const std::chrono::milliseconds m_stallLimit;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<QueuedJob> m_jobs;
    std::size_t m_idle = 0;
    Clock::time_point m_lastCompletion{};
    bool m_stopping = false;
    std::map<std::thread::id, std::thread> m_threads;
    std::vector<std::thread> m_retired; // ended themselves; joined by the next caller
};

} // namespace plat
