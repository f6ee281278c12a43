/*
 * Implements three things: process-local events, a mutex shared between processes, and a cached
 * thread id. Named events live in a registry of weak pointers, so all holders of one name share
 * one object only while some holder keeps it alive. NamedMutex locks in two stages under one
 * deadline. A thread first claims the object against the other threads of this process (m_owner,
 * waited on through m_claimFreed), and only then takes flock on the file, outside m_stateLock.
 * Release undoes both stages once the depth count reaches zero.
 */
#include "Platform/Sync.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <map>

#include "Platform/Fs.h"
#include "Platform/LastError.h"
#include "Platform/Text.h"
#include "Platform/Time.h"

namespace plat {

namespace {

constexpr DWORD kErrorNotOwner = 288;
// Timed waits retry a non-blocking flock at this interval. With 12 ms left, the waits are 5, 5 and
// 2 ms, then a final try and WAIT_TIMEOUT.
constexpr auto kLockPollInterval = std::chrono::milliseconds(5);

// Takes the lock between processes: WAIT_OBJECT_0, WAIT_TIMEOUT or WAIT_FAILED.
DWORD LockAcrossProcesses(int fd, bool infinite, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        // An infinite wait blocks inside flock itself, so deadline is ignored on that path.
        if (flock(fd, infinite ? LOCK_EX : LOCK_EX | LOCK_NB) == 0)
            return WAIT_OBJECT_0;
        if (errno == EINTR)
            continue;
        if (errno != EWOULDBLOCK) {
            SetLastError(ErrorFromErrno(errno));
            return WAIT_FAILED;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            return WAIT_TIMEOUT;
        // The sleep is capped by the time left, so the last attempt lands at the deadline and
        // never after it.
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(deadline - now, kLockPollInterval));
    }
}

} // namespace

// ---------------------------------------------------------------------------
// Event

Event::Event(bool manualReset, bool initialState) : m_manualReset(manualReset), m_state(initialState) {}

// An existing live event is returned as it is, even when manualReset or initialState differ from
// the request.
std::shared_ptr<Event> Event::Named(std::u16string_view name, bool manualReset, bool initialState) {
    if (name.empty())
        return std::make_shared<Event>(manualReset, initialState); // an unnamed event is never shared
    static std::mutex mutex;
    static std::map<std::u16string, std::weak_ptr<Event>, std::less<>> events;
    std::lock_guard lock(mutex);
    auto it = events.find(name);
    if (it != events.end()) {
        if (auto existing = it->second.lock())
            return existing; // an open event keeps its own kind and state
    }
    // Expired entries are pruned only here, when a new event is about to be stored.
    std::erase_if(events, [](const auto& entry) { return entry.second.expired(); });
    auto event = std::make_shared<Event>(manualReset, initialState);
    events[std::u16string(name)] = event;
    return event;
}

// An automatic-reset event wakes one waiter. The state stays true until a waiter consumes it in
// Wait.
void Event::Set() {
    std::lock_guard lock(m_mutex);
    m_state = true;
    if (m_manualReset)
        m_cond.notify_all();
    else
        m_cond.notify_one();
}

void Event::Reset() {
    std::lock_guard lock(m_mutex);
    m_state = false;
}

DWORD Event::Wait(DWORD timeoutMs) {
    const DWORD scaled = time::ScaleMs(timeoutMs);
    std::unique_lock lock(m_mutex);
    const auto signalled = [this] { return m_state; };
    if (scaled == INFINITE)
        m_cond.wait(lock, signalled);
    else if (!m_cond.wait_for(lock, std::chrono::milliseconds(scaled), signalled))
        return WAIT_TIMEOUT;
    // The waiter that passes clears the state, so each Set lets one waiter through an
    // automatic-reset event.
    if (!m_manualReset)
        m_state = false;
    return WAIT_OBJECT_0;
}

bool Event::IsSet() const {
    std::lock_guard lock(m_mutex);
    return m_state;
}

// ---------------------------------------------------------------------------
// NamedMutex

NamedMutex::~NamedMutex() {
    Close();
}

bool NamedMutex::Create(std::u16string_view name) {
    std::string fileName = text::ToUtf8(name);
    // Path separators become underscores, so "Global\Foo" maps to the file "Global_Foo" in the
    // kobj folder.
    std::replace(fileName.begin(), fileName.end(), '\\', '_');
    std::replace(fileName.begin(), fileName.end(), '/', '_');
    // Names that would resolve to the folder itself or its parent are rejected.
    if (fileName.empty() || fileName == "." || fileName == ".." || fileName.find('\0') != std::string::npos) {
        SetLastError(ERROR_INVALID_NAME);
        return false;
    }
    const std::string folder = fs::MachineRoot() + "/run/kobj";
    if (!fs::CreateDirectories(text::FromUtf8(folder)))
        return false;
    const int fd = open((folder + "/" + fileName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        SetLastError(ErrorFromErrno(errno));
        return false;
    }
    // The old handle is closed only after the new file opened, so a failed Create keeps the
    // previous one. Close also wakes all waiters.
    Close();
    std::lock_guard lock(m_stateLock);
    m_fd = fd;
    return true;
}

bool NamedMutex::ClaimForThread(std::unique_lock<std::mutex>& lock, bool infinite,
                                std::chrono::steady_clock::time_point deadline) {
    // A closed object also counts as claimable, so waiters return instead of blocking forever.
    const auto claimable = [this] { return m_fd < 0 || m_owner == std::thread::id(); };
    if (infinite)
        m_claimFreed.wait(lock, claimable);
    else if (!m_claimFreed.wait_until(lock, deadline, claimable))
        return false;
    if (m_fd < 0)
        return false;
    m_owner = std::this_thread::get_id();
    return true;
}

void NamedMutex::ReleaseClaim() {
    m_owner = std::thread::id();
    m_depth = 0;
    m_claimFreed.notify_one();
}

DWORD NamedMutex::Wait(DWORD timeoutMs) {
    const DWORD scaled = time::ScaleMs(timeoutMs);
    const bool infinite = scaled == INFINITE;
    // The deadline is computed once and shared by the claim and the flock polling, so the whole
    // wait stays within the timeout.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(infinite ? 0 : scaled);

    std::unique_lock lock(m_stateLock);
    if (m_fd >= 0 && m_owner == std::this_thread::get_id()) {
        ++m_depth;
        return WAIT_OBJECT_0;
    }
    if (!ClaimForThread(lock, infinite, deadline)) {
        if (m_fd >= 0)
            return WAIT_TIMEOUT;
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    const int fd = m_fd;
    // The state lock is dropped while flock blocks. Other threads then wait in ClaimForThread,
    // because m_owner is already set.
    lock.unlock();
    const DWORD result = LockAcrossProcesses(fd, infinite, deadline);
    lock.lock();
    if (result == WAIT_OBJECT_0)
        m_depth = 1;
    else
        ReleaseClaim();
    return result;
}

bool NamedMutex::Release() {
    std::lock_guard lock(m_stateLock);
    if (m_fd < 0 || m_owner != std::this_thread::get_id() || m_depth == 0) {
        SetLastError(kErrorNotOwner);
        return false;
    }
    // Only the Release matching the first successful Wait unlocks the file.
    if (--m_depth == 0) {
        flock(m_fd, LOCK_UN);
        ReleaseClaim();
    }
    return true;
}

void NamedMutex::Close() {
    std::lock_guard lock(m_stateLock);
    if (m_fd >= 0) {
        close(m_fd); // also gives up the lock between processes
        m_fd = -1;
    }
    m_depth = 0;
    m_owner = std::thread::id();
    m_claimFreed.notify_all();
}

namespace {
// Bumped in a forked child, whose one thread has a new id but the parent's thread-local copy.
std::atomic<unsigned> g_forkGeneration{0};
// Runs during static initialisation, so the child-side handler is in place before any thread id is
// cached.
const bool g_forkHandlerInstalled = [] {
    pthread_atfork(nullptr, nullptr, [] { g_forkGeneration.fetch_add(1, std::memory_order_relaxed); });
    return true;
}();
} // namespace

DWORD GetCurrentThreadId() {
    // Traces ask on every line: the id is kept per thread instead of asking the kernel each time.
    thread_local DWORD tid = 0;
    // The initial value ~0u never equals the counter's starting 0, so the first call in every
    // thread asks the kernel.
    thread_local unsigned generation = ~0u;
    const unsigned current = g_forkGeneration.load(std::memory_order_relaxed);
    // After a fork the generation differs, so the child's thread queries its own id instead of
    // using the parent's copy.
    if (generation != current) {
        tid = static_cast<DWORD>(gettid());
        generation = current;
    }
    return tid;
}

DWORD GetCurrentProcessId() {
    return static_cast<DWORD>(getpid());
}

} // namespace plat
