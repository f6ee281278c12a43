// Round trip of ZEVAGetLoginInfomation (a 4,892-byte record back) through the
// interface's server and proxy, against a raw local-socket ping-pong of the
// same frame sizes in the same run, one client at a time and with 16 clients
// at once. Prints the figures and the ratios.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Interface/ZevaAgentComForwarder.h"
#include "Interface/ZevaComClient.h"
#include "Interface/ZevaComServer.h"
#include "Interface/ZevaWireMessages.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWarmup = 500;
constexpr int kSequentialCalls = 20000;
constexpr int kConcurrentClients = 16;
constexpr int kCallsPerClient = 2000;

// Answers the login query with a filled record; every other method is not needed here.
class BenchAgent final : public ZevaAgentComForwarder {
public:
    BenchAgent() {
        ZEVALOGININFO login{};
        login.loginSeq = ZEVACOM_LOGINSEQ_LOGIN;
        std::memcpy(login.userId, u"benchmark-user", sizeof(u"benchmark-user"));
        login.sessionId = 1;
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(&login);
        m_record.assign(bytes, bytes + sizeof(login));
    }
    HRESULT Advise(const std::shared_ptr<IZevaAgentComEvents>&, DWORD*) override { return E_NOTIMPL; }
    HRESULT Unadvise(DWORD) override { return E_NOTIMPL; }

protected:
    HRESULT Forward(const ZevaMethodEntry& method, ZevaArgs& args, bool& answered) override {
        answered = true;
        if (method.dispId != 27)
            return E_NOTIMPL;
        args[0] = m_record;
        return S_OK;
    }

private:
    ZevaRecordBytes m_record;
};

// The frame sizes of one ZEVAGetLoginInfomation round trip on the wire.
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

// A server that answers every request of the request size with a reply of the
// reply size, one thread per connection, on plain local sockets.
class RawPingPongServer {
public:
    RawPingPongServer(const std::string& path, FrameSizes sizes) : m_sizes(sizes) {
        if (m_listener.Listen(path) != ERROR_SUCCESS) {
            std::fprintf(stderr, "raw server: cannot listen on %s\n", path.c_str());
            std::exit(1);
        }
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

// One client's round trip, made ready for a connection.
using RoundTrip = std::function<bool()>;
using RoundTripFactory = std::function<RoundTrip()>;

RoundTripFactory RawClients(const std::string& path, FrameSizes sizes) {
    return [path, sizes]() -> RoundTrip {
        auto socket = std::make_shared<plat::LocalSocket>();
        if (socket->Connect(path) != ERROR_SUCCESS)
            return [] { return false; };
        auto request = std::make_shared<std::string>(sizes.request, 'q');
        auto reply = std::make_shared<std::string>(sizes.reply, '\0');
        return [socket, request, reply] {
            return socket->SendAll(request->data(), request->size()) &&
                   socket->ReceiveAll(reply->data(), reply->size()) == plat::ReceiveResult::Ok;
        };
    };
}

RoundTripFactory ProxyClients(const std::string& path) {
    return [path]() -> RoundTrip {
        plat::LocalSocket socket;
        if (socket.Connect(path) != ERROR_SUCCESS)
            return [] { return false; };
        std::shared_ptr<IZevaAgentCom> proxy = ZevaComClient::Attach(std::move(socket));
        return [proxy] {
            ZEVALOGININFO login;
            return proxy->ZEVAGetLoginInfomation(&login) == S_OK && login.sessionId == 1;
        };
    };
}

struct Figures {
    double meanUs = 0;
    double medianUs = 0;
    double p99Us = 0;
    double callsPerSecond = 0;
};

Figures Sequential(const RoundTripFactory& clients) {
    RoundTrip roundTrip = clients();
    for (int i = 0; i < kWarmup; ++i)
        if (!roundTrip()) {
            std::fprintf(stderr, "round trip failed\n");
            std::exit(1);
        }
    std::vector<double> samples(kSequentialCalls);
    const auto start = Clock::now();
    for (double& sample : samples) {
        const auto before = Clock::now();
        if (!roundTrip()) {
            std::fprintf(stderr, "round trip failed\n");
            std::exit(1);
        }
        sample = std::chrono::duration<double, std::micro>(Clock::now() - before).count();
    }
    const double totalUs = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    std::sort(samples.begin(), samples.end());
    Figures figures;
    figures.meanUs = totalUs / kSequentialCalls;
    figures.medianUs = samples[samples.size() / 2];
    figures.p99Us = samples[samples.size() * 99 / 100];
    figures.callsPerSecond = kSequentialCalls / (totalUs / 1e6);
    return figures;
}

Figures Concurrent(const RoundTripFactory& clients) {
    std::vector<RoundTrip> roundTrips;
    for (int c = 0; c < kConcurrentClients; ++c)
        roundTrips.push_back(clients());
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::atomic<int> failures{0};
    std::vector<std::vector<double>> samples(kConcurrentClients, std::vector<double>(kCallsPerClient));
    std::vector<std::thread> threads;
    for (int c = 0; c < kConcurrentClients; ++c) {
        threads.emplace_back([&, c] {
            for (int i = 0; i < kWarmup / 10; ++i)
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
    while (ready < kConcurrentClients)
        std::this_thread::yield();
    const auto start = Clock::now();
    go = true;
    for (auto& thread : threads)
        thread.join();
    const double totalUs = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    if (failures) {
        std::fprintf(stderr, "%d round trips failed\n", failures.load());
        std::exit(1);
    }
    std::vector<double> all;
    for (const auto& clientSamples : samples)
        all.insert(all.end(), clientSamples.begin(), clientSamples.end());
    std::sort(all.begin(), all.end());
    Figures figures;
    double sum = 0;
    for (double sample : all)
        sum += sample;
    figures.meanUs = sum / all.size();
    figures.medianUs = all[all.size() / 2];
    figures.p99Us = all[all.size() * 99 / 100];
    figures.callsPerSecond = all.size() / (totalUs / 1e6);
    return figures;
}

void Print(const char* name, const Figures& raw, const Figures& ipc) {
    std::printf("%s\n", name);
    std::printf("  %-22s %10s %10s %10s %14s\n", "", "mean us", "median us", "p99 us", "calls/s");
    std::printf("  %-22s %10.2f %10.2f %10.2f %14.0f\n", "raw socket ping-pong", raw.meanUs, raw.medianUs,
                raw.p99Us, raw.callsPerSecond);
    std::printf("  %-22s %10.2f %10.2f %10.2f %14.0f\n", "ZEVAGetLoginInfomation", ipc.meanUs, ipc.medianUs,
                ipc.p99Us, ipc.callsPerSecond);
    std::printf("  ratio interface/raw: mean %.2fx, median %.2fx, throughput %.2fx\n",
                ipc.meanUs / raw.meanUs, ipc.medianUs / raw.medianUs,
                raw.callsPerSecond / ipc.callsPerSecond);
}

} // namespace

int main() {
    std::string folderTemplate = (std::filesystem::temp_directory_path() / "zeva-bench-ipc-XXXXXX").string();
    if (!mkdtemp(folderTemplate.data())) {
        std::fprintf(stderr, "cannot create a temporary folder\n");
        return 1;
    }
    const std::string folder = folderTemplate;
    const FrameSizes sizes = LoginInfoFrameSizes();
    std::printf(
        "bench_ipc: request %zu bytes, reply %zu bytes; %d sequential calls; %d clients x %d calls\n\n",
        sizes.request, sizes.reply, kSequentialCalls, kConcurrentClients, kCallsPerClient);

    Figures rawSequential;
    Figures rawConcurrent;
    {
        RawPingPongServer raw(folder + "/raw.sock", sizes);
        rawSequential = Sequential(RawClients(folder + "/raw.sock", sizes));
        rawConcurrent = Concurrent(RawClients(folder + "/raw.sock", sizes));
    }
    Figures ipcSequential;
    Figures ipcConcurrent;
    {
        ZevaComServer server([](const plat::PeerCredentials&) { return std::make_shared<BenchAgent>(); });
        if (server.Listen(folder + "/agent.sock") != ERROR_SUCCESS) {
            std::fprintf(stderr, "cannot listen\n");
            return 1;
        }
        ipcSequential = Sequential(ProxyClients(folder + "/agent.sock"));
        ipcConcurrent = Concurrent(ProxyClients(folder + "/agent.sock"));
    }
    Print("one client", rawSequential, ipcSequential);
    std::printf("\n");
    Print("16 concurrent clients", rawConcurrent, ipcConcurrent);
    std::filesystem::remove_all(folder);
    return 0;
}
