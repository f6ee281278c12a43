/*
 * Checks the text helpers: UTF-8 and code-page conversion between std::string and std::u16string,
 * case-insensitive comparison, Base64, integer formatting and JSON quoting. FromUtf8 and ToUtf8
 * are lenient and substitute U+FFFD. MultiByteToWide and WideToMultiByte instead report failure,
 * clear their output and set the last error. The ANSI code page comes from a registry value under
 * the fixture's MachineRoot, so writing that value changes how CP_ACP converts. Case tables are
 * run in both argument orders or through both string types where the API allows.
 */
#include <gtest/gtest.h>

#include <climits>
#include <random>

#include "Platform/LastError.h"
#include "Platform/Registry.h"
#include "Platform/Text.h"
#include "support/MachineRoot.h"

using namespace plat;
using namespace plat::text;

namespace {

// Copies the characters of s byte for byte, for building expected Base64 inputs and outputs from
// literals.
std::vector<std::uint8_t> Bytes(std::string_view s) {
    return std::vector<std::uint8_t>(s.begin(), s.end());
}

class TextTest : public ::testing::Test {
protected:
    zevatest::MachineRoot m_root;
};

TEST_F(TextTest, Utf8RoundTripKeepsJapaneseAndSupplementaryCharacters) {
    // Mixes BMP characters with U+1F600, which needs a surrogate pair in UTF-16 and four bytes in
    // UTF-8.
    const std::u16string text = u"ユーザー日本語 abc \U0001F600";
    const std::string utf8 = ToUtf8(text);
    EXPECT_EQ(utf8, "ユーザー日本語 abc \xF0\x9F\x98\x80");
    EXPECT_EQ(FromUtf8(utf8), text);

    std::u16string wide;
    // The code-page functions with CP_UTF8 must agree with the lenient helpers on valid input.
    ASSERT_TRUE(MultiByteToWide(CP_UTF8, utf8, wide));
    EXPECT_EQ(wide, text);
    std::string narrow;
    ASSERT_TRUE(WideToMultiByte(CP_UTF8, text, narrow));
    EXPECT_EQ(narrow, utf8);
}

TEST_F(TextTest, LenientConversionsReplaceWhatIsInvalid) {
    // Each invalid sequence maps to a count of U+FFFD characters. A truncated multibyte sequence
    // becomes one, while an overlong form, an encoded surrogate or a value above U+10FFFF becomes
    // one per byte.
    const struct {
        std::string utf8;
        std::u16string expected;
    } cases[] = {
        {"a\xFF"
         "b",
         u"a\uFFFDb"},
        {"\xC3", u"\uFFFD"},                               // cut short
        {"\xC0\xAF", u"\uFFFD\uFFFD"},                     // overlong '/'
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},           // an encoded surrogate
        {"\xE6\x97", u"\uFFFD"},                           // a character cut at the end
        {"\xE6\x97x", u"\uFFFDx"},                         // a cut character is one replacement
        {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"}, // above U+10FFFF
    };
    for (const auto& c : cases)
        EXPECT_EQ(FromUtf8(c.utf8), c.expected) << c.utf8;

    // Lone surrogates on the UTF-16 side become the three-byte UTF-8 form of U+FFFD, both a high
    // surrogate followed by another character and a trailing low surrogate.
    EXPECT_EQ(ToUtf8(std::u16string(1, u'\xD800') + u"x"), "\xEF\xBF\xBDx");
    EXPECT_EQ(ToUtf8(std::u16string(1, u'\xDC00')), "\xEF\xBF\xBD");
}

TEST_F(TextTest, JapaneseRoundTripsThroughCodePage932AndTheDefaultAnsiCodePage) {
    const std::u16string text = u"日本語ｱ～";
    // The same bytes are expected for CP_ACP as for 932, because the default ANSI code page is 932
    // here, as the check after the loop confirms.
    const std::string cp932 = "\x93\xFA\x96\x7B\x8C\xEA\xB1\x81\x60";

    for (UINT codePage : {932u, CP_ACP}) {
        std::string narrow;
        ASSERT_TRUE(WideToMultiByte(codePage, text, narrow)) << codePage;
        EXPECT_EQ(narrow, cp932) << codePage;
        std::u16string wide;
        ASSERT_TRUE(MultiByteToWide(codePage, cp932, wide)) << codePage;
        EXPECT_EQ(wide, text) << codePage;
    }
    EXPECT_EQ(AnsiCodePage(), 932u);
}

TEST_F(TextTest, FailedConversionsLeaveNothingAndSetTheError) {
    // Each case fails and must leave the output empty even though it starts as "stale". The error
    // code tells a bad byte sequence from an unknown code page.
    const struct {
        UINT codePage;
        std::string in;
        DWORD error;
    } toWide[] = {
        {CP_UTF8, "ok\xC3\x28", ERROR_NO_UNICODE_TRANSLATION},
        {CP_UTF8, "\xED\xA0\x80", ERROR_NO_UNICODE_TRANSLATION},
        {932, "\x93\xFA\x82", ERROR_NO_UNICODE_TRANSLATION}, // a lead byte without its trail byte
        {12345, "abc", ERROR_INVALID_PARAMETER},             // no such code page
    };
    for (const auto& c : toWide) {
        std::u16string out = u"stale";
        // Clearing the last error first makes sure the checked code comes from this call.
        SetLastError(0);
        EXPECT_FALSE(MultiByteToWide(c.codePage, c.in, out)) << c.codePage;
        EXPECT_TRUE(out.empty());
        EXPECT_EQ(GetLastError(), c.error) << c.codePage;
    }

    const struct {
        UINT codePage;
        std::u16string in;
    } toNarrow[] = {
        {CP_UTF8, std::u16string(u"a") + char16_t(0xD800)},
        {932, u"\u0E01"}, // a Thai letter has no place in code page 932
        {932, std::u16string(1, char16_t(0xDC00))},
    };
    for (const auto& c : toNarrow) {
        std::string out = "stale";
        SetLastError(0);
        EXPECT_FALSE(WideToMultiByte(c.codePage, c.in, out)) << c.codePage;
        EXPECT_TRUE(out.empty());
        EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
    }

    // Empty input counts as success and still clears the output.
    std::u16string wide = u"stale";
    std::string narrow = "stale";
    EXPECT_TRUE(MultiByteToWide(932, "", wide));
    EXPECT_TRUE(WideToMultiByte(932, u"", narrow));
    EXPECT_TRUE(wide.empty());
    EXPECT_TRUE(narrow.empty());
}

TEST_F(TextTest, AnsiCodePageComesFromTheRegistry) {
    reg::Key key;
    // AnsiCodePage reads the ACP value written here, so CP_ACP then decodes the byte 0xE9 as é.
    ASSERT_EQ(key.Create(reg::Hive::LocalMachine, u"SYSTEM\\CurrentControlSet\\Control\\Nls\\CodePage"),
              ERROR_SUCCESS);
    ASSERT_EQ(key.SetString(u"ACP", u"1252"), ERROR_SUCCESS);

    EXPECT_EQ(AnsiCodePage(), 1252u);
    std::u16string wide;
    ASSERT_TRUE(MultiByteToWide(CP_ACP, "caf\xE9", wide));
    EXPECT_EQ(wide, u"café");
}

TEST_F(TextTest, CompareNoCaseFoldsToLowerCase) {
    // sign is the expected sign of the result; each pair is also checked swapped, expecting the
    // opposite sign.
    const struct {
        std::u16string a, b;
        int sign;
    } cases[] = {
        {u"zeadmin", u"ZeAdmin", 0},
        {u"ＡＢＣ", u"ａｂｃ", 0}, // full-width Latin
        {u"ÄÖÜ", u"äöü", 0},
        {u"ΑΒΓ", u"αβγ", 0},
        {u"ПРИВЕТ", u"привет", 0},
        {u"ユーザー", u"ユーザー", 0},
        {u"user1", u"USER2", -1},
        {u"abc", u"AB", 1},
        {u"", u"a", -1},
        // '[' lies between the upper and the lower case letters: folding to
        // lower case puts it before 'A'.
        {u"[", u"A", -1},
        {u"_x", u"Ax", -1},
    };
    for (const auto& c : cases) {
        const int r = CompareNoCase(c.a, c.b);
        // (r > 0) - (r < 0) reduces any return value to -1, 0 or 1, so only the sign of
        // CompareNoCase is fixed, not its magnitude.
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << ToUtf8(c.a) << " vs " << ToUtf8(c.b);
        const int back = CompareNoCase(c.b, c.a);
        EXPECT_EQ((back > 0) - (back < 0), -c.sign) << ToUtf8(c.b) << " vs " << ToUtf8(c.a);
    }
    EXPECT_TRUE(EqualsNoCase(u"Global\\Name", u"GLOBAL\\name"));
    // ToLower and ToUpper also map full-width, accented, Greek and Cyrillic letters.
    EXPECT_EQ(ToLower(u"ＡbÇΔЖ"), u"ａbçδж");
    EXPECT_EQ(ToUpper(u"ａbçδж"), u"ＡBÇΔЖ");
}

TEST_F(TextTest, Base64EncodeUsesTheStandardAlphabetAndPadding) {
    // Output is four characters per started group of three input bytes, with '=' filling the
    // unused places of the last group.
    const struct {
        std::vector<std::uint8_t> bytes;
        std::string text;
    } cases[] = {
        {{}, ""},
        {Bytes("f"), "Zg=="},
        {Bytes("fo"), "Zm8="}, // two bytes: three characters and one '='
        {Bytes("foo"), "Zm9v"},
        {Bytes("foobar"), "Zm9vYmFy"},
        {{0xFB, 0xEF, 0xFF}, "++//"},
        {{0x00, 0x00}, "AAA="},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Base64Encode(c.bytes), c.text);
}

TEST_F(TextTest, Base64DecodeStopsWhereTheRulesSay) {
    // Decoding reads four-character groups and stops at the first character outside the alphabet,
    // at '=' or at a short final group. Whole groups before the stop are kept and a partly read
    // group is dropped.
    const struct {
        std::string text;
        std::string bytes;
    } cases[] = {
        {"Zm9vYmFy", "foobar"},
        {"Zm9v\r\nYmFy", "foo"}, // a line break ends the data
        {"Zm9v YmFy", "foo"},    // below '+'
        {"Zm9v{mFy", "foo"},     // above 'z'
        {"Zm9v-mFy", "foo"},     // inside the range but not in the alphabet
        {"Zm9vY-Fy", "foo"},     // a stop inside a group drops that group
        {"Zm8=Zm9v", "fo"},      // a padded group ends the data
        {"Zg==Zm9v", "f"},
        {"Zm9vZ===", "foo"}, // '=' in the second place
        {"=m9v", ""},        // '=' in the first place
        {"Zm9vYmE", "foo"},  // an incomplete last group is ignored
        {"Zm9vY", "foo"},
        {"", ""},
        {"++//", "\xFB\xEF\xFF"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Base64Decode(std::string_view(c.text)), Bytes(c.bytes)) << c.text;
        // Widening each char to char16_t lets the same table check the u16string_view overload.
        const std::u16string wide(c.text.begin(), c.text.end());
        EXPECT_EQ(Base64Decode(std::u16string_view(wide)), Bytes(c.bytes)) << c.text;
    }
    // Wide characters above 'z' stop the data; none is mistaken for its low byte.
    EXPECT_EQ(Base64Decode(std::u16string_view(u"Zm9v\u015Am9v")), Bytes("foo"));
    EXPECT_EQ(Base64Decode(std::u16string_view(u"Zm9v日本")), Bytes("foo"));
}

TEST_F(TextTest, Base64RoundTripsRandomBytes) {
    // A fixed seed makes the random bytes the same on every run, so a failing length reproduces.
    std::mt19937 rng(7);
    for (std::size_t length = 0; length < 200; ++length) {
        std::vector<std::uint8_t> bytes(length);
        for (auto& b : bytes)
            b = static_cast<std::uint8_t>(rng());
        const std::string text = Base64Encode(bytes);
        // (length + 2) / 3 * 4 rounds up to whole groups: 4 bytes give 6 / 3 * 4 = 8 characters.
        ASSERT_EQ(text.size(), (length + 2) / 3 * 4);
        ASSERT_EQ(Base64Decode(std::string_view(text)), bytes) << length;
    }
}

TEST_F(TextTest, IntToTextWritesDecimal) {
    EXPECT_EQ(IntToText(0), u"0");
    EXPECT_EQ(IntToText(-42), u"-42");
    EXPECT_EQ(IntToText(LLONG_MAX), u"9223372036854775807");
    // LLONG_MIN is the one value whose magnitude does not fit in long long, the edge case for sign
    // handling.
    EXPECT_EQ(IntToText(LLONG_MIN), u"-9223372036854775808");
}

} // namespace

TEST(JsonQuoteTest, EscapesWhatJsonRequires) {
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"", "\"\""},
        {"plain", "\"plain\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {"line\r\nnext\ttab", "\"line\\r\\nnext\\ttab\""},
        {std::string("\x01\x1f", 2), "\"\\u0001\\u001f\""},
        {"\xE3\x83\x86", "\"\xE3\x83\x86\""}, // UTF-8 stays as it is
    };
    for (const auto& c : cases)
        EXPECT_EQ(plat::text::JsonQuote(c.in), c.out);
}
