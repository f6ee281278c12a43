// Threads that run jobs, made when a job finds no idle thread and ended after
// they stayed idle for a while (a few are kept). Jobs that block do not hold up
// others: a job that finds every thread busy gets a new one.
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
    explicit WorkerPool(std::chrono::milliseconds idleLimit = std::chrono::seconds(2),
                        std::size_t keepIdle = 1);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Runs the job on a worker. After Stop, the job runs on the caller's thread.
    void Submit(std::function<void()> job);
    // Runs the jobs already submitted to their end and ends every worker.
    void Stop();
    // Threads alive now.
    std::size_t ThreadCount() const;

private:
    void Run();
    void JoinRetired();

    const std::chrono::milliseconds m_idleLimit;
    const std::size_t m_keepIdle;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    std::size_t m_idle = 0;
    bool m_stopping = false;
    std::map<std::thread::id, std::thread> m_threads;
    std::vector<std::thread> m_retired; // ended themselves; joined by the next caller
};

} // namespace plat
