/*
 * Runs the server side of a key-server authentication exchange over TCP, for tests. Listen opens
 * the listening socket. Serve then accepts one connection at a time and passes each to Exchange.
 * Exchange sends the challenge message M1, reads the agent's M2 and checks it against the stored
 * key, then answers with M3; the outcome text it returns goes to the log callback. The key is
 * copied in at construction and wiped in the destructor, and the configured misbehaviour decides
 * where Exchange leaves the normal path.
 */
#include "KeyServer.h"

#include <openssl/crypto.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "Monitors/ZevaKeyServerMessage.h"
#include "Platform/NetErrors.h"
#include "Platform/NetNames.h"

namespace {

// The pause after an accept that failed for want of resources.
constexpr auto kAcceptBackoff = std::chrono::milliseconds(200);

// Turns the socket errors an exchange expects into short log phrases; any other code falls through
// to "socket error" followed by its decimal value.
std::string ErrorText(DWORD error) {
    switch (error) {
    case plat::net::WSAETIMEDOUT:
        return "timed out";
    case plat::net::WSAEDISCON:
        return "the agent closed the connection";
    case plat::net::WSAECONNRESET:
        return "the connection was reset";
    case plat::net::WSAEINTR:
        return "stopped";
    default:
        return "socket error " + std::to_string(error);
    }
}

} // namespace

KeyServer::KeyServer(const BYTE key[ZEVA_KEY_SIZE], Options options, std::function<void(const std::string&)> log)
    : m_options(options), m_log(std::move(log)) {
    // The server keeps its own copy, so the caller may wipe its buffer right after construction.
    std::memcpy(m_key, key, ZEVA_KEY_SIZE);
}

KeyServer::~KeyServer() {
    // OPENSSL_cleanse wipes the key copy in a way the compiler may not drop as a dead store.
    OPENSSL_cleanse(m_key, sizeof m_key);
}

// Creates the socket and then listens; the error of the first step that fails is returned, and the
// second step is not tried after a failed create.
DWORD KeyServer::Listen(std::uint32_t address, std::uint16_t port) {
    if (const DWORD error = m_listener.Create(); error != ERROR_SUCCESS)
        return error;
    return m_listener.Listen(address, port);
}

DWORD KeyServer::Serve(const std::atomic<bool>& stop) {
    int served = 0;
    // An exchanges value of 0 means no limit. With 3, the loop ends after the third logged
    // exchange whatever its outcome, refused and failed exchanges included.
    while (!stop && (m_options.exchanges == 0 || served < m_options.exchanges)) {
        plat::net::TcpSocket peer;
        std::uint32_t peerAddress = 0;
        // WSAEINTR is taken as the stop request ending the wait, and it leaves the loop with a
        // success result.
        const DWORD accepted = m_listener.Accept(peer, peerAddress, INFINITE, &stop);
        if (accepted == plat::net::WSAEINTR)
            break;
        // Running out of descriptors or buffers is treated as passing: pause for kAcceptBackoff
        // and retry without counting an exchange. Any other accept error ends Serve.
        if (accepted == plat::net::WSAEMFILE || accepted == plat::net::WSAENOBUFS) {
            std::this_thread::sleep_for(kAcceptBackoff);
            continue;
        }
        if (accepted != ERROR_SUCCESS)
            return accepted;
        const std::string outcome = Exchange(peer, stop);
        // Each connection is shut down and closed here whatever Exchange returned, which lets
        // Exchange return early at any step.
        peer.Shutdown();
        peer.Close();
        m_log("exchange with " + plat::net::AddressText(peerAddress) + ": " + outcome);
        ++served;
    }
    return ERROR_SUCCESS;
}

// Returns the text for the log line rather than an error code; each failure returns before any
// later message is built or sent.
std::string KeyServer::Exchange(plat::net::TcpSocket& peer, const std::atomic<bool>& stop) {
    switch (m_options.misbehaviour) {
    case Misbehaviour::Refuse:
        return "refused (closed at once, on purpose)";
    case Misbehaviour::Silent: {
        // Holds the connection without a word until the agent gives up.
        BYTE byte = 0;
        // Waits at most silentHoldMs for a single byte that is never used; a timeout is the
        // expected end.
        const DWORD error = peer.RecvAll(&byte, 1, m_options.silentHoldMs, &stop);
        return "stayed silent on purpose; " + (error == plat::net::WSAETIMEDOUT ? std::string("let go")
                                                                               : ErrorText(error));
    }
    default:
        break;
    }

    BYTE m1[ZEVA_KEYSERVER_MESSAGE_SIZE];
    BYTE challenge[ZEVA_KEYSERVER_FIELD_SIZE];
    // M1 is a fresh random challenge followed by random bytes from offset 32; the challenge is
    // also kept on its own to check M2 later.
    if (!ZevaKeyServerMessage::RandomResponse(challenge) || !ZevaKeyServerMessage::RandomResponse(m1 + 32))
        return "failed: no random challenge";
    std::memcpy(m1, challenge, sizeof challenge);
    if (!ZevaKeyServerMessage::SetChecksum(m1))
        return "failed: no digest";
    // Changed after SetChecksum, so the M1 that is sent no longer matches the checksum computed
    // for it.
    if (m_options.misbehaviour == Misbehaviour::BadM1Digest)
        m1[64] ^= 0xFF;
    if (const DWORD error = peer.SendAll(m1, sizeof m1, m_options.ioTimeoutMs, &stop); error != ERROR_SUCCESS)
        return "M1 not sent: " + ErrorText(error);

    BYTE m2[ZEVA_KEYSERVER_MESSAGE_SIZE];
    if (const DWORD error = peer.RecvAll(m2, sizeof m2, m_options.ioTimeoutMs, &stop); error != ERROR_SUCCESS)
        return m_options.misbehaviour == Misbehaviour::BadM1Digest
                   ? "sent a bad M1 digest on purpose; no M2 (" + ErrorText(error) + ")"
                   : "no M2: " + ErrorText(error);
    // The checksum is checked before the key proof, so a corrupted M2 is logged as such rather
    // than as a wrong key.
    if (!ZevaKeyServerMessage::VerificationChecksum(m2))
        return "refused: M2 checksum wrong";
    if (!ZevaKeyServerMessage::VerificationChallenge(m2, challenge, m_key))
        return "refused: M2 does not prove the key";

    BYTE m3[ZEVA_KEYSERVER_MESSAGE_SIZE];
    if (!ZevaKeyServerMessage::RandomResponse(m3))
        return "failed: no random bytes";
    // The proof that the server knows the key is a digest of M2 and the key, written from offset
    // 32 over part of the random fill.
    if (!ZevaKeyServerMessage::DigestPair(m2, m_key, m3 + 32))
        return "failed: no digest";
    // Flipped before SetChecksum, so M3 still passes its checksum but carries a wrong proof.
    if (m_options.misbehaviour == Misbehaviour::WrongResponse)
        m3[32] ^= 0xFF;
    if (!ZevaKeyServerMessage::SetChecksum(m3))
        return "failed: no digest";
    // M2 is no longer needed once its digest is in M3.
    OPENSSL_cleanse(m2, sizeof m2);
    if (const DWORD error = peer.SendAll(m3, sizeof m3, m_options.ioTimeoutMs, &stop); error != ERROR_SUCCESS)
        return "M3 not sent: " + ErrorText(error);
    return m_options.misbehaviour == Misbehaviour::WrongResponse ? "agent proved the key; sent a wrong response on purpose"
                                                                  : "agent proved the key; authenticated";
}
