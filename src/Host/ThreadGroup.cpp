/*
 * Tracks threads as shared Member records in one list. Each thread sets its done flag under the
 * mutex as its last step. Spawn joins and drops the finished ones before adding another, and
 * JoinAll joins the rest one at a time with the lock released.
 */
#include "ThreadGroup.h"

namespace zevahost {

ThreadGroup::~ThreadGroup() {
    JoinAll();
}

void ThreadGroup::Spawn(std::function<void()> work) {
    JoinFinished();
    auto member = std::make_shared<Member>();
    std::lock_guard lock(m_mutex);
    // Holding the lock until push_back means the thread cannot mark itself done before its Member
    // is in the list.
    member->thread = std::thread([this, member, work = std::move(work)] {
        work();
        std::lock_guard done(m_mutex);
        member->done = true;
    });
    m_members.push_back(member);
}

void ThreadGroup::JoinFinished() {
    std::list<std::shared_ptr<Member>> finished;
    {
        std::lock_guard lock(m_mutex);
        for (auto it = m_members.begin(); it != m_members.end();) {
            if ((*it)->done) {
                finished.push_back(*it);
                it = m_members.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& member : finished)
        member->thread.join();
}

void ThreadGroup::JoinAll() {
    for (;;) {
        std::shared_ptr<Member> member;
        {
            std::lock_guard lock(m_mutex);
            if (m_members.empty())
                return;
            member = m_members.front();
            m_members.pop_front();
        }
        member->thread.join();
    }
}

} // namespace zevahost
