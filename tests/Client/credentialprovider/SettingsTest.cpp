// The provider's settings in the registry: sealed names and logon information,
// the client key they depend on, the password sealing that must stay inside
// its caller's buffer, and the plain values with their defaults.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "Platform/Registry.h"
#include "ProviderTestSupport.h"

namespace {

using cptest::ProviderRef;
using plat::reg::Hive;

class SettingsTest : public ::testing::Test {
protected:
    zevatest::MachineRoot root;
    ProviderRef provider;
};

TEST_F(SettingsTest, SealedNamesComeBackAndAreNotStoredInTheClear) {
    cptest::InstallClientKey();
    plat::reg::Key config;
    ASSERT_EQ(config.Create(Hive::LocalMachine, REG_CP_CONFIG_KEY), ERROR_SUCCESS);

    ASSERT_TRUE(provider->SetRegDefaultUserName(u"yamada.taro"));
    ASSERT_TRUE(provider->SetRegUnLockUserName(u"zeadmin"));
    std::u16string stored;
    ASSERT_EQ(config.QueryString(u"DefaultUserName", stored), ERROR_SUCCESS);
    EXPECT_EQ(stored.find(u"yamada"), std::u16string::npos);
    EXPECT_LE(stored.size(), 364u);

    WCHAR name[128] = u"unchanged";
    ASSERT_TRUE(provider->GetRegDefaultUserName(name, 128));
    EXPECT_EQ(std::u16string(name), u"yamada.taro");
    ASSERT_TRUE(provider->GetRegUnLockUserName(name, 128));
    EXPECT_EQ(std::u16string(name), u"zeadmin");
    // A short buffer gets what fits, with its zero.
    WCHAR shortName[5];
    ASSERT_TRUE(provider->GetRegDefaultUserName(shortName, 5));
    EXPECT_EQ(std::u16string(shortName), u"yama");

    // The longest product user id fits the value; a longer text is refused.
    ASSERT_TRUE(provider->SetRegDefaultUserName(std::u16string(127, u'a').c_str()));
    EXPECT_FALSE(provider->SetRegDefaultUserName(std::u16string(200, u'a').c_str()));

    // An empty value leaves the output as it was.
    ASSERT_EQ(config.SetString(u"DefaultUserName", u""), ERROR_SUCCESS);
    std::char_traits<WCHAR>::copy(name, u"kept", 5);
    ASSERT_TRUE(provider->GetRegDefaultUserName(name, 128));
    EXPECT_EQ(std::u16string(name), u"kept");
    // Text that does not unseal is an error, not a name.
    ASSERT_EQ(config.SetString(u"DefaultUserName", u"QUJDREVGR0hJSktMTU5PUFFSU1RVVldY"), ERROR_SUCCESS);
    EXPECT_FALSE(provider->GetRegDefaultUserName(name, 128));

    ASSERT_TRUE(provider->SetRegLogonInfo(u"hanako", u"OFFICE"));
    WCHAR user[256] = {};
    WCHAR domain[260] = {};
    ASSERT_TRUE(provider->GetRegLogonInfo(user, 256, domain, 260));
    EXPECT_EQ(std::u16string(user), u"hanako");
    EXPECT_EQ(std::u16string(domain), u"OFFICE");
    std::vector<std::uint8_t> raw;
    DWORD type = 0;
    ASSERT_EQ(config.QueryValue(u"CpData1", type, raw), ERROR_SUCCESS);
    EXPECT_EQ(type, plat::reg::REG_BINARY);
    EXPECT_EQ(raw.size(), 14u + 16u); // "hanako" with its zero, sealed
}

TEST_F(SettingsTest, EveryKindOfBadClientKeyStopsEverySealedValue) {
    for (const std::vector<std::uint8_t>& bad :
         {std::vector<std::uint8_t>{}, std::vector<std::uint8_t>{0, 0}, std::vector<std::uint8_t>{1, 2},
          std::vector<std::uint8_t>(48, 7) /* does not open */}) {
        cptest::SetClientKeyValue(bad);
        EXPECT_FALSE(provider->SetRegDefaultUserName(u"user")) << bad.size();
        EXPECT_FALSE(provider->SetRegLogonInfo(u"user", u"DOM")) << bad.size();
        BYTE out[1024];
        DWORD size = 4;
        EXPECT_FALSE(provider->PassWordEncDec(1, reinterpret_cast<const BYTE*>("abcd"), out, sizeof out, &size));
    }
    // A key sealed with the built-in key but not 32 bytes long.
    BYTE builtin[32];
    BuildBuiltinKey(builtin);
    std::vector<BYTE> sealed;
    const BYTE shortKey[16] = {};
    ASSERT_EQ(g_ZevaUtil.CZESealData(builtin, shortKey, 16, sealed), ZEVA_SEAL_OK);
    cptest::SetClientKeyValue(sealed);
    EXPECT_FALSE(provider->SetRegUnLockUserName(u"user"));
}

TEST_F(SettingsTest, PasswordSealingStaysInsideTheCallersBuffer) {
    cptest::InstallClientKey();
    // Guard bytes after the caller's buffer must never change.
    struct Guarded {
        BYTE buffer[1024];
        BYTE guard[64];
    };
    Guarded out;
    std::memset(&out, 0xAB, sizeof out);

    std::vector<BYTE> password(1008, 'p');
    DWORD size = static_cast<DWORD>(password.size());
    ASSERT_TRUE(provider->PassWordEncDec(1, password.data(), out.buffer, sizeof out.buffer, &size));
    EXPECT_EQ(size, 1024u); // exactly fills the buffer
    std::vector<BYTE> sealed(out.buffer, out.buffer + size);

    // One byte more would need 1025 bytes: nothing is written, the size is 0.
    std::memset(&out, 0xAB, sizeof out);
    password.push_back('p');
    size = static_cast<DWORD>(password.size());
    ASSERT_TRUE(provider->PassWordEncDec(1, password.data(), out.buffer, sizeof out.buffer, &size));
    EXPECT_EQ(size, 0u);
    for (BYTE b : out.guard)
        ASSERT_EQ(b, 0xAB);
    EXPECT_EQ(out.buffer[0], 0xAB);

    // Unsealing into the 512-byte buffer of a plain password: too long is refused too.
    BYTE plain[512 + 16];
    std::memset(plain, 0xCD, sizeof plain);
    size = static_cast<DWORD>(sealed.size());
    ASSERT_TRUE(provider->PassWordEncDec(2, sealed.data(), plain, 512, &size));
    EXPECT_EQ(size, 0u);
    for (int i = 0; i < 16; ++i)
        ASSERT_EQ(plain[512 + i], 0xCD);

    // A fitting password goes there and back.
    const char16_t typed[] = u"Pass-word1";
    size = sizeof typed;
    ASSERT_TRUE(provider->PassWordEncDec(1, reinterpret_cast<const BYTE*>(typed), out.buffer, 1024, &size));
    ASSERT_EQ(size, sizeof typed + 16);
    DWORD plainSize = size;
    ASSERT_TRUE(provider->PassWordEncDec(2, out.buffer, plain, 512, &plainSize));
    ASSERT_EQ(plainSize, sizeof typed);
    EXPECT_EQ(std::memcmp(plain, typed, sizeof typed), 0);

    // A failing unseal writes nothing and reports 0 bytes.
    out.buffer[5] ^= 0xFF;
    std::memset(plain, 0xCD, sizeof plain);
    plainSize = size;
    ASSERT_TRUE(provider->PassWordEncDec(2, out.buffer, plain, 512, &plainSize));
    EXPECT_EQ(plainSize, 0u);
    EXPECT_EQ(plain[0], 0xCD);
}

TEST_F(SettingsTest, PlainValuesAndTheirDefaults) {
    DWORD value = 0;
    EXPECT_FALSE(provider->GetRegDlgSleepTime(nullptr));
    EXPECT_FALSE(provider->GetRegDlgSleepTime(&value)); // missing
    EXPECT_EQ(value, 1000u);
    plat::reg::Key config;
    ASSERT_EQ(config.Create(Hive::LocalMachine, REG_CP_CONFIG_KEY), ERROR_SUCCESS);
    ASSERT_EQ(config.SetDword(u"DlgSleepTime", 500), ERROR_SUCCESS);
    ASSERT_TRUE(provider->GetRegDlgSleepTime(&value));
    EXPECT_EQ(value, 1000u);
    ASSERT_EQ(config.SetDword(u"DlgSleepTime", 2500), ERROR_SUCCESS);
    ASSERT_TRUE(provider->GetRegDlgSleepTime(&value));
    EXPECT_EQ(value, 2500u);

    std::set<int> seen;
    for (int i = 0; i < 2000; ++i) {
        const int r = ZevaProvider::GetRandomValue(5, 30);
        ASSERT_GE(r, 5);
        ASSERT_LE(r, 30);
        seen.insert(r);
    }
    EXPECT_GE(seen.size(), 1u);

    // The staff number goes to the log service's key, which must exist.
    EXPECT_FALSE(provider->SetRegStaffNumber(u"123456"));
    plat::reg::Key logService;
    ASSERT_EQ(logService.Create(Hive::LocalMachine, REG_CP_LOGSERVICE_KEY), ERROR_SUCCESS);
    ASSERT_TRUE(provider->SetRegStaffNumber(u"123456"));
    std::u16string staff;
    ASSERT_EQ(logService.QueryString(u"$WINUSER", staff), ERROR_SUCCESS);
    EXPECT_EQ(staff, u"123456");
}

TEST_F(SettingsTest, PowerSettingsTurnThePromptOnWakeUpOff) {
    EXPECT_FALSE(provider->SetRegPowerSetting()); // the key must exist
    plat::reg::Key power;
    ASSERT_EQ(power.Create(Hive::LocalMachine, REG_CP_POWER_KEY), ERROR_SUCCESS);
    ASSERT_EQ(power.SetDword(u"ACSettingIndex", 1), ERROR_SUCCESS);
    ASSERT_TRUE(provider->SetRegPowerSetting());
    DWORD ac = 9, dc = 9;
    ASSERT_EQ(power.QueryDword(u"ACSettingIndex", ac), ERROR_SUCCESS);
    ASSERT_EQ(power.QueryDword(u"DCSettingIndex", dc), ERROR_SUCCESS); // written when missing
    EXPECT_EQ(ac, 0u);
    EXPECT_EQ(dc, 0u);
    ASSERT_EQ(power.SetDword(u"DCSettingIndex", 7), ERROR_SUCCESS);
    ASSERT_TRUE(provider->SetRegPowerSetting());
    ASSERT_EQ(power.QueryDword(u"DCSettingIndex", dc), ERROR_SUCCESS);
    EXPECT_EQ(dc, 7u); // any other value is left alone

    // The active scheme is set again as it is.
    ASSERT_TRUE(provider->ForceEnableGlobalPowerPolicy());
    plat::reg::Key schemes;
    ASSERT_EQ(schemes.Open(Hive::LocalMachine, u"SYSTEM\\CurrentControlSet\\Control\\Power\\User\\PowerSchemes"),
              ERROR_SUCCESS);
    std::u16string active;
    ASSERT_EQ(schemes.QueryString(u"ActivePowerScheme", active), ERROR_SUCCESS);
    EXPECT_EQ(active, u"381B4222-F694-41F0-9685-FF5BB260DF2E");
}

} // namespace
