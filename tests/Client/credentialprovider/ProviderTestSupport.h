// What the provider's tests share: a provider object made as the logon screen
// makes it, and a machine whose registry holds a sealed ClientKey.
#pragma once

#include <gtest/gtest.h>
#include <openssl/rand.h>

#include <vector>

#include "Common/ZevaBuiltinKey.h"
#include "Common/ZevaUtil.h"
#include "Platform/Registry.h"
#include "ZevaProvider.h"
#include "support/MachineRoot.h"

namespace cptest {

// A provider with one reference, released at the end.
class ProviderRef {
public:
    ProviderRef() {
        void* pv = nullptr;
        EXPECT_EQ(ZevaProvider::CreateInstance(plat::credui::IID_ICredentialProvider, &pv), S_OK);
        m_provider = static_cast<ZevaProvider*>(static_cast<plat::credui::ICredentialProvider*>(pv));
    }
    // SetUsageScenario keeps references of its own that nothing gives back
    // while the logon screen runs; the test gives them back at its end.
    ~ProviderRef() {
        if (m_provider) {
            while (m_provider->Release() != 0) {
            }
        }
    }
    ProviderRef(const ProviderRef&) = delete;
    ProviderRef& operator=(const ProviderRef&) = delete;
    ZevaProvider* operator->() const { return m_provider; }
    ZevaProvider& operator*() const { return *m_provider; }

private:
    ZevaProvider* m_provider = nullptr;
};

inline void SetInstall(DWORD value) {
    plat::reg::Key key;
    ASSERT_EQ(key.Create(plat::reg::Hive::LocalMachine, REG_CP_COMMON_KEY), ERROR_SUCCESS);
    ASSERT_EQ(key.SetDword(u"Install", value), ERROR_SUCCESS);
}

inline void SetClientKeyValue(const std::vector<std::uint8_t>& data) {
    plat::reg::Key key;
    ASSERT_EQ(key.Create(plat::reg::Hive::LocalMachine, REG_CP_COMMON_KEY), ERROR_SUCCESS);
    ASSERT_EQ(key.SetBinary(u"ClientKey", data), ERROR_SUCCESS);
}

// Stores a fresh client key sealed with the programs' built-in key, as the
// installer does; returns it.
inline std::vector<BYTE> InstallClientKey() {
    std::vector<BYTE> clientKey(32);
    EXPECT_EQ(RAND_bytes(clientKey.data(), 32), 1);
    BYTE builtin[32];
    BuildBuiltinKey(builtin);
    std::vector<BYTE> sealed;
    EXPECT_EQ(g_ZevaUtil.CZESealData(builtin, clientKey.data(), 32, sealed), ZEVA_SEAL_OK);
    SetClientKeyValue(sealed);
    return clientKey;
}

} // namespace cptest
