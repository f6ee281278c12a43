// The network facility on loopback addresses: bounded and cancellable socket
// waits, dotted addresses, name lookup, ICMP echo and the address watch.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <thread>

#include "Platform/AddrChangeWatch.h"
#include "Platform/IcmpEcho.h"
#include "Platform/IcmpModule.h"
#include "Platform/LastError.h"
#include "Platform/Modules.h"
#include "Platform/NetErrors.h"
#include "Platform/NetNames.h"
#include "Platform/TcpSocket.h"

namespace {

using namespace std::chrono_literals;
using namespace plat::net;

// Held in the byte order inet_addr returns, which is the form the socket calls and AddressText
// work with here.
const std::uint32_t kLoopback = inet_addr("127.0.0.1");

// A listening socket on 127.0.0.1 and a client connected to it.
struct ConnectedPair {
    TcpSocket listener, client, server;
    // Order matters: the listener must be listening before the client connects, and Accept runs
    // after that connect. The port is read back with LocalPort. Failures are EXPECTs, so a broken
    // setup shows up in later checks.
    ConnectedPair() {
        EXPECT_EQ(listener.Create(), 0u);
        EXPECT_EQ(listener.Listen(kLoopback, 0), 0u);
        EXPECT_EQ(client.Create(), 0u);
        EXPECT_EQ(client.Connect(kLoopback, listener.LocalPort(), 5000), 0u);
        std::uint32_t peer = 0;
        EXPECT_EQ(listener.Accept(server, peer, 5000), 0u);
        EXPECT_EQ(peer, kLoopback);
    }
};

TEST(NetTest, DottedAddressesAndEverythingElse) {
    const struct {
        const char* text;
        const char* address; // null: not an address
    } cases[] = {
        {"127.0.0.1", "127.0.0.1"}, {"10.1.2.3", "10.1.2.3"},  {"127.1", "127.0.0.1"},
        {"keyserver", nullptr},     {"", nullptr},             {"1.2.3.4.5", nullptr},
        {"256.1.1.1", nullptr},     {"255.255.255.255", nullptr}, {"1.2.3.4 ", "1.2.3.4"},
    };
    for (const auto& c : cases) {
        const std::uint32_t address = InetAddr(c.text);
        if (c.address)
            EXPECT_EQ(AddressText(address), c.address) << c.text;
        else
            EXPECT_EQ(address, INADDR_NONE_VALUE) << c.text;
    }
    // A valid address followed by an embedded NUL and more text is refused, so the whole
    // 9-character string is parsed and not just the part before the NUL.
    EXPECT_EQ(InetAddr(std::string("1.2.3.4\0x", 9)), INADDR_NONE_VALUE);
}

TEST(NetTest, NameLookupGivesIPv4AddressesOrTheHostNotFoundError) {
    std::vector<std::uint32_t> addresses;
    // A dotted name resolves to exactly that one address.
    EXPECT_EQ(ResolveIPv4("127.0.0.5", addresses), 0u);
    EXPECT_EQ(addresses, std::vector<std::uint32_t>{inet_addr("127.0.0.5")});
    // An empty name fails and also leaves the output vector empty.
    EXPECT_EQ(ResolveIPv4("", addresses), WSAHOST_NOT_FOUND);
    EXPECT_TRUE(addresses.empty());
    // The same lookup with an explicit 5000 ms bound and no cancel flag.
    EXPECT_EQ(ResolveIPv4("127.0.0.6", addresses, 5000, nullptr), 0u);
    EXPECT_EQ(addresses, std::vector<std::uint32_t>{inet_addr("127.0.0.6")});
}

TEST(NetTest, ExactTransfersAndAPeerThatClosesEarly) {
    ConnectedPair pair;
    const char data[96] = "ninety-six bytes";
    // sizeof data is all 96 bytes, including the zero padding after the text.
    ASSERT_EQ(pair.client.SendAll(data, sizeof data, 5000), 0u);
    char got[96] = {};
    ASSERT_EQ(pair.server.RecvAll(got, sizeof got, 5000), 0u);
    EXPECT_EQ(std::memcmp(got, data, sizeof data), 0);

    // Half a message, then the peer closes.
    ASSERT_EQ(pair.client.SendAll(data, 40, 5000), 0u);
    pair.client.Close();
    std::size_t transferred = 0;
    // After 40 of 96 bytes the peer closes. RecvAll reports WSAEDISCON and still gives the 40
    // bytes through transferred.
    EXPECT_EQ(pair.server.RecvAll(got, sizeof got, 5000, nullptr, &transferred), WSAEDISCON);
    EXPECT_EQ(transferred, 40u);
}

TEST(NetTest, ASilentPeerCostsTheTimeLimitAndACancelEndsTheWait) {
    ConnectedPair pair;
    char got[96];
    std::size_t transferred = 99;
    // transferred starts at 99 so that the check proves it is reset to 0 on a timeout.
    EXPECT_EQ(pair.server.RecvAll(got, sizeof got, 200, nullptr, &transferred), WSAETIMEDOUT);
    EXPECT_EQ(transferred, 0u);

    std::atomic<bool> cancel = false;
    // The 600000 ms bound cannot run out within the 20 s wait below, so only the cancel flag can
    // end this call.
    auto waiting = std::async(std::launch::async, [&] { return pair.server.RecvAll(got, sizeof got, 600000, &cancel); });
    // Still waiting after 100 ms shows that RecvAll really blocks before the flag is set.
    EXPECT_EQ(waiting.wait_for(100ms), std::future_status::timeout);
    cancel = true;
    ASSERT_EQ(waiting.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(waiting.get(), WSAEINTR);

    TcpSocket unused;
    std::uint32_t peer = 0;
    // With no pending connection, Accept ends at its 100 ms bound.
    EXPECT_EQ(pair.listener.Accept(unused, peer, 100), WSAETIMEDOUT);
}

TEST(NetTest, ARefusedConnectionAndAnUnopenedSocket) {
    TcpSocket probe;
    ASSERT_EQ(probe.Create(), 0u);
    ASSERT_EQ(probe.Listen(kLoopback, 0), 0u);
    const std::uint16_t port = probe.LocalPort();
    // The probe only reserves a port. Once it is closed, nothing listens there and the connect is
    // refused.
    probe.Close();
    TcpSocket client;
    ASSERT_EQ(client.Create(), 0u);
    EXPECT_EQ(client.Connect(kLoopback, port, 5000), WSAECONNREFUSED);
    TcpSocket never;
    char byte = 0;
    // A socket that was never created fails both transfers with WSAENOTCONN instead of waiting.
    EXPECT_EQ(never.SendAll(&byte, 1, 100), WSAENOTCONN);
    EXPECT_EQ(never.RecvAll(&byte, 1, 100), WSAENOTCONN);
}

TEST(NetTest, IcmpEchoOfTheLoopbackThroughTheBuiltInModule) {
    IcmpEcho probe;
    // When no ICMP socket can be opened, the test is skipped rather than failed.
    if (probe.Open() != 0)
        GTEST_SKIP() << "this process may open no ICMP socket";
    // After registration, iphlpapi.dll loads from the built-in modules and exports the three entry
    // points used below.
    RegisterBuiltinIcmpModules();
    plat::HMODULE module = plat::LoadLibrary(u"iphlpapi.dll");
    ASSERT_NE(module, nullptr);
    auto create = reinterpret_cast<PFN_IcmpCreateFile>(plat::GetProcAddress(module, "IcmpCreateFile"));
    auto send = reinterpret_cast<PFN_IcmpSendEcho>(plat::GetProcAddress(module, "IcmpSendEcho"));
    auto close = reinterpret_cast<PFN_IcmpCloseHandle>(plat::GetProcAddress(module, "IcmpCloseHandle"));
    ASSERT_TRUE(create && send && close);
    ICMP_HANDLE handle = create();
    ASSERT_NE(handle, INVALID_ICMP_HANDLE);
    const char payload[] = "1234567890";
    BYTE reply[sizeof(ICMP_ECHO_REPLY) + sizeof payload] = {};
    // "1234567890" plus its terminator is 11 bytes, so the reply record takes the other 28 of the
    // 39.
    static_assert(sizeof reply == 39);
    // One echo reply is expected from the loopback address within 1000 ms.
    ASSERT_EQ(send(handle, kLoopback, payload, sizeof payload, nullptr, reply, sizeof reply, 1000), 1u);
    ICMP_ECHO_REPLY record;
    // The record is copied out because the byte buffer need not be aligned for the struct.
    std::memcpy(&record, reply, sizeof record);
    EXPECT_EQ(record.Status, IP_SUCCESS);
    EXPECT_EQ(record.Address, kLoopback);
    EXPECT_EQ(record.DataSize, sizeof payload);
    // record.Data is used as a byte offset into reply, where the echoed payload must sit.
    EXPECT_EQ(std::memcmp(reply + record.Data, payload, sizeof payload), 0);
    // A reply buffer without room for the payload is refused.
    EXPECT_EQ(send(handle, kLoopback, payload, sizeof payload, nullptr, reply, sizeof reply - 1, 1000), 0u);
    EXPECT_EQ(plat::GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_TRUE(close(handle));
    plat::FreeLibrary(module);
}

// Wake must end a Wait blocked on another thread at once. After Close, Wait fails and reports
// ERROR_INVALID_HANDLE through its out parameter.
TEST(NetTest, TheAddressWatchWakesAtOnce) {
    AddrChangeWatch watch;
    ASSERT_EQ(watch.Open(), 0u);
    DWORD error = 0;
    auto waiting = std::async(std::launch::async, [&] { return watch.Wait(error); });
    EXPECT_EQ(waiting.wait_for(100ms), std::future_status::timeout);
    watch.Wake();
    ASSERT_EQ(waiting.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(waiting.get(), AddrChangeWatch::WaitResult::Woken);
    watch.Close();
    EXPECT_EQ(watch.Wait(error), AddrChangeWatch::WaitResult::Failed);
    EXPECT_EQ(error, ERROR_INVALID_HANDLE);
}

} // namespace
