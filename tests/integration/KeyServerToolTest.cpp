// zevakeyserver against the agent's key-server authentication (in this test
// process, on a loopback address): each way the tool can be told to behave,
// what the agent makes of it, and the tool's line about the exchange.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "BackgroundProgram.h"
#include "Monitors/ZevaNetworkAuth.h"
#include "Service/ZevaAgentMessages.h"
#include "support/MachineRoot.h"

namespace {

using namespace std::chrono_literals;

// The same 64 hex digits go to the tool through a key file and to the agent as 32 bytes, so both
// sides hold one ComKey.
constexpr char kKeyHex[] = "00112233445566778899aabbccddeeff102132435465768798a9bacbdcedfe0f";

TEST(KeyServerToolTest, EachBehaviourMeetsTheAgentAsIntended) {
    // Each case pairs a `--misbehave` mode with whether the agent should end connected and the
    // line the tool prints about the exchange.
    const struct Case {
        const char* misbehave;
        bool connects;
        const char* toolLine;
    } cases[] = {
        {"none", true, "agent proved the key; authenticated"},
        {"bad-m1-digest", false, "sent a bad M1 digest on purpose; no M2"},
        {"wrong-response", false, "sent a wrong response on purpose"},
        {"silent", false, "stayed silent on purpose"},
        {"refuse", false, "refused (closed at once, on purpose)"},
    };
    zevatest::MachineRoot root;
    const std::string keyFile = root.File("comkey.txt");
    zevatest::WriteTextFile(keyFile, std::string(kKeyHex) + "\n");
    BYTE key[32];
    // Each byte comes from two hex digits; for example, i = 1 parses characters 2 and 3 of the
    // string.
    for (int i = 0; i < 32; ++i)
        key[i] = static_cast<BYTE>(std::stoi(std::string(kKeyHex + i * 2, 2), nullptr, 16));

    for (const Case& c : cases) {
        SCOPED_TRACE(c.misbehave);
        // Each case gets its own port file, so a file left by an earlier case is never read.
        const std::string portFile = root.File(std::string("port-") + c.misbehave);
        // Port 0 lets the system pick a free port, which the tool writes to the port file;
        // `--exchanges 1` makes it exit after one exchange.
        zevatest::BackgroundProgram server(
            "zevakeyserver", {"--listen", "127.0.0.1:0", "--comkey-file", keyFile, "--port-file", portFile,
                              "--misbehave", c.misbehave, "--exchanges", "1", "--timeout", "2"});
        ASSERT_TRUE(server.WaitForOutput("listening on 127.0.0.1:", 30s)) << server.Output();
        // The port file is read only after the listening line, by which point the tool has written
        // it.
        const int port = std::stoi(zevatest::ReadTextFile(portFile));

        // The hooks run on the agent's own thread, so this mutex guards both the events and the
        // round count.
        std::mutex lock;
        std::vector<std::vector<std::u16string>> serverEvents;
        CZevaNetworkAuth::Hooks hooks;
        hooks.comKey.assign(key, key + 32);
        hooks.ioTimeoutMs = 1000;
        // An empty lock hook keeps a failed round from acting on anything outside the test.
        hooks.networkLostLock = [] {};
        hooks.reportEvent = [&](DWORD id, const std::vector<std::u16string>& texts) {
            std::lock_guard guard(lock);
            if (id == MSG_KEYSERVER_EVENT)
                serverEvents.push_back(texts);
        };
        int rounds = 0;
        hooks.roundObserver = [&](int, int, int) {
            std::lock_guard guard(lock);
            ++rounds;
        };
        CZevaNetworkAuth auth(std::move(hooks));
        NWAUTH_INFO info{};
        const std::u16string name = u"127.0.0.1";
        std::copy(name.begin(), name.end(), info.entry[0].name);
        info.entry[0].port = static_cast<DWORD>(port);
        // A 600-second interval keeps a second round from starting during the case, so exactly one
        // key-server event is expected.
        info.entry[0].connectInterval = 600;
        info.entry[0].maxConnectInterval = 600;
        auth.SetInfo(info);
        ASSERT_TRUE(auth.Start());
        EXPECT_TRUE(server.WaitForOutput(c.toolLine, 30s)) << server.Output();
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        for (;;) {
            {
                std::lock_guard guard(lock);
                if (rounds > 0)
                    break;
            }
            // The status is read only after at least one round has ended, so it reflects this
            // exchange rather than the starting state.
            ASSERT_LT(std::chrono::steady_clock::now(), deadline);
            std::this_thread::sleep_for(10ms);
        }
        auth.Stop();
        EXPECT_EQ(auth.GetStatus(nullptr) == ZEVA_NETWORKAUTH_CONNECTED, c.connects);
        std::lock_guard guard(lock);
        ASSERT_EQ(serverEvents.size(), 1u);
        // The event's second text holds the authentication result.
        EXPECT_EQ(serverEvents[0][1],
                  std::u16string(c.connects ? ZEVA_NWAUTH_TEXT_AUTH_OK : ZEVA_NWAUTH_TEXT_AUTH_FAILED));
        EXPECT_EQ(server.WaitForExit(30s), 0) << server.Output();
    }
}

} // namespace
