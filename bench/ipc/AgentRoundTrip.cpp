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

#include "Common/ZevaUtil.h"
#include "Interface/ZevaComClient.h"
#include "Interface/ZevaWireMessages.h"
#include "Platform/Com.h"
#include "Platform/Fs.h"
#include "Platform/Registry.h"
#include "ZevaComManager.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWarmup = 500;
constexpr int kSequentialCalls = 20000;
constexpr int kConcurrentClients = 16;
constexpr int kCallsPerClient = 2000;

[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "bench_ipc_agent: %s\n", what.c_str());
    std::exit(1);
}

// Runs a program of the build (beside this one) and returns its exit code.
int RunProgram(const std::string& name, const std::vector<std::string>& args) {
    const std::string path = (std::filesystem::read_symlink("/proc/self/exe").parent_path() / name).string();
    std::vector<std::string> argv{path};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> pointers;
    for (auto& arg : argv)
        pointers.push_back(arg.data());
    pointers.push_back(nullptr);
    // The tools' own messages would only clutter the figures.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int error = posix_spawn(&pid, path.c_str(), &actions, nullptr, pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0)
        Fail("cannot start " + path);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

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

struct FrameSizes {
    std::size_t request;
    std::size_t reply;
};

FrameSizes LoginInfoFrameSizes() {
    const ZevaMethodEntry& method = *FindZevaMethod("ZEVAGetLoginInfomation");
    std::string request;
    std::string reply;
    EncodeZevaCall(method, 1, DefaultZevaArgs(method), request);
    EncodeZevaReply(method, 1, S_OK, DefaultZevaArgs(method), reply);
    return {request.size(), reply.size()};
}

// Answers every request of the request size with a reply of the reply size,
// one thread per connection.
class RawPingPongServer {
public:
    RawPingPongServer(const std::string& path, FrameSizes sizes) : m_sizes(sizes) {
        if (m_listener.Listen(path) != ERROR_SUCCESS)
            Fail("raw server: cannot listen on " + path);
        m_acceptor = std::thread([this] {
            plat::LocalSocket connection;
            while (m_listener.Accept(connection)) {
                auto shared = std::make_shared<plat::LocalSocket>(std::move(connection));
                m_sockets.push_back(shared);
                m_workers.emplace_back([this, shared] { Serve(*shared); });
            }
        });
    }
    ~RawPingPongServer() {
        m_listener.Shutdown();
        m_acceptor.join();
        for (auto& socket : m_sockets)
            socket->Shutdown();
        for (auto& worker : m_workers)
            worker.join();
    }

private:
    void Serve(plat::LocalSocket& socket) {
        std::string request(m_sizes.request, '\0');
        const std::string reply(m_sizes.reply, 'r');
        while (socket.ReceiveAll(request.data(), request.size()) == plat::ReceiveResult::Ok)
            if (!socket.SendAll(reply.data(), reply.size()))
                break;
    }

    FrameSizes m_sizes;
    plat::LocalListener m_listener;
    std::thread m_acceptor;
    std::vector<std::shared_ptr<plat::LocalSocket>> m_sockets;
    std::vector<std::thread> m_workers;
};

// One client's round trip, ready for its connection.
using RoundTrip = std::function<bool()>;
using RoundTripFactory = std::function<RoundTrip()>;

RoundTripFactory RawClients(const std::string& path, FrameSizes sizes) {
    return [path, sizes]() -> RoundTrip {
        auto socket = std::make_shared<plat::LocalSocket>();
        if (socket->Connect(path) != ERROR_SUCCESS)
            Fail("raw client: cannot connect");
        auto request = std::make_shared<std::string>(sizes.request, 'q');
        auto reply = std::make_shared<std::string>(sizes.reply, '\0');
        return [socket, request, reply] {
            return socket->SendAll(request->data(), request->size()) &&
                   socket->ReceiveAll(reply->data(), reply->size()) == plat::ReceiveResult::Ok;
        };
    };
}

RoundTripFactory AgentClients(const AgentMachine& machine) {
    return [&machine]() -> RoundTrip {
        std::shared_ptr<IZevaAgentCom> product = machine.ConnectProduct();
        return [product] {
            ZEVALOGININFO login;
            return product->ZEVAGetLoginInfomation(&login) == S_OK;
        };
    };
}

struct Figures {
    double meanUs = 0;
    double medianUs = 0;
    double p99Us = 0;
    double callsPerSecond = 0;
};

Figures Summarise(std::vector<double>& samples, double totalUs) {
    std::sort(samples.begin(), samples.end());
    double sum = 0;
    for (double sample : samples)
        sum += sample;
    Figures figures;
    figures.meanUs = sum / static_cast<double>(samples.size());
    figures.medianUs = samples[samples.size() / 2];
    figures.p99Us = samples[samples.size() * 99 / 100];
    figures.callsPerSecond = static_cast<double>(samples.size()) / (totalUs / 1e6);
    return figures;
}

// Runs calls round trips on each of clients connections at once.
Figures Measure(const RoundTripFactory& factory, int clients, int calls) {
    std::vector<RoundTrip> roundTrips;
    for (int c = 0; c < clients; ++c)
        roundTrips.push_back(factory());
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::atomic<int> failures{0};
    std::vector<std::vector<double>> samples(clients, std::vector<double>(calls));
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&, c] {
            for (int i = 0; i < kWarmup / clients; ++i)
                roundTrips[c]();
            ++ready;
            while (!go)
                std::this_thread::yield();
            for (double& sample : samples[c]) {
                const auto before = Clock::now();
                if (!roundTrips[c]())
                    ++failures;
                sample = std::chrono::duration<double, std::micro>(Clock::now() - before).count();
            }
        });
    }
    while (ready < clients)
        std::this_thread::yield();
    const auto start = Clock::now();
    go = true;
    for (auto& thread : threads)
        thread.join();
    const double totalUs = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    if (failures)
        Fail(std::to_string(failures.load()) + " round trips failed");
    std::vector<double> all;
    for (const auto& clientSamples : samples)
        all.insert(all.end(), clientSamples.begin(), clientSamples.end());
    return Summarise(all, totalUs);
}

} // namespace

int main() {
    const FrameSizes sizes = LoginInfoFrameSizes();
    std::printf(
        "bench_ipc_agent: ZEVAGetLoginInfomation against the running agent; request %zu bytes, reply %zu "
        "bytes; %d sequential calls; %d clients x %d calls\n\n",
        sizes.request, sizes.reply, kSequentialCalls, kConcurrentClients, kCallsPerClient);

    struct Row {
        const char* name;
        Figures sequential;
        Figures concurrent;
    };
    std::vector<Row> rows;
    {
        AgentMachine machine(TraceOutput::On);
        const std::string rawPath = machine.Root() + "/raw.sock";
        {
            RawPingPongServer raw(rawPath, sizes);
            rows.push_back({"raw socket ping-pong", Measure(RawClients(rawPath, sizes), 1, kSequentialCalls),
                            Measure(RawClients(rawPath, sizes), kConcurrentClients, kCallsPerClient)});
        }
        rows.push_back({"agent", Measure(AgentClients(machine), 1, kSequentialCalls),
                        Measure(AgentClients(machine), kConcurrentClients, kCallsPerClient)});
    }
    {
        AgentMachine machine(TraceOutput::Off);
        rows.push_back({"agent, trace off", Measure(AgentClients(machine), 1, kSequentialCalls),
                        Measure(AgentClients(machine), kConcurrentClients, kCallsPerClient)});
    }

    for (const bool concurrent : {false, true}) {
        std::printf("%s\n", concurrent ? "16 concurrent clients" : "one client");
        std::printf("  %-22s %10s %10s %10s %12s %22s\n", "", "mean us", "median us", "p99 us", "calls/s",
                    "x raw: mean/median/tput");
        const Figures& raw = concurrent ? rows[0].concurrent : rows[0].sequential;
        for (const Row& row : rows) {
            const Figures& f = concurrent ? row.concurrent : row.sequential;
            std::printf("  %-22s %10.2f %10.2f %10.2f %12.0f %10.2f /%5.2f /%5.2f\n", row.name, f.meanUs,
                        f.medianUs, f.p99Us, f.callsPerSecond, f.meanUs / raw.meanUs,
                        f.medianUs / raw.medianUs, raw.callsPerSecond / f.callsPerSecond);
        }
        std::printf("\n");
    }
    return 0;
}
