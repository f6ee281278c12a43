// Shared by the tests of the agent's service host: a fresh machine with the
// trace in a known file, and the agent's registry configuration written the way
// the installer writes it.
#pragma once

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "Common/ZevaUtil.h"
#include "Platform/Fs.h"
#include "Platform/Registry.h"
#include "Platform/Text.h"
#include "Service/ZevaComManager.h"
#include "support/MachineRoot.h"

namespace servicehost_test {

inline constexpr char16_t kInstallDir[] = u"C:\\Program Files\\VRO\\ZEZODIVIZ\\Client";

// The raw registry value of a key sealed under the built-in key.
inline std::vector<BYTE> SealUnderBuiltinKey(const BYTE* plain, DWORD length) {
    CZevaComManager keyHolder;
    std::vector<BYTE> sealed;
    EXPECT_EQ(g_ZevaUtil.CZESealData(keyHolder.GetBuiltinKey(), plain, length, sealed), ZEVA_SEAL_OK);
    return sealed;
}

inline void SetValue(const char16_t* subKey, const char16_t* name, const std::vector<BYTE>& data) {
    plat::reg::Key key;
    ASSERT_EQ(key.Create(plat::reg::Hive::LocalMachine, subKey), ERROR_SUCCESS);
    ASSERT_EQ(key.SetBinary(name, data), ERROR_SUCCESS);
}
inline void SetValue(const char16_t* subKey, const char16_t* name, const std::u16string& text) {
    plat::reg::Key key;
    ASSERT_EQ(key.Create(plat::reg::Hive::LocalMachine, subKey), ERROR_SUCCESS);
    ASSERT_EQ(key.SetString(name, text), ERROR_SUCCESS);
}
inline void SetValue(const char16_t* subKey, const char16_t* name, DWORD value) {
    plat::reg::Key key;
    ASSERT_EQ(key.Create(plat::reg::Hive::LocalMachine, subKey), ERROR_SUCCESS);
    ASSERT_EQ(key.SetDword(name, value), ERROR_SUCCESS);
}
inline void DeleteValue(const char16_t* subKey, const char16_t* name) {
    plat::reg::Key key;
    ASSERT_EQ(key.Open(plat::reg::Hive::LocalMachine, subKey), ERROR_SUCCESS);
    ASSERT_EQ(key.DeleteValue(name), ERROR_SUCCESS);
}

// The security log's records of one event category, each as
// "level/event/message/Windows user".
inline std::vector<std::string> SecurityRecords(int eventCategory) {
    std::istringstream in(zevatest::ReadTextFile(
        plat::fs::MapPath(std::u16string(u"C:\\ProgramData\\VRO\\ZEZODIVIZ\\SecLog\\zeseclog.dat"))));
    std::vector<std::string> records;
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> fields;
        std::istringstream parts(line);
        for (std::string field; std::getline(parts, field, '|');)
            fields.push_back(field);
        if (fields.size() < 9 || fields[4] != std::to_string(eventCategory))
            continue;
        std::vector<std::uint8_t> user =
            fields[7] == "-" ? std::vector<std::uint8_t>{} : plat::text::Base64Decode(fields[7]);
        records.push_back(fields[2] + "/" + fields[4] + "/" + fields[8] + "/" +
                          std::string(user.begin(), user.end()));
    }
    return records;
}

// A machine root with the trace of this test program in drive_c/logs.
class ServiceHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetValue(u"SOFTWARE\\VRO\\ZEZODIVIZ\\Zeva\\Client\\Log", u"IsDebug", 1);
        SetValue(u"SOFTWARE\\VRO\\ZEZODIVIZ\\Zeva\\Client\\Log", u"DebugPath", std::u16string(u"C:\\logs"));
        g_ZevaUtil.ReopenLog();
        ASSERT_TRUE(g_ZevaUtil.IsOutputOn());
    }
    void TearDown() override { g_ZevaUtil.ReopenLog(); }

    // The text of every trace line written so far in the current machine, one per line.
    static std::string Trace() {
        g_ZevaUtil.FlushLog();
        return zevatest::ReadTextFile(plat::fs::MapPath(std::u16string(u"C:\\logs\\test_Client_Agent.log")));
    }
    static bool Traced(const std::string& text) { return Trace().find(text) != std::string::npos; }
    // Whether the texts appear in this order in the trace.
    static bool TracedInOrder(const std::vector<std::string>& texts) {
        std::string trace = Trace();
        size_t pos = 0;
        for (const auto& text : texts) {
            pos = trace.find(text, pos);
            if (pos == std::string::npos)
                return false;
            pos += text.size();
        }
        return true;
    }

    // The configuration of a working installation: sealed keys, the install
    // folder, an empty network user and an empty product list.
    void WriteAgentConfig() {
        for (int i = 0; i < 32; ++i) {
            clientKey[i] = static_cast<BYTE>(0x10 + i);
            comKey[i] = static_cast<BYTE>(0xA0 + i);
        }
        SetValue(REG_ZE_COMMON_KEY, u"ClientKey", SealUnderBuiltinKey(clientKey, 32));
        SetValue(REG_ZE_COMMON_KEY, u"ComKey", SealUnderBuiltinKey(comKey, 32));
        SetValue(REG_ZE_COMMON_KEY, u"Install", 0);
        SetValue(REG_ZE_CLIENT_KEY, u"InstallDirPath", std::u16string(kInstallDir));
        SetValue(REG_ZE_CONFIG_KEY, u"NetworkUser", std::u16string());
        plat::reg::Key products;
        ASSERT_EQ(products.Create(plat::reg::Hive::LocalMachine, REG_ZE_PRODUCTS_KEY), ERROR_SUCCESS);
    }

    zevatest::MachineRoot root;
    BYTE clientKey[32] = {};
    BYTE comKey[32] = {};
};

} // namespace servicehost_test
