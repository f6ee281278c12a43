// Upkeep of the Windows logon configuration: the logon DLL kept and restored,
// fast user switching, the log service's recorded user, the session check.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Client/Agent/ServiceHostTestSupport.h"
#include "Platform/Fs.h"
#include "Platform/Registry.h"
#include "Platform/Text.h"
#include "Service/ZevaWinlogon.h"

namespace {

using namespace servicehost_test;
using plat::reg::Hive;

// Every test starts in the fixture's machine root, where SetUp has already turned tracing on, so
// Traced and SecurityRecords read that root's log and security log.
class WinlogonTest : public ServiceHostTest {
protected:
    // The value, or "(none)" when it does not exist.
    static std::u16string GinaValue(const char16_t* subKey) {
        // The key is only opened, never created, so asking about a key that does not exist leaves
        // the registry as it was.
        plat::reg::Key key;
        std::u16string value;
        // A missing key and a missing value both come back as "(none)", so the cases below cannot
        // tell these two apart.
        if (key.Open(Hive::LocalMachine, subKey) != ERROR_SUCCESS ||
            key.QueryString(REG_ZE_GINADLL_VALUE, value) != ERROR_SUCCESS)
            return u"(none)";
        return value;
    }
};

TEST_F(WinlogonTest, LogonDllIsRegisteredAndPutBack) {
    // One case per starting state; records holds the category 217 security records the first start
    // must leave, as "level/event/message/user", where "2/217/21700/" has an empty user.
    struct Case {
        const char* name;
        const char16_t* before; // null: no value
        const char16_t* saved;  // kept aside by SetGinaReg, "(none)" when nothing
        const char16_t* after;  // after ResetGinaReg
        std::vector<std::string> records;
    } cases[] = {
        {"no logon DLL", nullptr, u"(none)", u"(none)", {"2/217/21700/"}},
        {"a foreign logon DLL", u"msgina.dll", u"msgina.dll", u"msgina.dll", {"2/217/21700/"}},
        {"ours in other letter case", u"ZEVAGINA.DLL", u"(none)", u"(none)", {}},
    };
    // Each case makes its own MachineRoot and runs SetUp again, so the log settings are written
    // anew for that case, and TearDown reopens the log before the root goes out of scope.
    for (const auto& c : cases) {
        zevatest::MachineRoot fresh;
        SetUp();
        if (c.before)
            SetValue(REG_ZE_WINLOGON_KEY, REG_ZE_GINADLL_VALUE, std::u16string(c.before));

        // ZevaGina.dll is compared ignoring case, because the third case keeps the upper-case
        // spelling it started with.
        EXPECT_EQ(SetGinaReg(), 0u) << c.name;
        EXPECT_TRUE(plat::text::EqualsNoCase(GinaValue(REG_ZE_WINLOGON_KEY), u"ZevaGina.dll")) << c.name;
        // A foreign DLL is kept aside under the common key, while no value or our own DLL in any
        // letter case keeps nothing.
        EXPECT_EQ(GinaValue(REG_ZE_COMMON_KEY), c.saved) << c.name;
        EXPECT_EQ(SecurityRecords(217), c.records) << c.name;

        // A second start finds ours in place and leaves everything alone.
        EXPECT_EQ(SetGinaReg(), 0u) << c.name;
        EXPECT_TRUE(Traced("<<< SetGinaReg() GinaDLL registry normaly.")) << c.name;
        EXPECT_EQ(SecurityRecords(217), c.records) << c.name;

        // ResetGinaReg writes back what was kept aside; where that is "(none)", the Winlogon value
        // ends up absent.
        ResetGinaReg();
        EXPECT_EQ(GinaValue(REG_ZE_WINLOGON_KEY), c.after) << c.name;
        // The saved value stays where it was.
        EXPECT_EQ(GinaValue(REG_ZE_COMMON_KEY), c.saved) << c.name;
        TearDown();
    }
}

// The Winlogon key exists but holds no value, and the next registry write fails with
// ERROR_CANTWRITE (1013); that code is returned, traced, recorded as level 1 with message 21701,
// and no value is left behind.
TEST_F(WinlogonTest, FailedWriteOfTheLogonDllIsRecorded) {
    plat::reg::Key winlogon;
    ASSERT_EQ(winlogon.Create(Hive::LocalMachine, REG_ZE_WINLOGON_KEY), ERROR_SUCCESS);
    plat::reg::FailNextWrite(ERROR_CANTWRITE);
    EXPECT_EQ(SetGinaReg(), ERROR_CANTWRITE);
    EXPECT_TRUE(Traced("regkey.SetValue(orgVal.c_str(), REG_ZE_GINADLL_VALUE) faild:1013"));
    EXPECT_EQ(SecurityRecords(217), std::vector<std::string>{"1/217/21701/"});
    EXPECT_EQ(GinaValue(REG_ZE_WINLOGON_KEY), u"(none)");
}

// A saved value without a Winlogon key gives ERROR_FILE_NOT_FOUND (2), and the key is not created.
TEST_F(WinlogonTest, ResetReportsAMissingWinlogonKey) {
    SetValue(REG_ZE_COMMON_KEY, REG_ZE_GINADLL_VALUE, std::u16string(u"msgina.dll"));
    EXPECT_EQ(ResetGinaReg(), ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(Traced("regGinaKey.Oepn(HKEY_LOCAL_MACHINE, REG_ZE_WINLOGON_KEY) faild:2"));
    EXPECT_EQ(GinaValue(REG_ZE_WINLOGON_KEY), u"(none)");
}

TEST_F(WinlogonTest, MultipleSessionsAreDenied) {
    EXPECT_EQ(DenyMultipleSession(), ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(Traced("regGinaKey.Oepn(HKEY_LOCAL_MACHINE, REG_ZE_WINLOGON_KEY) faild:2"));

    SetValue(REG_ZE_WINLOGON_KEY, REG_ZE_ALLOWMULTI_VALUE, 1);
    EXPECT_EQ(DenyMultipleSession(), 0u);
    plat::reg::Key key;
    ASSERT_EQ(key.Open(Hive::LocalMachine, REG_ZE_WINLOGON_KEY), ERROR_SUCCESS);
    // The value starts at 1 so that a query which left it untouched would fail the check below.
    DWORD value = 1;
    ASSERT_EQ(key.QueryDword(REG_ZE_ALLOWMULTI_VALUE, value), ERROR_SUCCESS);
    EXPECT_EQ(value, 0u);
    EXPECT_TRUE(Traced("update AllowMultipleTSSessions."));
}

TEST_F(WinlogonTest, LogServiceUserIsDeleted) {
    EXPECT_EQ(DelLogWinuserReg(), ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(Traced("regLogService.Oepn() faild:2"));

    SetValue(REG_ZE_LOGSERVICE_KEY, REG_ZE_WINUSER_VALUE, std::u16string(u"bob"));
    EXPECT_EQ(DelLogWinuserReg(), 0u);
    EXPECT_TRUE(Traced("<<< DelLogWinuserRegd()=0"));
    // Already gone: reported, not an error of the start.
    EXPECT_EQ(DelLogWinuserReg(), ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(Traced("regLogService.DeleteValue() faild:2"));
}

TEST_F(WinlogonTest, SessionCheckFailsWithoutTerminalServices) {
    // No machine daemon runs here, so the session cannot be asked for its user.
    EXPECT_FALSE(VerifySessionId(u"averyveryverylongwindowsname", 1));
    // The 28-character name is cut to its first 20 characters before the query, and TracedInOrder
    // also checks that the cut comes before the failure and the exit.
    EXPECT_TRUE(
        TracedInOrder({"convert to short winusername (averyveryverylongwindowsname -> averyveryverylongwin)",
                       "WTSQuerySessionInformation() is failed.", "<<< VerifySessionId()"}));
}

} // namespace
