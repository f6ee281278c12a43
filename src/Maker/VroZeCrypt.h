// Sealing, unsealing and digests. Every function returns -1 on failure and
// stores a library error code through its last argument (and keeps the
// platform's last error meaningful); any other value is success.
#pragma once

#include "Platform/Types.h"

// Library error codes.
enum ZeCryptError : int {
    ZE_OK = 0,
    ZE_ERR_PARAM = 1,        // a null pointer or a bad length
    ZE_ERR_BUFFER = 2,       // the output buffer is too small
    ZE_ERR_IO = 3,           // the file could not be read or written (last error set)
    ZE_ERR_CRYPTO = 4,       // the cipher library failed
    ZE_ERR_FORMAT = 5,       // not a sealed file of a known version
    ZE_ERR_DATA_KEY = 10,    // the buffer does not open with this key (or was altered)
    ZE_ERR_FILE_KEY = 11,    // the file does not open with this key (or was altered)
};

constexpr DWORD ZE_KEY_SIZE = 32;
constexpr DWORD ZE_BLOCK_SIZE = 16;
constexpr DWORD ZE_HASH_SIZE = 32;

// Lengths in/out: *length is the output capacity on entry and the output length
// on return; when the capacity is too small the call fails with ZE_ERR_BUFFER and
// *length holds the size needed. Input and output buffers must not overlap.
extern "C" {
// Creates or overwrites the file with the sealed data (a new random nonce each time).
int ZESeal(const BYTE* key, const BYTE* data, DWORD length, const WCHAR* outFile, int* err);
// Reads the plain bytes of a sealed file.
int ZEUnseal(const BYTE* key, const WCHAR* inFile, BYTE* out, DWORD* length, int* err);
// Sealed output is exactly inLength + 16 bytes, and the same for the same key and input.
int ZESealData(const BYTE* key, const BYTE* in, DWORD inLength, BYTE* out, DWORD* length, int* err);
// Plain output is exactly inLength - 16 bytes; inLength below 16 is ZE_ERR_PARAM.
int ZEUnsealData(const BYTE* key, const BYTE* in, DWORD inLength, BYTE* out, DWORD* length, int* err);
// SHA-256 of the bytes.
int ZEHash(const BYTE* data, DWORD length, BYTE* digest, int* err);
}
