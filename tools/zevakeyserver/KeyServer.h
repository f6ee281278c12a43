// The key server's side of the three-message exchange, for tests and
// demonstrations: it sends a challenge, checks the agent's answer with the
// shared communication key, and proves that it knows the key too. It can be
// told to misbehave in one of several ways. Connections are served one after
// the other; every wait for the peer is bounded.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "Common/ZevaUtil.h"
#include "Platform/TcpSocket.h"

class KeyServer {
public:
    enum class Misbehaviour {
        None,
        BadM1Digest,   // the challenge's checksum is wrong: the agent must not answer
        WrongResponse, // M3 does not prove the key
        Silent,        // accepts and says nothing
        Refuse,        // accepts and closes at once
    };

    struct Options {
        Misbehaviour misbehaviour = Misbehaviour::None;
        // The bound of each receive and send, and how long a silent server
        // holds a connection before it lets go.
        DWORD ioTimeoutMs = 10000;
        DWORD silentHoldMs = 60000;
        // Stop after this many exchanges (0: until told to stop).
        int exchanges = 0;
    };

    KeyServer(const BYTE key[ZEVA_KEY_SIZE], Options options, std::function<void(const std::string&)> log);
    ~KeyServer();

    // 0 or the socket error.
    DWORD Listen(std::uint32_t address, std::uint16_t port);
    std::uint16_t Port() const { return m_listener.LocalPort(); }
    // Serves connections until stop becomes true or the exchanges are done.
    // 0, or the socket error that ended accepting.
    DWORD Serve(const std::atomic<bool>& stop);

private:
    // One exchange; the text for the log.
    std::string Exchange(plat::net::TcpSocket& peer, const std::atomic<bool>& stop);

    BYTE m_key[ZEVA_KEY_SIZE];
    Options m_options;
    std::function<void(const std::string&)> m_log;
    plat::net::TcpSocket m_listener;
};
