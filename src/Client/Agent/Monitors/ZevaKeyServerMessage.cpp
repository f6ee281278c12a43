/*
 * Builds and checks the key-server exchange messages. Every digest goes through Digest64, which
 * hashes a 64-byte buffer only up to its first zero byte with the agent's hash utility. DigestPair
 * lays two 32-byte fields side by side for it, and SetChecksum and VerificationChecksum apply it
 * to a message's first 64 bytes. MakeChallengeResponse fills M2 in order: response, then keyed
 * digest, then checksum, which must come last because it covers both. Every comparison goes
 * through SameField, which uses OpenSSL's constant-time compare.
 */
#include "Monitors/ZevaKeyServerMessage.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <cstring>
#include <string>

namespace {

// The terminating zero of the string literal is not a character, so this is 62.
constexpr std::size_t kAlphabetSize = sizeof ZEVA_KEYSERVER_ALPHABET - 1;
// Random bytes at or above this value are drawn again, so that every
// character of the alphabet is equally likely (248 = 4 * 62).
constexpr unsigned kUnbiasedLimit = 256 - 256 % kAlphabetSize;

} // namespace

BOOL ZevaKeyServerMessage::Digest64(const BYTE input[64], BYTE digest[ZEVA_KEYSERVER_FIELD_SIZE]) {
    // The first zero byte ends the hashed input: a zero at byte 10 hashes bytes 0-9 only, and a
    // zero at byte 0 hashes an empty string.
    const void* zero = std::memchr(input, 0, 64);
    const std::size_t length = zero ? static_cast<std::size_t>(static_cast<const BYTE*>(zero) - input) : 64;
    const std::string bytes(reinterpret_cast<const char*>(input), length);
    // A result of 0 from the hash utility is taken as success.
    return g_ZevaUtil.CZEHashA(bytes, digest) == 0 ? TRUE : FALSE;
}

BOOL ZevaKeyServerMessage::SameField(const BYTE* a, const BYTE* b) {
    // CRYPTO_memcmp takes the same time wherever the fields differ, so timing does not reveal how
    // many leading bytes matched.
    return CRYPTO_memcmp(a, b, ZEVA_KEYSERVER_FIELD_SIZE) == 0 ? TRUE : FALSE;
}

BOOL ZevaKeyServerMessage::DigestPair(const BYTE first[ZEVA_KEYSERVER_FIELD_SIZE],
                                      const BYTE second[ZEVA_KEYSERVER_FIELD_SIZE],
                                      BYTE digest[ZEVA_KEYSERVER_FIELD_SIZE]) {
    BYTE input[64];
    std::memcpy(input, first, ZEVA_KEYSERVER_FIELD_SIZE);
    std::memcpy(input + ZEVA_KEYSERVER_FIELD_SIZE, second, ZEVA_KEYSERVER_FIELD_SIZE);
    const BOOL made = Digest64(input, digest);
    // The buffer held the key, so it is wiped before returning on both outcomes.
    OPENSSL_cleanse(input, sizeof input);
    return made;
}

BOOL ZevaKeyServerMessage::SetChecksum(BYTE message[ZEVA_KEYSERVER_MESSAGE_SIZE]) {
    // Reads bytes 0-63 and writes bytes 64-95 of the same buffer; the ranges do not overlap.
    return Digest64(message, message + 64);
}

BOOL ZevaKeyServerMessage::VerificationChecksum(const BYTE message[ZEVA_KEYSERVER_MESSAGE_SIZE]) {
    BYTE digest[ZEVA_KEYSERVER_FIELD_SIZE];
    // A digest that cannot be made counts as a mismatch because && stops before the compare.
    return Digest64(message, digest) && SameField(digest, message + 64) ? TRUE : FALSE;
}

BOOL ZevaKeyServerMessage::RandomResponse(BYTE response[ZEVA_KEYSERVER_FIELD_SIZE]) {
    std::size_t filled = 0;
    // One draw of 32 random bytes can yield fewer than 32 characters, because bytes of 248 or more
    // are dropped, so the loop draws again until the field is full.
    while (filled < ZEVA_KEYSERVER_FIELD_SIZE) {
        unsigned char random[ZEVA_KEYSERVER_FIELD_SIZE];
        if (RAND_bytes(random, sizeof random) != 1)
            return FALSE;
        for (std::size_t i = 0; i < sizeof random && filled < ZEVA_KEYSERVER_FIELD_SIZE; ++i) {
            // Byte 100 is kept and maps to 100 % 62 = 38, the alphabet's 39th character; byte 250
            // is dropped.
            if (random[i] < kUnbiasedLimit)
                response[filled++] = static_cast<BYTE>(ZEVA_KEYSERVER_ALPHABET[random[i] % kAlphabetSize]);
        }
    }
    return TRUE;
}

BOOL ZevaKeyServerMessage::MakeChallengeResponse(const BYTE m1[ZEVA_KEYSERVER_MESSAGE_SIZE],
                                                 const BYTE key[ZEVA_KEY_SIZE], BYTE m2[ZEVA_KEYSERVER_MESSAGE_SIZE],
                                                 BYTE response[ZEVA_KEYSERVER_FIELD_SIZE]) {
    // M2 is zeroed first; a failure later returns FALSE with M2 only partly filled.
    std::memset(m2, 0, ZEVA_KEYSERVER_MESSAGE_SIZE);
    if (!RandomResponse(response))
        return FALSE;
    std::memcpy(m2, response, ZEVA_KEYSERVER_FIELD_SIZE);
    // Only M1's first 32 bytes, the challenge, and the key's first 32 bytes enter the digest.
    if (!DigestPair(m1, key, m2 + ZEVA_KEYSERVER_FIELD_SIZE))
        return FALSE;
    return SetChecksum(m2);
}

BOOL ZevaKeyServerMessage::VerificationResponse(const BYTE m3[ZEVA_KEYSERVER_MESSAGE_SIZE],
                                                const BYTE response[ZEVA_KEYSERVER_FIELD_SIZE],
                                                const BYTE key[ZEVA_KEY_SIZE]) {
    BYTE expected[ZEVA_KEYSERVER_FIELD_SIZE];
    // Only M3's bytes 32-63 are compared here; its checksum is left to VerificationChecksum.
    return DigestPair(response, key, expected) && SameField(expected, m3 + ZEVA_KEYSERVER_FIELD_SIZE) ? TRUE
                                                                                                      : FALSE;
}

BOOL ZevaKeyServerMessage::VerificationChallenge(const BYTE m2[ZEVA_KEYSERVER_MESSAGE_SIZE],
                                                 const BYTE challenge[ZEVA_KEYSERVER_FIELD_SIZE],
                                                 const BYTE key[ZEVA_KEY_SIZE]) {
    BYTE expected[ZEVA_KEYSERVER_FIELD_SIZE];
    // The same computation as the agent's M2 step, redone with the challenge the server sent and
    // compared with M2's bytes 32-63.
    return DigestPair(challenge, key, expected) && SameField(expected, m2 + ZEVA_KEYSERVER_FIELD_SIZE) ? TRUE
                                                                                                       : FALSE;
}
