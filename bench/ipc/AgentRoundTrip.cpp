// Round trip of ZEVAGetLoginInfomation (a 4,892-byte record back) against the
// real agent: a scratch machine with the agent installed and booted, clients
// through class activation and the handshake, as products are. In the same run
// a raw local-socket ping-pong of the same frame sizes gives the floor; one
// client at a time and 16 clients at once. Prints the figures and the ratios.
//
// The agent traces every call (four lines, each flushed), as it does in the
// field; a second machine whose trace folder cannot be made runs the agent
// without trace output, which shows what the trace costs.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../common/BuildProgram.h"
#include "Common/ZevaUtil.h"
#include "Interface/ZevaComClient.h"
#include "Interface/ZevaWireMessages.h"
#include "Platform/Com.h"
#include "Platform/Fs.h"
#include "Platform/Registry.h"
#include "RoundTripMeasure.h"
#include "Service/ZevaComManager.h"

extern char** environ;

namespace {

using benchprogram::RunProgram;

using namespace roundtrip;

enum class TraceOutput { On, Off };

// A scratch machine with the agent installed and running, for the life of the object.
class AgentMachine {
public:
    explicit AgentMachine(TraceOutput trace) {
        std::string folder = (std::filesystem::temp_directory_path() / "zeva-bench-agent-XXXXXX").string();
        if (!mkdtemp(folder.data()))
            Fail("cannot create a temporary folder");
        m_root = folder;
        setenv("ZEVA_ROOT", m_root.c_str(), 1);
        g_ZevaUtil.ReopenLog();
        if (RunProgram("zevasetup", {"install", "--root", m_root}) != 0)
            Fail("zevasetup install failed");
        if (trace == TraceOutput::Off)
            BlockTraceFolder();
        if (RunProgram("zevahost", {"boot"}) != 0)
            Fail("zevahost boot failed");
        CZevaComManager installation;
        if (!installation.Init())
            Fail("the installation's keys cannot be read");
        std::copy(installation.GetClientKey(), installation.GetClientKey() + 32, m_clientKey);
    }
    ~AgentMachine() {
        RunProgram("zevahost", {"shutdown"});
        std::error_code ignored;
        std::filesystem::remove_all(m_root, ignored);
    }
    AgentMachine(const AgentMachine&) = delete;
    AgentMachine& operator=(const AgentMachine&) = delete;

    const std::string& Root() const { return m_root; }

    // A product's connection: activation, then the handshake.
    std::shared_ptr<IZevaAgentCom> ConnectProduct() const {
        std::shared_ptr<IZevaAgentCom> object;
        const auto deadline = Clock::now() + std::chrono::seconds(20);
        while (ZevaComClient::CreateInstance(CLSID_ZevaAgentCom, plat::com::CLSCTX_LOCAL_SERVER,
                                             IID_IZevaAgentCom, object) != S_OK) {
            if (Clock::now() > deadline)
                Fail("the agent does not answer");
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        BSTR challenge;
        ZEVAINTERFACEIDINFO idInfo{};
        if (object->ZEVAGetInterfaceID(&challenge) != S_OK ||
            g_ZevaUtil.CZEKeyedHash(challenge, m_clientKey, idInfo.id) != 0 ||
            object->ZEVAInterfaceInitialize(&idInfo, u"201") != S_OK)
            Fail("the handshake failed");
        return object;
    }

private:
    // The trace goes to a folder below a file: it cannot be made, so the
    // agent's trace output stays off.
    static void BlockTraceFolder() {
        if (!plat::fs::WriteFile(u"C:\\trace-blocked", "") ||
            !SetRegistryString(u"SOFTWARE\\VRO\\ZEZODIVIZ\\Zeva\\Client\\Log", u"DebugPath",
                               u"C:\\trace-blocked\\Log"))
            Fail("cannot switch the trace off");
    }
    static bool SetRegistryString(const char16_t* subKey, const char16_t* name, const char16_t* value) {
        plat::reg::Key key;
        return key.Create(plat::reg::Hive::LocalMachine, subKey) == ERROR_SUCCESS &&
               key.SetString(name, value) == ERROR_SUCCESS;
    }

    std::string m_root;
    BYTE m_clientKey[32] = {};
};

RoundTripFactory AgentClients(const AgentMachine& machine) {
    return [&machine]() -> RoundTrip {
        std::shared_ptr<IZevaAgentCom> product = machine.ConnectProduct();
        return [product] {
            ZEVALOGININFO login;
            return product->ZEVAGetLoginInfomation(&login) == S_OK;
        };
    };
}

} // namespace

int main() {
    const FrameSizes sizes = LoginInfoFrameSizes();
    std::printf(
        "bench_ipc_agent: ZEVAGetLoginInfomation against the running agent; request %zu bytes, reply %zu "
        "bytes; %d sequential calls; %d clients x %d calls\n\n",
        sizes.request, sizes.reply, kSequentialCalls, kConcurrentClients, kCallsPerClient);

    std::vector<Row> rows;
    {
        AgentMachine machine(TraceOutput::On);
        const std::string rawPath = machine.Root() + "/raw.sock";
        {
            RawPingPongServer raw(rawPath, sizes);
            rows.push_back(MeasureRow("raw socket ping-pong", RawClients(rawPath, sizes)));
        }
        rows.push_back(MeasureRow("agent", AgentClients(machine)));
    }
    {
        AgentMachine machine(TraceOutput::Off);
        rows.push_back(MeasureRow("agent, trace off", AgentClients(machine)));
    }
    PrintTable(rows);
    return 0;
}
