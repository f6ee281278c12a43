// A machine with the agent installed and running, and clients of its class as
// products are: through class activation and the interface proxy, or through a
// bare connection that speaks the frames itself and does only what a test says.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "Common/ZevaUtil.h"
#include "Interface/ZevaComClient.h"
#include "Interface/ZevaFrameReceiver.h"
#include "Interface/ZevaWireMessages.h"
#include "Platform/Com.h"
#include "Platform/Fs.h"
#include "Platform/Text.h"
#include "Service/ZevaComManager.h"
#include "support/MachineRoot.h"

namespace agentit {

using namespace std::chrono_literals;

inline bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// The events one client received, in order.
class EventRecorder final : public IZevaAgentComEvents {
public:
    struct Event {
        std::int32_t id;
        std::int32_t subId;
        std::u16string message;
        bool operator==(const Event&) const = default;
    };

    HRESULT ZEVAEvent(std::int32_t id, std::int32_t subId, const BSTR& message) override {
        std::lock_guard guard(m_lock);
        m_events.push_back({id, subId, message});
        m_arrived.notify_all();
        return S_OK;
    }

    std::vector<Event> Events() const {
        std::lock_guard guard(m_lock);
        return m_events;
    }

    // Waits until at least count events arrived.
    bool WaitForCount(size_t count, std::chrono::milliseconds limit = 20s) {
        std::unique_lock guard(m_lock);
        return m_arrived.wait_for(guard, limit, [&] { return m_events.size() >= count; });
    }

private:
    mutable std::mutex m_lock;
    std::condition_variable m_arrived;
    std::vector<Event> m_events;
};

// A connection to the agent that sends frames only when told to and reads
// only when told to: a client as careless or as hostile as a test needs.
class BareClient {
public:
    explicit BareClient(plat::LocalSocket socket) : m_socket(std::move(socket)), m_receiver(m_socket) {}
    BareClient(const BareClient&) = delete;
    BareClient& operator=(const BareClient&) = delete;

    plat::LocalSocket& Socket() { return m_socket; }

    bool Send(const std::string& frame) { return m_socket.SendAll(frame.data(), frame.size()); }

    std::string CallFrame(const char* methodName, const ZevaArgs& args) {
        std::string frame;
        EXPECT_EQ(EncodeZevaCall(*FindZevaMethod(methodName), ++m_callId, args, frame), ZevaWireError::None);
        return frame;
    }

    // Sends a call and reads up to its reply (events before it are skipped).
    HRESULT Call(const char* methodName, ZevaArgs& args) {
        if (!Send(CallFrame(methodName, args)))
            return RPC_E_DISCONNECTED;
        for (;;) {
            ZevaFrameHeader header;
            std::string_view payload;
            if (m_receiver.Receive(header, payload) != ZevaWireError::None)
                return RPC_E_DISCONNECTED;
            if (header.kind != ZevaFrameKind::Reply)
                continue;
            HRESULT result = E_FAIL;
            if (DecodeZevaReply(*FindZevaMethod(methodName), payload, result, args) != ZevaWireError::None)
                return E_FAIL;
            return result;
        }
    }

    HRESULT Advise() {
        std::string frame;
        EncodeZevaControl(ZevaFrameKind::Advise, ++m_callId, frame);
        if (!Send(frame))
            return RPC_E_DISCONNECTED;
        ZevaFrameHeader header;
        std::string_view payload;
        if (m_receiver.Receive(header, payload) != ZevaWireError::None)
            return RPC_E_DISCONNECTED;
        HRESULT result = E_FAIL;
        DecodeZevaControlReply(payload, result);
        return result;
    }

    // Reads everything the agent sent until it closes the connection; false
    // when that does not happen within the limit.
    bool DrainUntilClosed(std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        char buffer[65536];
        while (std::chrono::steady_clock::now() < deadline) {
            if (m_socket.WaitReadable(100) == WAIT_OBJECT_0 &&
                m_socket.ReceiveSome(buffer, sizeof buffer) <= 0)
                return true;
        }
        return false;
    }

private:
    plat::LocalSocket m_socket;
    ZevaFrameReceiver m_receiver;
    std::uint32_t m_callId = 0;
};

class AgentMachineTest : public ::testing::Test {
protected:
    ~AgentMachineTest() override {
        if (HasFailure())
            PrintLogs();
        if (m_booted)
            zevatest::RunProgram("zevahost", {"shutdown"});
    }

    static std::string MachineFile(const std::string& relative) {
        return plat::fs::MachineRoot() + "/" + relative;
    }

    // Installs the agent with the products given as zevasetup's --product
    // texts, boots the machine (with extra environment for its processes) and
    // reads the installation's client key as a product's installer would.
    // beforeBoot runs on the installed machine before it boots.
    void Boot(const std::vector<std::string>& products = {}, const std::vector<std::string>& env = {},
              const std::function<void()>& beforeBoot = {}) {
        std::vector<std::string> args{"install", "--root", plat::fs::MachineRoot()};
        for (const auto& product : products) {
            args.push_back("--product");
            args.push_back(product);
        }
        args.insert(args.end(), setupOptions.begin(), setupOptions.end());
        zevatest::ProgramResult result = zevatest::RunProgram("zevasetup", args);
        ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
        if (beforeBoot)
            beforeBoot();
        result = zevatest::RunProgram("zevahost", {"boot"}, env);
        m_booted = true;
        ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
        CZevaComManager installation;
        ASSERT_TRUE(installation.Init());
        std::copy(installation.GetClientKey(), installation.GetClientKey() + 32, clientKey);
    }

    // A client through class activation; the agent may still be starting.
    std::shared_ptr<IZevaAgentCom> Connect() {
        std::shared_ptr<IZevaAgentCom> object;
        HRESULT hr = E_FAIL;
        WaitFor([&] {
            hr = ZevaComClient::CreateInstance(CLSID_ZevaAgentCom, plat::com::CLSCTX_LOCAL_SERVER,
                                               IID_IZevaAgentCom, object);
            return hr == S_OK;
        });
        EXPECT_EQ(hr, S_OK);
        return object;
    }

    // A connection for a BareClient.
    static plat::LocalSocket ConnectSocket() {
        plat::LocalSocket socket;
        EXPECT_EQ(plat::com::ConnectLocalServer(CLSID_ZevaAgentCom, plat::com::CLSCTX_LOCAL_SERVER, socket),
                  S_OK);
        return socket;
    }

    static ZEVAINTERFACEIDINFO Digest(const std::u16string& challenge, const BYTE* key) {
        ZEVAINTERFACEIDINFO idInfo{};
        EXPECT_EQ(g_ZevaUtil.CZEKeyedHash(challenge, key, idInfo.id), 0u);
        return idInfo;
    }

    HRESULT Handshake(IZevaAgentCom& object, const std::u16string& productId) {
        BSTR challenge;
        const HRESULT hr = object.ZEVAGetInterfaceID(&challenge);
        if (hr != S_OK)
            return hr;
        const ZEVAINTERFACEIDINFO idInfo = Digest(challenge, clientKey);
        return object.ZEVAInterfaceInitialize(&idInfo, productId);
    }

    HRESULT Handshake(BareClient& client, const std::u16string& productId) {
        ZevaArgs challenge = DefaultZevaArgs(*FindZevaMethod("ZEVAGetInterfaceID"));
        HRESULT hr = client.Call("ZEVAGetInterfaceID", challenge);
        if (hr != S_OK)
            return hr;
        const ZEVAINTERFACEIDINFO idInfo = Digest(std::get<BSTR>(challenge[0]), clientKey);
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(&idInfo);
        ZevaArgs init{ZevaRecordBytes(bytes, bytes + sizeof idInfo), BSTR(productId)};
        return client.Call("ZEVAInterfaceInitialize", init);
    }

    std::shared_ptr<EventRecorder> Listen(IZevaAgentCom& object) {
        auto recorder = std::make_shared<EventRecorder>();
        DWORD cookie = 0;
        EXPECT_EQ(object.Advise(recorder, &cookie), S_OK);
        return recorder;
    }

    static std::string AgentTrace() {
        return zevatest::ReadTextFile(
            MachineFile("drive_c/ProgramData/VRO/ZEZODIVIZ/Log/zevaClientAgent.log"));
    }
    // The agent's writer thread puts its lines into the file a moment after they are
    // traced: a line is looked for until it appears (or 5 s have passed); TracedNow
    // looks once, for lines that must not be there.
    static bool TracedNow(const std::string& text) { return AgentTrace().find(text) != std::string::npos; }
    static bool Traced(const std::string& text) {
        return WaitFor([&] { return TracedNow(text); }, std::chrono::seconds(5));
    }

    // The agent's process id as the machine's status shows it; 0 when it does not run.
    static int AgentPid() {
        zevatest::ProgramResult result = zevatest::RunProgram("zevahost", {"status"});
        std::smatch match;
        static const std::regex pattern("zevaClientAgent RUNNING pid ([0-9]+)");
        return std::regex_search(result.out, match, pattern) ? std::stoi(match[1]) : 0;
    }

    static void PrintLogs() {
        std::printf("---- agent trace ----\n%s", AgentTrace().c_str());
        std::printf("---- host log ----\n%s",
                    zevatest::ReadTextFile(MachineFile("run/zevahost.log")).c_str());
        // The provider's trace, when a logon screen ran on this machine.
        const std::string provider =
            zevatest::ReadTextFile(MachineFile("drive_c/ProgramData/VRO/ZEZODIVIZ/Log/zevalogonui.log"));
        if (!provider.empty())
            std::printf("---- provider trace (zevalogonui) ----\n%s", provider.c_str());
    }

    zevatest::MachineRoot root;
    BYTE clientKey[32] = {};
    // Further options of zevasetup install for Boot.
    std::vector<std::string> setupOptions;

private:
    bool m_booted = false;
};

} // namespace agentit
