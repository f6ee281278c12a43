/*
 * Hashes passwords with OpenSSL's PBKDF2-HMAC-SHA256. Make draws a fresh salt and uses the current
 * iteration count. Matches re-derives with the stored salt and count and compares the results.
 * SpendComparisonTime performs one derivation with a fixed salt, so checking an unknown user takes
 * as long as a real check. All three go through Derive.
 */
#include "PasswordHash.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace zevahost {

namespace {

constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kHashBytes = 32;

// Each UTF-16 unit is written low byte first, e.g. u'A' becomes the bytes 0x41 0x00.
std::string Utf16LeBytes(std::u16string_view text) {
    std::string bytes;
    bytes.reserve(text.size() * 2);
    for (const char16_t unit : text) {
        bytes.push_back(static_cast<char>(unit & 0xFF));
        bytes.push_back(static_cast<char>(unit >> 8));
    }
    return bytes;
}

bool Derive(std::u16string_view password, const std::string& salt, long long iterations, std::string& hash) {
    std::string bytes = Utf16LeBytes(password);
    hash.assign(kHashBytes, '\0');
    const int ok = PKCS5_PBKDF2_HMAC(
        bytes.data(), static_cast<int>(bytes.size()), reinterpret_cast<const unsigned char*>(salt.data()),
        static_cast<int>(salt.size()), static_cast<int>(iterations), EVP_sha256(),
        static_cast<int>(hash.size()), reinterpret_cast<unsigned char*>(hash.data()));
    // The password bytes are wiped whether or not the derivation succeeded.
    OPENSSL_cleanse(bytes.data(), bytes.size());
    return ok == 1;
}

} // namespace

bool PasswordHasher::Make(std::u16string_view password, PasswordHash& made) {
    made = PasswordHash{};
    made.salt.assign(kSaltBytes, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(made.salt.data()), static_cast<int>(made.salt.size())) !=
        1)
        return false;
    made.iterations = kIterations;
    return Derive(password, made.salt, made.iterations, made.hash);
}

bool PasswordHasher::Matches(std::u16string_view password, const PasswordHash& stored) {
    // Checking the bounds first keeps the iteration count within int for the cast in Derive and
    // caps the cost of a match.
    if (stored.iterations < kMinIterations || stored.iterations > kMaxIterations || stored.salt.empty() ||
        stored.hash.size() != kHashBytes)
        return false;
    std::string derived;
    if (!Derive(password, stored.salt, stored.iterations, derived))
        return false;
    // CRYPTO_memcmp takes the same time wherever the bytes differ.
    return CRYPTO_memcmp(derived.data(), stored.hash.data(), kHashBytes) == 0;
}

void PasswordHasher::SpendComparisonTime(std::u16string_view password) {
    static const std::string salt(kSaltBytes, '\x5a');
    std::string ignored;
    Derive(password, salt, kIterations, ignored);
}

} // namespace zevahost
