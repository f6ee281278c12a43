// Threads the daemon starts for connections, service processes and restart
// timers: finished ones are joined as new ones start, and all are joined when
// the daemon ends.
#pragma once

#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace zevahost {

class ThreadGroup {
public:
    ThreadGroup() = default;
    ~ThreadGroup();
    ThreadGroup(const ThreadGroup&) = delete;
    ThreadGroup& operator=(const ThreadGroup&) = delete;

    void Spawn(std::function<void()> work);
    // Joins every thread, including those started meanwhile.
    void JoinAll();

private:
    struct Member {
        std::thread thread;
        bool done = false;
    };
    void JoinFinished();

    std::mutex m_mutex;
    std::list<std::shared_ptr<Member>> m_members;
};

} // namespace zevahost
