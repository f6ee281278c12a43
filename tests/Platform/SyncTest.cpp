/*
 * Exercises the platform's events, named mutexes and thread and process id calls, each test inside
 * its own MachineRoot fixture. The event tests start waiter threads, signal from the main thread
 * and count how many waiters return WAIT_OBJECT_0 through an atomic counter. The cross-process
 * mutex test runs this same binary again with two environment variables set. The static
 * initializer g_isMutexHolder catches that case before any test runs, takes the mutex and writes a
 * ready file. The parent polls for that file with Eventually, checks that it is excluded, then
 * kills the child and expects the mutex to come free.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <thread>
#include <vector>

#include "Platform/LastError.h"
#include "Platform/Sync.h"
#include "Platform/Text.h"
#include "support/MachineRoot.h"

// Declared here so the holder test can copy the whole current environment into the child it execs.
extern char** environ;

using namespace plat;
using namespace std::chrono_literals;

namespace {

// A started copy of this program acts as the mutex holder only when both variables are set. The
// first carries the mutex name as UTF-8, the second the path of the file written once the mutex is
// owned.
constexpr const char* kHolderNameVar = "ZEVA_TEST_MUTEX_HOLDER";
constexpr const char* kHolderReadyVar = "ZEVA_TEST_MUTEX_READY";

// Started with kHolderNameVar set, this program is the other process of the
// named mutex tests: it takes the mutex, says so through a file and waits to
// be killed, without running any test.
[[maybe_unused]] const bool g_isMutexHolder = [] {
    const char* name = std::getenv(kHolderNameVar);
    const char* ready = std::getenv(kHolderReadyVar);
    if (!name || !ready)
        return false;
    // Static so the mutex object outlives the lambda; the process never leaves the loop below, so
    // the hold lasts until the parent kills it.
    static NamedMutex mutex;
    // Exit code 2 marks a failed create or wait; the parent then never sees the ready file and its
    // Eventually poll runs out.
    if (!mutex.Create(text::FromUtf8(name)) || mutex.Wait(INFINITE) != WAIT_OBJECT_0)
        _exit(2);
    zevatest::WriteTextFile(ready, "held");
    // pause only returns after a signal is handled, so the loop keeps the process parked until
    // SIGKILL ends it with the mutex still held.
    for (;;)
        pause();
}();

// Waits until the condition holds, for at most ten seconds.
template <class Condition> bool Eventually(Condition condition) {
    // Polls every 2 ms against a steady_clock deadline, so wall clock changes do not move it;
    // returns false only once the deadline has passed with the condition still false.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

class SyncTest : public ::testing::Test {
protected:
    zevatest::MachineRoot m_root;
};

TEST_F(SyncTest, ManualResetEventReleasesEveryWaiterAndStaysSet) {
    // Manual reset and initially unset, as the immediate Wait(0) timing out confirms.
    Event event(true, false);
    EXPECT_EQ(event.Wait(0), WAIT_TIMEOUT);
    std::atomic<int> released{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i)
        waiters.emplace_back([&] {
            if (event.Wait(INFINITE) == WAIT_OBJECT_0)
                ++released;
        });
    // Set may run before some threads reach Wait; a manual-reset event stays set, so late waiters
    // return at once and all three still count.
    event.Set();
    for (auto& t : waiters)
        t.join();
    EXPECT_EQ(released, 3);
    EXPECT_TRUE(event.IsSet());
    EXPECT_EQ(event.Wait(0), WAIT_OBJECT_0);
    event.Reset();
    EXPECT_FALSE(event.IsSet());
    // After Reset the event blocks again, so even a 10 ms wait times out.
    EXPECT_EQ(event.Wait(10), WAIT_TIMEOUT);
}

TEST_F(SyncTest, AutoResetEventReleasesOneWaiterPerSet) {
    Event event(false, false);
    std::atomic<int> released{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 2; ++i)
        waiters.emplace_back([&] {
            if (event.Wait(INFINITE) == WAIT_OBJECT_0)
                ++released;
        });
    std::this_thread::sleep_for(20ms); // let both wait
    event.Set();
    // Eventually waits for the first release; the extra 50 ms sleep then gives a second, wrongly
    // released waiter time to show up before the count is checked again.
    ASSERT_TRUE(Eventually([&] { return released == 1; }));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(released, 1);
    EXPECT_FALSE(event.IsSet()); // the released waiter took the signal
    // The second Set frees the remaining waiter, without which the joins below would block
    // forever.
    event.Set();
    for (auto& t : waiters)
        t.join();
    EXPECT_EQ(released, 2);

    // Auto reset and initially set: the first zero-timeout wait consumes the signal, so the second
    // one times out.
    Event initiallySet(false, true);
    EXPECT_EQ(initiallySet.Wait(0), WAIT_OBJECT_0);
    EXPECT_EQ(initiallySet.Wait(0), WAIT_TIMEOUT);
}

TEST_F(SyncTest, EventTimeoutsFollowTheTimeScale) {
    // A scale of 0.001 turns the 60000 ms wait into about 60 ms, and the 30 s bound fails only if
    // the wait is not scaled. EXPECT_* does not leave the test, so the unsetenv below runs either
    // way.
    setenv("ZEVA_TIME_SCALE", "0.001", 1);
    Event event(true, false);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(event.Wait(60000), WAIT_TIMEOUT);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
    unsetenv("ZEVA_TIME_SCALE");
}

TEST_F(SyncTest, NamedEventsAreSharedByName) {
    auto first = Event::Named(u"Global\\ZevaEvent", true, false);
    auto second = Event::Named(u"Global\\ZevaEvent", false, true); // opens: kind and state stay
    // EXPECT_EQ compares the returned handles, so equality means both calls resolved to one
    // object.
    EXPECT_EQ(first, second);
    EXPECT_FALSE(second->IsSet());
    first->Set();
    EXPECT_EQ(second->Wait(0), WAIT_OBJECT_0);
    EXPECT_EQ(second->Wait(0), WAIT_OBJECT_0); // still manual reset

    EXPECT_NE(Event::Named(u"global\\zevaevent", true, false), first); // names keep their case
    // Two calls with an empty name give two distinct events.
    EXPECT_NE(Event::Named(u"", true, false), Event::Named(u"", true, false));

    // Dropping both references lets the named event go, so the next Named call creates it fresh
    // with the new arguments.
    first.reset();
    second.reset();
    auto reopened = Event::Named(u"Global\\ZevaEvent", false, false);
    EXPECT_FALSE(reopened->IsSet()); // the last holder gone, the name starts anew
}

TEST_F(SyncTest, NamedMutexIsReentrantForItsOwnerAndExcludesOtherObjects) {
    NamedMutex mine;
    ASSERT_TRUE(mine.Create(u"Global\\MUTEX_TEST/one"));
    // The name maps to a file under the machine root's run/kobj directory, with the backslash and
    // the slash both turned into underscores.
    EXPECT_TRUE(std::filesystem::exists(m_root.File("run/kobj/Global_MUTEX_TEST_one")));

    ASSERT_EQ(mine.Wait(INFINITE), WAIT_OBJECT_0);
    // A second wait by the owning thread succeeds at once and raises the count to two; each
    // acquisition needs its own Release.
    ASSERT_EQ(mine.Wait(0), WAIT_OBJECT_0);

    DWORD otherThread = WAIT_FAILED;
    // Another thread of the same process, using the same object, is excluded, so ownership belongs
    // to the thread and not to the NamedMutex object.
    std::thread([&] { otherThread = mine.Wait(20); }).join();
    EXPECT_EQ(otherThread, WAIT_TIMEOUT);

    NamedMutex other;
    // A second object opened on the same name shares the lock with the first.
    ASSERT_TRUE(other.Create(u"Global\\MUTEX_TEST/one"));
    EXPECT_EQ(other.Wait(20), WAIT_TIMEOUT);

    EXPECT_TRUE(mine.Release());
    EXPECT_EQ(other.Wait(0), WAIT_TIMEOUT); // still held once
    EXPECT_TRUE(mine.Release());
    // A third Release exceeds the two acquisitions and fails.
    EXPECT_FALSE(mine.Release());
    EXPECT_EQ(GetLastError(), 288u); // not the owner

    EXPECT_EQ(other.Wait(1000), WAIT_OBJECT_0);
    // Now other owns the mutex, so a thread waiting through mine times out.
    std::thread([&] { otherThread = mine.Wait(20); }).join();
    EXPECT_EQ(otherThread, WAIT_TIMEOUT);
    other.Close(); // closing gives the mutex up
    EXPECT_EQ(mine.Wait(1000), WAIT_OBJECT_0);
    EXPECT_TRUE(mine.Release());
}

TEST_F(SyncTest, NamedMutexWaitsForAnotherThreadOfTheProcess) {
    NamedMutex mutex;
    ASSERT_TRUE(mutex.Create(u"threads"));
    ASSERT_EQ(mutex.Wait(INFINITE), WAIT_OBJECT_0);
    std::atomic<bool> acquired{false};
    std::thread waiter([&] {
        if (mutex.Wait(INFINITE) == WAIT_OBJECT_0) {
            acquired = true;
            // The waiter releases so the mutex is not left owned by a thread that has ended.
            mutex.Release();
        }
    });
    // The 30 ms pause gives the waiter time to block; acquired still being false shows it did not
    // get past the held mutex.
    std::this_thread::sleep_for(30ms);
    EXPECT_FALSE(acquired);
    EXPECT_TRUE(mutex.Release());
    waiter.join();
    EXPECT_TRUE(acquired);
}

TEST_F(SyncTest, NamedMutexRefusesBadNamesAndUnopenedUse) {
    NamedMutex mutex;
    // Waiting on a NamedMutex that was never created fails with ERROR_INVALID_HANDLE.
    EXPECT_EQ(mutex.Wait(0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    for (std::u16string_view name :
         {std::u16string_view(u""), std::u16string_view(u".."), std::u16string_view(u"a\0b", 3)}) {
        EXPECT_FALSE(mutex.Create(name));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
    }
}

TEST_F(SyncTest, NamedMutexHeldByAnotherProcessIsReleasedWhenItDies) {
    const std::string name = "Global\\MUTEX_ZEVA_TEST";
    const std::string ready = m_root.File("holder-ready");

    // envStore owns the strings and must outlive the execve call, since envp only points into
    // them.
    std::vector<std::string> envStore;
    for (char** e = environ; *e; ++e)
        envStore.emplace_back(*e);
    envStore.push_back(std::string(kHolderNameVar) + "=" + name);
    envStore.push_back(std::string(kHolderReadyVar) + "=" + ready);
    std::vector<char*> envp;
    for (auto& e : envStore)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    // /proc/self/exe resolves to this test binary, so the child runs the same program and
    // g_isMutexHolder takes over before any test.
    std::string self = std::filesystem::canonical("/proc/self/exe").string();
    char* argv[] = {self.data(), nullptr};

    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        execve(argv[0], argv, envp.data());
        // Reached only if execve failed; _exit skips the atexit handlers and gtest state the child
        // inherited through fork.
        _exit(127);
    }
    // held is recorded instead of asserted so the child is still killed and reaped below when it
    // never got ready.
    const bool held = Eventually([&] { return std::filesystem::exists(ready); });

    NamedMutex mutex;
    ASSERT_TRUE(mutex.Create(text::FromUtf8(name)));
    if (held) {
        EXPECT_EQ(mutex.Wait(100), WAIT_TIMEOUT);
    }
    kill(pid, SIGKILL);
    int status = 0;
    // Reaping the child makes sure it is really gone before the mutex is expected to be free.
    waitpid(pid, &status, 0);
    ASSERT_TRUE(held) << "the helper process never took the mutex";
    // The mutex of a killed owner becomes available to the next waiter.
    EXPECT_EQ(mutex.Wait(5000), WAIT_OBJECT_0);
    EXPECT_TRUE(mutex.Release());
}

TEST_F(SyncTest, ThreadAndProcessIds) {
    EXPECT_EQ(GetCurrentProcessId(), static_cast<DWORD>(getpid()));
    // On Linux the main thread's id equals the process id, which is what GetCurrentThreadId is
    // expected to return here.
    EXPECT_EQ(GetCurrentThreadId(), static_cast<DWORD>(getpid())); // the main thread
    std::set<DWORD> ids{GetCurrentThreadId()};
    DWORD other = 0;
    std::thread([&] { other = GetCurrentThreadId(); }).join();
    // A thread started later has a different id from the main thread.
    EXPECT_FALSE(ids.count(other));
}

} // namespace
