// The network-lost lock against the sessions of a booted machine, and the
// cases that need addresses of their own: a key server whose address leaves
// the network, and a host name with several addresses. Those run inside a
// network namespace of their own (root only; skipped otherwise): the test
// program runs itself again under `unshare --net --mount` for that test.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "Client/Agent/Monitors/TestKeyServer.h"
#include "Client/Agent/ServiceHostTestSupport.h"
#include "Host/HostTestMachine.h"
#include "Monitors/ZevaAddrChangeNotifier.h"
#include "Monitors/ZevaNetworkAuth.h"
#include "AgentCom/ZevaAgentComFields.h"
#include "Platform/NetNames.h"
#include "Platform/Sessions.h"
#include "Service/ZevaAgentMessages.h"
#include "Service/ZevaComManager.h"

namespace {

using namespace std::chrono_literals;
using keyserver_test::Address;
using keyserver_test::TestKeyServer;
using servicehost_test::SetValue;

// Set in the environment of the run made inside the new namespaces; InChildNamespace reads it.
constexpr char kChildVariable[] = "ZEVA_NETNS_CHILD";
constexpr char kIp[] = "/usr/sbin/ip";
constexpr char kUnshare[] = "/usr/bin/unshare";

bool InChildNamespace() {
    return std::getenv(kChildVariable) != nullptr;
}

// Runs the current test again inside a new network and mount namespace. An
// empty text when it ran there (its result is this test's); else why it could not.
std::string RunCurrentTestInNamespace() {
    if (::geteuid() != 0)
        return "a network namespace needs root";
    if (::access(kIp, X_OK) != 0 || ::access(kUnshare, X_OK) != 0)
        return "ip or unshare is missing";
    // A trial unshare running true shows whether new namespaces are allowed before the test
    // program is run again.
    if (zevatest::RunProgram(kUnshare, {"--net", "--mount", "true"}).exitCode != 0)
        return "this machine does not allow new namespaces";
    char self[4096];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0)
        return "cannot find the test program";
    self[length] = 0;
    // The filter names only the current test, so the child runs just that one.
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter = std::string(info->test_suite_name()) + "." + info->name();
    const zevatest::ProgramResult result = zevatest::RunProgram(
        kUnshare, {"--net", "--mount", self, "--gtest_filter=" + filter}, {std::string(kChildVariable) + "=1"});
    // The child's exit code and its pass line become this test's result, and the empty return
    // tells the caller the test ran there.
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    EXPECT_NE(result.out.find("[  PASSED  ] 1 test"), std::string::npos) << result.out;
    return "";
}

void Ip(const std::vector<std::string>& args) {
    const zevatest::ProgramResult result = zevatest::RunProgram(kIp, args);
    ASSERT_EQ(result.exitCode, 0) << "ip " << ::testing::PrintToString(args) << ": " << result.err;
}

// Inside the namespace: loopback, and a veth pair whose first end carries 10.200.0.1.
void SetUpNetwork() {
    // Loopback must be up for anything on 127.0.0.1. A veth end works only while its peer is up
    // too, so both ends are raised.
    Ip({"link", "set", "lo", "up"});
    Ip({"link", "add", "zv0", "type", "veth", "peer", "name", "zv1"});
    Ip({"addr", "add", "10.200.0.1/24", "dev", "zv0"});
    Ip({"link", "set", "zv1", "up"});
    Ip({"link", "set", "zv0", "up"});
}

class NetworkLostLockTest : public zevatest::HostTestMachine {
protected:
    void StartMachine() {
        // Debug logging to C:\logs is set before ReopenLog, so the trace lands in the file that
        // Trace() reads.
        SetValue(u"SOFTWARE\\VRO\\ZEZODIVIZ\\Zeva\\Client\\Log", u"IsDebug", 1);
        SetValue(u"SOFTWARE\\VRO\\ZEZODIVIZ\\Zeva\\Client\\Log", u"DebugPath", std::u16string(u"C:\\logs"));
        g_ZevaUtil.ReopenLog();
        // Fixed, distinct bytes for the two keys, stored sealed. The lost-address test gives its
        // key server m_comKey, so the agent's own key must match it.
        for (int i = 0; i < 32; ++i) {
            m_clientKey[i] = static_cast<BYTE>(0x10 + i);
            m_comKey[i] = static_cast<BYTE>(0xA0 + i);
        }
        SetValue(REG_ZE_COMMON_KEY, u"ClientKey", servicehost_test::SealUnderBuiltinKey(m_clientKey, 32));
        SetValue(REG_ZE_COMMON_KEY, u"ComKey", servicehost_test::SealUnderBuiltinKey(m_comKey, 32));
        SetValue(REG_ZE_COMMON_KEY, u"Install", 0);
        SetValue(REG_ZE_CLIENT_KEY, u"InstallDirPath", std::u16string(servicehost_test::kInstallDir));
        SetValue(REG_ZE_CONFIG_KEY, u"NetworkUser", std::u16string());
        plat::reg::Key products;
        ASSERT_EQ(products.Create(plat::reg::Hive::LocalMachine, REG_ZE_PRODUCTS_KEY), ERROR_SUCCESS);
        Boot();
        m_comManager = std::make_unique<CZevaComManager>();
        // The global pointer is set before Init, and TearDown clears it before the manager is
        // destroyed.
        _ComManager = m_comManager.get();
        ASSERT_TRUE(m_comManager->Init());
    }

    void TearDown() override {
        // The notifier stops first because its callback calls m_auth->Auth(). The auth worker
        // stops next, then the com manager goes.
        if (m_notifier)
            m_notifier->Stop();
        if (m_auth)
            m_auth->Stop();
        m_notifier.reset();
        m_auth.reset();
        _ComManager = nullptr;
        m_comManager.reset();
        unsetenv("ZEVA_TIME_SCALE");
        g_ZevaUtil.ReopenLog();
    }

    DWORD LogOn(const std::string& user) {
        // The host command prints the new session's id as decimal text.
        const zevatest::ProgramResult result = Host({"session", "logon", user});
        EXPECT_EQ(result.exitCode, 0) << result.err;
        return static_cast<DWORD>(std::stoul(result.out));
    }

    void SetLogin(const std::u16string& userId, BYTE mark, int loginSeq, DWORD sessionId) {
        ZEVALOGININFO li{};
        li.loginSeq = loginSeq;
        std::copy(userId.begin(), userId.end(), li.userId);
        // The mark byte in deviceName decides network use. In the cases, 0 is a local login and 1
        // and 2 are network logins.
        li.deviceName[NETWORKUSE_MARK_INDEX] = mark;
        li.sessionId = static_cast<std::int32_t>(sessionId);
        ASSERT_TRUE(m_comManager->SetLoginUserInfo(li));
    }

    static bool Locked(DWORD sessionId) {
        plat::wts::SessionDetails details;
        // A session counts as locked only if it can be queried and its details say locked.
        return plat::wts::QuerySession(sessionId, details) && details.locked;
    }

    static std::string Trace() {
        // The log is flushed first, so the file holds every trace written so far.
        g_ZevaUtil.FlushLog();
        return zevatest::ReadTextFile(plat::fs::MapPath(std::u16string(u"C:\\logs\\test_Client_Agent.log")));
    }

    BYTE m_clientKey[32] = {};
    BYTE m_comKey[32] = {};
    std::unique_ptr<CZevaComManager> m_comManager;
    std::unique_ptr<CZevaNetworkAuth> m_auth;
    std::unique_ptr<CZevaAddrChangeNotifier> m_notifier;
};

TEST_F(NetworkLostLockTest, OnlyALoggedOnNetworkLoginIsLocked) {
    StartMachine();
    struct Case {
        const char* user;
        BYTE mark;
        int loginSeq;
        bool locks;
        const char* trace;
    } cases[] = {
        {"ichiro", 0, ZEVACOM_LOGINSEQ_LOGIN, false, "NetworkAuth() - not use network."},
        {"jiro", 1, ZEVACOM_LOGINSEQ_AUTH, false, "NetworkAuth() - use network, but not logged in (loginSeq 1)."},
        {"saburo", 1, ZEVACOM_LOGINSEQ_LOGIN, true, "===== LockWorkstation(Windows Vista,Windows7) ====="},
        {"shiro", 2, ZEVACOM_LOGINSEQ_LOGIN, true, "NetworkAuth() - use network."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.user);
        const DWORD session = LogOn(c.user);
        SetLogin(plat::text::FromUtf8(c.user), c.mark, c.loginSeq, session);
        // The search for each case's trace starts after the text already in the log, so earlier
        // cases cannot satisfy it.
        const std::size_t before = Trace().size();
        CZevaNetworkAuth::NetworkLostLock();
        EXPECT_EQ(Locked(session), c.locks);
        EXPECT_NE(Trace().find(c.trace, before), std::string::npos);
    }
}

TEST_F(NetworkLostLockTest, LosingTheKeyServersAddressLocksTheNetworkLogin) {
    // Outside the child the test only starts the child run, and it is skipped when that run is
    // impossible.
    if (!InChildNamespace()) {
        if (const std::string why = RunCurrentTestInNamespace(); !why.empty())
            GTEST_SKIP() << why;
        return;
    }
    SetUpNetwork();
    StartMachine();
    const DWORD session = LogOn("taro");
    SetLogin(u"taro", 1, ZEVACOM_LOGINSEQ_LOGIN, session);

    // A scale of 0.1 turns the interval of 30 into 3 s.
    setenv("ZEVA_TIME_SCALE", "0.1", 1);
    TestKeyServer server("10.200.0.1", m_comKey);
    NWAUTH_INFO info{};
    const std::u16string name = u"10.200.0.1";
    std::copy(name.begin(), name.end(), info.entry[0].name);
    info.entry[0].port = server.Port();
    info.entry[0].connectInterval = 30; // 3 s
    info.entry[0].maxConnectInterval = 60;
    info.entry[0].connectRetryNum = 0;
    // The real lock, event log and key of the agent.
    m_auth = std::make_unique<CZevaNetworkAuth>();
    _NetworkAuth = m_auth.get();
    m_auth->SetInfo(info);
    ASSERT_TRUE(m_auth->Start());
    m_notifier = std::make_unique<CZevaAddrChangeNotifier>();
    // Each change of the address table wakes the worker through Auth().
    ASSERT_TRUE(m_notifier->Start([this] { m_auth->Auth(); }));
    // Watching must have begun before the address is removed, or the change could go unseen.
    ASSERT_TRUE(WaitUntil([&] { return m_notifier->IsWatching(); }));
    ASSERT_TRUE(WaitUntil([&] { return m_auth->GetStatus(nullptr) == ZEVA_NETWORKAUTH_CONNECTED; }));
    EXPECT_FALSE(Locked(session));

    // The address leaves the network: the watcher wakes the worker, whose echo
    // requests and connection then fail.
    Ip({"addr", "del", "10.200.0.1/24", "dev", "zv0"});
    ASSERT_TRUE(WaitUntil([&] { return Locked(session); }, 60s)) << Trace();
    EXPECT_TRUE(WaitUntil([&] { return m_auth->GetStatus(nullptr) == ZEVA_NETWORKAUTH_DISCONNECTED; }));
    const std::string trace = Trace();
    EXPECT_NE(trace.find("CZevaAddrChangeNotifier::Watch() receive IP Address table changed event."),
              std::string::npos);
    EXPECT_NE(trace.find("NetworkAuth() - down network(B)"), std::string::npos);
    const zevatest::ProgramResult log = Host({"eventlog", "--source", "zevaClientAgent"});
    ASSERT_EQ(log.exitCode, 0) << log.err;
    // The state texts are looked up in the agent's event log: the connected text must come before
    // the lost text, and the connection failure text must appear too.
    const std::size_t connected = log.out.find("接続中");
    const std::size_t lost = log.out.find("未接続-1");
    EXPECT_NE(connected, std::string::npos) << log.out;
    EXPECT_NE(lost, std::string::npos) << log.out;
    EXPECT_LT(connected, lost) << log.out;
    EXPECT_NE(log.out.find("接続に失敗しました。"), std::string::npos) << log.out;
    _NetworkAuth = nullptr;
}

TEST_F(NetworkLostLockTest, EveryAddressOfAHostNameIsTriedInOrder) {
    if (!InChildNamespace()) {
        if (const std::string why = RunCurrentTestInNamespace(); !why.empty())
            GTEST_SKIP() << why;
        return;
    }
    SetUpNetwork();
    // A second address, so the host name below has two, both on zv0.
    Ip({"addr", "add", "10.200.0.2/24", "dev", "zv0"});
    // The name's addresses come from a hosts file of this namespace alone.
    const std::string hosts = m_root.File("hosts");
    zevatest::WriteTextFile(hosts, "127.0.0.1 localhost\n10.200.0.1 keyhost\n10.200.0.2 keyhost\n");
    // The bind mount lives only in the child's mount namespace, so the machine's /etc/hosts is
    // left as it was.
    ASSERT_EQ(zevatest::RunProgram("/usr/bin/mount", {"--bind", hosts, "/etc/hosts"}).exitCode, 0);
    std::vector<std::uint32_t> addresses;
    ASSERT_EQ(plat::net::ResolveIPv4("keyhost", addresses), 0u);
    ASSERT_EQ(addresses.size(), 2u);

    // Only the address the resolver gives last has a key server.
    const std::string last = plat::net::AddressText(addresses[1]);
    const unsigned char key[32] = {1, 2, 3};
    TestKeyServer server(last.c_str(), key);
    std::mutex lock;
    std::vector<std::pair<DWORD, std::vector<std::u16string>>> events;
    CZevaNetworkAuth::Hooks hooks;
    hooks.comKey.assign(key, key + 32);
    // An empty lock hook, since no session is involved here.
    hooks.networkLostLock = [] {};
    hooks.reportEvent = [&](DWORD id, const std::vector<std::u16string>& texts) {
        std::lock_guard guard(lock);
        events.emplace_back(id, texts);
    };
    m_auth = std::make_unique<CZevaNetworkAuth>(std::move(hooks));
    NWAUTH_INFO info{};
    const std::u16string name = u"keyhost";
    std::copy(name.begin(), name.end(), info.entry[0].name);
    info.entry[0].port = server.Port();
    // With an unscaled interval of 300, the connection must come in the first round, so both
    // addresses are tried within one round.
    info.entry[0].connectInterval = 300;
    info.entry[0].maxConnectInterval = 300;
    m_auth->SetInfo(info);
    ASSERT_TRUE(m_auth->Start());
    ASSERT_TRUE(WaitUntil([&] { return m_auth->GetStatus(nullptr) == ZEVA_NETWORKAUTH_CONNECTED; }));
    EXPECT_EQ(m_auth->GetInfo().entry[0].address, addresses[1]);
    // The lock is held while reading, because the hook may still fire from the worker.
    std::lock_guard guard(lock);
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[0].first, MSG_KEYSERVER_EVENT);
    // The first address refuses and the second authenticates. Both events carry the name, not the
    // address.
    EXPECT_EQ(events[0].second, (std::vector<std::u16string>{u"keyhost", ZEVA_NWAUTH_TEXT_TCP_FAILED}));
    EXPECT_EQ(events[1].second, (std::vector<std::u16string>{u"keyhost", ZEVA_NWAUTH_TEXT_AUTH_OK}));
}

} // namespace
