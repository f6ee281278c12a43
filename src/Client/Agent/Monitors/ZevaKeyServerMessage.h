// The three 96-byte messages of the key-server exchange and their checks.
// No header, no length: each message is exactly 96 bytes.
//
//   M1 server -> agent: challenge S (0-31), not examined (32-63), D(M1 0-63)
//   M2 agent -> server: response R (0-31), D(S + K) (32-63), D(M2 0-63)
//   M3 server -> agent: not examined (0-31), D(R + K) (32-63), D(M3 0-63)
//
// D(x) is the agent's 32-byte digest of the 64-byte input x taken as a
// zero-terminated byte string (the bytes before its first zero byte); K is the
// 32-byte communication key. R is 32 characters of the 62-character alphabet.
// Both the agent and the key server of the tools use these functions.
#pragma once

#include <cstddef>

#include "Common/ZevaUtil.h"
#include "Platform/Types.h"

constexpr std::size_t ZEVA_KEYSERVER_MESSAGE_SIZE = 96;
constexpr std::size_t ZEVA_KEYSERVER_FIELD_SIZE = 32;

inline constexpr char ZEVA_KEYSERVER_ALPHABET[] = "1234567890abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
static_assert(sizeof ZEVA_KEYSERVER_ALPHABET - 1 == 62);

class ZevaKeyServerMessage {
public:
    // D(first field + second field): the two 32-byte fields side by side, taken
    // up to the first zero byte. FALSE when the digest cannot be made.
    static BOOL DigestPair(const BYTE first[ZEVA_KEYSERVER_FIELD_SIZE], const BYTE second[ZEVA_KEYSERVER_FIELD_SIZE],
                           BYTE digest[ZEVA_KEYSERVER_FIELD_SIZE]);
    // Writes D(bytes 0-63) into bytes 64-95.
    static BOOL SetChecksum(BYTE message[ZEVA_KEYSERVER_MESSAGE_SIZE]);
    // Whether bytes 64-95 are D(bytes 0-63).
    static BOOL VerificationChecksum(const BYTE message[ZEVA_KEYSERVER_MESSAGE_SIZE]);

    // 32 characters of the alphabet from the system's random generator, each
    // character equally likely.
    static BOOL RandomResponse(BYTE response[ZEVA_KEYSERVER_FIELD_SIZE]);
    // M2 for M1 with key: a fresh R (also returned in response), D(S + K), the
    // checksum.
    static BOOL MakeChallengeResponse(const BYTE m1[ZEVA_KEYSERVER_MESSAGE_SIZE], const BYTE key[ZEVA_KEY_SIZE],
                                      BYTE m2[ZEVA_KEYSERVER_MESSAGE_SIZE],
                                      BYTE response[ZEVA_KEYSERVER_FIELD_SIZE]);
    // Whether M3's bytes 32-63 are D(R + K).
    static BOOL VerificationResponse(const BYTE m3[ZEVA_KEYSERVER_MESSAGE_SIZE],
                                     const BYTE response[ZEVA_KEYSERVER_FIELD_SIZE], const BYTE key[ZEVA_KEY_SIZE]);
    // The server's side: whether M2's bytes 32-63 are D(S + K) for the S it sent.
    static BOOL VerificationChallenge(const BYTE m2[ZEVA_KEYSERVER_MESSAGE_SIZE],
                                      const BYTE challenge[ZEVA_KEYSERVER_FIELD_SIZE], const BYTE key[ZEVA_KEY_SIZE]);

private:
    static BOOL Digest64(const BYTE input[64], BYTE digest[ZEVA_KEYSERVER_FIELD_SIZE]);
    static BOOL SameField(const BYTE* a, const BYTE* b);
};
