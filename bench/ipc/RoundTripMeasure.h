// What both interface benchmarks share: the frame sizes of one
// ZEVAGetLoginInfomation round trip, a raw local-socket ping-pong of those
// sizes as the floor, and the measurement of round trips by one or many
// clients at once, printed as a table against the floor.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Interface/ZevaWireMessages.h"
#include "Platform/LocalSocket.h"

namespace roundtrip {

using Clock = std::chrono::steady_clock;

// Warm-up calls are split across the clients in Measure as kWarmup / clients each: 500 for one
// client, 31 for each of 16, since integer division drops the remainder.
constexpr int kWarmup = 500;
constexpr int kSequentialCalls = 20000;
constexpr int kConcurrentClients = 16;
constexpr int kCallsPerClient = 2000;

// Ends the process with status 1 at once. Destructors of automatic objects do not run, so servers,
// threads and scratch folders the caller set up are left as they are.
[[noreturn]] inline void Fail(const std::string& what) {
    std::fprintf(stderr, "benchmark failed: %s\n", what.c_str());
    std::exit(1);
}

// The frame sizes of one ZEVAGetLoginInfomation round trip on the wire.
struct FrameSizes {
    std::size_t request;
    std::size_t reply;
};

// Encodes a call and a reply with default arguments and call id 1, and keeps only their lengths.
// The raw ping-pong therefore moves as many bytes each way as the real method does. The method is
// dereferenced without a check, so it must be found.
inline FrameSizes LoginInfoFrameSizes() {
    const ZevaMethodEntry& method = *FindZevaMethod("ZEVAGetLoginInfomation");
    std::string request;
    std::string reply;
    EncodeZevaCall(method, 1, DefaultZevaArgs(method), request);
    EncodeZevaReply(method, 1, S_OK, DefaultZevaArgs(method), reply);
    return {request.size(), reply.size()};
}

// Answers every request of the request size with a reply of the reply size,
// one thread per connection, on plain local sockets.
class RawPingPongServer {
public:
    // Listens before the constructor returns, so clients may connect as soon as the object exists.
    // The acceptor thread hands each accepted connection to a worker thread of its own.
    RawPingPongServer(const std::string& path, FrameSizes sizes) : m_sizes(sizes) {
        if (m_listener.Listen(path) != ERROR_SUCCESS)
            Fail("raw server: cannot listen on " + path);
        // m_sockets and m_workers are changed only by this thread until the destructor joins it,
        // so the two vectors need no lock.
        m_acceptor = std::thread([this] {
            plat::LocalSocket connection;
            while (m_listener.Accept(connection)) {
                // The socket is shared with its worker so that the destructor can still reach it
                // and shut it down while the worker is blocked in ReceiveAll.
                auto shared = std::make_shared<plat::LocalSocket>(std::move(connection));
                m_sockets.push_back(shared);
                m_workers.emplace_back([this, shared] { Serve(*shared); });
            }
        });
    }
    // The order matters. Stopping the listener ends the accept loop, and joining the acceptor
    // freezes both vectors. Shutting the sockets down wakes the workers out of their reads, and
    // only then can the workers be joined without hanging.
    ~RawPingPongServer() {
        m_listener.Shutdown();
        m_acceptor.join();
        for (auto& socket : m_sockets)
            socket->Shutdown();
        for (auto& worker : m_workers)
            worker.join();
    }
    RawPingPongServer(const RawPingPongServer&) = delete;
    RawPingPongServer& operator=(const RawPingPongServer&) = delete;

private:
    // Reads exactly one request-sized frame and answers with one reply-sized frame, until the peer
    // closes or a send fails. The bytes themselves are never looked at.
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

// One client's round trip, made ready for its connection by a factory.
using RoundTrip = std::function<bool()>;
using RoundTripFactory = std::function<RoundTrip()>;

// Each call of the factory opens one connection, and a failed connect ends the process. The
// buffers are made once and shared with the returned round trip, so a timed call covers only the
// send and the receive.
inline RoundTripFactory RawClients(const std::string& path, FrameSizes sizes) {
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

struct Figures {
    double meanUs = 0;
    double medianUs = 0;
    double p99Us = 0;
    double callsPerSecond = 0;
};

// Sorts in place and reads median and p99 by index. For example, 20000 samples give indexes 10000
// and 19800, and 32000 samples give 16000 and 31680. Throughput comes from the wall time of the
// whole run, not from the sum of the samples. samples must not be empty.
inline Figures Summarise(std::vector<double>& samples, double totalUs) {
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

// Runs `calls` round trips on each of `clients` connections at once.
inline Figures Measure(const RoundTripFactory& factory, int clients, int calls) {
    std::vector<RoundTrip> roundTrips;
    for (int c = 0; c < clients; ++c)
        roundTrips.push_back(factory());
    // ready and go form a start barrier. Every thread finishes its warm-up before start is taken,
    // so warm-up calls are outside totalUs.
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::atomic<int> failures{0};
    // Each thread writes only its own vector, so the samples are gathered without a lock.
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
    // A single failed round trip ends the whole benchmark rather than leaving its time among the
    // figures.
    if (failures)
        Fail(std::to_string(failures.load()) + " round trips failed");
    std::vector<double> all;
    for (const auto& clientSamples : samples)
        all.insert(all.end(), clientSamples.begin(), clientSamples.end());
    return Summarise(all, totalUs);
}

// One line of the table: one client, then all clients at once.
struct Row {
    const char* name;
    Figures sequential;
    Figures concurrent;
};

// The sequential measure runs first, then the concurrent one. The factory is called 1 + 16 times,
// so each measure runs on fresh connections.
inline Row MeasureRow(const char* name, const RoundTripFactory& factory) {
    return {name, Measure(factory, 1, kSequentialCalls), Measure(factory, kConcurrentClients, kCallsPerClient)};
}

// The first row is the floor the others are compared with.
inline void PrintTable(const std::vector<Row>& rows) {
    for (const bool concurrent : {false, true}) {
        std::printf("%s\n", concurrent ? "16 concurrent clients" : "one client");
        std::printf("  %-24s %10s %10s %10s %12s %22s\n", "", "mean us", "median us", "p99 us", "calls/s",
                    "x raw: mean/median/tput");
        // Mean and median are divided by the first row's, while throughput is the first row's
        // divided by this row's. A row twice as slow as the floor thus shows about 2.00 in all
        // three columns, and the first row shows 1.00.
        const Figures& raw = concurrent ? rows[0].concurrent : rows[0].sequential;
        for (const Row& row : rows) {
            const Figures& f = concurrent ? row.concurrent : row.sequential;
            std::printf("  %-24s %10.2f %10.2f %10.2f %12.0f %10.2f /%5.2f /%5.2f\n", row.name, f.meanUs,
                        f.medianUs, f.p99Us, f.callsPerSecond, f.meanUs / raw.meanUs, f.medianUs / raw.medianUs,
                        raw.callsPerSecond / f.callsPerSecond);
        }
        std::printf("\n");
    }
}

} // namespace roundtrip
