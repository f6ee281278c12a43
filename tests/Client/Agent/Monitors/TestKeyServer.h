// A key server for the tests of key-server authentication, written apart from
// the agent's message code: its digests are SHA-256 computed here, so a fault
// shared by both sides of the agent's own helpers cannot hide. It serves one
// connection after another on a thread, on a loopback address or an address
// of the test's own network namespace.
#pragma once

#include <openssl/sha.h>

#include <arpa/inet.h>

#include <array>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Platform/NetErrors.h"
#include "Platform/TcpSocket.h"

namespace keyserver_test {

using Message = std::array<unsigned char, 96>;

// D(x): SHA-256 of the 64 bytes up to the first zero byte.
inline void Digest64(const unsigned char* input, unsigned char* out) {
    const void* zero = std::memchr(input, 0, 64);
    const std::size_t length = zero ? static_cast<std::size_t>(static_cast<const unsigned char*>(zero) - input) : 64;
    SHA256(input, length, out);
}

inline void DigestPair(const unsigned char* a, const unsigned char* b, unsigned char* out) {
    unsigned char input[64];
    std::memcpy(input, a, 32);
    std::memcpy(input + 32, b, 32);
    Digest64(input, out);
}

inline std::uint32_t Address(const char* dotted) {
    return inet_addr(dotted);
}

class TestKeyServer {
public:
    enum class Mode { Good, BadM1Digest, WrongResponse, Silent };

    TestKeyServer(const char* address, const unsigned char* key, Mode mode = Mode::Good, std::uint16_t port = 0)
        : m_mode(mode) {
        std::memcpy(m_key, key, 32);
        EXPECT_EQ(m_listener.Create(), 0u);
        m_listenResult = m_listener.Listen(Address(address), port);
        EXPECT_EQ(m_listenResult, 0u) << address << ":" << port;
        m_thread = std::thread([this] { Serve(); });
    }
    ~TestKeyServer() { Stop(); }

    void Stop() {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        m_listener.Close();
    }

    std::uint16_t Port() const { return m_listener.LocalPort(); }
    int Exchanges() const { return m_exchanges; }
    int Authenticated() const { return m_authenticated; }
    // Connections on which the agent sent anything after M1.
    int M2Received() const { return m_m2Received; }

private:
    void Serve() {
        while (!m_stop) {
            plat::net::TcpSocket peer;
            std::uint32_t from = 0;
            if (m_listener.Accept(peer, from, 100, &m_stop) != 0)
                continue;
            Exchange(peer);
            peer.Close();
            ++m_exchanges;
        }
    }

    void Exchange(plat::net::TcpSocket& peer) {
        if (m_mode == Mode::Silent) {
            unsigned char byte;
            peer.RecvAll(&byte, 1, 60000, &m_stop); // until the agent gives up
            return;
        }
        Message m1{};
        for (int i = 0; i < 64; ++i)
            m1[i] = static_cast<unsigned char>('A' + (i * 7 + m_exchanges) % 26);
        Digest64(m1.data(), m1.data() + 64);
        if (m_mode == Mode::BadM1Digest)
            m1[95] ^= 0x01;
        if (peer.SendAll(m1.data(), m1.size(), 5000, &m_stop) != 0)
            return;
        Message m2{};
        std::size_t got = 0;
        peer.RecvAll(m2.data(), m2.size(), m_mode == Mode::BadM1Digest ? 1000 : 5000, &m_stop, &got);
        if (got > 0)
            ++m_m2Received;
        if (got != m2.size())
            return;
        unsigned char check[32];
        Digest64(m2.data(), check);
        if (std::memcmp(check, m2.data() + 64, 32) != 0)
            return;
        DigestPair(m1.data(), m_key, check);
        if (std::memcmp(check, m2.data() + 32, 32) != 0)
            return;
        ++m_authenticated;
        Message m3{};
        std::memset(m3.data(), 'z', 32);
        DigestPair(m2.data(), m_key, m3.data() + 32);
        if (m_mode == Mode::WrongResponse)
            m3[40] ^= 0x01;
        Digest64(m3.data(), m3.data() + 64);
        peer.SendAll(m3.data(), m3.size(), 5000, &m_stop);
        // Holds the connection until the agent closes it.
        unsigned char byte;
        peer.RecvAll(&byte, 1, 2000, &m_stop);
    }

    Mode m_mode;
    unsigned char m_key[32];
    plat::net::TcpSocket m_listener;
    DWORD m_listenResult = 0;
    std::atomic<bool> m_stop = false;
    std::atomic<int> m_exchanges = 0;
    std::atomic<int> m_authenticated = 0;
    std::atomic<int> m_m2Received = 0;
    std::thread m_thread;
};

} // namespace keyserver_test
