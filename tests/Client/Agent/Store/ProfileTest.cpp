// Reading the sealed profile: required values, the version-dependent display
// setting, key-server authentication with its standby servers, the port-control
// comment.
#include <gtest/gtest.h>

#include <string>

#include "Client/Agent/Store/DataStoreFixture.h"
#include "Store/CZevaProfile.h"

namespace {

using storetest::DataStoreTest;
using storetest::Replaced;

// The key-server block of the fixture, from its start tag to its end tag.
std::u16string KeyServerBlock(const std::u16string& text) {
    // The block runs from the first opening tag to the end of the first closing tag, with both
    // tags included: if the opening tag is at 100 and the closing tag at 300, end is 300 + 16 and
    // the result is 216 characters long.
    const size_t start = text.find(u"<keyserverauth>");
    const size_t end = text.find(u"</keyserverauth>") + std::u16string_view(u"</keyserverauth>").size();
    return text.substr(start, end - start);
}

// Builds a standby list of count servers named s1 to sN, each with an address and a port taken
// from its index, so server 9 has port "9". A count of 0 gives an empty list element.
std::u16string StandbyServers(int count) {
    std::u16string servers = u"<standbyservers>";
    for (int i = 1; i <= count; ++i) {
        const std::u16string n = plat::text::IntToText(i);
        servers += u"<s" + n + u"><address>10.0.0." + n + u"</address><port>" + n + u"</port></s" + n + u">";
    }
    return servers + u"</standbyservers>";
}

// gtest builds a new fixture object for every test, so each test starts from the unmodified
// fixture text and an unloaded profile.
class ProfileTest : public DataStoreTest {
protected:
    std::u16string fixture = Fixture("profile.xml");
    CZevaProfile profile;
};

TEST_F(ProfileTest, LoadsEveryValueOfASealedProfile) {
    // The test reads the profile only through the sealed file. It is sealed with the client key,
    // and LoadProfileFile unseals and parses it, returning 0 on success.
    Seal(storetest::kClientKey, fixture, ProfilePath());
    ASSERT_EQ(profile.LoadProfileFile(ProfilePath()), 0u);
    EXPECT_EQ(profile.GetVersion(), u"1.2.5");
    EXPECT_EQ(profile.GetAdmPwd(), u"Adm1nSecretValue");
    EXPECT_EQ(profile.GetUseAllUsers(), u"1");
    EXPECT_EQ(profile.GetPwdMinLen(), u"6");
    EXPECT_EQ(profile.GetPwdLockCnt(), u"5");
    EXPECT_EQ(profile.GetPwdPeriod(), u"90");
    EXPECT_EQ(profile.GetDisplayZeUser(), u"0");
    EXPECT_EQ(profile.GetKeyServerEnable(), u"1");
    EXPECT_EQ(profile.GetKeyServerAddress(), u"keys.example.local");
    EXPECT_EQ(profile.GetKeyServerPort(), u"7001");
    EXPECT_EQ(profile.GetConnectInterval(), u"30");
    EXPECT_EQ(profile.GetMaxConnectInterval(), u"600");
    EXPECT_EQ(profile.GetConnectRetryNum(), u"3");
    // The fixture holds two standby servers, and they come back in document order.
    ASSERT_EQ(profile.GetStandbyServers().size(), 2u);
    EXPECT_EQ(profile.GetStandbyServers()[0].address, u"192.0.2.10");
    EXPECT_EQ(profile.GetStandbyServers()[0].port, u"7002");
    EXPECT_EQ(profile.GetStandbyServers()[1].address, u"standby2.example.local");
    // The traces show the standby nodes being read, and the display and key-server values being
    // taken from the document.
    EXPECT_TRUE(Traced("LoadXML() Get Node. name=[<port>] i=[1]"));
    EXPECT_TRUE(Traced("WS_DISPLAYZEUSER = \"0\""));
    EXPECT_TRUE(Traced("WS_SA_ENABLE = \"1\""));
    EXPECT_TRUE(Traced("<<< LoadXML()"));

    BSTR comment;
    // The port-control comment and the document text are served from the loaded document. The
    // pwdperiod value must survive the round trip back to XML text.
    ASSERT_EQ(profile.GetPortCtrlComment(comment), 0u);
    EXPECT_EQ(comment, u"USB ポートは管理者の許可が必要です");
    BSTR xml;
    ASSERT_EQ(profile.GetProfileInfo(xml), 0u);
    EXPECT_NE(xml.find(u"<pwdperiod>90</pwdperiod>"), std::u16string::npos);

    // The administrator password is a value, never a trace.
    EXPECT_EQ(TraceText().find("Adm1nSecretValue"), std::string::npos);
}

TEST_F(ProfileTest, DisplaySettingIsReadOnlyForVersion12) {
    const struct {
        const char* what;
        std::u16string text;
        std::u16string expected;
        std::string trace;
    } cases[] = {
        {"1.2.5 with element", fixture, u"0", "WS_DISPLAYZEUSER = \"0\""},
        {"1.2.5 without element", Replaced(fixture, u"<displayZeUser>0</displayZeUser>", u""), u"1",
         "not found WS_DISPLAYZEUSER. set default value = \"1\""},
        {"1.3.0 with element", Replaced(fixture, u"ver=\"1.2.5\"", u"ver=\"1.3.0\""), u"1",
         "using version(1.3.0) not V1.2.X. set default WS_DISPLAYZEUSER = \"1\""},
        {"no version", Replaced(fixture, u"ver=\"1.2.5\"", u""), u"1",
         "using version() not V1.2.X. set default WS_DISPLAYZEUSER = \"1\""},
    };
    // One profile object serves every case, so each LoadXML must replace the value the previous
    // case left. The display setting comes from the element only for a 1.2 version; any other or
    // missing version gives "1" whatever the element says.
    for (const auto& c : cases) {
        ASSERT_TRUE(profile.LoadXML(c.text)) << c.what;
        EXPECT_EQ(profile.GetDisplayZeUser(), c.expected) << c.what;
        EXPECT_TRUE(Traced(c.trace)) << c.what;
    }
}

TEST_F(ProfileTest, KeyServerAuthenticationDefaultsAndRequiredValues) {
    // Each case swaps the fixture's key-server block. A failed load must leave enable empty and no
    // standby servers. Standby servers are read whether enable is "0", "1" or other text, and such
    // other text is kept as given.
    const std::u16string block = KeyServerBlock(fixture);
    const struct {
        const char* what;
        std::u16string text;
        bool loads;
        std::u16string enable;
        size_t standby;
    } cases[] = {
        {"no keyserverauth", Replaced(fixture, block, u""), true, u"0", 0},
        {"no enable", Replaced(fixture, block, u"<keyserverauth>" + StandbyServers(2) + u"</keyserverauth>"),
         true, u"0", 0},
        {"enable 0 without server values",
         Replaced(fixture, block,
                  u"<keyserverauth><enable>0</enable>" + StandbyServers(1) + u"</keyserverauth>"),
         true, u"0", 1},
        {"enable yes is not 1", Replaced(fixture, u"<enable>1</enable>", u"<enable>yes</enable>"), true,
         u"yes", 2},
        {"enable 1 without port", Replaced(fixture, u"<port>7001</port>", u""), false, u"", 0},
        {"enable 1 without retry count", Replaced(fixture, u"<connectretrynum>3</connectretrynum>", u""),
         false, u"", 0},
        {"no standby servers",
         Replaced(Replaced(fixture, u"<standbyservers>", u"<other>"), u"</standbyservers>", u"</other>"),
         true, u"1", 0},
    };
    for (const auto& c : cases) {
        // LoadXML answers a BOOL, so the expectation is compared with TRUE or FALSE.
        EXPECT_EQ(profile.LoadXML(c.text), c.loads ? TRUE : FALSE) << c.what;
        EXPECT_EQ(profile.GetKeyServerEnable(), c.enable) << c.what;
        EXPECT_EQ(profile.GetStandbyServers().size(), c.standby) << c.what;
    }
    // These traces are checked after the loop because each comes from a different case: the
    // defaulted enable, the missing block and the missing port.
    EXPECT_TRUE(Traced("not found WS_SA_ENABLE. set default value = \"0\""));
    EXPECT_TRUE(Traced("LoadXML() Failed to selectSingleNode() Node=[keyserverauth] HRESULT=[1]"));
    EXPECT_TRUE(Traced("LoadXML() Failed to selectSingleNode() Node=[port] HRESULT=[1]"));
}

TEST_F(ProfileTest, AtMostNineStandbyServersAreRead) {
    const std::u16string block = KeyServerBlock(fixture);
    const std::u16string base = u"<keyserverauth><enable>0</enable>";
    // With enable "0" no server values are required, so only the standby list decides the result.
    // Nine servers load without the over-count trace.
    ASSERT_TRUE(profile.LoadXML(Replaced(fixture, block, base + StandbyServers(9) + u"</keyserverauth>")));
    EXPECT_EQ(profile.GetStandbyServers().size(), 9u);
    EXPECT_FALSE(Traced("<standbyservers> node is num over"));

    // Ten servers still load, but only the first nine are kept and the over-count is traced.
    ASSERT_TRUE(profile.LoadXML(Replaced(fixture, block, base + StandbyServers(10) + u"</keyserverauth>")));
    ASSERT_EQ(profile.GetStandbyServers().size(), 9u);
    // Index 8 holds s9, so the server dropped is the tenth, not the ninth.
    EXPECT_EQ(profile.GetStandbyServers()[8].address, u"10.0.0.9");
    EXPECT_EQ(profile.GetStandbyServers()[8].port, u"9");
    EXPECT_TRUE(Traced("<standbyservers> node is num over"));
}

TEST_F(ProfileTest, AStandbyServerWithoutPortFailsTheLoad) {
    const std::u16string servers = StandbyServers(3);
    // Ports equal the server index, so this removes only s2's port. The trace reports it as i=[1],
    // counting from 0.
    const std::u16string broken = Replaced(servers, u"<port>2</port>", u"");
    EXPECT_FALSE(
        profile.LoadXML(Replaced(fixture, KeyServerBlock(fixture),
                                 u"<keyserverauth><enable>0</enable>" + broken + u"</keyserverauth>")));
    // One broken standby server fails the whole load and leaves no partial list behind.
    EXPECT_FALSE(profile.IsLoaded());
    EXPECT_TRUE(profile.GetStandbyServers().empty());
    EXPECT_TRUE(Traced("LoadXML() Failed to selectSingleNode() Node=[port] HRESULT=[1] i=[1]"));
}

TEST_F(ProfileTest, EveryRequiredValueMustBePresent) {
    for (const char* name : {"admpwd", "useallusers", "pwdminlen", "pwdlockcnt", "pwdperiod"}) {
        const std::u16string wide = plat::text::FromUtf8(name);
        // Each required element is cut out from its opening tag to the end of its closing tag. The
        // closing tag is the name plus three characters, so for admpwd the end is the closing
        // tag's position + 9. Every iteration cuts from the untouched fixture.
        const size_t start = fixture.find(u"<" + wide + u">");
        const size_t end = fixture.find(u"</" + wide + u">") + wide.size() + 3;
        EXPECT_FALSE(profile.LoadXML(fixture.substr(0, start) + fixture.substr(end))) << name;
        EXPECT_TRUE(
            Traced(std::string("LoadXML() Failed to selectSingleNode() Node=[") + name + "] HRESULT=[1]"))
            << name;
    }
    // Renaming the profile element hides every required value at once.
    EXPECT_FALSE(profile.LoadXML(Replaced(fixture, u"<profile>", u"<profilex>")));
}

TEST_F(ProfileTest, PortControlCommentIsOptional) {
    ASSERT_TRUE(
        profile.LoadXML(Replaced(fixture, u"<comment>USB ポートは管理者の許可が必要です</comment>", u"")));
    // A missing comment is not a load failure. GetPortCtrlComment then returns 0 and replaces the
    // caller's value with empty text.
    BSTR comment = u"stale";
    EXPECT_EQ(profile.GetPortCtrlComment(comment), 0u);
    EXPECT_EQ(comment, u"");
    EXPECT_TRUE(Traced(
        "LoadXML() Failed to selectSingleNode() Node=[quillmar_c/profile/portctrl/comment] HRESULT=[1]"));
}

TEST_F(ProfileTest, NothingLoaded) {
    // No file has been sealed yet, so unsealing fails with result 2. The minimal profile sealed
    // next unseals but lacks the required values, so LoadXML fails.
    EXPECT_EQ(profile.LoadProfileFile(ProfilePath()), 1u);
    EXPECT_TRUE(Traced("LoadProfileFile() Failed to g_ZevaUtil.CZEUnseal() RESULT=[2]"));
    Seal(storetest::kClientKey, u"<quillmar_c ver=\"1.2.0\"><profile/></quillmar_c>", ProfilePath());
    EXPECT_EQ(profile.LoadProfileFile(ProfilePath()), 1u);
    EXPECT_TRUE(Traced("LoadProfileFile() Failed to LoadXML()"));

    BSTR text = u"untouched";
    // Without a loaded document both getters return 1 and leave their output untouched.
    EXPECT_EQ(profile.GetProfileInfo(text), 1u);
    EXPECT_TRUE(Traced("GetProfileInfo() IXMLDOMDocument) is Null"));
    EXPECT_EQ(profile.GetPortCtrlComment(text), 1u);
    EXPECT_TRUE(Traced("GetPortCtrlComment() IXMLDOMDocument is Null"));
    EXPECT_EQ(text, u"untouched");
}

} // namespace
