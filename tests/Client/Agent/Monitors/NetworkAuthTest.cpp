// Key-server authentication against real key servers on loopback addresses:
// the exchange's checks, the walk over the servers, the worker's states and
// waits, the hourly re-authentication, and the bounds on a silent server. The
// long intervals run sped up (ZEVA_TIME_SCALE).
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "Client/Agent/Monitors/TestKeyServer.h"
#include "Client/Agent/ServiceHostTestSupport.h"
#include "Monitors/ZevaKeyServerMessage.h"
#include "Monitors/ZevaNetworkAuth.h"
#include "Platform/IcmpEcho.h"
#include "Platform/NetNames.h"
#include "support/MachineRoot.h"
#include "Service/ZevaAgentMessages.h"

namespace {

using namespace std::chrono_literals;
using keyserver_test::Address;
using keyserver_test::TestKeyServer;

// ---------------------------------------------------------------------------
// The messages

const BYTE kKey[32] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB,
                       0xCC, 0xDD, 0xEE, 0xF1, 0x02, 0x13, 0x24, 0x35, 0x46, 0x57, 0x68,
                       0x79, 0x8A, 0x9B, 0xAC, 0xBD, 0xCE, 0xDF, 0xE1, 0xF2, 0x03};

// Across 300 calls, each response may hold only characters of the alphabet. Together they must use
// 62 distinct characters, and no two responses may be equal, since a repeat would collapse in the
// set.
TEST(KeyServerMessageTest, ResponsesUseTheWholeAlphabetAndDiffer) {
    const std::string alphabet = ZEVA_KEYSERVER_ALPHABET;
    std::set<char> seen;
    std::set<std::string> responses;
    for (int i = 0; i < 300; ++i) {
        BYTE response[32];
        ASSERT_TRUE(ZevaKeyServerMessage::RandomResponse(response));
        // The response is 32 raw bytes with no terminating zero, so the string is built with an
        // explicit length.
        const std::string text(reinterpret_cast<const char*>(response), 32);
        for (char c : text)
            ASSERT_NE(alphabet.find(c), std::string::npos) << text;
        seen.insert(text.begin(), text.end());
        responses.insert(text);
    }
    EXPECT_EQ(seen.size(), 62u);
    EXPECT_EQ(responses.size(), 300u);
}

// The exchange is checked against digests made by the test's own helpers. M1 is 64 letters
// followed by their digest, and M2 and M3 are rebuilt from M1 and the key.
TEST(KeyServerMessageTest, TheAnswerMatchesAnIndependentDigest) {
    BYTE m1[96] = {};
    for (int i = 0; i < 64; ++i)
        m1[i] = static_cast<BYTE>('a' + i % 26);
    // Digest64 reads the first 64 bytes and writes its 32-byte digest to the second argument, here
    // bytes 64 to 95 of M1.
    keyserver_test::Digest64(m1, m1 + 64);
    ASSERT_TRUE(ZevaKeyServerMessage::VerificationChecksum(m1));

    BYTE m2[96];
    BYTE response[32];
    // M2 is expected to hold the agent's response in bytes 0 to 31, the digest of M1 and the key
    // in bytes 32 to 63, and the digest of its own first 64 bytes in bytes 64 to 95.
    ASSERT_TRUE(ZevaKeyServerMessage::MakeChallengeResponse(m1, kKey, m2, response));
    EXPECT_EQ(std::memcmp(m2, response, 32), 0);
    unsigned char expected[32];
    keyserver_test::DigestPair(m1, kKey, expected);
    EXPECT_EQ(std::memcmp(m2 + 32, expected, 32), 0);
    keyserver_test::Digest64(m2, expected);
    EXPECT_EQ(std::memcmp(m2 + 64, expected, 32), 0);

    // Only bytes 32 to 63 of M3 matter to VerificationResponse here: the digest of the agent's
    // response and the key. Flipping one bit of byte 33 inside that digest must make it reject M3.
    BYTE m3[96] = {};
    keyserver_test::DigestPair(response, kKey, m3 + 32);
    EXPECT_TRUE(ZevaKeyServerMessage::VerificationResponse(m3, response, kKey));
    m3[33] ^= 1;
    EXPECT_FALSE(ZevaKeyServerMessage::VerificationResponse(m3, response, kKey));
}

// The checksum covers the text up to the first zero byte. With a zero at index 20, a change at
// index 40 goes unnoticed, while a change at index 10, at index 3 or in the digest at index 70 is
// caught.
TEST(KeyServerMessageTest, TheChecksumCoversTheBytesBeforeTheFirstZero) {
    struct Case {
        const char* what;
        int flip; // index of a byte to change after the checksum was made, -1 none
        bool zeroAt20;
        bool valid;
    } cases[] = {
        {"untouched", -1, false, true},
        {"digest byte changed", 70, false, false},
        {"challenge byte changed", 3, false, false},
        {"byte after the terminating zero changed", 40, true, true},
        {"byte before the terminating zero changed", 10, true, false},
    };
    for (const Case& c : cases) {
        BYTE message[96];
        // Digits are never zero, so without the zero at index 20 the checksummed text runs over
        // all 64 bytes.
        for (int i = 0; i < 64; ++i)
            message[i] = static_cast<BYTE>('0' + i % 10);
        if (c.zeroAt20)
            message[20] = 0;
        ASSERT_TRUE(ZevaKeyServerMessage::SetChecksum(message));
        if (c.flip >= 0)
            message[c.flip] ^= 0x5A;
        // Comparing against FALSE turns the BOOL result into a bool before it is compared with the
        // expected value.
        EXPECT_EQ(ZevaKeyServerMessage::VerificationChecksum(message) != FALSE, c.valid) << c.what;
    }
}

// ---------------------------------------------------------------------------
// The worker

struct Event {
    // One reportEvent call: the message id and its insertion texts.
    DWORD id;
    std::vector<std::u16string> texts;
};

// The three values the worker passes to roundObserver after a round. The back-off test shows wait
// in the units of connectInterval, for example 5, then 10, and so on.
struct Round {
    int status;
    int wait;
    int retry;
};

// A port of the address on which nobody listens (connections are refused).
std::uint16_t ClosedPort(const char* address) {
    // Listening on port 0 lets the system pick a free port, which LocalPort then reports.
    plat::net::TcpSocket probe;
    EXPECT_EQ(probe.Create(), 0u);
    EXPECT_EQ(probe.Listen(Address(address), 0), 0u);
    return probe.LocalPort();
}

// Runs a CZevaNetworkAuth whose hooks record events, network-lost locks and finished rounds. Each
// hook and each reader takes m_lock, because the hooks may run on the worker's thread while the
// test polls.
class NetworkAuthTest : public servicehost_test::ServiceHostTest {
protected:
    // The worker is stopped before the object is destroyed, since its hooks capture this. The time
    // scale is removed so the next test runs its waits at real length.
    void TearDown() override {
        if (m_auth)
            m_auth->Stop();
        m_auth.reset();
        unsetenv("ZEVA_TIME_SCALE");
        ServiceHostTest::TearDown();
    }

    // Entries of (name, port); timing of entry 0.
    static NWAUTH_INFO Info(const std::vector<std::pair<std::u16string, std::uint16_t>>& servers, DWORD interval = 5,
                            DWORD maxInterval = 60, DWORD retry = 0) {
        // info is zero-filled, so each copied name keeps a terminating zero and unused entries
        // stay empty.
        NWAUTH_INFO info{};
        for (std::size_t i = 0; i < servers.size(); ++i) {
            std::copy(servers[i].first.begin(), servers[i].first.end(), info.entry[i].name);
            info.entry[i].port = servers[i].second;
        }
        // Only entry 0 takes timing values; the tests read the interval, maximum and retry count
        // from there alone.
        info.entry[0].connectInterval = interval;
        info.entry[0].maxConnectInterval = maxInterval;
        info.entry[0].connectRetryNum = retry;
        return info;
    }

    CZevaNetworkAuth& StartAuth(const NWAUTH_INFO& info, DWORD ioTimeoutMs = 3000) {
        CZevaNetworkAuth::Hooks hooks;
        hooks.comKey.assign(kKey, kKey + 32);
        // ioTimeoutMs bounds each wait on a server during an exchange. The misbehaving-server and
        // silent-server tests shorten or lengthen it.
        hooks.ioTimeoutMs = ioTimeoutMs;
        hooks.reportEvent = [this](DWORD id, const std::vector<std::u16string>& texts) {
            std::lock_guard lock(m_lock);
            m_events.push_back({id, texts});
        };
        hooks.networkLostLock = [this] {
            std::lock_guard lock(m_lock);
            ++m_lostLocks;
        };
        hooks.roundObserver = [this](int status, int wait, int retry) {
            std::lock_guard lock(m_lock);
            m_rounds.push_back({status, wait, retry});
        };
        m_auth = std::make_unique<CZevaNetworkAuth>(std::move(hooks));
        // The servers are set before Start, so the first round already uses them.
        m_auth->SetInfo(info);
        EXPECT_TRUE(m_auth->Start());
        return *m_auth;
    }

    // Polls every 5 ms and returns false once the limit has passed. A failed ASSERT on the result
    // ends the test instead of hanging it.
    bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit = 30s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }
    bool WaitStatus(int status) {
        return WaitFor([&] { return m_auth->GetInfo().entry[0].status == static_cast<DWORD>(status); });
    }
    std::vector<Event> Events() {
        std::lock_guard lock(m_lock);
        return m_events;
    }
    std::vector<Round> Rounds() {
        std::lock_guard lock(m_lock);
        return m_rounds;
    }
    int LostLocks() {
        std::lock_guard lock(m_lock);
        return m_lostLocks;
    }
    // Whether the events hold these (id, texts) in this order (others may come between).
    bool EventsInOrder(const std::vector<Event>& expected) {
        const std::vector<Event> events = Events();
        std::size_t at = 0;
        for (const Event& e : events)
            if (at < expected.size() && e.id == expected[at].id && e.texts == expected[at].texts)
                ++at;
        return at == expected.size();
    }
    bool HasEvent(const Event& wanted) { return EventsInOrder({wanted}); }

    std::unique_ptr<CZevaNetworkAuth> m_auth;
    std::mutex m_lock;
    std::vector<Event> m_events;
    std::vector<Round> m_rounds;
    int m_lostLocks = 0;
};

TEST_F(NetworkAuthTest, ThePrimaryServerAuthenticatesAndIsRemembered) {
    TestKeyServer server("127.0.0.1", kKey);
    CZevaNetworkAuth& auth = StartAuth(Info({{u"127.0.0.1", server.Port()}}));
    ASSERT_TRUE(WaitStatus(ZEVA_NETWORKAUTH_CONNECTED));
    // detail starts at 99, so reading 0 afterwards shows that GetStatus wrote it.
    DWORD detail = 99;
    EXPECT_EQ(auth.GetStatus(&detail), ZEVA_NETWORKAUTH_CONNECTED);
    EXPECT_EQ(detail, 0u);
    EXPECT_EQ(auth.GetLastUsedIndex(), 0);
    EXPECT_EQ(auth.GetInfo().entry[0].address, Address("127.0.0.1"));
    EXPECT_EQ(server.Authenticated(), 1);
    EXPECT_TRUE(EventsInOrder({{MSG_KEYSERVER_EVENT, {u"127.0.0.1", ZEVA_NWAUTH_TEXT_AUTH_OK}},
                               {MSG_KEYSERVER_STATE_CHANGED, {ZEVA_NWAUTH_TEXT_CONNECTED}}}));
    EXPECT_TRUE(TracedInOrder({"connect by IP address.", "connect to 127.0.0.1", "keyserverauth is success.",
                               "Use keyserver = [0]"}));
    EXPECT_EQ(LostLocks(), 0);
}

// The primary refuses connections, and the standby at index 1 authenticates. The third entry is
// never tried, as its missing TCP failure event shows, because the walk stops at the first
// success.
TEST_F(NetworkAuthTest, WithThePrimaryDownTheFirstStandbyIsUsed) {
    const std::uint16_t closed = ClosedPort("127.0.0.2");
    TestKeyServer standby("127.0.0.3", kKey);
    CZevaNetworkAuth& auth =
        StartAuth(Info({{u"127.0.0.2", closed}, {u"127.0.0.3", standby.Port()}, {u"127.0.0.4", 1}}));
    ASSERT_TRUE(WaitStatus(ZEVA_NETWORKAUTH_CONNECTED));
    EXPECT_EQ(auth.GetLastUsedIndex(), 1);
    const NWAUTH_INFO info = auth.GetInfo();
    EXPECT_EQ(info.entry[1].address, Address("127.0.0.3"));
    // An entry that was never connected keeps address 0.
    EXPECT_EQ(info.entry[0].address, 0u); // never connected
    EXPECT_TRUE(EventsInOrder({{MSG_KEYSERVER_EVENT, {u"127.0.0.2", ZEVA_NWAUTH_TEXT_TCP_FAILED}},
                               {MSG_KEYSERVER_EVENT, {u"127.0.0.3", ZEVA_NWAUTH_TEXT_AUTH_OK}},
                               {MSG_KEYSERVER_STATE_CHANGED, {ZEVA_NWAUTH_TEXT_CONNECTED}}}));
    EXPECT_FALSE(HasEvent({MSG_KEYSERVER_EVENT, {u"127.0.0.4", ZEVA_NWAUTH_TEXT_TCP_FAILED}}));
    EXPECT_TRUE(TracedInOrder({"KeyServerConnect() is failed. i = [0]", "Use keyserver = [1]"}));
    // The rounds that follow check the standby's address and stay connected.
    const std::size_t rounds = Rounds().size();
    // The time scale is set only now, after the first round, and Auth() wakes the worker. The two
    // further rounds must not open a second key exchange, so Exchanges() stays 1 while the status
    // stays connected.
    setenv("ZEVA_TIME_SCALE", "0.01", 1);
    auth.Auth();
    ASSERT_TRUE(WaitFor([&] { return Rounds().size() >= rounds + 2; }));
    DWORD detail = 0;
    EXPECT_EQ(auth.GetStatus(&detail), ZEVA_NETWORKAUTH_CONNECTED);
    EXPECT_EQ(standby.Exchanges(), 1);
}

// Each case uses a long interval of 300 and a 500 ms bound on waits, so one failed round per case
// finishes well within the test's time.
TEST_F(NetworkAuthTest, AServerThatMisbehavesIsNotAccepted) {
    struct Case {
        TestKeyServer::Mode mode;
        const char* trace;
        bool answered; // whether the agent sent M2
    } cases[] = {
        {TestKeyServer::Mode::BadM1Digest, "VerificationChecksum() failed.", false},
        {TestKeyServer::Mode::WrongResponse, "VerificationResponse() failed.", true},
        {TestKeyServer::Mode::Silent, "RecvData() failed : 10060", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.trace);
        // Cleared per case, so HasEvent sees only this case's events.
        m_events.clear();
        TestKeyServer server("127.0.0.1", kKey, c.mode);
        CZevaNetworkAuth& auth = StartAuth(Info({{u"127.0.0.1", server.Port()}}, 300), 500);
        // The round observer fires after the round ends. Together with the server's count, this
        // shows the failed exchange is complete before the status is read.
        ASSERT_TRUE(WaitFor([&] { return !Rounds().empty() && server.Exchanges() >= 1; }));
        EXPECT_EQ(auth.GetStatus(nullptr), ZEVA_NETWORKAUTH_DISCONNECTED);
        EXPECT_TRUE(HasEvent({MSG_KEYSERVER_EVENT, {u"127.0.0.1", ZEVA_NWAUTH_TEXT_AUTH_FAILED}}));
        EXPECT_FALSE(HasEvent({MSG_KEYSERVER_STATE_CHANGED, {ZEVA_NWAUTH_TEXT_CONNECTED}}));
        // With WrongResponse the agent sends M2 and then rejects M3. With BadM1Digest it rejects
        // M1 before answering. With Silent no M1 ever arrives.
        EXPECT_EQ(server.M2Received() > 0, c.answered);
        EXPECT_TRUE(Traced(c.trace));
        // The object is destroyed and the rounds cleared per case, so the next StartAuth begins
        // afresh and waits for its own round.
        m_auth->Stop();
        m_auth.reset();
        std::lock_guard lock(m_lock);
        m_rounds.clear();
    }
}

TEST_F(NetworkAuthTest, FailedRoundsBackOffToTheMaximumAndASuccessResetsIt) {
    // A time scale of 0.01 makes waits of 5 to 60 last 0.05 to 0.6 seconds.
    setenv("ZEVA_TIME_SCALE", "0.01", 1);
    const std::uint16_t port = ClosedPort("127.0.0.1");
    StartAuth(Info({{u"127.0.0.1", port}}, 5, 60));
    ASSERT_TRUE(WaitFor([&] { return Rounds().size() >= 6; }));
    std::vector<int> waits;
    for (const Round& round : Rounds()) {
        EXPECT_EQ(round.status, ZEVA_NETWORKAUTH_DISCONNECTED);
        waits.push_back(round.wait);
    }
    // Rounds beyond the sixth that ran meanwhile are dropped.
    waits.resize(6);
    // Each failed round doubles the wait from the interval of 5: 5, 10, 20, 40. The next doubling
    // to 80 is capped at the maximum of 60, and the wait stays there.
    EXPECT_EQ(waits, (std::vector<int>{5, 10, 20, 40, 60, 60}));
    // Every failed round in the disconnected state runs the network-lost lock.
    EXPECT_GE(LostLocks(), 6);

    // A server now listens on the port the failed rounds tried. A round that connects must bring
    // the wait back to the interval of 5.
    TestKeyServer server("127.0.0.1", kKey, TestKeyServer::Mode::Good, port);
    ASSERT_TRUE(WaitStatus(ZEVA_NETWORKAUTH_CONNECTED));
    ASSERT_TRUE(WaitFor([&] { return Rounds().back().status == ZEVA_NETWORKAUTH_CONNECTED; }));
    EXPECT_EQ(Rounds().back().wait, 5);
}

TEST_F(NetworkAuthTest, AnAuthenticateNowRequestCutsTheBackOffShort) {
    // A back-off of five minutes, not sped up: only the request can start the
    // second round within the test's time.
    const std::uint16_t port = ClosedPort("127.0.0.1");
    // The port has no listener, and the interval of 300 with a maximum of 600 runs unscaled.
    CZevaNetworkAuth& auth = StartAuth(Info({{u"127.0.0.1", port}}, 300, 600));
    // The first failed round must be over before the server appears, so the connection can come
    // only from a round that Auth() starts.
    ASSERT_TRUE(WaitFor([&] { return Rounds().size() == 1; }));
    TestKeyServer server("127.0.0.1", kKey, TestKeyServer::Mode::Good, port);
    auth.Auth();
    ASSERT_TRUE(WaitStatus(ZEVA_NETWORKAUTH_CONNECTED));
    EXPECT_TRUE(Traced(">>> CZevaNetworkAuth::Auth()"));
}

TEST_F(NetworkAuthTest, TheHourlyReauthenticationTriesTheServerUsedLastThenTheList) {
    // 3600 s become 3.6 s; rounds of 100 s become 0.1 s.
    setenv("ZEVA_TIME_SCALE", "0.001", 1);
    const std::uint16_t primaryPort = ClosedPort("127.0.0.4");
    auto standby = std::make_unique<TestKeyServer>("127.0.0.5", kKey);
    // The primary refuses connections at first, so the first round settles on the standby at index
    // 1.
    CZevaNetworkAuth& auth = StartAuth(Info({{u"127.0.0.4", primaryPort}, {u"127.0.0.5", standby->Port()}}, 100, 100));
    ASSERT_TRUE(WaitStatus(ZEVA_NETWORKAUTH_CONNECTED));
    ASSERT_EQ(auth.GetLastUsedIndex(), 1);

    // The standby goes away (its address still answers echo requests), the primary comes up.
    standby.reset();
    // The primary starts on the port that refused connections before.
    auto primary = std::make_unique<TestKeyServer>("127.0.0.4", kKey, TestKeyServer::Mode::Good, primaryPort);
    // Sixty seconds leave room for the scaled hour of 3.6 s plus the rounds around it.
    ASSERT_TRUE(WaitFor([&] { return auth.GetLastUsedIndex() == 0; }, 60s));
    EXPECT_EQ(auth.GetStatus(nullptr), ZEVA_NETWORKAUTH_CONNECTED);
    // The re-authentication tries the server used last, the standby, and fails. It then walks the
    // list from the start and finds the primary.
    EXPECT_TRUE(TracedInOrder({"NetworkAuth() - reauthenticate", "This is auth again.", "AuthAgain() is failed.",
                               "AuthKeyServers() is success."}));
    EXPECT_TRUE(EventsInOrder({{MSG_KEYSERVER_EVENT, {u"127.0.0.5", ZEVA_NWAUTH_TEXT_TCP_FAILED}},
                               {MSG_KEYSERVER_EVENT, {u"127.0.0.4", ZEVA_NWAUTH_TEXT_AUTH_OK}}}));
    // The primary took over within the same re-authentication, so no connection-lost state change
    // and no lock follow.
    EXPECT_FALSE(HasEvent({MSG_KEYSERVER_STATE_CHANGED, {ZEVA_NWAUTH_TEXT_REAUTH_LOST}}));
    EXPECT_EQ(LostLocks(), 0);

    // With no server left, the next re-authentication loses the connection.
    primary.reset();
    // With both servers gone, the next re-authentication fails on every entry. The worker becomes
    // disconnected, reports the lost state and runs the lock.
    ASSERT_TRUE(WaitStatus(ZEVA_NETWORKAUTH_DISCONNECTED));
    EXPECT_TRUE(HasEvent({MSG_KEYSERVER_STATE_CHANGED, {ZEVA_NWAUTH_TEXT_REAUTH_LOST}}));
    EXPECT_TRUE(Traced("NetworkAuth() - down network(C)"));
    EXPECT_GE(LostLocks(), 1);
}

TEST_F(NetworkAuthTest, ASilentServerCostsTheBoundAndStopDoesNotWaitForIt) {
    TestKeyServer silent("127.0.0.1", kKey, TestKeyServer::Mode::Silent);
    // A bound of a minute: Stop must end the exchange long before it.
    StartAuth(Info({{u"127.0.0.1", silent.Port()}}), 60000);
    // Waiting for this trace makes the Stop land while the exchange is waiting on the silent
    // server.
    ASSERT_TRUE(WaitFor([&] { return Traced(">>> CZevaNetworkAuth::KeyServerAuth()"); }));
    // Stop runs on its own thread, so the test can bound it with the 20 s wait below instead of
    // blocking on it.
    auto stopped = std::async(std::launch::async, [&] { m_auth->Stop(); });
    ASSERT_EQ(stopped.wait_for(20s), std::future_status::ready);
    EXPECT_TRUE(Traced("NetworkAuth() g_hEndEvent is signal"));
    // The stop ends the exchange quietly: no failure is reported, nothing locked.
    EXPECT_FALSE(HasEvent({MSG_KEYSERVER_EVENT, {u"127.0.0.1", ZEVA_NWAUTH_TEXT_AUTH_FAILED}}));
    EXPECT_EQ(LostLocks(), 0);
}

TEST_F(NetworkAuthTest, NamesAreLookedUpAndAnUnknownNameIsReported) {
    TestKeyServer server("127.0.0.1", kKey);
    std::vector<std::uint32_t> addresses;
    if (plat::net::ResolveIPv4("localhost", addresses) != 0 ||
        std::find(addresses.begin(), addresses.end(), Address("127.0.0.1")) == addresses.end())
        GTEST_SKIP() << "localhost does not resolve to 127.0.0.1 here";
    CZevaNetworkAuth& auth =
        StartAuth(Info({{u"no-such-key-server.invalid", 1}, {u"localhost", server.Port()}}), 1000);
    ASSERT_TRUE(WaitStatus(ZEVA_NETWORKAUTH_CONNECTED));
    EXPECT_EQ(auth.GetLastUsedIndex(), 1);
    EXPECT_EQ(auth.GetInfo().entry[1].address, Address("127.0.0.1"));
    EXPECT_TRUE(EventsInOrder({{MSG_KEYSERVER_HOST_NOT_FOUND, {u"no-such-key-server.invalid"}},
                               {MSG_KEYSERVER_EVENT, {u"localhost", ZEVA_NWAUTH_TEXT_AUTH_OK}}}));
    EXPECT_TRUE(TracedInOrder({"connect by name : no-such-key-server.invalid", "gethostbyname() failed : ",
                               "connect by name : localhost", "connect to 127.0.0.1"}));
}

// The second call must find ICMP already loaded and still succeed.
TEST_F(NetworkAuthTest, IcmpIsLoadedOncePerProcess) {
    ASSERT_TRUE(CZevaNetworkAuth::IcmpInitialize());
    ASSERT_TRUE(CZevaNetworkAuth::IcmpInitialize());
    EXPECT_TRUE(Traced("IcmpInitialize() : already loaded."));
}

// Without CAP_NET_RAW and outside net.ipv4.ping_group_range no ICMP socket may
// be opened: the start fails and the trace says why. The test program runs
// itself again without that capability (root only; skipped otherwise).
TEST_F(NetworkAuthTest, WithoutPermissionForIcmpTheStartFailsAndSaysWhy) {
    // Set only in the child run that setpriv starts.
    constexpr char kChild[] = "ZEVA_NO_ICMP_CHILD";
    if (!std::getenv(kChild)) {
        if (::geteuid() != 0 || ::access("/usr/bin/setpriv", X_OK) != 0)
            GTEST_SKIP() << "dropping the raw-socket capability needs root and setpriv";
        char self[4096];
        // readlink does not terminate the path, so one byte is kept free for the zero written
        // below.
        const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
        ASSERT_GT(length, 0);
        self[length] = 0;
        // Runs this same test again, with net_raw removed from the bounding and inheritable
        // capability sets, and marks the child run through the environment.
        const zevatest::ProgramResult child = zevatest::RunProgram(
            "/usr/bin/setpriv",
            {"--bounding-set=-net_raw", "--inh-caps=-net_raw", self,
             "--gtest_filter=NetworkAuthTest.WithoutPermissionForIcmpTheStartFailsAndSaysWhy"},
            {std::string(kChild) + "=1"});
        ASSERT_EQ(child.exitCode, 0) << child.out << child.err;
        // A skip in the child becomes a skip here instead of a pass.
        if (child.out.find("[  SKIPPED ]") != std::string::npos)
            GTEST_SKIP() << "ICMP datagram sockets are allowed to this process's group here";
        EXPECT_NE(child.out.find("[  PASSED  ] 1 test"), std::string::npos) << child.out;
        return;
    }
    // In the child: if an ICMP socket can still be opened, for example through the ping group
    // range, nothing can be shown and the test is skipped.
    plat::net::IcmpEcho echo;
    const DWORD opened = echo.Open();
    if (opened == ERROR_SUCCESS)
        GTEST_SKIP() << "an ICMP socket may be opened after all";
    EXPECT_EQ(opened, ERROR_ACCESS_DENIED);
    CZevaNetworkAuth::Hooks hooks;
    hooks.comKey.assign(kKey, kKey + 32);
    CZevaNetworkAuth auth(std::move(hooks));
    auth.SetInfo(Info({{u"127.0.0.1", 1}}));
    // Start fails because IcmpInitialize cannot open the echo socket.
    EXPECT_FALSE(auth.Start());
    EXPECT_TRUE(TracedInOrder({"IcmpInitialize() : ICMP echo is not permitted to this process", "IcmpInitialize() failed"}));
}

} // namespace
