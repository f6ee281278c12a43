// The provider's encodings: counted strings at their limits, the packed logon
// record's layout, task-memory copies and the Base64 of the sealed names.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Platform/CredUi.h"
#include "helpers.h"

namespace {

using namespace plat::lsa;
using plat::credui::CoTaskMemFree;

// 32767 UTF-16 units make 65534 bytes, the largest even count a 16-bit Length can hold.
// MaximumLength equals Length, so the terminator is not counted. The buffer is the caller's own,
// as the pointer check shows.
TEST(CountedStringTest, TextsAreCountedUpToTheirLimits) {
    std::u16string text(32767, u'a');
    UNICODE_STRING us;
    ASSERT_EQ(UnicodeStringInitWithString(text.data(), &us), S_OK);
    EXPECT_EQ(us.Length, 65534);
    EXPECT_EQ(us.MaximumLength, 65534);
    EXPECT_EQ(us.Buffer, text.data());

    // One more character no longer fits the byte count.
    text.assign(32768, u'a');
    // 32768 units would need 65536 bytes, one past what a 16-bit count holds, so the call reports
    // arithmetic overflow.
    EXPECT_EQ(UnicodeStringInitWithString(text.data(), &us), HRESULT_FROM_WIN32(ERROR_ARITHMETIC_OVERFLOW));

    // A text without its zero within 65535 characters is refused outright.
    std::u16string unterminated(70000, u'b');
    // The zero sits at index 65535, just past the first 65535 characters (indices 0 to 65534). The
    // scan finds no terminator, so the call fails with E_INVALIDARG rather than the overflow code.
    unterminated[65535] = 0;
    EXPECT_EQ(UnicodeStringInitWithString(unterminated.data(), &us), E_INVALIDARG);
    EXPECT_EQ(UnicodeStringInitWithString(nullptr, &us), E_INVALIDARG);

    // LsaInitString counts bytes of 8-bit text: Length 9 excludes the terminator and MaximumLength
    // 10 includes it.
    char negotiate[] = "Negotiate";
    LSA_STRING ls;
    ASSERT_EQ(LsaInitString(negotiate, &ls), S_OK);
    EXPECT_EQ(ls.Length, 9);
    EXPECT_EQ(ls.MaximumLength, 10);
    // 70000 characters are refused. 65534 characters give MaximumLength 65535, the text plus its
    // terminator and the largest 16-bit count.
    std::string longText(70000, 'x');
    EXPECT_EQ(LsaInitString(longText.data(), &ls), E_INVALIDARG);
    longText.resize(65534);
    ASSERT_EQ(LsaInitString(longText.data(), &ls), S_OK);
    EXPECT_EQ(ls.MaximumLength, 65535);
}

// One parameter set holds the three texts packed into the logon record.
struct PackCase {
    std::u16string domain;
    std::u16string user;
    std::u16string password;
};

class PackTest : public ::testing::TestWithParam<PackCase> {};

TEST_P(PackTest, TheTextsFollowTheHeaderAtTheirOffsets) {
    // A local copy, so the UNICODE_STRINGs below point into buffers that stay alive through
    // packing and unpacking.
    PackCase c = GetParam();
    KERB_INTERACTIVE_UNLOCK_LOGON kiul;
    kiul.Logon.MessageType = KerbWorkstationUnlockLogon;
    kiul.LogonId.LowPart = 0x1234; // never packed
    ASSERT_EQ(UnicodeStringInitWithString(c.domain.data(), &kiul.Logon.LogonDomainName), S_OK);
    ASSERT_EQ(UnicodeStringInitWithString(c.user.data(), &kiul.Logon.UserName), S_OK);
    ASSERT_EQ(UnicodeStringInitWithString(c.password.data(), &kiul.Logon.Password), S_OK);

    BYTE* block = nullptr;
    DWORD size = 0;
    ASSERT_EQ(KerbUnlockLogonPack(kiul, &block, &size), S_OK);
    // Byte counts are UTF-16 units times two. For the third case, PC-01, 山田 and パスワード1 give 10, 4
    // and 12 bytes, so the block is 36+10+4+12 = 62 bytes.
    const DWORD domainBytes = static_cast<DWORD>(c.domain.size() * 2);
    const DWORD userBytes = static_cast<DWORD>(c.user.size() * 2);
    const DWORD passwordBytes = static_cast<DWORD>(c.password.size() * 2);
    // The 36-byte header fits a 4-byte message type, three 8-byte counted strings with 32-bit
    // offsets and an 8-byte logon id (4 + 24 + 8). The texts follow with no terminators or padding
    // between them.
    ASSERT_EQ(size, 36 + domainBytes + userBytes + passwordBytes);

    KERB_INTERACTIVE_UNLOCK_LOGON_PACKED header;
    // memcpy rather than a cast reads the header out of a byte buffer without relying on its
    // alignment.
    std::memcpy(&header, block, sizeof header);
    EXPECT_EQ(header.Logon.MessageType, 7u);
    EXPECT_EQ(header.Logon.LogonDomainName.BufferOffset, 36u);
    // The texts lie back to back in domain, user, password order. In the last case (255 and 127
    // units) the password starts at 36 + 510 + 2 = 548.
    EXPECT_EQ(header.Logon.UserName.BufferOffset, 36u + domainBytes);
    EXPECT_EQ(header.Logon.Password.BufferOffset, 36u + domainBytes + userBytes);
    EXPECT_EQ(header.Logon.LogonDomainName.Length, domainBytes);
    EXPECT_EQ(header.Logon.UserName.Length, userBytes);
    EXPECT_EQ(header.Logon.Password.Length, passwordBytes);
    // The logon id is written as zero whatever the source held, here 0x1234.
    EXPECT_EQ(header.LogonIdLowPart, 0u);
    EXPECT_EQ(header.LogonIdHighPart, 0);

    // The authority reads back exactly what was packed.
    UnpackedLogon unpacked;
    // The round trip gives back each text unchanged, wide characters and empty texts included.
    ASSERT_TRUE(UnpackUnlockLogon(block, size, unpacked));
    EXPECT_EQ(unpacked.messageType, 7u);
    EXPECT_EQ(unpacked.domain, c.domain);
    EXPECT_EQ(unpacked.user, c.user);
    EXPECT_EQ(unpacked.password, c.password);
    // The block is task memory and is freed before the pointer is reused for the next pack.
    CoTaskMemFree(block);

    // The interactive record: the same texts after a 28-byte header.
    ASSERT_EQ(KerbInteractiveLogonPack(kiul.Logon, &block, &size), S_OK);
    // The interactive record has no logon id, so its header is 28 bytes and every offset sits 8
    // lower than in the unlock record.
    ASSERT_EQ(size, 28 + domainBytes + userBytes + passwordBytes);
    KERB_INTERACTIVE_LOGON_PACKED interactive;
    std::memcpy(&interactive, block, sizeof interactive);
    EXPECT_EQ(interactive.LogonDomainName.BufferOffset, 28u);
    EXPECT_EQ(interactive.UserName.BufferOffset, 28u + domainBytes);
    EXPECT_EQ(interactive.Password.BufferOffset, 28u + domainBytes + userBytes);
    // The bytes at the user offset are the raw UTF-16 units of the user name.
    EXPECT_EQ(std::memcmp(block + interactive.UserName.BufferOffset, c.user.data(), userBytes), 0);
    CoTaskMemFree(block);
}

INSTANTIATE_TEST_SUITE_P(Texts, PackTest,
                         ::testing::Values(PackCase{u"OFFICE", u"hanako.w", u"secret"},
                                           PackCase{u"", u"", u""},                 // a refused logon packs nothing
                                           PackCase{u"PC-01", u"山田", u"パスワード1"}, // wide characters
                                           PackCase{std::u16string(255, u'd'), u"u", std::u16string(127, u'p')}));

TEST(TaskMemoryTest, CopiesAreTheLogonScreensToFree) {
    LPWSTR copy = nullptr;
    // The copy is task memory that the caller owns and frees with CoTaskMemFree.
    ASSERT_EQ(StrCpyTskMem(u"Submit", &copy), S_OK);
    EXPECT_EQ(std::u16string(copy), u"Submit");
    EXPECT_EQ(copy[7], 0); // zero-filled beyond the terminator
    CoTaskMemFree(copy);
    // A null source is refused with E_INVALIDARG.
    EXPECT_EQ(StrCpyTskMem(nullptr, &copy), E_INVALIDARG);

    plat::credui::CREDENTIAL_PROVIDER_FIELD_DESCRIPTOR source{};
    source.dwFieldID = 4;
    source.cpft = plat::credui::CPFT_PASSWORD_TEXT;
    source.pszLabel = const_cast<LPWSTR>(u"Windows パスワード");
    plat::credui::CREDENTIAL_PROVIDER_FIELD_DESCRIPTOR* out = nullptr;
    // The descriptor and its label are separate allocations, and the label is copied to a new
    // pointer. Both must be freed, the label first while the descriptor can still be read.
    ASSERT_EQ(FieldDescriptorCoAllocCopy(source, &out), S_OK);
    EXPECT_EQ(out->dwFieldID, 4u);
    EXPECT_EQ(out->cpft, plat::credui::CPFT_PASSWORD_TEXT);
    EXPECT_NE(out->pszLabel, source.pszLabel);
    EXPECT_EQ(std::u16string(out->pszLabel), u"Windows パスワード");
    CoTaskMemFree(out->pszLabel);
    CoTaskMemFree(out);

    source.pszLabel = nullptr;
    // A null label stays null, and then only the descriptor itself is freed.
    ASSERT_EQ(FieldDescriptorCoAllocCopy(source, &out), S_OK);
    EXPECT_EQ(out->pszLabel, nullptr);
    CoTaskMemFree(out);
}

TEST(Base64Test, EncodesAndStopsWhereTheTextEnds) {
    const BYTE two[] = {0xFB, 0xFF};
    std::string text;
    // The return value is the text's length. 0xFB 0xFF split into 6-bit groups 111110, 111111 and
    // 1111 (padded to 111100), which give '+', '/', '8' and one '='.
    EXPECT_EQ(Base64Encode(two, 2, text), 4u);
    EXPECT_EQ(text, "+/8=");

    std::vector<BYTE> bytes;
    // Decoding returns the byte count and stops at the first character outside a group, so "QUJD"
    // alone yields three bytes.
    EXPECT_EQ(Base64Decode("QUJD\nREVG", bytes), 3u); // a line break ends the data
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "ABC");
    // "QUI=" gives two bytes and its padding ends the data, so the "REVG" after it is not read. An
    // empty text gives zero bytes.
    EXPECT_EQ(Base64Decode("QUI=REVG", bytes), 2u); // so does a padded group
    EXPECT_EQ(Base64Decode("", bytes), 0u);
}

} // namespace
