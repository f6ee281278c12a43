// Digests, text helpers, staff numbers, time and the machine questions.
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Common/ZevaUtil.h"
#include "Platform/Registry.h"
#include "Platform/Time.h"
#include "support/MachineRoot.h"

namespace {

using Pieces = std::vector<std::u16string>;

// Splitting keeps empty pieces at either end and between adjacent separators; a text without the
// separator, the empty text included, is one piece, and an empty separator leaves the text whole.
TEST(SplitJoinTest, SplitsAtEverySeparatorAndKeepsEmptyPieces) {
    struct Case {
        std::u16string text, sep;
        Pieces pieces;
    } cases[] = {
        {u"a,b,c", u",", {u"a", u"b", u"c"}},
        {u"a,,", u",", {u"a", u"", u""}},
        {u"", u",", {u""}},
        {u"abc", u",", {u"abc"}},
        {u"a\r\nb\r\n", u"\r\n", {u"a", u"b", u""}},
        {u"a,b", u"", {u"a,b"}},
        {u"x::y:z", u"::", {u"x", u"y:z"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(g_ZevaUtil.SplitWstr(c.text, c.sep), c.pieces);
        // Join is checked as the inverse of split only where the separator is non-empty, since
        // splitting on an empty separator does not break the text.
        if (!c.sep.empty()) {
            EXPECT_EQ(g_ZevaUtil.JoinWstr(c.pieces, c.sep), c.text);
        }
    }
    // Joining no pieces gives an empty text, while splitting an empty text gives one empty piece,
    // so the two do not round-trip on that input.
    EXPECT_EQ(g_ZevaUtil.JoinWstr({}, u","), u"");
}

// A valid staff number is six ASCII digits whose last digit matches a check value from the first
// five; the sums in these cases fit weights 6, 5, 4, 3, 2, so 123455 gives 6+10+12+12+10 = 50 and
// check 11 - 6 = 5.
TEST(StaffNumberTest, CheckDigitRule) {
    struct Case {
        const char16_t* number;
        BOOL valid;
    } cases[] = {
        {u"123455", TRUE},  // S = 50, 50 mod 11 = 6, check 5
        {u"123456", FALSE}, // wrong check digit
        {u"12345", FALSE},  // five digits
        {u"1234555", FALSE},
        {u"12a455", FALSE},
        {u"000000", FALSE}, // check value 11 reduces to 1
        {u"100009", FALSE}, // S = 6, check 5
        {u"100005", TRUE},
        {u"\uFF11\uFF12\uFF13\uFF14\uFF15\uFF15", FALSE}, // full-width digits are outside the range
        {nullptr, FALSE},
    };
    // A null pointer is an accepted input that gives FALSE, so the message guards it before
    // converting.
    for (const auto& c : cases)
        EXPECT_EQ(g_ZevaUtil.IsStaff(c.number), c.valid) << (c.number ? plat::text::ToUtf8(c.number) : "null");
}

// The check value is 11 minus S mod 11, and the two values with no single digit are reduced, 10 to
// 0 and 11 to 1, which is why 000000 fails and 000001 passes.
TEST(StaffNumberTest, CheckValuesTenAndElevenAreReduced) {
    struct Case {
        const char16_t* number;
        BOOL valid;
    } cases[] = {
        {u"003000", TRUE},  // S = 12, 12 mod 11 = 1, check 10 -> 0
        {u"003001", FALSE},
        {u"200018", TRUE},  // S = 14, 14 mod 11 = 3, check 8
        {u"000001", TRUE},  // S = 0, check 11 -> 1
    };
    for (const auto& c : cases)
        EXPECT_EQ(g_ZevaUtil.IsStaff(c.number), c.valid) << plat::text::ToUtf8(c.number);
}

// CZEHash is SHA-256 over the text's UTF-16 code units in little-endian byte order; the loop
// builds those bytes by hand, low byte first.
TEST(HashTest, DigestsAreSha256OfTheDocumentedBytes) {
    const std::u16string text = u"pass\u30EF\u30FC\u30C9";
    std::vector<BYTE> le;
    for (char16_t c : text) {
        le.push_back(static_cast<BYTE>(c & 0xFF));
        le.push_back(static_cast<BYTE>(c >> 8));
    }
    BYTE expected[32], digest[32];
    SHA256(le.data(), le.size(), expected);
    ASSERT_EQ(g_ZevaUtil.CZEHash(text, digest), 0u);
    EXPECT_EQ(0, memcmp(digest, expected, 32));

    BYTE key[32];
    for (int i = 0; i < 32; ++i)
        key[i] = static_cast<BYTE>(0xA0 + i);
    // The keyed digest hashes the same bytes followed directly by the 32 key bytes, with nothing
    // between them.
    std::vector<BYTE> keyed = le;
    keyed.insert(keyed.end(), key, key + 32);
    SHA256(keyed.data(), keyed.size(), expected);
    ASSERT_EQ(g_ZevaUtil.CZEKeyedHash(text, key, digest), 0u);
    EXPECT_EQ(0, memcmp(digest, expected, 32));

    // CZEHashA hashes the narrow string's bytes as they are; each digest call returns 0 on
    // success.
    SHA256(reinterpret_cast<const BYTE*>("abc"), 3, expected);
    ASSERT_EQ(g_ZevaUtil.CZEHashA("abc", digest), 0u);
    EXPECT_EQ(0, memcmp(digest, expected, 32));
}

TEST(ConversionTest, CodePagesAndFailures) {
    const std::u16string text = u"\u65E5\u672C\u8A9E abc";
    // Each conversion takes its code page explicitly, and a round trip through either page must
    // restore the whole text.
    EXPECT_EQ(g_ZevaUtil.MbcsToWstr(g_ZevaUtil.WstrToMbcs(text, 932), 932), text);
    EXPECT_EQ(g_ZevaUtil.MbcsToWstr(g_ZevaUtil.WstrToMbcs(text, CP_UTF8), CP_UTF8), text);
    // The input ends at its terminating zero.
    EXPECT_EQ(g_ZevaUtil.MbcsToWstr(std::string("ab\0cd", 5), CP_UTF8), u"ab");
    // Invalid UTF-8 gives an empty text.
    EXPECT_EQ(g_ZevaUtil.MbcsToWstr("\xC3\x28", CP_UTF8), u"");
    EXPECT_EQ(g_ZevaUtil.IntToWstr(-42), u"-42");
}

TEST(TimeTest, GetTimeFollowsTheMachineClock) {
    zevatest::MachineRoot root;
    const std::u16string now = g_ZevaUtil.GetTime("%Y%m%d%H%M%S");
    ASSERT_EQ(now.size(), 14u);
    // The offset moves the machine clock 400 days ahead, enough to change the four-digit year at
    // the front of the 14-character stamp; it is set back to 0 at the end.
    ASSERT_TRUE(plat::time::SetClockOffset(400LL * 24 * 3600));
    const std::u16string later = g_ZevaUtil.GetTime("%Y%m%d%H%M%S");
    // The stamp's fixed-width digits compare as text in time order.
    EXPECT_GT(later, now);
    EXPECT_NE(later.substr(0, 4), now.substr(0, 4)); // a year and more ahead
    ASSERT_TRUE(plat::time::SetClockOffset(0));
}

class MachineQuestionsTest : public ::testing::Test {
protected:
    // Writes the CurrentVersion string that the version questions read.
    void SetVersion(const char16_t* version) {
        plat::reg::Key key;
        ASSERT_EQ(key.Create(plat::reg::Hive::LocalMachine, u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion"),
                  ERROR_SUCCESS);
        ASSERT_EQ(key.SetString(u"CurrentVersion", version), ERROR_SUCCESS);
    }
    zevatest::MachineRoot root;
};

// Each check matches one exact version string, and 6.2 answers none of them.
TEST_F(MachineQuestionsTest, WindowsVersionChecksAreExact) {
    struct Case {
        const char16_t* version;
        BOOL w2000, xp, vista, w7;
    } cases[] = {
        {u"5.0", TRUE, FALSE, FALSE, FALSE},
        {u"5.1", FALSE, TRUE, FALSE, FALSE},
        {u"6.0", FALSE, FALSE, TRUE, FALSE},
        {u"6.1", FALSE, FALSE, FALSE, TRUE},
        {u"6.2", FALSE, FALSE, FALSE, FALSE},
    };
    for (const auto& c : cases) {
        SetVersion(c.version);
        EXPECT_EQ(g_ZevaUtil.IsWindows2000(), c.w2000);
        EXPECT_EQ(g_ZevaUtil.IsWindowsXP(), c.xp);
        EXPECT_EQ(g_ZevaUtil.IsWindowsVista(), c.vista);
        EXPECT_EQ(g_ZevaUtil.IsWindows7(), c.w7);
    }
}

// Finger authentication needs either the 16-byte marker stored as REG_BINARY under the runtime key
// or a loadable runtime library in System32; a marker with one wrong bit, or the right bytes
// stored as REG_SZ, does not count.
TEST_F(MachineQuestionsTest, FingerAuthNeedsRuntimeOrMarker) {
    EXPECT_FALSE(g_ZevaUtil.IsFingerAuthEnable());

    plat::reg::Key key;
    ASSERT_EQ(key.Create(plat::reg::Hive::LocalMachine, u"SOFTWARE\\VRO\\Tactora\\Fpu Runtime"), ERROR_SUCCESS);
    std::vector<BYTE> marker = CZevaUtil::FingerRegistryMarker();
    ASSERT_EQ(marker.size(), 16u);
    marker[0] ^= 1;
    ASSERT_EQ(key.SetBinary(u"FngKeyData", marker), ERROR_SUCCESS);
    EXPECT_FALSE(g_ZevaUtil.IsFingerAuthEnable()); // wrong bytes
    marker[0] ^= 1;
    ASSERT_EQ(key.SetValue(u"FngKeyData", plat::reg::REG_SZ, marker.data(), 16), ERROR_SUCCESS);
    EXPECT_FALSE(g_ZevaUtil.IsFingerAuthEnable()); // right bytes, wrong type
    ASSERT_EQ(key.SetBinary(u"FngKeyData", marker), ERROR_SUCCESS);
    EXPECT_TRUE(g_ZevaUtil.IsFingerAuthEnable());
    // The marker is deleted so that the library check below is tested on its own.
    ASSERT_EQ(key.DeleteValue(u"FngKeyData"), ERROR_SUCCESS);

    // A loadable runtime in the system folder is enough on its own.
    std::filesystem::copy_file(std::string(ZEVA_LIB_DIR) + "/libVroZeCrypt.so",
                               root.File("drive_c/Windows/System32/FpuRT11X.dll"));
    EXPECT_TRUE(g_ZevaUtil.IsFingerAuthEnable());
}

TEST_F(MachineQuestionsTest, RegistryDwordReads) {
    plat::reg::Key key;
    ASSERT_EQ(key.Create(plat::reg::Hive::LocalMachine, u"SOFTWARE\\Test"), ERROR_SUCCESS);
    ASSERT_EQ(key.SetDword(u"Value", 7), ERROR_SUCCESS);
    DWORD value = 0;
    // GetRegDWORD returns true with the stored number; a missing value or a missing key gives
    // false.
    EXPECT_TRUE(g_ZevaUtil.GetRegDWORD(plat::reg::Hive::LocalMachine, u"SOFTWARE\\Test", u"Value", value));
    EXPECT_EQ(value, 7u);
    EXPECT_FALSE(g_ZevaUtil.GetRegDWORD(plat::reg::Hive::LocalMachine, u"SOFTWARE\\Test", u"Missing", value));
    EXPECT_FALSE(g_ZevaUtil.GetRegDWORD(plat::reg::Hive::LocalMachine, u"SOFTWARE\\Nope", u"Value", value));
}

TEST_F(MachineQuestionsTest, Utf8TextFiles) {
    const std::u16string text = u"\u30C6\u30B9\u30C8\r\nline";
    // Both file helpers return 0 on success and 1 on failure; the file holds exactly the UTF-8 of
    // the text, with no byte-order mark and the line break kept as it is.
    EXPECT_EQ(g_ZevaUtil.WriteUtf8TextFile(text, u"C:\\note.txt"), 0u);
    EXPECT_EQ(zevatest::ReadTextFile(root.File("drive_c/note.txt")), plat::text::ToUtf8(text));
    std::u16string back;
    EXPECT_EQ(g_ZevaUtil.ReadUtf8TextFile(u"C:\\note.txt", back), 0u);
    EXPECT_EQ(back, text);
    EXPECT_EQ(g_ZevaUtil.ReadUtf8TextFile(u"C:\\missing.txt", back), 1u);
    // Writing into a folder that does not exist fails instead of creating the folder.
    EXPECT_EQ(g_ZevaUtil.WriteUtf8TextFile(text, u"C:\\no\\such\\folder\\x.txt"), 1u);
}

} // namespace
