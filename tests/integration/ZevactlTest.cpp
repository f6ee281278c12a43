// zevactl against the installed agent of a booted machine: the handshake with
// the machine's key, the queries, and a product that stays registered to
// receive the agent's events.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "BackgroundProgram.h"
#include "Common/ZevaUtil.h"
#include "Platform/Fs.h"
#include "Platform/Registry.h"
#include "Platform/Services.h"
#include "Platform/Text.h"
#include "Service/ZevaComManager.h"
#include "Store/CZevaUserManager.h"
#include "support/MachineRoot.h"

namespace {

using namespace std::chrono_literals;
using zevatest::BackgroundProgram;
using zevatest::ProgramResult;
using zevatest::RunProgram;

// The agent's trace below the machine root, printed by the fixture's destructor when a test has
// failed.
constexpr char kAgentLog[] = "drive_c/ProgramData/VRO/ZEZODIVIZ/Log/zevaClientAgent.log";

// The condition is evaluated before the deadline is checked, so even a limit of zero gives it one
// try; between tries it sleeps 50 ms.
bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit = 30s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The import file with the stored password digest of the user Taro.
std::string ImportXml(const std::string& taroDigest = "TaroDigest") {
    // Taro's digest is spliced into the pwd element; the profile values 1, 6 and 5, the version
    // 1.2.0, the date 20240401 and the products 201 and 777 are what the queries of the first test
    // expect back.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<quillmar_c ver=\"1.2.0\" date=\"20240401\" type=\"userpolicy\">"
           "<profile><admpwd>AdminDigest</admpwd><useallusers>1</useallusers><pwdminlen>6</pwdminlen>"
           "<pwdlockcnt>5</pwdlockcnt><pwdperiod>0</pwdperiod></profile>"
           "<policies><policy name=\"標準\"><startdate>20240401000000</startdate>"
           "<enddate>20991231235959</enddate><comment>標準ポリシー</comment><sso>1</sso>"
           "<authmedia type=\"2\" name=\"USB\">2</authmedia><policydetail><products>"
           "<product productid=\"201\" status=\"1\" ver=\"2.0\"><comment>first</comment></product>"
           "<product productid=\"777\" status=\"0\" ver=\"1.1\"><comment>second</comment></product>"
           "</products></policydetail></policy></policies>"
           "<users><user userid=\"Taro\" polname=\"標準\"><pwd>" +
           taroDigest +
           "</pwd><comment/></user></users>"
           "</quillmar_c>";
}

// Each test gets its own machine root; m_booted tells the destructor whether a machine has to be
// shut down.
class ZevactlTest : public ::testing::Test {
protected:
    // Running in the destructor, the shutdown and the dump of both logs happen even when a fatal
    // assertion ended the test body early; HasFailure looks at the current test only.
    ~ZevactlTest() override {
        if (m_booted)
            RunProgram("zevahost", {"shutdown"});
        if (HasFailure()) {
            std::printf("---- agent trace ----\n%s", zevatest::ReadTextFile(m_root.File(kAgentLog)).c_str());
            std::printf("---- host log ----\n%s",
                        zevatest::ReadTextFile(m_root.File("run/zevahost.log")).c_str());
        }
    }

    // Installs the agent with products "ID,Name,Service,ServiceWatch,ResponseManage[,Timeout]".
    void Install(const std::vector<std::string>& products = {}) {
        // Each product becomes one --product pair; with no products the agent is installed without
        // any.
        std::vector<std::string> args{"install", "--root", m_root.Path()};
        for (const std::string& product : products) {
            args.push_back("--product");
            args.push_back(product);
        }
        const ProgramResult result = RunProgram("zevasetup", args);
        // A fatal failure here leaves only Install; the test body goes on to its next line.
        ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
    }

    void Import(const std::string& taroDigest = "TaroDigest") {
        // The XML is first sealed into import.zea and only the sealed file is imported; a failed
        // sealing returns before the import is tried.
        zevatest::WriteTextFile(m_root.File("import.xml"), ImportXml(taroDigest));
        ProgramResult result = RunProgram("zevasetup", {"seal-import", "--in", m_root.File("import.xml"),
                                                        "--out", m_root.File("import.zea")});
        ASSERT_EQ(result.exitCode, 0) << result.err;
        result = RunProgram("zevasetup", {"import", m_root.File("import.zea")});
        ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
    }

    // A service of the machine running the test service program.
    static void CreateService(const std::string& name, DWORD startType) {
        plat::svc::ServiceConfig config;
        // The path is quoted so the service's command line keeps it as one token even if it
        // contains spaces.
        config.binaryPathName = plat::text::FromUtf8("\"" + zevatest::BinPath("zevatestsvc") + "\"");
        config.dwStartType = startType;
        ASSERT_TRUE(plat::svc::CreateService(plat::svc::OpenSCManager(), plat::text::FromUtf8(name), config));
    }

    // Boots the machine and waits until the agent answers.
    void Boot() {
        const ProgramResult result = RunProgram("zevahost", {"boot"});
        // Set before the exit code is checked, so a machine that started only in part is still
        // shut down by the destructor.
        m_booted = true;
        ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
        // Boot returns only once login-info succeeds, that is once the agent accepts a handshake,
        // or fails after WaitFor's 30 s default.
        ASSERT_TRUE(WaitFor([] { return Ctl({"login-info"}).exitCode == 0; }));
    }

    static ProgramResult Ctl(const std::vector<std::string>& args) { return RunProgram("zevactl", args); }

    // Replaces the machine's sealed ClientKey value.
    static void SetSealedClientKey(const std::vector<std::uint8_t>& value) {
        plat::reg::Key common;
        // The value is written under REG_ZE_COMMON_KEY of the local machine as binary data,
        // whatever its length.
        ASSERT_EQ(common.Open(plat::reg::Hive::LocalMachine, REG_ZE_COMMON_KEY), ERROR_SUCCESS);
        ASSERT_EQ(common.SetBinary(u"ClientKey", value), ERROR_SUCCESS);
    }

    // A listener that has registered with the agent.
    static std::unique_ptr<BackgroundProgram> Listen(const std::vector<std::string>& args) {
        auto listener = std::make_unique<BackgroundProgram>("zevactl", args);
        // EXPECT rather than ASSERT, so a listener that never printed listening is still returned
        // and later checks show its output.
        EXPECT_TRUE(listener->WaitForOutput("listening", 30s)) << listener->Output();
        return listener;
    }

    zevatest::MachineRoot m_root;
    bool m_booted = false;
};

TEST_F(ZevactlTest, QueriesAfterTheHandshakeWithTheMachinesKey) {
    Install();
    Import();
    Boot();

    // Nobody has logged in yet, so loginSeq is 0 and userId is empty; only the start of the object
    // is compared.
    ProgramResult result = Ctl({"--json", "login-info"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_TRUE(Contains(result.out, "{\"loginSeq\":0,\"userId\":\"\",")) << result.out;

    // The profile's useallusers, pwdminlen and pwdlockcnt from the import come back as
    // useallusers, minLength and lockcount.
    result = Ctl({"agent-info", "--product", "201"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_TRUE(Contains(result.out, "useallusers: 1\nminLength: 6\nlockcount: 5\n")) << result.out;

    // Version and date are the ver and date attributes of the imported root element.
    result = Ctl({"--json", "policy-info", "Taro.zea"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "{\"version\":\"1.2.0\",\"date\":\"20240401\"}\n");

    // Both products come back in import order with status and version as strings; name is empty
    // for both, and the import's product elements carry only a comment.
    result = Ctl({"--json", "products", "Taro.zea"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "{\"products\":["
                          "{\"productId\":\"201\",\"status\":\"1\",\"version\":\"2.0\",\"name\":\"\"},"
                          "{\"productId\":\"777\",\"status\":\"0\",\"version\":\"1.1\",\"name\":\"\"}]}\n");

    // The policy's comment from the import shows up in the output.
    result = Ctl({"policy", "1", "Taro"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_TRUE(Contains(result.out, "標準ポリシー")) << result.out;

    result = Ctl({"network-user"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    // No network user has been set, so nothing follows the colon.
    EXPECT_EQ(result.out, "networkUser: \n");

    // Refusals give 1 and say what the agent answered.
    result = Ctl({"--json", "policy-info", "missing.zea"});
    // In JSON the refusal names the method, its result S_FALSE and errId 0; the human message goes
    // to standard error.
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.out, "{\"method\":\"ZEVAGetPolicyInfo\",\"result\":\"S_FALSE\",\"errId\":0}\n");
    EXPECT_TRUE(Contains(result.err, "ZEVAGetPolicyInfo refused")) << result.err;
    // Policy 7, which the import does not have, is refused with the same exit code.
    result = Ctl({"policy", "7"});
    EXPECT_EQ(result.exitCode, 1);

    // A product that waits for a request nobody makes gives up at its time limit.
    result = Ctl({"respond", "auth", "--product", "201", "--timeout", "0.5"});
    // The time-out counts as a refusal: exit code 1, with the message on standard error.
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_TRUE(Contains(result.err, "time ran out")) << result.err;
}

TEST_F(ZevactlTest, AWrongOrUnreadableKeyIsRefused) {
    Install();
    Boot();
    // The agent read its key at start; the registry now holds something else.
    BYTE otherKey[ZEVA_KEY_SIZE];
    for (BYTE& b : otherKey)
        b = 0x5A;
    // Both values are sealed with CZevaComManager's built-in key: the full-size one opens and
    // reaches the agent, which refuses it, while the 16-byte one fails inside zevactl.
    const CZevaComManager keyHolder;
    std::vector<BYTE> sealedOther;
    ASSERT_EQ(g_ZevaUtil.CZESealData(keyHolder.GetBuiltinKey(), otherKey, sizeof otherKey, sealedOther),
              ZEVA_SEAL_OK);
    std::vector<BYTE> sealedShort;
    ASSERT_EQ(g_ZevaUtil.CZESealData(keyHolder.GetBuiltinKey(), otherKey, 16, sealedShort), ZEVA_SEAL_OK);

    struct Case {
        const char* what;
        std::vector<std::uint8_t> value;
        int exitCode;
        const char* message;
    };
    // Exit code 1 means the agent answered and refused; 2 means zevactl stopped before any
    // handshake because ClientKey was unusable or absent.
    const Case cases[] = {
        {"another key", sealedOther, 1, "refused the handshake of product 900"},
        {"a key of 16 bytes", sealedShort, 2, "ClientKey does not open"},
        {"not sealed", std::vector<std::uint8_t>(48, 0x11), 2, "ClientKey does not open"},
        {"the empty default", {0, 0}, 2, "has no ClientKey"},
    };
    // Each case writes the value anew, and no case may print anything on standard output.
    for (const Case& c : cases) {
        SetSealedClientKey(c.value);
        const ProgramResult result = Ctl({"ap-status"});
        EXPECT_EQ(result.exitCode, c.exitCode) << c.what;
        EXPECT_TRUE(Contains(result.err, c.message)) << c.what << ": " << result.err;
        EXPECT_TRUE(result.out.empty()) << c.what << ": " << result.out;
    }
}

TEST_F(ZevactlTest, BadArgumentsAndAnAgentThatCannotBeReached) {
    // All of these fail while the arguments are parsed; they run before Install, so the agent is
    // not even registered.
    const std::vector<std::vector<std::string>> badArguments = {
        {},
        {"unknown"},
        {"policy"},
        {"policy", "x"},
        {"policy-info"},
        {"--product", "", "ap-status"},
        {"network-user", "--password", "secret"},
        {"listen", "--veto"},
        {"listen", "--count", "-1"},
        {"listen", "--timeout", "1e300"},
        {"respond", "later"},
        {"respond", "logoff", "--veto"},
    };
    for (const auto& args : badArguments) {
        const ProgramResult result = Ctl(args);
        // Every one gives exit code 2.
        EXPECT_EQ(result.exitCode, 2) << testing::PrintToString(args);
        // Refused before any agent is looked for (the list of commands names agent-info).
        EXPECT_FALSE(Contains(result.err, "the agent")) << testing::PrintToString(args) << ": " << result.err;
    }

    // Before Install the agent is not registered; after Install it is registered but the machine
    // is not booted, which gives another message with the same code 2.
    ProgramResult result = Ctl({"ap-status"});
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_TRUE(Contains(result.err, "not registered")) << result.err;

    Install();
    result = Ctl({"ap-status"});
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_TRUE(Contains(result.err, "the agent is not running")) << result.err;
}

TEST_F(ZevactlTest, TheNetworkUsersPasswordComesFromAFileOrStandardInput) {
    Install();
    // Taro's stored digest is HashToText of pass wörd, so the file right matches and wrong, with o
    // in place of ö, does not.
    Import(plat::text::ToUtf8(CZevaUserManager::HashToText(u"pass wörd")));
    Boot();
    // The trailing newline is not part of the password: the cases with \n and \r\n match, while
    // pass wörd followed by a space does not.
    zevatest::WriteTextFile(m_root.File("right"), "pass wörd\n");
    zevatest::WriteTextFile(m_root.File("wrong"), "pass word\n");

    // Taro is no automatic-login user: once his password matches, the agent
    // refuses him for that (errId 12); a password that does not match gives 1.
    const struct {
        const char* what;
        std::vector<std::string> passwordArgs;
        std::string input;
        int errId;
    } cases[] = {
        {"a file", {"--password-file", m_root.File("right")}, "", 12},
        {"standard input", {"--password-file", "-"}, "pass wörd\n", 12},
        {"standard input through --password -", {"--password", "-"}, "pass wörd\r\n", 12},
        {"a file of another password", {"--password-file", m_root.File("wrong")}, "", 1},
        {"standard input of another password", {"--password-file", "-"}, "pass wörd \n", 1},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{"--json", "network-user", "--set", "Taro"};
        // The password options follow --set Taro; c.input is fed to standard input and is empty
        // for the file cases.
        args.insert(args.end(), c.passwordArgs.begin(), c.passwordArgs.end());
        const ProgramResult result = RunProgram("zevactl", args, {}, c.input);
        // Every case exits with 1, so only errId tells a matching password (12) from another one
        // (1).
        EXPECT_EQ(result.exitCode, 1) << c.what << ": " << result.err;
        EXPECT_TRUE(Contains(result.out, "\"errId\":" + std::to_string(c.errId)))
            << c.what << ": " << result.out;
    }

    // The password as an argument reaches no agent.
    const ProgramResult result = Ctl({"network-user", "--set", "Taro", "--password", "pass wörd"});
    // The refusal comes before any call: neither the method name nor the password text appears in
    // the message.
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_FALSE(Contains(result.err, "ZEVASetNetworkUser")) << result.err;
    EXPECT_FALSE(Contains(result.err, "pass wörd")) << result.err;
}

TEST_F(ZevactlTest, AnAdministratorManagesUsersAndTheirMedia) {
    Install();
    // Taro's stored digest is HashToText of taro-pw, the first line of the change file.
    Import(plat::text::ToUtf8(CZevaUserManager::HashToText(u"taro-pw")));
    Boot();
    // change holds the old password, then the new one; once the first change has gone through, its
    // old password no longer matches.
    zevatest::WriteTextFile(m_root.File("change"), "taro-pw\nnew-password\n");
    zevatest::WriteTextFile(m_root.File("win"), "Win-Secret\n");
    // A medium id of 64 'a' characters; registering it a second time is refused even under another
    // medium name.
    const std::string medium(64, 'a');

    const struct {
        const char* what;
        std::vector<std::string> args;
        int exitCode;
        std::string shown; // in the output, or in the message of a refusal
    } steps[] = {
        {"the users", {"--json", "users"}, 0, "{\"userId\":\"Taro\",\"policyName\":\"標準\""},
        {"a password change",
         {"passwd", "Taro", "--password-file", m_root.File("change")},
         0,
         "passwordChanged: Taro"},
        {"the same change again",
         {"passwd", "Taro", "--password-file", m_root.File("change")},
         1,
         "errId 1: the old password is wrong"},
        {"single sign-on",
         {"user", "sso", "Taro", "--win-user", "taro.w", "--win-domain", "CORP", "--password-file",
          m_root.File("win")},
         0,
         "winUserName: taro.w"},
        {"the user's details", {"--json", "user", "show", "taro"}, 0, "\"winDomainName\":\"CORP\""},
        {"a medium by its id", {"media", "add", "Taro", "card", "--id", medium}, 0, "mediaName: card"},
        {"the same medium again",
         {"media", "add", "Taro", "spare", "--id", medium},
         1,
         "errId 8: the medium is registered already"},
        {"the media", {"--json", "media", "list", "Taro"}, 0, "{\"userId\":\"Taro\",\"media\":[\"card\"]}"},
        {"a medium name Taro does not have", {"media", "delete", "Taro", "lost"}, 1, "errId 1:"},
        {"deleting the medium", {"media", "delete", "Taro", "card"}, 0, "deleted: card"},
        {"deleting the user", {"user", "delete", "Taro"}, 0, "deleted: Taro"},
        {"the deleted user", {"user", "show", "Taro"}, 1, "errId 2: no such user"},
    };
    // The steps share the agent's state and must run in this order: the second passwd and the show
    // after delete fail only because of the steps before them; show finds the user under the
    // lower-case name taro.
    for (const auto& step : steps) {
        const ProgramResult result = Ctl(step.args);
        EXPECT_EQ(result.exitCode, step.exitCode) << step.what << ": " << result.out << result.err;
        EXPECT_TRUE(Contains(result.out + result.err, step.shown))
            << step.what << ": " << result.out << result.err;
        // Win-Secret, read from the win file for single sign-on, must not appear in any step's
        // output or error.
        EXPECT_FALSE(Contains(result.out + result.err, "Win-Secret")) << step.what;
    }
    // After the deletion the list of users no longer holds Taro.
    EXPECT_FALSE(Contains(Ctl({"users"}).out, "Taro"));
}

TEST_F(ZevactlTest, ApStatusShowsTheWatchedProductsServices) {
    // Fields are ID, Name, Service, ServiceWatch and ResponseManage: 203 has ServiceWatch 0 and is
    // missing from the result; 204 watches the service none, which does not exist, and shows
    // status 0, unknown.
    Install({"201,Product A,svcA,1,0", "202,Product B,svcB,3,0", "203,Product C,svcC,0,0",
             "204,Product D,none,1,0"});
    CreateService("svcA", plat::svc::SERVICE_AUTO_START);
    // svcB starts on demand only, so it stays stopped and 202 shows status 2.
    CreateService("svcB", plat::svc::SERVICE_DEMAND_START);
    CreateService("svcC", plat::svc::SERVICE_AUTO_START);
    Boot();

    ProgramResult result;
    // Polls until some product shows status 2, which here only svcB can give.
    ASSERT_TRUE(WaitFor([&] {
        result = Ctl({"--json", "ap-status"});
        return Contains(result.out, "\"status\":2");
    })) << result.out;
    EXPECT_EQ(result.out, "{\"products\":["
                          "{\"productId\":\"201\",\"status\":1,\"state\":\"running\"},"
                          "{\"productId\":\"202\",\"status\":2,\"state\":\"stopped\"},"
                          "{\"productId\":\"204\",\"status\":0,\"state\":\"unknown\"}]}\n");
    // The plain output lists the same three products, one per line under products:.
    result = Ctl({"ap-status"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out, "products:\n"
                          "  productId: 201, status: 1, state: running\n"
                          "  productId: 202, status: 2, state: stopped\n"
                          "  productId: 204, status: 0, state: unknown\n");
}

TEST_F(ZevactlTest, AListeningProductReceivesTheAgentsEvents) {
    Install({"201,Product A,svcA,1,0"});
    CreateService("svcA", plat::svc::SERVICE_AUTO_START);
    Boot();
    // The first round of the service monitor has seen svcA running.
    ASSERT_TRUE(WaitFor([] { return Contains(Ctl({"--json", "ap-status"}).out, "\"status\":1"); }));

    // The listener exits after two events or after 60 s, whichever comes first.
    auto listener = Listen({"--json", "listen", "--count", "2", "--timeout", "60"});
    EXPECT_EQ(Ctl({"stop-all"}).exitCode, 0);
    // Two events follow, in this order: event 7 for stop-all and event 3 for the service, whose
    // message begins with product 201.
    const ProgramResult stop = RunProgram("zevahost", {"service", "stop", "svcA"});
    ASSERT_EQ(stop.exitCode, 0) << stop.err;

    EXPECT_EQ(listener->WaitForExit(60s), 0) << listener->Output();
    // Without --product the listener registers as 900, as its first line shows.
    EXPECT_EQ(listener->Output(), "{\"listening\":\"900\"}\n"
                                  "{\"event\":7,\"subId\":0,\"kind\":\"stop-all\",\"message\":\"\"}\n"
                                  "{\"event\":3,\"subId\":0,\"kind\":\"service\",\"message\":\"201,1,2\"}\n");
}

TEST_F(ZevactlTest, AListenerEndsWhenInterruptedOrWhenTheAgentGoesAway) {
    Install();
    Boot();
    auto interrupted = Listen({"listen"});
    // Interrupted, the listener exits with 0 and prints no event.
    interrupted->Interrupt();
    EXPECT_EQ(interrupted->WaitForExit(30s), 0) << interrupted->Output();
    EXPECT_EQ(interrupted->Output(), "listening: 900\n");

    auto listener = Listen({"listen", "--product", "301"});
    const ProgramResult shutdown = RunProgram("zevahost", {"shutdown"});
    // Cleared so the destructor does not shut down a second time.
    m_booted = false;
    ASSERT_EQ(shutdown.exitCode, 0) << shutdown.err;
    // The agent sends event 6, agent-ending, before it goes away; the listener prints it and then
    // exits with 2 because the connection closed.
    EXPECT_EQ(listener->WaitForExit(30s), 2) << listener->Output();
    EXPECT_EQ(listener->Output(), "listening: 301\n"
                                  "event: 6, subId: 0, kind: agent-ending, message: \n"
                                  "zevactl: the agent closed the connection\n");
}

} // namespace
