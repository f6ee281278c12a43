// The computer's names as the registry holds them, and the rules for user,
// NetBIOS and DNS names.
#include <gtest/gtest.h>

#include "Platform/LsaAdmin.h"
#include "Platform/Registry.h"
#include "Platform/Text.h"
#include "support/MachineRoot.h"

using namespace plat::lsa;

namespace {

// Each row gives the expected verdict of all three validators for one name. The name is streamed
// as UTF-8 so that a failing check shows which row it came from.
TEST(LsaNames, NameRules) {
    struct Case {
        std::u16string name;
        bool user, netbios, dns;
    };
    // From the table: a leading hyphen, a space or non-ASCII text passes only as a user name. A
    // dot rules out NetBIOS but not DNS. Slash, backslash, tab and names made only of dots and
    // spaces fail every rule.
    const Case cases[] = {
        {u"alice", true, true, true},
        {u"WS-01", true, true, true},
        {u"-ws", true, false, false},
        {u"hanako.w", true, false, true},
        {u"\u5c71\u7530", true, false, false},
        {u"a b", true, false, false},
        {u"a/b", false, false, false},
        {u"a\\b", false, false, false},
        {u"...", false, false, false},
        {u" . ", false, false, false},
        {u"abcdefghijklmnop", true, false, true},       // 16 characters: too long for NetBIOS
        {u"abcdefghijklmnopqrstu", false, false, true}, // 21: too long for a user
        {u"corp.example.com", true, false, true},
        {u"a..b", true, false, false},
        {u"x-.com", true, false, false},
        {std::u16string(64, u'a') + u".com", false, false, false}, // a 64-character label
        {u"tab\there", false, false, false},
        {u"", false, false, true}, // an empty DNS domain means none
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsValidUserName(c.name), c.user) << plat::text::ToUtf8(c.name);
        EXPECT_EQ(IsValidNetbiosName(c.name), c.netbios) << plat::text::ToUtf8(c.name);
        EXPECT_EQ(IsValidDnsName(c.name), c.dns) << plat::text::ToUtf8(c.name);
    }
}

// MachineRoot supplies a machine whose starting names, per the first checks, are ZEVA-PC and
// zeva-pc with no DNS domain.
TEST(LsaNames, ComputerNamesComeFromTheRegistry) {
    zevatest::MachineRoot root;
    const auto name = [](COMPUTER_NAME_FORMAT format) {
        std::u16string text;
        EXPECT_TRUE(GetComputerNameEx(format, text));
        return text;
    };
    EXPECT_EQ(name(ComputerNameNetBIOS), u"ZEVA-PC");
    EXPECT_EQ(name(ComputerNameDnsHostname), u"zeva-pc");
    EXPECT_EQ(name(ComputerNameDnsDomain), u"");
    // With an empty domain the fully qualified name is just the host name, with no trailing dot.
    EXPECT_EQ(name(ComputerNameDnsFullyQualified), u"zeva-pc");

    ASSERT_EQ(SetComputerName(u"Ws01"), ERROR_SUCCESS);
    ASSERT_EQ(SetDnsDomain(u"corp.example.com"), ERROR_SUCCESS);
    // The name is stored as given ("Ws01") but read back upper case for NetBIOS. The fully
    // qualified name joins the lower-case host and the domain with a dot: "ws01.corp.example.com".
    EXPECT_EQ(name(ComputerNameNetBIOS), u"WS01");
    EXPECT_EQ(name(ComputerNameDnsFullyQualified), u"ws01.corp.example.com");
    std::u16string netbios;
    ASSERT_TRUE(GetComputerName(netbios));
    EXPECT_EQ(netbios, u"WS01");

    // A value someone wrote by hand that is no name is not passed on.
    plat::reg::Key key;
    ASSERT_EQ(key.Open(plat::reg::Hive::LocalMachine,
                       u"SYSTEM\\CurrentControlSet\\Control\\ComputerName\\ComputerName"),
              ERROR_SUCCESS);
    ASSERT_EQ(key.SetString(u"ComputerName", u"bad name!"), ERROR_SUCCESS);
    // With an invalid value written straight into the key, the NetBIOS query gives ZEVA-PC rather
    // than the stored text or the earlier WS01.
    EXPECT_EQ(name(ComputerNameNetBIOS), u"ZEVA-PC");
    EXPECT_EQ(SetComputerName(u"bad name!"), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(SetDnsDomain(u"-bad"), ERROR_INVALID_PARAMETER);
    // The refused setters leave the stored domain as it was.
    EXPECT_EQ(name(ComputerNameDnsDomain), u"corp.example.com");

    std::u16string ignored;
    // A format value cast from 9 is expected to make the query return false.
    EXPECT_FALSE(GetComputerNameEx(static_cast<COMPUTER_NAME_FORMAT>(9), ignored));
}

} // namespace
