// The agent's interface object inside the test process: an installed
// configuration with the data files of tests/data/store sealed under the
// installation's client key, the configuration manager and a product-interface
// manager as the service host creates them, and a client's side of the
// handshake and of events.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "AgentCom/ZevaAgentCom.h"
#include "AgentCom/ZevaInterfaceManager.h"
#include "Client/Agent/ServiceHostTestSupport.h"
#include "Common/ZevaUtil.h"
#include "Service/CServiceModule.h"
#include "Service/ZevaAgentFlags.h"
#include "Service/ZevaComManager.h"

namespace agentcom_test {

// Receives the events of one client, as a product's sink does.
class RecordingSink final : public IZevaAgentComEvents {
public:
    struct Event {
        std::int32_t id;
        std::int32_t subId;
        std::u16string message;
        bool operator==(const Event&) const = default;
    };

    explicit RecordingSink(HRESULT answer = S_OK) : m_answer(answer) {}

    HRESULT ZEVAEvent(std::int32_t id, std::int32_t subId, const BSTR& message) override {
        std::lock_guard guard(m_lock);
        m_events.push_back({id, subId, message});
        return m_answer;
    }

    std::vector<Event> Events() const {
        std::lock_guard guard(m_lock);
        return m_events;
    }

private:
    const HRESULT m_answer;
    mutable std::mutex m_lock;
    std::vector<Event> m_events;
};

inline std::string Utf8(const std::u16string& text) {
    return plat::text::ToUtf8(text);
}

class AgentComTest : public servicehost_test::ServiceHostTest {
protected:
    void SetUp() override {
        ServiceHostTest::SetUp();
        WriteAgentConfig();
        ASSERT_TRUE(plat::fs::CreateDirectories(InstallPath(u"\\bin\\data\\policy")));
        PrepareFiles();
        _ComManager = new CZevaComManager();
        ASSERT_TRUE(_ComManager->Init());
        // Products 201 and 301 answer the agent's requests; 401 does not.
        ZEVAAPINFO p201{u"201", u"Provider", u"", 0, 1, 300};
        ZEVAAPINFO p301{u"301", u"Logger", u"", 0, 1, 300};
        ZEVAAPINFO p401{u"401", u"Other", u"", 0, 0, 0};
        ASSERT_EQ(ifManager.Initialize({p201, p301, p401}), 0u);
        _Module.m_ifManager = &ifManager;
    }

    void TearDown() override {
        _Module.m_ifManager = nullptr;
        delete _ComManager;
        _ComManager = nullptr;
        ClearAgentFlags();
        ServiceHostTest::TearDown();
    }

    // Files the configuration manager reads at Init; none by default.
    virtual void PrepareFiles() {}

    static std::u16string InstallPath(const std::u16string& relative) {
        return std::u16string(servicehost_test::kInstallDir) + relative;
    }

    // The keyed digest a client computes from a challenge.
    static ZEVAINTERFACEIDINFO Digest(const std::u16string& challenge, const BYTE* key) {
        ZEVAINTERFACEIDINFO idInfo{};
        EXPECT_EQ(g_ZevaUtil.CZEKeyedHash(challenge, key, idInfo.id), 0u);
        return idInfo;
    }

    // The whole handshake as a product does it, with the installation's key.
    HRESULT Handshake(IZevaAgentCom& object, const std::u16string& productId) {
        BSTR challenge;
        const HRESULT hr = object.ZEVAGetInterfaceID(&challenge);
        if (hr != S_OK)
            return hr;
        const ZEVAINTERFACEIDINFO idInfo = Digest(challenge, clientKey);
        return object.ZEVAInterfaceInitialize(&idInfo, productId);
    }

    // A sink connected to the object.
    static std::shared_ptr<RecordingSink> Listen(IZevaAgentCom& object, HRESULT answer = S_OK) {
        auto sink = std::make_shared<RecordingSink>(answer);
        DWORD cookie = 0;
        EXPECT_EQ(object.Advise(sink, &cookie), S_OK);
        return sink;
    }

    // Number of trace lines holding the text.
    static size_t TraceCount(const std::string& text) {
        const std::string trace = Trace();
        size_t count = 0;
        for (size_t pos = trace.find(text); pos != std::string::npos;
             pos = trace.find(text, pos + text.size()))
            ++count;
        return count;
    }

    CZevaInterfaceManager ifManager;
};

} // namespace agentcom_test
