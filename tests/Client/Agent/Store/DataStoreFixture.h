// A machine for the data store's tests: a fresh machine root whose trace goes
// to a file of its own, a configuration manager holding the test keys and the
// install folder, and helpers that seal the readable fixtures of
// tests/data/store into the files the agent reads.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Common/ZevaUtil.h"
#include "Platform/Fs.h"
#include "Platform/Registry.h"
#include "Platform/Text.h"
#include "Service/ZevaComManager.h"
#include "Store/ZevaDataStore.h"
#include "support/MachineRoot.h"

namespace storetest {

// kClientKey seals the fixtures the store reads and is the key Unseal always uses.
inline constexpr BYTE kClientKey[32] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB,
                                        0xCC, 0xDD, 0xEE, 0xF0, 0x01, 0x12, 0x23, 0x34, 0x45, 0x56, 0x67,
                                        0x78, 0x89, 0x9A, 0xAB, 0xBC, 0xCD, 0xDE, 0xEF, 0xF1, 0x02};
// kComKey is handed to the configuration manager only.
inline constexpr BYTE kComKey[32] = {0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xCA,
                                     0xCB, 0xCC, 0xCD, 0xCE, 0xCF, 0xD0, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5,
                                     0xD6, 0xD7, 0xD8, 0xD9, 0xDA, 0xDB, 0xDC, 0xDD, 0xDE, 0xDF};
// kOtherKey is a key other than kClientKey, so a file sealed with it fails to unseal with the
// client key.
inline constexpr BYTE kOtherKey[32] = {0x5A};
inline const std::u16string kInstallDir = u"C:\\Program Files\\VRO\\ZEZODIVIZ\\Zeva";

class DataStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The log settings go in before ReopenLog, so the reopened log reads IsDebug and DebugPath
        // and traces to C:\logs in this root.
        plat::reg::Key log;
        ASSERT_EQ(log.Create(plat::reg::Hive::LocalMachine, u"SOFTWARE\\VRO\\ZEZODIVIZ\\Zeva\\Client\\Log"),
                  ERROR_SUCCESS);
        ASSERT_EQ(log.SetDword(u"IsDebug", 1), ERROR_SUCCESS);
        ASSERT_EQ(log.SetString(u"DebugPath", u"C:\\logs"), ERROR_SUCCESS);
        g_ZevaUtil.ReopenLog();

        m_comManager = std::make_unique<CZevaComManager>();
        m_comManager->SetClientKey(kClientKey);
        m_comManager->SetComKey(kComKey);
        m_comManager->SetInstallDirPath(kInstallDir);
        // The store writes its policy files under bin\data\policy, so that folder must exist
        // before any test seals into it.
        ASSERT_TRUE(plat::fs::CreateDirectories(kInstallDir + u"\\bin\\data\\policy"));
        // The global _ComManager is swapped for the test's manager, and the previous pointer is
        // kept so TearDown can put it back.
        m_previous = _ComManager;
        _ComManager = m_comManager.get();
    }

    void TearDown() override {
        // The global is restored in TearDown, which runs before the m_comManager member is
        // destroyed, so _ComManager never points at a destroyed manager.
        _ComManager = m_previous;
        // Faults that a test injects into the file layer are cleared here, so they cannot reach
        // the next test.
        plat::fs::ClearFaults();
        g_ZevaUtil.ReopenLog();
    }

    static std::u16string InstallPath(std::u16string_view relative) {
        // The relative part is appended as it is, with no separator added.
        return kInstallDir + std::u16string(relative);
    }
    static std::u16string UserInfoPath() { return InstallPath(ZEVA_USERINFO_FILE); }
    static std::u16string ProfilePath() { return InstallPath(ZEVA_PROFILE_FILE); }
    static std::u16string PolicyPath(std::u16string_view name) {
        return InstallPath(ZEVA_POLICY_DIR) + std::u16string(name);
    }

    // A readable fixture of tests/data/store as wide text.
    static std::u16string Fixture(const std::string& name) {
        // EXPECT rather than ASSERT: a missing fixture is reported, but the test goes on with
        // empty text.
        const std::string text = zevatest::ReadTextFile(std::string(ZEVA_TEST_DATA_DIR) + "/store/" + name);
        EXPECT_FALSE(text.empty()) << name;
        return plat::text::FromUtf8(text);
    }

    static void Seal(const BYTE* key, const std::u16string& text, const std::u16string& path) {
        // ASSERT inside this void helper returns only from the helper; the calling test goes on
        // even when sealing fails.
        ASSERT_EQ(g_ZevaUtil.CZESeal(key, text, path, nullptr), ZEVA_SEAL_OK);
    }
    static std::u16string Unseal(const std::u16string& path) {
        std::u16string text;
        // A failed unseal is reported, and the empty string is returned.
        EXPECT_EQ(g_ZevaUtil.CZEUnseal(kClientKey, path, text), ZEVA_SEAL_OK);
        return text;
    }

    // Everything this program traced so far in this machine root.
    std::string TraceText() const {
        // The log file is named after this program's own file name plus ".log", in drive_c/logs of
        // the root, which is where the C:\logs setting points.
        const std::string program = plat::text::ToUtf8(plat::fs::FileNamePart(plat::fs::GetModuleFileName()));
        // Buffered lines are flushed first so that the file holds everything traced so far.
        g_ZevaUtil.FlushLog();
        return zevatest::ReadTextFile(root.File("drive_c/logs/" + program + ".log"));
    }
    bool Traced(const std::string& text) const { return TraceText().find(text) != std::string::npos; }

    zevatest::MachineRoot root;
    std::unique_ptr<CZevaComManager> m_comManager;
    CZevaComManager* m_previous = nullptr;
};

// Replaces the first occurrence of one text by another.
inline std::u16string Replaced(std::u16string text, std::u16string_view from, std::u16string_view to) {
    const size_t at = text.find(from);
    // A text that is not found fails the test and is returned unchanged.
    EXPECT_NE(at, std::u16string::npos) << plat::text::ToUtf8(from);
    if (at != std::u16string::npos)
        text.replace(at, from.size(), to);
    return text;
}

} // namespace storetest
