// Key-server authentication on a real machine, end to end: the agent started
// by the service manager authenticates to zevakeyserver, the network user logs
// on automatically (empty user and password, approval asked), and when the key
// server's address leaves the network the session locks and the event log
// tells the story. The machine runs inside a network namespace of its own
// (root only; skipped otherwise): the test program runs itself again under
// `unshare --net` for it.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "AgentInterfaceFixture.h"
#include "BackgroundProgram.h"
#include "Platform/Sessions.h"
#include "Platform/Text.h"
#include "Service/ZevaComManager.h"
#include "Store/CZevaUserManager.h"

namespace {

using namespace agentit;

constexpr char kChildVariable[] = "ZEVA_NETNS_CHILD";
constexpr char kIp[] = "/usr/sbin/ip";
constexpr char kUnshare[] = "/usr/bin/unshare";
constexpr char kServer[] = "10.200.0.1";
constexpr char kPort[] = "7000";

std::string WhyNoNamespace() {
    if (::geteuid() != 0)
        return "a network namespace needs root";
    if (::access(kIp, X_OK) != 0 || ::access(kUnshare, X_OK) != 0)
        return "ip or unshare is missing";
    if (zevatest::RunProgram(kUnshare, {"--net", "true"}).exitCode != 0)
        return "this machine does not allow new namespaces";
    return "";
}

void Ip(const std::vector<std::string>& args) {
    const zevatest::ProgramResult result = zevatest::RunProgram(kIp, args);
    ASSERT_EQ(result.exitCode, 0) << "ip: " << result.err;
}

// The import file: a profile with key-server authentication on (checked every
// second, no retries) and the user taro, allowed to log on automatically as the
// network user and to be confirmed by the key server.
std::string ImportXml() {
    const std::string digest = plat::text::ToUtf8(CZevaUserManager::HashToText(u"taro-pass"));
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                       "<quillmar_c ver=\"1.2.0\" date=\"20240401\" type=\"userpolicy\">"
                       "<profile><admpwd>AdminDigest</admpwd><useallusers>1</useallusers><pwdminlen>6</pwdminlen>"
                       "<pwdlockcnt>5</pwdlockcnt><pwdperiod>0</pwdperiod>"
                       "<keyserverauth><enable>1</enable><address>") +
           kServer + "</address><port>" + kPort +
           "</port><connectinterval>1</connectinterval><maxconnectinterval>2</maxconnectinterval>"
           "<connectretrynum>0</connectretrynum></keyserverauth></profile>"
           "<policies><policy name=\"network\"><startdate>20240401000000</startdate>"
           "<enddate>20991231235959</enddate><comment>network</comment><sso>0</sso>"
           "<authmedia type=\"201326592\" name=\"ネットワーク認証\">3</authmedia><policydetail><products>"
           "</products></policydetail></policy></policies>"
           "<users><user userid=\"taro\" polname=\"network\"><pwd>" +
           digest + "</pwd><comment/></user></users></quillmar_c>";
}

class KeyServerLogonTest : public AgentMachineTest {
protected:
    static zevatest::ProgramResult Ctl(const std::vector<std::string>& args, const std::string& input = "") {
        return zevatest::RunProgram("zevactl", args, {}, input);
    }
    static std::string EventLog() {
        return zevatest::RunProgram("zevahost", {"eventlog", "--source", "zevaClientAgent"}).out;
    }
    static bool SessionLocked(DWORD session) {
        plat::wts::SessionDetails details;
        return plat::wts::QuerySession(session, details) && details.locked;
    }
};

TEST_F(KeyServerLogonTest, TheNetworkUserLogsOnAutomaticallyAndIsLockedWhenTheServerLeaves) {
    if (!std::getenv(kChildVariable)) {
        if (const std::string why = WhyNoNamespace(); !why.empty())
            GTEST_SKIP() << why;
        char self[4096];
        const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
        ASSERT_GT(length, 0);
        self[length] = 0;
        const zevatest::ProgramResult child = zevatest::RunProgram(
            kUnshare,
            {"--net", self,
             "--gtest_filter=KeyServerLogonTest.TheNetworkUserLogsOnAutomaticallyAndIsLockedWhenTheServerLeaves"},
            {std::string(kChildVariable) + "=1"});
        EXPECT_EQ(child.exitCode, 0) << child.out << child.err;
        EXPECT_NE(child.out.find("[  PASSED  ] 1 test"), std::string::npos) << child.out;
        return;
    }
    Ip({"link", "set", "lo", "up"});
    Ip({"link", "add", "zv0", "type", "veth", "peer", "name", "zv1"});
    Ip({"addr", "add", std::string(kServer) + "/24", "dev", "zv0"});
    Ip({"link", "set", "zv1", "up"});
    Ip({"link", "set", "zv0", "up"});

    std::unique_ptr<zevatest::BackgroundProgram> server;
    Boot({}, {}, [&] {
        zevatest::WriteTextFile(root.File("import.xml"), ImportXml());
        auto sealed = zevatest::RunProgram("zevasetup", {"seal-import", "--in", root.File("import.xml"), "--out",
                                                         root.File("import.zea")});
        ASSERT_EQ(sealed.exitCode, 0) << sealed.err;
        auto imported = zevatest::RunProgram("zevasetup", {"import", root.File("import.zea")});
        ASSERT_EQ(imported.exitCode, 0) << imported.out << imported.err;
        // The policy's flags reached the user.
        CZevaComManager installation;
        ASSERT_TRUE(installation.Init());
        _ComManager = &installation;
        {
            CZevaUserManager users;
            ASSERT_EQ(users.LoadUserInfo(), 0u);
            UserMngInfRec taro;
            ASSERT_EQ(users.GetUserInfo(u"taro", taro), 0u);
            EXPECT_EQ(taro.authMediaType, UM_MEDIATYPE_AUTOLOGIN | UM_MEDIATYPE_KEYSERVER);
        }
        _ComManager = nullptr;
        // The key server with the machine's ComKey.
        server = std::make_unique<zevatest::BackgroundProgram>(
            "zevakeyserver", std::vector<std::string>{"--listen", std::string(kServer) + ":" + kPort});
        ASSERT_TRUE(server->WaitForOutput("listening", 30s)) << server->Output();
    });
    ASSERT_TRUE(WaitFor([] { return EventLog().find("接続中") != std::string::npos; }, 60s)) << EventLog();
    EXPECT_TRUE(server->WaitForOutput("agent proved the key; authenticated", 10s)) << server->Output();

    zevatest::ProgramResult result = Ctl({"network-user", "--set", "taro", "--password-file", "-"}, "taro-pass\n");
    ASSERT_EQ(result.exitCode, 0) << result.out << result.err;

    // The logon screen with an empty user and password, asking for approval.
    result = Ctl({"auth", "--no-password", "--notice"});
    ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
    EXPECT_NE(zevatest::ReadTextFile(MachineFile("drive_c/ProgramData/VRO/ZEZODIVIZ/Log/zevaClientAgent.log"))
                  .find("ZEVA_NETWORKUSE_AUTOLOGIN"),
              std::string::npos);
    result = zevatest::RunProgram("zevahost", {"session", "logon", "taro.w"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const DWORD session = static_cast<DWORD>(std::stoul(result.out));
    result = Ctl({"login-notify", "--win-user", "taro.w", "--session", std::to_string(session)});
    ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
    result = Ctl({"--json", "login-info"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.out.find("\"loginSeq\":2"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("taro"), std::string::npos) << result.out;
    EXPECT_FALSE(SessionLocked(session));

    // The key server's address leaves the network.
    Ip({"addr", "del", std::string(kServer) + "/24", "dev", "zv0"});
    ASSERT_TRUE(WaitFor([&] { return SessionLocked(session); }, 60s)) << EventLog();
    ASSERT_TRUE(WaitFor([] { return EventLog().find("未接続-1") != std::string::npos; }, 20s)) << EventLog();
    const std::string log = EventLog();
    EXPECT_LT(log.find("接続中"), log.find("未接続-1")) << log;
    EXPECT_NE(log.find("接続に失敗しました。"), std::string::npos) << log;
}

} // namespace
