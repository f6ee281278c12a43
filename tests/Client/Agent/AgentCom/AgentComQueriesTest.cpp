// The object's queries and settings over the data files of tests/data/store:
// profile, policies and their products, agent settings, the network user, the
// key-server settings, stopping every product and the file copy.
#include <gtest/gtest.h>

#include <filesystem>

#include <cstring>

#include "AgentCom/ZevaAgentComFields.h"
#include "Client/Agent/AgentCom/AgentComTestFixture.h"
#include "Monitors/ZevaServiceMonitor.h"
#include "Platform/Fs.h"
#include "Store/CZevaUserManager.h"
#include "Store/ZevaDataStore.h"

namespace {

using namespace agentcom_test;

// Reads a file from the store data folder as UTF-8 and widens it to UTF-16. An empty read only
// records a failure through EXPECT, so the caller still gets the empty text and the test goes on.
std::u16string StoreFixture(const std::string& name) {
    const std::string text = zevatest::ReadTextFile(std::string(ZEVA_TEST_DATA_DIR) + "/store/" + name);
    EXPECT_FALSE(text.empty()) << name;
    return plat::text::FromUtf8(text);
}

// Only the first occurrence of `from` is replaced. If `from` is missing, a failure is recorded and
// the text comes back unchanged, so a data file without the expected marker shows up as a failed
// test.
std::u16string ReplacedOnce(std::u16string text, std::u16string_view from, std::u16string_view to) {
    const size_t at = text.find(from);
    EXPECT_NE(at, std::u16string::npos);
    if (at != std::u16string::npos)
        text.replace(at, from.size(), to);
    return text;
}

bool Contains(const std::u16string& text, std::u16string_view part) {
    return text.find(part) != std::u16string::npos;
}

// Every test here starts with the fixture's object already through the handshake as product 201,
// so its queries run as an initialised caller. Tests that need an uninitialised caller build a
// separate object.
class AgentComQueriesTest : public AgentComTest {
protected:
    void SetUp() override {
        AgentComTest::SetUp();
        ASSERT_EQ(Handshake(object, u"201"), S_OK);
    }

    // Seals four files under the client key before the configuration manager's Init reads them.
    // The second policy, anonymous.zea, is policy.xml with its policy name replaced and its
    // version lengthened, so the tests can tell which file answered and can check that the version
    // is cut.
    void PrepareFiles() override {
        Seal(StoreFixture("profile.xml"), ZEVA_PROFILE_FILE);
        Seal(StoreFixture("userinfo.txt"), ZEVA_USERINFO_FILE);
        const std::u16string policy = StoreFixture("policy.xml");
        Seal(policy, std::u16string(ZEVA_POLICY_DIR) + u"Taro.zea");
        // Each replaced text must occur in policy.xml, or ReplacedOnce records a failure and
        // anonymous.zea keeps the original name or version.
        Seal(ReplacedOnce(ReplacedOnce(policy, u"営業部ポリシー", u"既定ポリシー"), u"ver=\"1.2.0\"",
                          u"ver=\"1.2.0-long-version-text\""),
             std::u16string(ZEVA_POLICY_DIR) + u"anonymous.zea");
    }

    // An ASSERT inside this void helper leaves only Seal itself, so the remaining seals in
    // PrepareFiles still run after a failure.
    void Seal(const std::u16string& text, const std::u16string& relative) {
        ASSERT_EQ(g_ZevaUtil.CZESeal(clientKey, text, InstallPath(relative), nullptr), ZEVA_SEAL_OK);
    }

    // Builds a fresh zeroed login record. Only the characters of userId and policyFile are copied,
    // so the zeroed rest of each field is the terminator and each text must be shorter than its
    // field.
    void SetLogin(const std::u16string& userId, BYTE networkMark, std::int32_t policyMode = 0,
                  const std::u16string& policyFile = u"") {
        ZEVALOGININFO login{};
        login.loginSeq = ZEVACOM_LOGINSEQ_LOGIN;
        std::copy(userId.begin(), userId.end(), login.userId);
        std::copy(policyFile.begin(), policyFile.end(), login.policyFile);
        // sizeof(u"DOM") counts the terminator too, so the copied text ends properly.
        std::memcpy(login.winDomainName, u"DOM", sizeof(u"DOM"));
        std::memcpy(login.winUserName, u"bob", sizeof(u"bob"));
        login.policyMode = policyMode;
        // The last slot of deviceName carries the network mark, and NetworkMark reads back the
        // same index.
        login.deviceName[sizeof login.deviceName - 1] = networkMark;
        ASSERT_TRUE(_ComManager->SetLoginUserInfo(login));
    }

    // If the read fails, the record stays zeroed and the returned mark is 0.
    BYTE NetworkMark() {
        ZEVALOGININFO login{};
        EXPECT_TRUE(_ComManager->GetLoginUserInfo(login));
        return login.deviceName[sizeof login.deviceName - 1];
    }

    // errId is not checked here; the tests compare the result with an empty text when no network
    // user is set.
    std::u16string NetworkUser() {
        BSTR user;
        std::int32_t errId = -1;
        EXPECT_EQ(object.ZEVAGetNetworkUser(&user, &errId), S_OK);
        return user;
    }

    CZevaAgentCom object;
};

TEST_F(AgentComQueriesTest, ProfileAndAgentSettings) {
    BSTR profile;
    ASSERT_EQ(object.ZEVAGetProfile(&profile), S_OK);
    EXPECT_TRUE(Contains(profile, u"<address>keys.example.local</address>"));

    ZEVAAGENTINFO info;
    // Filling the record with 0xCC first shows that every checked field was written by the call
    // rather than left over.
    std::memset(&info, 0xCC, sizeof info);
    ASSERT_EQ(object.ZEVAGetAgentInfo(&info), S_OK);
    EXPECT_EQ(RecordText(info.admpwd), u"Adm1nSecretValue");
    EXPECT_EQ(info.useallusers, 1);
    EXPECT_EQ(info.minLength, 6);
    EXPECT_EQ(info.lockcount, 5);
    EXPECT_EQ(info.period, 90);
    EXPECT_EQ(info.displayZeUser, 0);
    // The administrator password read from the profile must never appear in the trace.
    EXPECT_FALSE(Traced("Adm1nSecretValue"));

    BSTR comment;
    std::int32_t errId = -1;
    ASSERT_EQ(object.ZEVAGetPortCtrlComment(&comment, &errId), S_OK);
    EXPECT_EQ(comment, u"USB ポートは管理者の許可が必要です");

    // The key-server settings the agent read at start.
    ZEVANETWORKAUTHCONF conf{};
    ASSERT_EQ(object.ZEVAGetNetworkAuthConf(&conf), S_OK);
    EXPECT_EQ(conf.en, 1);
    EXPECT_EQ(RecordText(conf.address), u"keys.example.local");
    EXPECT_EQ(conf.port, 7001);
    EXPECT_EQ(conf.connectInterval, 30);
    EXPECT_EQ(conf.maxConnectInterval, 600);
    EXPECT_EQ(conf.connectRetryNum, 3);

    // Without the profile every profile query fails, and says why.
    ASSERT_TRUE(plat::fs::DeleteFile(InstallPath(ZEVA_PROFILE_FILE)));
    EXPECT_EQ(object.ZEVAGetProfile(&profile), S_FALSE);
    EXPECT_EQ(object.ZEVAGetAgentInfo(&info), S_FALSE);
    EXPECT_EQ(TraceCount("LoadPolicyFile() failed:1"), 2u);
    errId = -1;
    EXPECT_EQ(object.ZEVAGetPortCtrlComment(&comment, &errId), S_FALSE);
    EXPECT_EQ(errId, 0);
    EXPECT_TRUE(Traced("LoadProfileFile() failed:1"));
}

// Type 0 serves anonymous.zea, recognised by its replaced name. Type 1 finds the named user, so
// "taro" matches Taro's file. Type 2 serves the login's own file while policyMode is 1. Types
// outside 0 to 2 are refused.
TEST_F(AgentComQueriesTest, PolicyByKind) {
    SetLogin(u"Taro", 0, 1, u"Taro.zea");
    struct Case {
        std::int32_t type;
        const char16_t* userId;
        HRESULT result;
        const char16_t* policyName;
        const char* trace;
    } cases[] = {
        {0, u"", S_OK, u"既定ポリシー", nullptr},
        {1, u"taro", S_OK, u"営業部ポリシー", nullptr},
        {1, u"nobody", S_FALSE, nullptr, "GetUserInfo() failed:2"},
        {2, u"", S_OK, u"営業部ポリシー", nullptr},
        {3, u"", S_FALSE, nullptr, "illegal policyType"},
        {-1, u"", S_FALSE, nullptr, "illegal policyType"},
    };
    for (const auto& c : cases) {
        BSTR policy;
        // Streaming c.type names the failing case in the message.
        EXPECT_EQ(object.ZEVAGetPolicy(c.type, c.userId, &policy), c.result) << c.type;
        if (c.policyName) {
            EXPECT_TRUE(Contains(policy, c.policyName)) << c.type;
        }
        if (c.trace) {
            EXPECT_TRUE(Traced(c.trace)) << c.type;
        }
    }

    // The login's own policy applies only in its policy mode.
    SetLogin(u"Taro", 0, 0, u"Taro.zea");
    BSTR policy;
    ASSERT_EQ(object.ZEVAGetPolicy(2, u"", &policy), S_OK);
    EXPECT_TRUE(Contains(policy, u"既定ポリシー"));
}

TEST_F(AgentComQueriesTest, PolicyVersionProductsAndComments) {
    ZEVAPOLICYINFO info;
    std::memset(&info, 0xCC, sizeof info);
    std::int32_t errId = -1;
    ASSERT_EQ(object.ZEVAGetPolicyInfo(u"Taro.zea", &info, &errId), S_OK);
    EXPECT_EQ(RecordText(info.version), u"1.2.0");
    EXPECT_EQ(RecordText(info.date), u"20240401");
    EXPECT_TRUE(TracedInOrder({"POLICY VERSION = [1.2.0]", "POLICY DATE    = [20240401]"}));
    // A version longer than the field is cut, never written past it.
    ASSERT_EQ(object.ZEVAGetPolicyInfo(u"anonymous.zea", &info, &errId), S_OK);
    EXPECT_EQ(RecordText(info.version), u"1.2.0-long-vers");

    BSTR products;
    ASSERT_EQ(object.ZEVAGetProductNameList(u"Taro.zea", &products, &errId), S_OK);
    EXPECT_EQ(errId, 0);
    // Each product line is id, flag, version and an empty fourth column, separated by tabs and
    // ended by CRLF. P101 and p101 are listed separately, so product ids keep their case.
    EXPECT_EQ(products, u"P101\t1\t2.0\t\r\nP999\t0\t1.0\t\r\np101\t1\t3.0\t\r\n");

    // The key is compared on its first three tab-separated parts. A fourth part is ignored, and
    // missing parts count as empty, so "P101" alone matches nothing and gets an empty comment with
    // S_OK.
    struct Case {
        const char16_t* productId;
        const char16_t* comment;
    } cases[] = {
        {u"P101\t1\t2.0", u"持ち出し制御"},
        {u"p101\t1\t3.0", u"新版"},
        {u"P101", u""}, // missing parts are empty texts: nothing matches
        {u"P999\t0\t1.0\textra", u"未登録の製品"},
    };
    for (const auto& c : cases) {
        // Starting from "unchanged" shows that the call writes the comment even when nothing
        // matches.
        BSTR comment = u"unchanged";
        errId = -1;
        ASSERT_EQ(object.ZEVAGetProductComment(u"Taro.zea", c.productId, &comment, &errId), S_OK);
        EXPECT_EQ(comment, c.comment);
        EXPECT_EQ(errId, 0);
    }
}

// Each name is refused: a missing file, a parent reference with either separator, the parent
// itself, an empty name and an absolute path. ZEVAGetPolicyInfo reports errId 0, while the other
// two report 1.
TEST_F(AgentComQueriesTest, PolicyFilesOutsideThePolicyFolderAreRefused) {
    // A readable file one folder up: the profile, sealed with the same key.
    for (const char16_t* name : {u"missing.zea", u"..\\profile.zea", u"../profile.zea", u"..", u"",
                                 u"C:\\Program Files\\VRO\\ZEZODIVIZ\\Client\\bin\\data\\policy\\Taro.zea"}) {
        ZEVAPOLICYINFO info{};
        std::int32_t errId = -1;
        EXPECT_EQ(object.ZEVAGetPolicyInfo(name, &info, &errId), S_FALSE);
        EXPECT_EQ(errId, 0);
        BSTR text;
        errId = -1;
        EXPECT_EQ(object.ZEVAGetProductNameList(name, &text, &errId), S_FALSE);
        EXPECT_EQ(errId, 1);
        errId = -1;
        EXPECT_EQ(object.ZEVAGetProductComment(name, u"P101\t1\t2.0", &text, &errId), S_FALSE);
        EXPECT_EQ(errId, 1);
    }
    // An object that never did the handshake is refused with errId 1, even for a valid policy
    // file.
    CZevaAgentCom fresh;
    BSTR comment;
    std::int32_t errId = -1;
    EXPECT_EQ(fresh.ZEVAGetProductComment(u"Taro.zea", u"P101\t1\t2.0", &comment, &errId), S_FALSE);
    EXPECT_EQ(errId, 1);
}

TEST_F(AgentComQueriesTest, NetworkUserChecks) {
    // A user of the auto-login kind without a medium, for the medium check.
    {
        // The block ends the user manager's life, so saburo is added to the user list before the
        // agent reads it.
        CZevaUserManager users;
        ASSERT_EQ(users.LoadUserInfo(), 0u);
        UserMngInfRec saburo;
        saburo.userId = u"saburo";
        saburo.passwdHash = CZevaUserManager::HashToText(u"pw3");
        saburo.auth = 1;
        saburo.authMediaType = UM_MEDIATYPE_AUTOLOGIN;
        ASSERT_EQ(users.AddUserMngInfRec(saburo), 0u);
    }
    // The login starts with no network use, so any mark seen later comes from the calls below.
    SetLogin(u"Taro", ZEVA_NETWORKUSE_NONE);
    struct Case {
        const char16_t* userId;
        const char16_t* password;
        std::int32_t errId;
        const char* trace;
    } refusals[] = {
        {u"nobody", u"x", 1, "GetUserInfo() user notfound"},
        {u"Taro", u"wrong", 1, "GetUserInfo() passwd failed"},
        {u"Taro", u"", 1, "GetUserInfo() passwd failed"},
        {u"hanako", u"", 12, "not auto login entry."},
        {u"saburo", u"pw3", 13, "no media entry."},
    };
    // errId is 1 for an unknown user or a wrong or empty password. It is 12 when hanako gives an
    // empty password but is not an auto-login entry, and 13 for an auto-login user with no medium.
    for (const auto& c : refusals) {
        std::int32_t errId = -1;
        EXPECT_EQ(object.ZEVASetNetworkUser(c.userId, c.password, &errId), S_FALSE) << c.trace;
        EXPECT_EQ(errId, c.errId) << c.trace;
        EXPECT_TRUE(Traced(c.trace));
    }
    // None of the refusals set a network user.
    EXPECT_EQ(NetworkUser(), u"");

    std::int32_t errId = -1;
    ASSERT_EQ(object.ZEVASetNetworkUser(u"Taro", u"secret1", &errId), S_OK);
    EXPECT_EQ(NetworkUser(), u"Taro");
    // The password must not appear in the trace.
    EXPECT_FALSE(Traced("secret1"));

    // The built-in administrator names the network user without its password;
    // an automatic login of another user loses its mark.
    SetLogin(u"ZEADMIN", ZEVA_NETWORKUSE_AUTOLOGIN);
    ASSERT_EQ(object.ZEVASetNetworkUser(u"Taro", u"", &errId), S_OK);
    EXPECT_EQ(NetworkUser(), u"Taro");
    EXPECT_EQ(NetworkMark(), ZEVA_NETWORKUSE_NONE);

    // The same user's automatic login keeps its mark.
    SetLogin(u"taro", ZEVA_NETWORKUSE_AUTOLOGIN);
    ASSERT_EQ(object.ZEVASetNetworkUser(u"Taro", u"secret1", &errId), S_OK);
    EXPECT_EQ(NetworkMark(), ZEVA_NETWORKUSE_AUTOLOGIN);

    // No user: the network use ends, and so does the automatic login's mark.
    ASSERT_EQ(object.ZEVASetNetworkUser(u"", u"", &errId), S_OK);
    EXPECT_EQ(NetworkUser(), u"");
    EXPECT_EQ(NetworkMark(), ZEVA_NETWORKUSE_NONE);

    // A fresh object is refused with errId 1 for both reading and setting the network user.
    CZevaAgentCom fresh;
    BSTR user;
    errId = -1;
    EXPECT_EQ(fresh.ZEVAGetNetworkUser(&user, &errId), S_FALSE);
    EXPECT_EQ(errId, 1);
    errId = -1;
    EXPECT_EQ(fresh.ZEVASetNetworkUser(u"Taro", u"secret1", &errId), S_FALSE);
    EXPECT_EQ(errId, 1);
}

// Stopping all products clears the automatic-login mark, raises the global stop counter once and
// sends one STOPALL event. It also writes security record 214 naming the session and the DOM\bob
// user set by SetLogin.
TEST_F(AgentComQueriesTest, StopAllProductEndsNetworkUseAndTellsTheProducts) {
    SetLogin(u"Taro", ZEVA_NETWORKUSE_AUTOLOGIN);
    auto sink = Listen(object);
    ASSERT_EQ(object.ZEVAStopAllProduct(), S_OK);
    EXPECT_TRUE(Traced("set ZEVA_NETWORKUSE_NONE."));
    EXPECT_EQ(NetworkMark(), ZEVA_NETWORKUSE_NONE);
    EXPECT_EQ(gStopAllProduct.load(), 1);
    EXPECT_EQ(sink->Events(), (std::vector<RecordingSink::Event>{{ZEVACOM_EVENT_STOPALL, 0, u""}}));
    EXPECT_EQ(servicehost_test::SecurityRecords(214), std::vector<std::string>{"4/214/21400/DOM\\bob"});
}

TEST_F(AgentComQueriesTest, ProductServiceStates) {
    ZEVAAPINFO watched{u"201", u"Provider", u"zevaprovidersvc", 1, 1, 300};
    ZEVAAPINFO unwatched{u"401", u"Other", u"othersvc", 0, 0, 0};
    // The monitor takes the agent lock and the object's broadcast function, so it works with the
    // same shared state as the object.
    CZevaServiceMonitor monitor(_Module.AgentLock(), &CZevaAgentCom::ZEVAEventBroadcast);
    ASSERT_TRUE(monitor.StartMonitor({watched, unwatched}));
    // The global points at a stack object, so it is cleared right after the query, before the
    // monitor goes out of scope.
    _ServiceMonitor = &monitor;

    BSTR list;
    EXPECT_EQ(object.ZEVAGetAPStatusList(&list), S_OK);
    _ServiceMonitor = nullptr;
    // Only product 201, whose entry sets the monitor fields, appears in the list, with state 0.
    EXPECT_EQ(list, u"201:0");
    EXPECT_TRUE(Traced("apStatusList :201:0"));
}

TEST_F(AgentComQueriesTest, DuplicateFileNeedsTheHandshake) {
    const std::u16string source = InstallPath(ZEVA_PROFILE_FILE);
    const std::u16string target = InstallPath(u"\\copy.zea");

    // A client that has not proven the key copies nothing with the agent's rights.
    CZevaAgentCom fresh;
    std::uint32_t winError = 0;
    EXPECT_EQ(fresh.ZEVADuplicateFile(source, target, 0, &winError), S_FALSE);
    EXPECT_EQ(winError, ERROR_ACCESS_DENIED);
    EXPECT_FALSE(plat::fs::FileExists(target));

    EXPECT_EQ(object.ZEVADuplicateFile(source, target, 0, &winError), S_OK);
    EXPECT_EQ(winError, 0u);
    EXPECT_TRUE(plat::fs::FileExists(target));
    EXPECT_TRUE(Traced("<<< ZEVADuplicateFile() success."));

    // Flag 1 refuses to overwrite an existing target. A missing source fails with
    // ERROR_FILE_NOT_FOUND, traced as GetLastError=2.
    EXPECT_EQ(object.ZEVADuplicateFile(source, target, 1, &winError), S_FALSE);
    EXPECT_EQ(winError, ERROR_FILE_EXISTS);
    EXPECT_EQ(object.ZEVADuplicateFile(InstallPath(u"\\missing"), target, 0, &winError), S_FALSE);
    EXPECT_EQ(winError, ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(Traced("CopyFileEx() GetLastError=2"));
}

TEST_F(AgentComQueriesTest, DuplicateFileStaysInsideTheMachine) {
    // A folder beside the machine: another account's private folder, say.
    std::string outside = (std::filesystem::temp_directory_path() / "zeva-outside-XXXXXX").string();
    // mkdtemp replaces the X characters in place, which works because data() is writable on a
    // std::string.
    ASSERT_TRUE(mkdtemp(outside.data()));
    // The destructor removes the folder on every exit, including an early return from a failed
    // ASSERT.
    struct Cleanup {
        std::string path;
        ~Cleanup() { std::filesystem::remove_all(path); }
    } cleanup{outside};
    zevatest::WriteTextFile(outside + "/secret.txt", "not the agent's");
    const std::u16string outsideFile = plat::text::FromUtf8(outside + "/secret.txt");
    const std::u16string source = InstallPath(ZEVA_PROFILE_FILE);
    const std::string machine = plat::fs::MachineRoot();
    // A link inside drive_c points outside the machine. The "through a link" case shows the link
    // is followed before the path is checked.
    std::filesystem::create_directory_symlink(outside, machine + "/drive_c/elsewhere");

    const struct {
        const char* what;
        std::u16string from, to;
        DWORD expected;
    } cases[] = {
        {"read from outside", outsideFile, InstallPath(u"\\taken.txt"), ERROR_ACCESS_DENIED},
        {"plant outside", source, plat::text::FromUtf8(outside + "/planted.zea"), ERROR_ACCESS_DENIED},
        {"through a link inside", u"C:\\elsewhere\\secret.txt", InstallPath(u"\\taken.txt"),
         ERROR_ACCESS_DENIED},
        {"relative path", u"secret.txt", InstallPath(u"\\taken.txt"), ERROR_ACCESS_DENIED},
        {"the root itself", source, plat::text::FromUtf8(machine), ERROR_ACCESS_DENIED},
        {"dots stay below the drive", source, u"C:\\..\\..\\copy1.zea", 0},
        {"a POSIX path inside", source, plat::text::FromUtf8(machine + "/drive_c/copy2.zea"), 0},
    };
    for (const auto& c : cases) {
        // Presetting 0xFFFF shows that the successful cases really set winError to 0.
        std::uint32_t winError = 0xFFFF;
        EXPECT_EQ(object.ZEVADuplicateFile(c.from, c.to, 0, &winError), c.expected ? S_FALSE : S_OK)
            << c.what;
        EXPECT_EQ(winError, c.expected) << c.what;
    }
    EXPECT_TRUE(Traced("CopyFileEx() GetLastError=5"));
    // Refused copies leave no file behind, either in the install folder or in the outside folder.
    EXPECT_FALSE(plat::fs::FileExists(InstallPath(u"\\taken.txt")));
    EXPECT_FALSE(std::filesystem::exists(outside + "/planted.zea"));
    EXPECT_TRUE(std::filesystem::exists(machine + "/drive_c/copy1.zea"));
}

} // namespace
