// Reading packed logons back: the layouts the provider writes, and blocks that
// lie about their offsets and lengths.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Lsa.h"

using namespace plat::lsa;

namespace {

// Writes value little-endian at at and at + 1. The caller must already have sized block to hold
// both bytes.
void PutU16(std::vector<BYTE>& block, std::size_t at, std::uint16_t value) {
    block[at] = static_cast<BYTE>(value & 0xFF);
    block[at + 1] = static_cast<BYTE>(value >> 8);
}

// Writes the four bytes of value little-endian, low byte first, at at through at + 3.
void PutU32(std::vector<BYTE>& block, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        block[at + i] = static_cast<BYTE>(value >> (8 * i));
}

// The packing the provider does: header, then domain, user and password texts.
std::vector<BYTE> Pack(DWORD messageType, const std::u16string& domain, const std::u16string& user,
                       const std::u16string& password, std::size_t headerSize = 36) {
    // Lays out a zero-filled header: the message type at 0, then three 8-byte descriptors at 4, 12
    // and 20, each holding a length, a maximum length and an offset. Example with the default 36:
    // "CORP" takes 8 bytes at 36, "alice" 10 bytes at 44, "pa55" 8 bytes at 54, for a 62-byte
    // block. Bytes 28 to 35 stay zero. With headerSize 28 the texts follow the descriptors
    // directly.
    std::vector<BYTE> block(headerSize);
    PutU32(block, 0, messageType);
    std::size_t offset = headerSize;
    std::size_t field = 4;
    for (const auto* text : {&domain, &user, &password}) {
        // Lengths count bytes, two per UTF-16 unit. The 16-bit cast would wrap for texts longer
        // than 32767 units.
        const auto bytes = static_cast<std::uint16_t>(text->size() * 2);
        PutU16(block, field, bytes);
        PutU16(block, field + 2, bytes);
        PutU32(block, field + 4, static_cast<std::uint32_t>(offset));
        for (const char16_t unit : *text) {
            block.push_back(static_cast<BYTE>(unit & 0xFF));
            block.push_back(static_cast<BYTE>(unit >> 8));
        }
        offset += bytes;
        field += 8;
    }
    return block;
}

// Byte offsets of the domain, user and password descriptors. The offset field of each lies 4 bytes
// further on.
constexpr std::size_t kDomain = 4, kUser = 12, kPassword = 20; // packed strings in the header

TEST(LsaUnpack, ReadsWhatTheProviderPacks) {
    struct Case {
        const char* what;
        DWORD type;
        std::size_t header;
        std::u16string domain, user, password;
    };
    // The 36- and 28-byte header sizes must both unpack. The non-ASCII rows check that UTF-16
    // units are copied as they are.
    const Case cases[] = {
        {"unlock record at logon", KerbInteractiveLogon, 36, u"CORP", u"alice", u"pa55"},
        {"unlock record at unlock", KerbWorkstationUnlockLogon, 36, u"", u"\u5c71\u7530", u"\u30d1\u30b9"},
        {"interactive record", KerbInteractiveLogon, 28, u"WS01", u"bob", u"x"},
        {"all empty (a refused password is packed this way)", KerbInteractiveLogon, 36, u"", u"", u""},
    };
    for (const auto& c : cases) {
        const auto block = Pack(c.type, c.domain, c.user, c.password, c.header);
        UnpackedLogon logon;
        ASSERT_TRUE(UnpackUnlockLogon(block.data(), block.size(), logon)) << c.what;
        EXPECT_EQ(logon.messageType, c.type) << c.what;
        EXPECT_EQ(logon.domain, c.domain) << c.what;
        EXPECT_EQ(logon.user, c.user) << c.what;
        EXPECT_EQ(logon.password, c.password) << c.what;
    }
}

// Each case spoils a copy of one good block. logon.user is preset to "stale" so the test also
// proves that a refusal clears what the output held.
TEST(LsaUnpack, RefusesBlocksThatLie) {
    const auto good = Pack(KerbInteractiveLogon, u"CORP", u"alice", u"pa55");
    struct Case {
        const char* what;
        std::function<void(std::vector<BYTE>&)> spoil;
    };
    const Case cases[] = {
        {"message type 0", [](auto& b) { PutU32(b, 0, 0); }},
        {"message type 3", [](auto& b) { PutU32(b, 0, 3); }},
        {"odd user length",
         [](auto& b) {
             PutU16(b, kUser, 9);
             // An odd byte length of 9 with an equal maximum cannot be whole UTF-16 units.
             PutU16(b, kUser + 2, 9);
         }},
        {"length above its maximum", [](auto& b) { PutU16(b, kUser + 2, 2); }},
        {"password past the end",
         [](auto& b) { PutU32(b, kPassword + 4, static_cast<std::uint32_t>(b.size() - 2)); }},
        {"offset far beyond the end", [](auto& b) { PutU32(b, kDomain + 4, 0xFFFFFFF0u); }},
        {"offset inside the header", [](auto& b) { PutU32(b, kUser + 4, 8); }},
        {"huge length",
         [](auto& b) {
             PutU16(b, kPassword, 0xFFFE);
             PutU16(b, kPassword + 2, 0xFFFE);
         }},
        {"cut short by one byte", [](auto& b) { b.pop_back(); }},
        {"cut to 27 bytes", [](auto& b) { b.resize(27); }},
        {"nothing", [](auto& b) { b.clear(); }},
    };
    for (const auto& c : cases) {
        auto block = good;
        c.spoil(block);
        UnpackedLogon logon;
        logon.user = u"stale";
        // A copy of exactly the block's size, so that a read past its end is caught by the sanitizer.
        std::unique_ptr<BYTE[]> exact(new BYTE[block.size() + (block.empty() ? 1 : 0)]);
        // memcpy is skipped for an empty block.
        if (!block.empty())
            std::memcpy(exact.get(), block.data(), block.size());
        EXPECT_FALSE(UnpackUnlockLogon(exact.get(), block.size(), logon)) << c.what;
        EXPECT_TRUE(logon.user.empty()) << c.what;
    }
    UnpackedLogon logon;
    // A null block is refused even with a size that would fit a header.
    EXPECT_FALSE(UnpackUnlockLogon(nullptr, 36, logon));
}

TEST(LsaUnpack, EmptyStringsMayPointAnywhere) {
    // An offset of 0xFFFFFFFF would fail any bounds check, so the test passes only if zero-length
    // strings skip that check.
    auto block = Pack(KerbWorkstationUnlockLogon, u"", u"alice", u"pw");
    PutU32(block, kDomain + 4, 0xFFFFFFFFu); // empty domain: its offset is never used
    UnpackedLogon logon;
    ASSERT_TRUE(UnpackUnlockLogon(block.data(), block.size(), logon));
    EXPECT_EQ(logon.user, u"alice");
    EXPECT_EQ(logon.password, u"pw");
}

} // namespace
