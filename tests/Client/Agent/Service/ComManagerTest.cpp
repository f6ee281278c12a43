// The configuration manager: the registry configuration read at start, the
// network user, the login record, the session table and the key-server settings.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Client/Agent/ServiceHostTestSupport.h"
#include "Common/ZevaUtil.h"
#include "Platform/Fs.h"
#include "Platform/Registry.h"
#include "Platform/Text.h"
#include "Service/ZevaComManager.h"

namespace {

using namespace servicehost_test;

// Each test starts from the base fixture's environment plus the configuration from
// WriteAgentConfig, so Init succeeds unless a test breaks a value first. Tests point the global
// _ComManager at managers on their own stack, and TearDown clears it so the pointer does not
// outlive them into the base teardown.
class ComManagerTest : public ServiceHostTest {
protected:
    void SetUp() override {
        ServiceHostTest::SetUp();
        WriteAgentConfig();
    }
    void TearDown() override {
        _ComManager = nullptr;
        ServiceHostTest::TearDown();
    }

    // Builds the subkey of one product under the products key. For example, ProductKey(u"101")
    // gives REG_ZE_PRODUCTS_KEY, a backslash, then 101.
    static std::u16string ProductKey(const char16_t* id) {
        return std::u16string(REG_ZE_PRODUCTS_KEY) + u"\\" + id;
    }

    // Seals a profile under the client key where the agent reads it.
    void WriteProfile(const std::u16string& keyServerAuth) {
        std::u16string dataDir = std::u16string(kInstallDir) + u"\\bin\\data";
        ASSERT_TRUE(plat::fs::CreateDirectories(dataDir));
        // The caller's fragment is spliced inside the profile element after the fixed
        // password-policy fields, so each test chooses only the key-server part.
        std::u16string xml =
            u"<?xml version=\"1.0\"?><quillmar_c ver=\"1.2.0\" date=\"20240101\" type=\"profile\">"
            u"<profile><admpwd>x</admpwd><useallusers>1</useallusers><pwdminlen>4</pwdminlen>"
            u"<pwdlockcnt>3</pwdlockcnt><pwdperiod>0</pwdperiod>" +
            keyServerAuth + u"</profile></quillmar_c>";
        // A fatal assertion inside this void helper returns only from the helper, so a caller
        // keeps running after a failed seal and fails later on its own checks.
        ASSERT_EQ(g_ZevaUtil.CZESeal(clientKey, xml, dataDir + u"\\profile.zea", nullptr), ZEVA_SEAL_OK);
    }
};

// Products 101 and 102 are expected in the list, in that order. Products 103, 104 and 105 each
// lack one of display name, ServiceWatch or ResponseManage, and the list of size 2 shows they are
// skipped. IcWait and install mode are not set here, so 3 and 0 are what the manager reports from
// the written configuration.
TEST_F(ComManagerTest, ReadsTheConfigurationAndTheProductList) {
    SetValue(REG_ZE_CONFIG_KEY, u"UsbWait", 5);
    SetValue(REG_ZE_APCOMMON_KEY, u"DefResponseTimeout", 30);
    // Complete, with its own time-out.
    SetValue(ProductKey(u"101").c_str(), u"DisplayName", std::u16string(u"製品A"));
    SetValue(ProductKey(u"101").c_str(), u"ServiceName", std::u16string(u"svcA"));
    SetValue(ProductKey(u"101").c_str(), u"ServiceWatch", 1);
    SetValue(ProductKey(u"101").c_str(), u"ResponseManage", 1);
    SetValue(ProductKey(u"101").c_str(), u"ResponseTimeout", 10);
    // Without service name and time-out: the default time-out.
    SetValue(ProductKey(u"102").c_str(), u"DisplayName", std::u16string(u"B"));
    SetValue(ProductKey(u"102").c_str(), u"ServiceWatch", 0);
    SetValue(ProductKey(u"102").c_str(), u"ResponseManage", 0);
    // Left out: no display name, no ServiceWatch, no ResponseManage.
    SetValue(ProductKey(u"103").c_str(), u"ServiceWatch", 1);
    SetValue(ProductKey(u"103").c_str(), u"ResponseManage", 1);
    SetValue(ProductKey(u"104").c_str(), u"DisplayName", std::u16string(u"D"));
    SetValue(ProductKey(u"104").c_str(), u"ResponseManage", 1);
    SetValue(ProductKey(u"105").c_str(), u"DisplayName", std::u16string(u"E"));
    SetValue(ProductKey(u"105").c_str(), u"ServiceWatch", 1);

    CZevaComManager manager;
    _ComManager = &manager;
    ASSERT_TRUE(manager.Init());
    EXPECT_TRUE(manager.IsInitialized());
    EXPECT_EQ(std::memcmp(manager.GetClientKey(), clientKey, 32), 0);
    EXPECT_EQ(std::memcmp(manager.GetComKey(), comKey, 32), 0);
    EXPECT_EQ(manager.GetInstallDirPath(), kInstallDir);
    EXPECT_EQ(manager.GetUsbWait(), 5u);
    EXPECT_EQ(manager.GetIcWait(), 3u);
    EXPECT_EQ(manager.GetInstallMode(), 0u);

    const auto& apList = manager.GetAPList();
    ASSERT_EQ(apList.size(), 2u);
    EXPECT_EQ(apList[0].productId, u"101");
    EXPECT_EQ(apList[0].displayName, u"製品A");
    EXPECT_EQ(apList[0].serviceName, u"svcA");
    EXPECT_EQ(apList[0].serviceWatch, 1u);
    EXPECT_EQ(apList[0].responseManage, 1u);
    EXPECT_EQ(apList[0].responseTimeout, 10u);
    EXPECT_EQ(apList[1].productId, u"102");
    EXPECT_EQ(apList[1].serviceName, u"");
    EXPECT_EQ(apList[1].responseTimeout, 30u);
    // The trace pins the per-product log line format: id, service name, watch flag, response flag,
    // time-out and display name.
    EXPECT_TRUE(Traced("APList[0]:Pid=101:Sname=svcA:Event=1:Res=1:Timeout=10:Dname=製品A"));
}

// Each case rewrites the configuration, breaks one thing and expects Init to fail. Every case
// expects two traces: its own, and the shared ReadZevaRegistry failure. GetLoginUserInfo is then
// refused because the manager never became initialised.
TEST_F(ComManagerTest, StartFailsWhenARequiredValueIsMissingOrBroken) {
    BYTE otherKey[32] = {};
    otherKey[0] = 1;
    BYTE shortKey[16] = {};
    struct Case {
        const char* name;
        std::function<void()> breakConfig;
        const char* trace;
    } cases[] = {
        {"no ComKey", [] { DeleteValue(REG_ZE_COMMON_KEY, u"ComKey"); }, "SHRegGetUSValue FALSE ComKey"},
        {"ComKey sealed with another key",
         [&] {
             std::vector<BYTE> sealed;
             // ComKey is sealed under a key other than the configured one. The expected trace
             // shows that unsealing fails with ret=6 rather than yielding a wrong key.
             ASSERT_EQ(g_ZevaUtil.CZESealData(otherKey, comKey, 32, sealed), ZEVA_SEAL_OK);
             SetValue(REG_ZE_COMMON_KEY, u"ComKey", sealed);
         },
         "CZEUnsealData FALSE ret=6,len="},
        {"ComKey of 16 bytes",
         [&] { SetValue(REG_ZE_COMMON_KEY, u"ComKey", SealUnderBuiltinKey(shortKey, 16)); },
         "CZEUnsealData FALSE ret=0,len=16"},
        {"ComKey as the empty default",
         [] {
             // Two zero bytes are stored as ComKey. The case expects the same trace as a deleted
             // ComKey, so this value is handled as absent.
             SetValue(REG_ZE_COMMON_KEY, u"ComKey", std::vector<BYTE>{0, 0});
         },
         "SHRegGetUSValue FALSE ComKey"},
        {"no ClientKey", [] { DeleteValue(REG_ZE_COMMON_KEY, u"ClientKey"); },
         "SHRegGetUSValue FALSE ClientKey"},
        {"empty InstallDirPath", [] { SetValue(REG_ZE_CLIENT_KEY, u"InstallDirPath", std::u16string()); },
         "SHRegGetUSValue FALSE InstallDirPath"},
        {"no Products key",
         [] { ASSERT_EQ(plat::reg::DeleteTree(plat::reg::Hive::LocalMachine, REG_ZE_PRODUCTS_KEY), 0); },
         "RegOpenKeyEx FALSE"},
        {"no NetworkUser", [] { DeleteValue(REG_ZE_CONFIG_KEY, u"NetworkUser"); }, "GetNetworkUser() FALSE"},
        {"no Config key",
         [] { ASSERT_EQ(plat::reg::DeleteTree(plat::reg::Hive::LocalMachine, REG_ZE_CONFIG_KEY), 0); },
         "GetNetworkUser() FALSE"},
    };
    // The configuration is rewritten before each case, so a value or tree removed by the previous
    // case is present again and only the current break applies.
    for (const auto& c : cases) {
        WriteAgentConfig();
        c.breakConfig();
        CZevaComManager manager;
        _ComManager = &manager;
        EXPECT_FALSE(manager.Init()) << c.name;
        EXPECT_FALSE(manager.IsInitialized()) << c.name;
        EXPECT_TRUE(Traced(c.trace)) << c.name;
        EXPECT_TRUE(Traced("ReadZevaRegistry FALSE err=")) << c.name;
        ZEVALOGININFO li{};
        EXPECT_FALSE(manager.GetLoginUserInfo(li)) << c.name;
    }
}

// A stored IcWait is used as is, even 0. Only a missing value or the query's marker falls back to
// 3.
TEST_F(ComManagerTest, WaitValuesAndInstallModeDefaults) {
    struct Case {
        const char* name;
        bool store;
        DWORD stored;
        DWORD expected;
    } cases[] = {
        {"absent", false, 0, 3},
        {"the query's missing marker", true, 0xFFFFFFFFu, 3},
        {"zero", true, 0, 0},
        {"seven", true, 7, 7},
    };
    for (const auto& c : cases) {
        WriteAgentConfig();
        plat::reg::Key config;
        ASSERT_EQ(config.Open(plat::reg::Hive::LocalMachine, REG_ZE_CONFIG_KEY), ERROR_SUCCESS);
        // The delete's result is ignored, so the absent case holds whether or not WriteAgentConfig
        // stored IcWait.
        config.DeleteValue(u"IcWait");
        if (c.store) {
            ASSERT_EQ(config.SetDword(u"IcWait", c.stored), ERROR_SUCCESS);
        }
        CZevaComManager manager;
        _ComManager = &manager;
        ASSERT_TRUE(manager.Init()) << c.name;
        EXPECT_EQ(manager.GetIcWait(), c.expected) << c.name;
    }

    // The configuration from the last case is still in place. With Install deleted, the install
    // mode reads as 1, whereas the written configuration gave 0.
    DeleteValue(REG_ZE_COMMON_KEY, u"Install");
    CZevaComManager manager;
    _ComManager = &manager;
    ASSERT_TRUE(manager.Init());
    EXPECT_EQ(manager.GetInstallMode(), 1u);
}

// The first manager starts with no usable network user: GetNetworkUser overwrites the caller's
// "none" with empty and traces it. SetNetworkUser then stores the sealed name as base64 text under
// the Config key, and a second manager reads it back.
TEST_F(ComManagerTest, NetworkUserIsStoredSealedAndReadBack) {
    {
        CZevaComManager manager;
        _ComManager = &manager;
        ASSERT_TRUE(manager.Init());
        std::u16string user = u"none";
        manager.GetNetworkUser(user);
        EXPECT_EQ(user, u"");
        EXPECT_TRUE(Traced("UserName is empty"));
        ASSERT_TRUE(manager.SetNetworkUser(u"net\u30E6\u30FC\u30B6"));
    }
    plat::reg::Key config;
    ASSERT_EQ(config.Open(plat::reg::Hive::LocalMachine, REG_ZE_CONFIG_KEY), ERROR_SUCCESS);
    std::u16string stored;
    ASSERT_EQ(config.QueryString(u"NetworkUser", stored), ERROR_SUCCESS);
    // Base64 of the name sealed with its terminating zero (14 bytes + 16).
    EXPECT_EQ(plat::text::Base64Decode(stored).size(), 30u);

    CZevaComManager manager;
    _ComManager = &manager;
    ASSERT_TRUE(manager.Init());
    std::u16string user;
    manager.GetNetworkUser(user);
    EXPECT_EQ(user, u"net\u30E6\u30FC\u30B6");

    // The longest name that fits is kept; a longer one is refused and changes nothing.
    std::u16string longest(ZEVA_NETWORKUSER_MAX, u'a');
    EXPECT_TRUE(manager.SetNetworkUser(longest));
    EXPECT_FALSE(manager.SetNetworkUser(longest + u"b"));
    manager.GetNetworkUser(user);
    EXPECT_EQ(user, longest);
    CZevaComManager reread;
    _ComManager = &reread;
    ASSERT_TRUE(reread.Init());
    reread.GetNetworkUser(user);
    EXPECT_EQ(user, longest);
}

TEST_F(ComManagerTest, UnreadableNetworkUserStartsWithoutOne) {
    // One value is not base64 at all, and the other is valid base64 text. For both, Init still
    // succeeds, the user comes back empty and the unseal failure is traced.
    for (const char16_t* value : {u"!!!not base64", u"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"}) {
        SetValue(REG_ZE_CONFIG_KEY, u"NetworkUser", std::u16string(value));
        CZevaComManager manager;
        _ComManager = &manager;
        ASSERT_TRUE(manager.Init());
        std::u16string user = u"x";
        manager.GetNetworkUser(user);
        EXPECT_EQ(user, u"");
        EXPECT_TRUE(Traced("CZEUnsealData() is failed [UserName] : dwRet = "));
    }
}

// Before Init, all four accessors return false and trace in call order. After Init, the login
// record starts at LOGINSEQ_NONE.
TEST_F(ComManagerTest, LoginRecordAndSessionTable) {
    CZevaComManager manager;
    ZEVALOGININFO li{};
    ZEVASESSIONINFO si;
    // Nothing is handed out or taken before the configuration was read.
    EXPECT_FALSE(manager.SetLoginUserInfo(li));
    EXPECT_FALSE(manager.GetLoginUserInfo_NoInOutLog(li));
    EXPECT_FALSE(manager.SetSessionInfo(si));
    EXPECT_FALSE(manager.GetSessionInfo(si));
    EXPECT_TRUE(TracedInOrder({"SetLoginUserInfo No Init FALSE", "GetLoginUserInfo_NoInOutLog No Init FALSE",
                               "SetSessionInfo No Init FALSE", "GetSessionInfo No Init FALSE"}));

    _ComManager = &manager;
    ASSERT_TRUE(manager.Init());
    ASSERT_TRUE(manager.GetLoginUserInfo(li));
    EXPECT_EQ(li.loginSeq, ZEVACOM_LOGINSEQ_NONE);
    li.loginSeq = ZEVACOM_LOGINSEQ_LOGIN;
    li.sessionId = 4;
    std::u16string name = u"alice";
    // The copy writes no terminator. The name stays terminated only because li was
    // value-initialised, so the characters after "alice" are zero.
    std::copy(name.begin(), name.end(), li.userId);
    ASSERT_TRUE(manager.SetLoginUserInfo(li));
    ZEVALOGININFO copy{};
    ASSERT_TRUE(manager.GetLoginUserInfo_NoInOutLog(copy));
    // The record read back must match the stored one byte for byte.
    EXPECT_EQ(std::memcmp(&copy, &li, sizeof li), 0);

    auto session = [](DWORD id, const char16_t* user) {
        ZEVASESSIONINFO s;
        s.sessionId = id;
        s.winUserName = user;
        return s;
    };
    ASSERT_TRUE(manager.SetSessionInfo(session(1, u"first")));
    ASSERT_TRUE(manager.SetSessionInfo(session(2, u"second")));
    // A second entry with session id 1 replaces the first rather than adding a third, as the
    // lookup of id 1 returning "replaced" shows.
    ASSERT_TRUE(manager.SetSessionInfo(session(1, u"replaced")));
    ZEVASESSIONINFO found;
    found.sessionId = 1;
    ASSERT_TRUE(manager.GetSessionInfo(found));
    EXPECT_EQ(found.winUserName, u"replaced");
    found.sessionId = 2;
    ASSERT_TRUE(manager.GetSessionInfo(found));
    EXPECT_EQ(found.winUserName, u"second");

    // A lookup of an unknown id returns false and leaves the caller's struct as it was.
    ZEVASESSIONINFO unknown = session(3, u"untouched");
    EXPECT_FALSE(manager.GetSessionInfo(unknown));
    EXPECT_EQ(unknown.winUserName, u"untouched");
}

// The malformed values are deliberate. maxconnectinterval "60x" is expected to read as 60, and an
// empty connectretrynum as 0. Ten standby servers are written, but only slots 1 to
// ZEVA_KEYSERVER_COUNT-1 are checked: they hold standby1 onward, each with port 6000 plus its
// index and en left at 0.
TEST_F(ComManagerTest, KeyServerSettingsComeFromTheProfile) {
    std::u16string standby;
    for (int i = 1; i <= 10; ++i)
        standby += u"<server><address>standby" + plat::text::IntToText(i) + u"</address><port>" +
                   plat::text::IntToText(6000 + i) + u"</port></server>";
    WriteProfile(u"<keyserverauth><enable>1</enable><address>ks.example</address><port>5000</port>"
                 u"<connectinterval>10</connectinterval><maxconnectinterval>60x</maxconnectinterval>"
                 u"<connectretrynum></connectretrynum><standbyservers>" +
                 standby + u"</standbyservers></keyserverauth>");
    CZevaComManager manager;
    _ComManager = &manager;
    ASSERT_TRUE(manager.Init());

    ZEVANETWORKAUTHCONF conf[ZEVA_KEYSERVER_COUNT];
    manager.GetNetworkAuthConf(conf);
    EXPECT_EQ(conf[0].en, 1);
    EXPECT_EQ(std::u16string(conf[0].address), u"ks.example");
    EXPECT_EQ(conf[0].port, 5000);
    EXPECT_EQ(conf[0].connectInterval, 10);
    EXPECT_EQ(conf[0].maxConnectInterval, 60);
    EXPECT_EQ(conf[0].connectRetryNum, 0);
    for (int i = 1; i < ZEVA_KEYSERVER_COUNT; ++i) {
        EXPECT_EQ(std::u16string(conf[i].address), u"standby" + plat::text::IntToText(i));
        EXPECT_EQ(conf[i].port, 6000 + i);
        EXPECT_EQ(conf[i].en, 0);
    }
    ZEVANETWORKAUTHCONF primary{};
    manager.GetNetworkAuthConf0(primary);
    // GetNetworkAuthConf0 must return exactly the bytes of slot 0 from the full array.
    EXPECT_EQ(std::memcmp(&primary, &conf[0], sizeof primary), 0);
}

// Without profile.zea, Init still succeeds and traces the load failure with code 1. Every
// key-server slot then stays all zero bytes.
TEST_F(ComManagerTest, WithoutAProfileKeyServerAuthenticationStaysOff) {
    CZevaComManager manager;
    _ComManager = &manager;
    ASSERT_TRUE(manager.Init());
    EXPECT_TRUE(Traced("LoadPolicyFile() failed:1"));
    ZEVANETWORKAUTHCONF conf[ZEVA_KEYSERVER_COUNT];
    manager.GetNetworkAuthConf(conf);
    static const ZEVANETWORKAUTHCONF zero[ZEVA_KEYSERVER_COUNT]{};
    EXPECT_EQ(std::memcmp(conf, zero, sizeof conf), 0);
}

} // namespace
