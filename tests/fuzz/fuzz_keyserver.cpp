// The agent's checks of the key server's messages (M1 and M3, 96 bytes each,
// straight from the network): they must never read outside the message, and
// each must agree with the rule written out here independently (SHA-256 of
// the bytes before the first zero of the 64-byte input). The input is M1
// followed by M3; missing bytes are zero.
#include <openssl/sha.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "Monitors/ZevaKeyServerMessage.h"

namespace {

constexpr unsigned char kKey[32] = {7,  0,  1,  2,  3,  4,  5,  6,  8,  9,  10, 11, 12, 13, 14, 15,
                                    16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31};

void Require(bool condition) {
    if (!condition)
        std::abort();
}

void Digest64(const unsigned char* input, unsigned char* out) {
    const void* zero = std::memchr(input, 0, 64);
    SHA256(input, zero ? static_cast<std::size_t>(static_cast<const unsigned char*>(zero) - input) : 64, out);
}

void DigestPair(const unsigned char* a, const unsigned char* b, unsigned char* out) {
    unsigned char input[64];
    std::memcpy(input, a, 32);
    std::memcpy(input + 32, b, 32);
    Digest64(input, out);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Exactly-sized heap copies, so that a read past a message is caught.
    auto* m1 = static_cast<BYTE*>(std::malloc(96));
    auto* m3 = static_cast<BYTE*>(std::malloc(96));
    std::memset(m1, 0, 96);
    std::memset(m3, 0, 96);
    if (size > 0)
        std::memcpy(m1, data, size < 96 ? size : 96);
    if (size > 96)
        std::memcpy(m3, data + 96, size - 96 < 96 ? size - 96 : 96);

    unsigned char digest[32];
    Digest64(m1, digest);
    const bool m1Valid = std::memcmp(digest, m1 + 64, 32) == 0;
    Require((ZevaKeyServerMessage::VerificationChecksum(m1) != FALSE) == m1Valid);

    BYTE m2[96];
    BYTE response[32];
    Require(ZevaKeyServerMessage::MakeChallengeResponse(m1, kKey, m2, response) != FALSE);
    Require(ZevaKeyServerMessage::VerificationChecksum(m2) != FALSE);
    Require(std::memcmp(m2, response, 32) == 0);
    DigestPair(m1, kKey, digest);
    Require(std::memcmp(m2 + 32, digest, 32) == 0);
    for (BYTE c : response)
        Require(c != 0 && std::strchr(ZEVA_KEYSERVER_ALPHABET, c) != nullptr);

    Digest64(m3, digest);
    Require((ZevaKeyServerMessage::VerificationChecksum(m3) != FALSE) == (std::memcmp(digest, m3 + 64, 32) == 0));
    DigestPair(response, kKey, digest);
    Require((ZevaKeyServerMessage::VerificationResponse(m3, response, kKey) != FALSE) ==
            (std::memcmp(digest, m3 + 32, 32) == 0));
    // A server that answers with the right digest is accepted.
    std::memcpy(m3 + 32, digest, 32);
    Require(ZevaKeyServerMessage::VerificationResponse(m3, response, kKey) != FALSE);

    std::free(m1);
    std::free(m3);
    return 0;
}
