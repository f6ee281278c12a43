// Account passwords as the daemon keeps them: PBKDF2-HMAC-SHA256 over the
// password's UTF-16LE bytes with a random 16-byte salt. The text itself is
// never stored.
#pragma once

#include <string>
#include <string_view>

namespace zevahost {

struct PasswordHash {
    std::string salt;
    std::string hash; // 32 bytes
    long long iterations = 0;
};

class PasswordHasher {
public:
    static constexpr long long kIterations = 100000;
    // A stored count outside these bounds is not a hash this daemon made (an
    // edited database): it never matches instead of costing unbounded time.
    static constexpr long long kMinIterations = 1000;
    static constexpr long long kMaxIterations = 10000000;

    // False when the random source or the digest fails.
    static bool Make(std::u16string_view password, PasswordHash& made);
    // Compares in constant time.
    static bool Matches(std::u16string_view password, const PasswordHash& stored);
    // Spends the time of one comparison, for a user that does not exist.
    static void SpendComparisonTime(std::u16string_view password);
};

} // namespace zevahost
