// The limits the daemon keeps against misbehaving clients, seen from outside
// the real zevahost process: idle connections cost no thread, half-sent frames
// no memory beyond their bytes and are dropped after the time limit, the
// connection cap, waits on made-up service names, descriptor exhaustion, and
// peers of another account.
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "HostTestMachine.h"
#include "Platform/HostClient.h"
#include "Platform/LastError.h"
#include "support/DaemonProbe.h"

using namespace plat::host;
using zevatest::ConnectionCrowd;

namespace {

using namespace std::chrono_literals;

constexpr long kMiB = 1024;                 // in KiB, as /proc reports memory
constexpr std::size_t kCrowd = 2000;        // connections of each kind in a flood
constexpr int kThreadLimit = 64;            // threads the daemon may have during a flood
constexpr long kFloodMemoryKb = 100 * kMiB; // resident memory a flood may add

std::string Header(std::uint16_t kind, std::uint32_t length) {
    std::string header(kFrameHeaderSize, '\0');
    for (int i = 0; i < 4; ++i) {
        header[i] = static_cast<char>(kFrameMagic >> (8 * i));
        header[8 + i] = static_cast<char>(length >> (8 * i));
    }
    header[4] = static_cast<char>(kFrameVersion);
    header[6] = static_cast<char>(kind);
    header[7] = static_cast<char>(kind >> 8);
    return header;
}

// Sets an environment variable for the daemon the test boots, and restores it after.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const std::string& value) : m_name(name) {
        if (const char* previous = std::getenv(name))
            m_previous = previous;
        m_hadPrevious = std::getenv(name) != nullptr;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnvironment() {
        if (m_hadPrevious)
            setenv(m_name, m_previous.c_str(), 1);
        else
            unsetenv(m_name);
    }

private:
    const char* m_name;
    std::string m_previous;
    bool m_hadPrevious = false;
};

class HostLimitsTest : public zevatest::HostTestMachine {
protected:
    int DaemonPid() { return std::atoi(zevatest::ReadTextFile(m_root.File("run/zevahost.pid")).c_str()); }

    std::string Log() { return zevatest::ReadTextFile(m_root.File("run/zevahost.log")); }

    static std::size_t Occurrences(const std::string& text, const std::string& part) {
        std::size_t count = 0;
        for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
            ++count;
        return count;
    }

    // Waits until the daemon's idle workers are gone and returns its resting figures.
    void Rest(int pid, int& threads, long& residentKb) {
        std::this_thread::sleep_for(3s);
        threads = zevatest::ThreadCountOf(pid);
        residentKb = zevatest::ResidentKbOf(pid);
    }
};

TEST_F(HostLimitsTest, FloodOfIdleAndHalfSentConnectionsCostsNeitherThreadsNorAnnouncedMemory) {
    if (zevatest::RaiseOwnDescriptorLimit(2 * kCrowd + 256) < 2 * kCrowd + 256)
        GTEST_SKIP() << "this process may not open enough descriptors";
    ScopedEnvironment timeout("ZEVA_HOST_FRAME_TIMEOUT_MS", "3000");
    Boot();
    const int pid = DaemonPid();
    int restThreads = 0;
    long restKb = 0;
    Rest(pid, restThreads, restKb);

    ConnectionCrowd idle, halfSent;
    ASSERT_EQ(idle.Open(SocketPath(), kCrowd), kCrowd);
    // Each announces a frame of 1 MiB and sends no byte of it.
    ASSERT_EQ(halfSent.Open(SocketPath(), kCrowd, Header(1, kMaxFramePayload)), kCrowd);

    const int floodThreads = zevatest::ThreadCountOf(pid);
    const long floodKb = zevatest::ResidentKbOf(pid);
    EXPECT_LT(floodThreads, kThreadLimit);
    EXPECT_LT(floodKb - restKb, kFloodMemoryKb) << "at rest " << restKb << " KiB, flooded " << floodKb;
    EXPECT_EQ(Host({"status"}).exitCode, 0) << "the daemon's own tool is answered during the flood";

    // The half-sent frames are dropped after the time limit; connections that
    // have not begun a frame stay.
    EXPECT_TRUE(WaitUntil([&] { return halfSent.ClosedByDaemon() == kCrowd; }, 20s))
        << halfSent.ClosedByDaemon() << " of " << kCrowd << " dropped";
    EXPECT_EQ(idle.ClosedByDaemon(), 0u);
    EXPECT_LT(zevatest::ThreadCountOf(pid), kThreadLimit);
    EXPECT_EQ(Host({"status"}).exitCode, 0);

    idle.CloseAll();
    halfSent.CloseAll();
    EXPECT_TRUE(WaitUntil([&] { return zevatest::ThreadCountOf(pid) <= restThreads + 1; }, 15s))
        << zevatest::ThreadCountOf(pid) << " threads, " << restThreads << " at rest";
    EXPECT_LT(zevatest::ResidentKbOf(pid) - restKb, 20 * kMiB);
    // The lines about the dropped frames were held back, not written 2,000 times.
    EXPECT_LT(Occurrences(Log(), "sent part of a frame"), 200u);
    EXPECT_NE(Log().find("similar log lines about clients suppressed"), std::string::npos);
}

TEST_F(HostLimitsTest, ConnectionsOverTheCapAreClosedAtOnceAndReportedOncePerBurst) {
    constexpr std::size_t kCap = 40;
    ScopedEnvironment cap("ZEVA_HOST_MAX_CONNECTIONS", std::to_string(kCap));
    Boot();
    ConnectionCrowd admitted, extra;
    ASSERT_EQ(admitted.Open(SocketPath(), kCap), kCap);
    ASSERT_TRUE(WaitUntil(
        [&] { return admitted.ClosedByDaemon() == 0 && Log().find("limit") == std::string::npos; }, 1s));
    ASSERT_EQ(extra.Open(SocketPath(), 10), 10u);
    EXPECT_TRUE(WaitUntil([&] { return extra.ClosedByDaemon() == 10; }, 10s));
    EXPECT_EQ(admitted.ClosedByDaemon(), 0u);
    EXPECT_EQ(Occurrences(Log(), "connection limit of 40 reached"), 1u) << Log();

    admitted.CloseAll();
    EXPECT_TRUE(WaitUntil([&] { return Host({"status"}).exitCode == 0; }, 10s));
}

TEST_F(HostLimitsTest, WaitsOnMadeUpServiceNamesLeaveNothingBehind) {
    // Under AddressSanitizer freed memory is held back for a while, which
    // would look like growth: the daemon reuses it at once here.
    const char* asanOptions = std::getenv("ASAN_OPTIONS");
    ScopedEnvironment noQuarantine("ASAN_OPTIONS",
                                   std::string(asanOptions ? asanOptions : "") + ":quarantine_size_mb=0");
    Boot();
    const int pid = DaemonPid();
    HostClient client;
    ASSERT_TRUE(client.Connect());
    const auto waitOn = [&](int first, int count) {
        for (int i = first; i < first + count; ++i) {
            HostMessageWriter request;
            request.PutText(u"made-up-" + plat::text::FromUtf8(std::to_string(i)))
                .PutU32(plat::svc::SERVICE_RUNNING)
                .PutU32(0);
            HostMessageReader reply;
            ASSERT_FALSE(client.Call(HostRequest::ServiceWait, request, reply));
            ASSERT_EQ(plat::GetLastError(), ERROR_TIMEOUT);
        }
    };
    waitOn(0, 500); // the allocator's and the database's own growth settles
    const long before = zevatest::ResidentKbOf(pid);
    // Kept per name, 20,000 names came to about 18 MB; what stays is the
    // allocator's and the database's own noise, a few MB on a loaded machine.
    waitOn(500, 20000);
    EXPECT_LT(zevatest::ResidentKbOf(pid) - before, 8 * kMiB);
}

TEST_F(HostLimitsTest, RunningOutOfDescriptorsPausesAcceptingInsteadOfSpinningAndRecovers) {
    Boot();
    const int pid = DaemonPid();
    // The threads of the boot settle first: a thread that ends while no
    // descriptor is free trips the sanitizers' own checks, which need one.
    int restThreads = 0;
    long restKb = 0;
    Rest(pid, restThreads, restKb);
    rlimit saved{};
    ASSERT_EQ(prlimit(pid, RLIMIT_NOFILE, nullptr, &saved), 0);
    rlimit scarce = saved;
    scarce.rlim_cur = static_cast<rlim_t>(zevatest::CountProcEntries(pid, "fd") + 4);
    ASSERT_EQ(prlimit(pid, RLIMIT_NOFILE, &scarce, nullptr), 0);

    ConnectionCrowd crowd; // more than the daemon may take: the rest wait in the listen queue
    crowd.Open(SocketPath(), 30);
    ASSERT_TRUE(WaitUntil([&] { return Log().find("cannot accept connections") != std::string::npos; }, 10s))
        << Log();
    const double cpuBefore = zevatest::CpuSecondsOf(pid);
    std::this_thread::sleep_for(2s);
    const double cpuUsed = zevatest::CpuSecondsOf(pid) - cpuBefore;
    EXPECT_LT(cpuUsed, 0.5) << "the daemon spins while it cannot accept";

    ASSERT_EQ(prlimit(pid, RLIMIT_NOFILE, &saved, nullptr), 0);
    crowd.CloseAll();
    EXPECT_TRUE(WaitUntil([&] { return Host({"status"}).exitCode == 0; }, 10s));
}

// A client running as another account is closed before a byte is answered.
TEST_F(HostLimitsTest, PeerOfAnotherAccountIsClosedBeforeAnyByteIsRead) {
    if (geteuid() != 0)
        GTEST_SKIP() << "switching to another account needs root";
    Boot();
    const std::string path = SocketPath();
    // Make the socket reachable for the other account, so that only the daemon's check stands in the way.
    for (std::filesystem::path folder = std::filesystem::path(path).parent_path();
         folder != folder.root_path(); folder = folder.parent_path()) {
        struct stat st {};
        ASSERT_EQ(stat(folder.c_str(), &st), 0);
        chmod(folder.c_str(), st.st_mode | S_IXOTH);
    }
    ASSERT_EQ(chmod(path.c_str(), 0666), 0);

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // 0: closed without an answer; 1: could not become the other account; 2: no connection; 3: answered.
        if (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
            setresuid(65534, 65534, 65534) != 0)
            _exit(1);
        const int fd = zevatest::ConnectTo(path);
        if (fd < 0)
            _exit(2);
        const std::string ping = Header(static_cast<std::uint16_t>(HostRequest::Ping), 0);
        send(fd, ping.data(), ping.size(), MSG_NOSIGNAL);
        pollfd p{fd, POLLIN, 0};
        poll(&p, 1, 5000);
        char byte;
        const ssize_t got = recv(fd, &byte, 1, MSG_DONTWAIT);
        _exit(got > 0 ? 3 : got == 0 || errno == ECONNRESET ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(WaitUntil([&] { return Log().find("uid=65534") != std::string::npos; }, 5s));
    EXPECT_EQ(Occurrences(Log(), "uid=65534"), 1u) << Log();
    EXPECT_EQ(Host({"status"}).exitCode, 0);
}

} // namespace
