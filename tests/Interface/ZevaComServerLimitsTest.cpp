// The limits the server keeps against clients that misbehave or merely stay:
// threads only for calls in progress, the time limit for a frame begun, the
// connection cap, rate-limited lines about bad clients, connections freed when
// they end, and peers of another account.
#include <gtest/gtest.h>

#include <grp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "Interface/ZevaWireMessages.h"
#include "ZevaServerFixture.h"
#include "support/DaemonProbe.h"

namespace zevatest {
namespace {

using namespace std::chrono_literals;

// Builds only a header, with a fixed 1 in its second field. The length field need not match any
// payload that follows, which lets the tests announce bytes they never send.
std::string Header(ZevaFrameKind kind, DISPID dispId, std::uint32_t payloadLength) {
    std::string frame(kZevaFrameHeaderSize, '\0');
    WriteZevaFrameHeader(frame.data(), {kind, 1, dispId, payloadLength});
    return frame;
}

// True when the server closed the connection without sending a byte first.
bool ClosedWithoutAnswer(plat::LocalSocket& socket, DWORD waitMs = 20000) {
    // A timeout counts as a failure. The connection passes only if it becomes readable and the
    // first read returns no byte (end of stream or error). Any byte received also returns false,
    // since the server was meant to answer nothing.
    if (socket.WaitReadable(waitMs) != WAIT_OBJECT_0)
        return false;
    char byte;
    return socket.ReceiveSome(&byte, 1) <= 0;
}

// The other options keep their defaults, so each test changes only the limit it checks.
ZevaComServerOptions WithFrameTimeout(DWORD ms) {
    ZevaComServerOptions options;
    options.frameTimeoutMs = ms;
    return options;
}

// Connecting one proxy at a time keeps Object(i) paired with the i-th connection, which the
// per-connection handlers below depend on. The thread count is taken after these nine connections
// exist, so it measures only what the 300 idle raw connections add. 300 + 1 + 8 = 309 connections
// must be counted, with at most four extra threads.
TEST(ZevaComServerLimits, IdleConnectionsCostNoThreadAndBlockedCallsHoldUpNoOtherConnection) {
    // More blocked calls than the server keeps threads ready for.
    constexpr std::size_t kBlocked = 8;
    ZevaServerFixture fixture;
    // One at a time, so that the i-th object is the i-th connection's.
    auto proxy = fixture.Connect();
    ASSERT_TRUE(fixture.Object(0));
    std::vector<std::shared_ptr<ZevaComClient>> blockedProxies;
    for (std::size_t i = 0; i < kBlocked; ++i) {
        blockedProxies.push_back(fixture.Connect());
        ASSERT_TRUE(fixture.Object(i + 1));
    }

    const int threadsBefore = ThreadCountOf(getpid());
    std::vector<plat::LocalSocket> idle;
    for (int i = 0; i < 300; ++i)
        idle.push_back(fixture.ConnectRaw());
    ASSERT_TRUE(WaitUntil([&] { return fixture.Server().ConnectionCount() == 300 + 1 + kBlocked; }));
    ASSERT_TRUE(WaitUntil([&] { return ThreadCountOf(getpid()) <= threadsBefore + 4; }, 10s))
        << ThreadCountOf(getpid()) - threadsBefore << " threads more for 300 idle connections";

    // Calls that wait for something only another connection brings, as an
    // approval waits for a product's answer.
    std::promise<void> release;
    // Each handler gets its own copy of the shared future, so one set_value releases all eight at
    // once.
    std::shared_future<void> released = release.get_future().share();
    std::vector<std::future<HRESULT>> blockedCalls;
    for (std::size_t i = 0; i < kBlocked; ++i) {
        fixture.Object(i + 1)->SetHandler(27, [released](ZevaArgs&) {
            released.wait();
            return S_OK;
        });
        // The lambda captures by reference, which is sound because blockedProxies outlives every
        // future; each future is consumed by get() at the end of the test.
        blockedCalls.push_back(std::async(std::launch::async, [&, i] {
            ZEVALOGININFO login{};
            return blockedProxies[i]->ZEVAGetLoginInfomation(&login);
        }));
    }
    // Waiting until each object has recorded its call means all eight handlers are inside
    // released.wait() before the unblocked proxy is tried.
    for (std::size_t i = 0; i < kBlocked; ++i)
        ASSERT_TRUE(WaitUntil([&] { return fixture.Object(i + 1)->Calls().size() == 1; }))
            << "blocked call " << i << " never began";
    // Twenty calls on the first connection must get the sample answer while eight calls elsewhere
    // are still blocked.
    for (int i = 0; i < 20; ++i) {
        ZEVALOGININFO login{};
        EXPECT_EQ(proxy->ZEVAGetLoginInfomation(&login), SampleResult(*FindZevaMethod(27)));
    }
    // The blocked calls return S_OK, their handler's answer, instead of the sample result. This
    // shows they finished normally after being released.
    release.set_value();
    for (auto& call : blockedCalls)
        EXPECT_EQ(call.get(), S_OK);
}

struct HalfSentFrame {
    const char* name;
    std::string bytes;
};

// A 300 ms frame limit against the 20 s wait in ClosedWithoutAnswer: each connection is closed by
// the limit, not by the test running out of time. The third case announces the largest allowed
// payload, so its header alone is valid and only the missing bytes trigger the close.
TEST(ZevaComServerLimits, AFrameBegunButNotFinishedWithinTheTimeLimitIsDropped) {
    const HalfSentFrame cases[] = {
        {"half a header", Header(ZevaFrameKind::Call, 4, 0).substr(0, 10)},
        {"a header and part of its payload", Header(ZevaFrameKind::Call, 9, 100) + std::string(40, 'a')},
        {"a header announcing 1 MiB and nothing of it", Header(ZevaFrameKind::Call, 9, kZevaMaxPayloadSize)},
    };
    ZevaServerFixture fixture(WithFrameTimeout(300));
    auto proxy = fixture.Connect();
    for (const HalfSentFrame& c : cases) {
        SCOPED_TRACE(c.name);
        plat::LocalSocket raw = fixture.ConnectRaw();
        ASSERT_TRUE(raw.SendAll(c.bytes.data(), c.bytes.size()));
        EXPECT_TRUE(ClosedWithoutAnswer(raw));
    }
    EXPECT_TRUE(fixture.LogContains("sent part of a frame")) << fixture.LogText();

    // A connection that has not begun a frame may stay silent as long as it likes.
    std::this_thread::sleep_for(1s);
    ZEVALOGININFO login{};
    EXPECT_EQ(proxy->ZEVAGetLoginInfomation(&login), SampleResult(*FindZevaMethod(27)));
}

// The three extra connections arrive as one burst, so exactly one log line is expected, not three.
TEST(ZevaComServerLimits, ConnectionsOverTheCapAreClosedAtOnceAndReportedOncePerBurst) {
    ZevaComServerOptions options;
    options.maxConnections = 5;
    ZevaServerFixture fixture(options);
    std::vector<std::shared_ptr<ZevaComClient>> admitted;
    for (int i = 0; i < 5; ++i)
        admitted.push_back(fixture.Connect());
    ASSERT_TRUE(WaitUntil([&] { return fixture.Server().ConnectionCount() == 5; }));
    for (int i = 0; i < 3; ++i) {
        plat::LocalSocket extra = fixture.ConnectRaw();
        EXPECT_TRUE(ClosedWithoutAnswer(extra));
    }
    EXPECT_EQ(fixture.LogCount("connection limit of 5 reached"), 1u) << fixture.LogText();

    // Dropping the last proxy frees a slot. After the count falls to 4, a new connection is
    // admitted and served.
    admitted.pop_back();
    ASSERT_TRUE(WaitUntil([&] { return fixture.Server().ConnectionCount() == 4; }));
    auto late = fixture.Connect();
    ZEVALOGININFO login{};
    EXPECT_EQ(late->ZEVAGetLoginInfomation(&login), SampleResult(*FindZevaMethod(27)));
}

TEST(ZevaComServerLimits, LinesAboutBadClientsAreRateLimited) {
    ZevaComServerOptions options;
    options.badPeerLinesPerSecond = 5;
    ZevaServerFixture fixture(options);
    std::string badMagic = Header(ZevaFrameKind::Call, 4, 0);
    // Corrupting the first byte gives a header the server rejects at once, so every one of the 40
    // connections causes one protocol-error event.
    badMagic[0] = 'X';
    for (int i = 0; i < 40; ++i) {
        plat::LocalSocket raw = fixture.ConnectRaw();
        ASSERT_TRUE(raw.SendAll(badMagic.data(), badMagic.size()));
        EXPECT_TRUE(ClosedWithoutAnswer(raw));
    }
    // The suppression summary may be written only after the rate window passes, hence the 5 s
    // wait. Fewer than 40 error lines shows that some were actually withheld.
    EXPECT_TRUE(
        WaitUntil([&] { return fixture.LogContains("similar log lines about clients suppressed"); }, 5s))
        << fixture.LogText();
    EXPECT_LT(fixture.LogCount("protocol error from client"), 40u);
}

TEST(ZevaComServerLimits, AConnectionIsFreedAsSoonAsItsClientGoes) {
    ZevaServerFixture fixture;
    auto proxy = fixture.Connect();
    auto object = fixture.Object(0);
    ASSERT_TRUE(object);
    // Only the test's copy and one other owner may remain once the server lets go. The wait passes
    // without opening a second connection, so the release must follow from the close itself.
    proxy.reset();
    // No later connection is needed for the server to let go of the object.
    EXPECT_TRUE(WaitUntil([&] { return fixture.Server().ConnectionCount() == 0 && object.use_count() == 2; }))
        << "server still holds the object: " << object.use_count();
}

class ListeningServer : public ::testing::Test {
protected:
    // mkdtemp replaces the Xs in place, so folder holds the real directory name afterwards. Each
    // test gets a fresh directory for its socket file.
    ListeningServer() {
        char folder[] = "/tmp/zeva-listen-XXXXXX";
        EXPECT_NE(mkdtemp(folder), nullptr);
        m_folder = folder;
        m_path = m_folder + "/agent.sock";
    }
    ~ListeningServer() override {
        // Removal errors are ignored so that a failed test cannot turn into an exception in the
        // destructor.
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
    }

    std::string m_folder;
    std::string m_path;
};

TEST_F(ListeningServer, SocketIsPrivateToItsOwner) {
    ZevaServerFixture fixture;
    ASSERT_EQ(fixture.Server().Listen(m_path), ERROR_SUCCESS);
    struct stat st {};
    ASSERT_EQ(stat(m_path.c_str(), &st), 0);
    // Masking with 0777 drops the file-type bits; 0600 means read and write for the owner only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(ListeningServer, PeerOfAnotherAccountIsClosedBeforeAnyByteIsRead) {
    if (geteuid() != 0)
        GTEST_SKIP() << "switching to another account needs root";
    ZevaServerFixture fixture;
    ASSERT_EQ(fixture.Server().Listen(m_path), ERROR_SUCCESS);
    // Reachable for the other account, so that only the server's check stands in the way.
    ASSERT_EQ(chmod(m_folder.c_str(), 0755), 0);
    ASSERT_EQ(chmod(m_path.c_str(), 0666), 0);

    std::string call;
    ASSERT_EQ(EncodeZevaCall(*FindZevaMethod(27), 1, DefaultZevaArgs(*FindZevaMethod(27)), call),
              ZevaWireError::None);
    // The call is encoded before fork, so the child does no work beyond dropping its identity and
    // talking to the socket.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // Groups and the group id are changed before the user id, because after setresuid the process
    // no longer has the right to change them. _exit skips the test runner's exit handlers copied
    // into the child.
    if (child == 0) {
        // 0: closed without an answer; 1: could not become the other account; 2: no connection; 3: answered.
        if (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
            setresuid(65534, 65534, 65534) != 0)
            _exit(1);
        const int fd = ConnectTo(m_path);
        if (fd < 0)
            _exit(2);
        send(fd, call.data(), call.size(), MSG_NOSIGNAL);
        pollfd p{fd, POLLIN, 0};
        poll(&p, 1, 5000);
        char byte;
        // MSG_DONTWAIT keeps recv from blocking if poll timed out. Nothing readable then exits 3
        // as well, so only a real close (0 bytes or a reset) exits 0.
        const ssize_t got = recv(fd, &byte, 1, MSG_DONTWAIT);
        _exit(got > 0 ? 3 : got == 0 || errno == ECONNRESET ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The rejected peer is logged exactly once, by uid, and never as a connected client.
    EXPECT_EQ(fixture.LogCount("uid=65534"), 1u) << fixture.LogText();
    EXPECT_FALSE(fixture.LogContains("client connected: uid=65534"));

    // The owner's own connection is served.
    plat::LocalSocket own;
    ASSERT_EQ(own.Connect(m_path), ERROR_SUCCESS);
    auto proxy = ZevaComClient::Attach(std::move(own));
    ZEVALOGININFO login{};
    EXPECT_EQ(proxy->ZEVAGetLoginInfomation(&login), SampleResult(*FindZevaMethod(27)));
}

} // namespace
} // namespace zevatest
