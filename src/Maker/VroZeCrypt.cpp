// Sealing with AES-SIV (RFC 5297) from OpenSSL 3, digests with SHA-256.
//
// A sealed buffer is the 16-byte synthetic IV followed by the ciphertext, so
// it is exactly 16 bytes longer than the plain bytes. Sealing a buffer is
// deterministic: the same key and bytes give the same sealed bytes.
//
// A sealed file is a header followed by the same construction, with the whole
// header as associated data:
//
//   offset  size  field
//        0     4  magic "ZESF"
//        4     1  format version, 1
//        5     3  reserved, written as zero (authenticated like the rest)
//        8    16  nonce, fresh random bytes for every file written
//       24    16  synthetic IV
//       40     n  ciphertext of the n plain bytes
//
// The random nonce makes two files sealed from the same bytes differ, and the
// associated data binds the ciphertext to its header.
//
// OpenSSL 3.0 refuses to seal an empty message with AES-SIV. An empty message
// is therefore sealed as the synthetic IV of a fixed one-byte message under an
// extra associated-data label, and only those 16 bytes are kept; opening it
// computes the same IV again and compares. The synthetic IV is a PRF of the
// associated data and the message, and the label keeps this IV apart from the
// IV of any real one-byte message, so a truncated sealed buffer never opens.
// As with any SIV seal of an empty message, only the first half of the key
// (the half that makes the IV) takes part.
#include "VroZeCrypt.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "Platform/Fs.h"
#include "Platform/LastError.h"

namespace {

using ByteSpan = std::span<const BYTE>;

constexpr BYTE kFileMagic[4] = {'Z', 'E', 'S', 'F'};
constexpr BYTE kFileVersion = 1;
constexpr std::size_t kVersionOffset = 4;
constexpr std::size_t kNonceOffset = 8;
constexpr std::size_t kNonceSize = 16;
constexpr std::size_t kHeaderSize = kNonceOffset + kNonceSize;
constexpr std::size_t kSivSize = ZE_BLOCK_SIZE;
constexpr std::size_t kFileOverhead = kHeaderSize + kSivSize;

// OpenSSL takes message lengths as int.
constexpr std::size_t kMaxPlainLength = std::numeric_limits<int>::max() - kFileOverhead;

constexpr BYTE kEmptyMessageLabel[] = {'Z', 'E', '-', 'E', 'M', 'P', 'T', 'Y'};
constexpr BYTE kEmptyMessageStandIn[] = {0};

// Last error values for failures that are not the platform's own.
constexpr DWORD kErrorInvalidData = 13;

enum class SivResult { Ok, CryptoFailure, AuthFailure };

int Fail(int* err, int code, DWORD lastError) {
    plat::SetLastError(lastError);
    if (err)
        *err = code;
    return -1;
}

// A failure whose last error the platform has already set.
int FailKeepingLastError(int* err, int code) {
    if (err)
        *err = code;
    return -1;
}

int Succeed(int* err) {
    *err = ZE_OK;
    return 0;
}

const EVP_CIPHER* SivCipher() {
    static EVP_CIPHER* const cipher = EVP_CIPHER_fetch(nullptr, "AES-128-SIV", nullptr);
    return cipher;
}

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

CipherContext NewContext() {
    return CipherContext(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
}

// The associated data: the file header when there is one, then the label of an
// empty message when asked for.
bool AddAssociatedData(EVP_CIPHER_CTX* ctx, ByteSpan associated, bool emptyLabel, bool encrypt) {
    const ByteSpan parts[] = {associated, emptyLabel ? ByteSpan(kEmptyMessageLabel) : ByteSpan()};
    for (ByteSpan part : parts) {
        if (part.empty())
            continue;
        int written = 0;
        const int size = static_cast<int>(part.size());
        const int ok = encrypt ? EVP_EncryptUpdate(ctx, nullptr, &written, part.data(), size)
                               : EVP_DecryptUpdate(ctx, nullptr, &written, part.data(), size);
        if (ok != 1)
            return false;
    }
    return true;
}

// Seals a non-empty message: the IV goes to siv, the ciphertext to cipherText.
SivResult SivEncrypt(const BYTE* key, ByteSpan associated, bool emptyLabel, ByteSpan plain, BYTE* siv,
                     BYTE* cipherText) {
    const EVP_CIPHER* cipher = SivCipher();
    CipherContext ctx = NewContext();
    if (!cipher || !ctx || EVP_EncryptInit_ex2(ctx.get(), cipher, key, nullptr, nullptr) != 1 ||
        !AddAssociatedData(ctx.get(), associated, emptyLabel, true))
        return SivResult::CryptoFailure;
    int written = 0;
    int finalWritten = 0;
    if (EVP_EncryptUpdate(ctx.get(), cipherText, &written, plain.data(), static_cast<int>(plain.size())) !=
            1 ||
        EVP_EncryptFinal_ex(ctx.get(), cipherText + written, &finalWritten) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, static_cast<int>(kSivSize), siv) != 1)
        return SivResult::CryptoFailure;
    return SivResult::Ok;
}

// Opens a non-empty message; the plain bytes go to plain (cleared on failure).
SivResult SivDecrypt(const BYTE* key, ByteSpan associated, const BYTE* siv, ByteSpan cipherText,
                     BYTE* plain) {
    const EVP_CIPHER* cipher = SivCipher();
    CipherContext ctx = NewContext();
    BYTE tag[kSivSize];
    std::memcpy(tag, siv, kSivSize);
    if (!cipher || !ctx || EVP_DecryptInit_ex2(ctx.get(), cipher, key, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, static_cast<int>(kSivSize), tag) != 1 ||
        !AddAssociatedData(ctx.get(), associated, false, false))
        return SivResult::CryptoFailure;
    int written = 0;
    int finalWritten = 0;
    if (EVP_DecryptUpdate(ctx.get(), plain, &written, cipherText.data(),
                          static_cast<int>(cipherText.size())) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), plain + written, &finalWritten) != 1) {
        OPENSSL_cleanse(plain, cipherText.size());
        return SivResult::AuthFailure;
    }
    return SivResult::Ok;
}

// The IV that stands for an empty message under the associated data.
SivResult EmptyMessageSiv(const BYTE* key, ByteSpan associated, BYTE* siv) {
    BYTE ignored[sizeof kEmptyMessageStandIn];
    return SivEncrypt(key, associated, true, ByteSpan(kEmptyMessageStandIn), siv, ignored);
}

// Writes plain.size() + 16 bytes to out.
SivResult Seal(const BYTE* key, ByteSpan associated, ByteSpan plain, BYTE* out) {
    if (plain.empty())
        return EmptyMessageSiv(key, associated, out);
    return SivEncrypt(key, associated, false, plain, out, out + kSivSize);
}

// Writes sealed.size() - 16 bytes to plain; sealed holds at least 16 bytes.
SivResult Open(const BYTE* key, ByteSpan associated, ByteSpan sealed, BYTE* plain) {
    const BYTE* siv = sealed.data();
    const ByteSpan cipherText = sealed.subspan(kSivSize);
    if (!cipherText.empty())
        return SivDecrypt(key, associated, siv, cipherText, plain);
    BYTE expected[kSivSize];
    const SivResult result = EmptyMessageSiv(key, associated, expected);
    if (result != SivResult::Ok)
        return result;
    return CRYPTO_memcmp(expected, siv, kSivSize) == 0 ? SivResult::Ok : SivResult::AuthFailure;
}

bool Overlap(const BYTE* a, std::size_t aSize, const BYTE* b, std::size_t bSize) {
    const auto aBegin = reinterpret_cast<std::uintptr_t>(a);
    const auto bBegin = reinterpret_cast<std::uintptr_t>(b);
    return aBegin < bBegin + bSize && bBegin < aBegin + aSize;
}

int CryptoError(int* err) {
    return Fail(err, ZE_ERR_CRYPTO, ERROR_INVALID_FUNCTION);
}

} // namespace

extern "C" {

int ZESealData(const BYTE* key, const BYTE* in, DWORD inLength, BYTE* out, DWORD* length, int* err) {
    if (!err || !key || (!in && inLength > 0) || !out || !length)
        return Fail(err, ZE_ERR_PARAM, ERROR_INVALID_PARAMETER);
    if (inLength > kMaxPlainLength)
        return Fail(err, ZE_ERR_PARAM, ERROR_INVALID_PARAMETER);
    const DWORD needed = inLength + kSivSize;
    if (*length < needed) {
        *length = needed;
        return Fail(err, ZE_ERR_BUFFER, ERROR_INSUFFICIENT_BUFFER);
    }
    if (inLength > 0 && Overlap(in, inLength, out, needed))
        return Fail(err, ZE_ERR_PARAM, ERROR_INVALID_PARAMETER);
    if (Seal(key, {}, ByteSpan(in, inLength), out) != SivResult::Ok)
        return CryptoError(err);
    *length = needed;
    return Succeed(err);
}

int ZEUnsealData(const BYTE* key, const BYTE* in, DWORD inLength, BYTE* out, DWORD* length, int* err) {
    if (!err || !key || !in || !length)
        return Fail(err, ZE_ERR_PARAM, ERROR_INVALID_PARAMETER);
    if (inLength < kSivSize || inLength - kSivSize > kMaxPlainLength)
        return Fail(err, ZE_ERR_PARAM, ERROR_INVALID_PARAMETER);
    const DWORD needed = inLength - kSivSize;
    if (!out && needed > 0) // nothing is written for an empty message
        return Fail(err, ZE_ERR_PARAM, ERROR_INVALID_PARAMETER);
    if (*length < needed) {
        *length = needed;
        return Fail(err, ZE_ERR_BUFFER, ERROR_INSUFFICIENT_BUFFER);
    }
    if (needed > 0 && Overlap(in, inLength, out, needed))
        return Fail(err, ZE_ERR_PARAM, ERROR_INVALID_PARAMETER);
    switch (Open(key, {}, ByteSpan(in, inLength), out)) {
    case SivResult::Ok:
        *length = needed;
        return Succeed(err);
    case SivResult::AuthFailure:
        return Fail(err, ZE_ERR_DATA_KEY, kErrorInvalidData);
    case SivResult::CryptoFailure:
        break;
    }
    return CryptoError(err);
}

int ZESeal(const BYTE* key, const BYTE* data, DWORD length, const WCHAR* outFile, int* err) {
    if (!err || !key || (!data && length > 0) || !outFile)
        return Fail(err, ZE_ERR_PARAM, ERROR_INVALID_PARAMETER);
    if (length > kMaxPlainLength)
        return Fail(err, ZE_ERR_PARAM, ERROR_INVALID_PARAMETER);

    std::vector<BYTE> file(kFileOverhead + length);
    std::memcpy(file.data(), kFileMagic, sizeof kFileMagic);
    file[kVersionOffset] = kFileVersion;
    if (RAND_bytes(file.data() + kNonceOffset, static_cast<int>(kNonceSize)) != 1)
        return CryptoError(err);
    const ByteSpan header(file.data(), kHeaderSize);
    if (Seal(key, header, ByteSpan(data, length), file.data() + kHeaderSize) != SivResult::Ok)
        return CryptoError(err);

    const std::string_view bytes(reinterpret_cast<const char*>(file.data()), file.size());
    if (!plat::fs::WriteFile(outFile, bytes))
        return FailKeepingLastError(err, ZE_ERR_IO);
    return Succeed(err);
}

int ZEUnseal(const BYTE* key, const WCHAR* inFile, BYTE* out, DWORD* length, int* err) {
    if (!err || !key || !inFile || !length)
        return Fail(err, ZE_ERR_PARAM, ERROR_INVALID_PARAMETER);

    // The size is checked first so that a huge file is never read whole.
    std::uint64_t size = 0;
    if (!plat::fs::GetFileSize(inFile, size))
        return FailKeepingLastError(err, ZE_ERR_IO);
    if (size < kFileOverhead || size - kFileOverhead > kMaxPlainLength)
        return Fail(err, ZE_ERR_FORMAT, kErrorInvalidData);
    std::string file;
    if (!plat::fs::ReadFile(inFile, file))
        return FailKeepingLastError(err, ZE_ERR_IO);
    if (file.size() < kFileOverhead || file.size() - kFileOverhead > kMaxPlainLength)
        return Fail(err, ZE_ERR_FORMAT, kErrorInvalidData);

    const auto* bytes = reinterpret_cast<const BYTE*>(file.data());
    if (std::memcmp(bytes, kFileMagic, sizeof kFileMagic) != 0 || bytes[kVersionOffset] != kFileVersion)
        return Fail(err, ZE_ERR_FORMAT, kErrorInvalidData);
    const DWORD needed = static_cast<DWORD>(file.size() - kFileOverhead);
    if (!out && needed > 0)
        return Fail(err, ZE_ERR_PARAM, ERROR_INVALID_PARAMETER);
    if (*length < needed) {
        *length = needed;
        return Fail(err, ZE_ERR_BUFFER, ERROR_INSUFFICIENT_BUFFER);
    }

    const ByteSpan header(bytes, kHeaderSize);
    const ByteSpan sealed(bytes + kHeaderSize, file.size() - kHeaderSize);
    switch (Open(key, header, sealed, out)) {
    case SivResult::Ok:
        *length = needed;
        return Succeed(err);
    case SivResult::AuthFailure:
        return Fail(err, ZE_ERR_FILE_KEY, kErrorInvalidData);
    case SivResult::CryptoFailure:
        break;
    }
    return CryptoError(err);
}

int ZEHash(const BYTE* data, DWORD length, BYTE* digest, int* err) {
    if (!err || (!data && length > 0) || !digest)
        return Fail(err, ZE_ERR_PARAM, ERROR_INVALID_PARAMETER);
    static const BYTE kNothing = 0;
    unsigned int digestLength = 0;
    if (EVP_Digest(length > 0 ? data : &kNothing, length, digest, &digestLength, EVP_sha256(), nullptr) !=
            1 ||
        digestLength != ZE_HASH_SIZE)
        return CryptoError(err);
    return Succeed(err);
}

} // extern "C"
