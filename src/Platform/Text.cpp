/*
 * Converts text between UTF-8, UTF-16 and numbered code pages, folds case, encodes and decodes
 * Base64, quotes JSON strings and writes integers as UTF-16. UTF-8 is handled by the decoder and
 * encoder in this file. Every other code page goes through iconv, with UTF-16LE as the middle
 * form. CP_ACP is first resolved by AnsiCodePage, which reads the registry and caches the page per
 * machine root for a second under a mutex. Case folding uses a UTF-8 locale created once per
 * process, and falls back to fixed tables when no such locale exists. ToUtf8 and FromUtf8 are
 * lenient; the code-page conversions are strict and report failure through the last error.
 */
#include "Platform/Text.h"

#include <iconv.h>
#include <locale.h>
#include <time.h>
#include <wctype.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <map>
#include <memory>
#include <mutex>

#include "Platform/Fs.h"
#include "Platform/LastError.h"
#include "Platform/Registry.h"

namespace plat::text {

namespace {

// Written by the lenient converters in place of each ill-formed UTF-8 sequence or unpaired
// surrogate.
constexpr char16_t kReplacementChar = 0xFFFD;
// Returned by AnsiCodePage when the registry key or its ACP value cannot be read or parsed, and
// also when the stored value is 0.
constexpr UINT kDefaultAnsiCodePage = 932;
// How long the machine's ANSI code page is trusted before the registry is read again.
constexpr long kAnsiCodePageCacheMs = 1000;

// ---------------------------------------------------------------------------
// UTF-8

void AppendCodePoint(std::u16string& out, char32_t cp) {
    // Code points below 0x10000 fit one unit; larger ones become a pair. For example, U+1F600
    // minus 0x10000 is 0xF600: its high ten bits 0x3D give 0xD83D and its low ten bits 0x200 give
    // 0xDE00.
    if (cp < 0x10000) {
        out.push_back(static_cast<char16_t>(cp));
    } else {
        cp -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    }
}

// Decodes UTF-8. Strict: false at the first ill-formed sequence. Lenient: each
// maximal ill-formed subsequence becomes one U+FFFD.
bool DecodeUtf8(std::string_view in, std::u16string& out, bool strict) {
    out.clear();
    // Each input byte yields at most one UTF-16 unit, and a four-byte sequence yields two, so this
    // reservation is never exceeded.
    out.reserve(in.size());
    std::size_t i = 0;
    while (i < in.size()) {
        const auto lead = static_cast<unsigned char>(in[i]);
        if (lead < 0x80) {
            // A run of ASCII widens byte by byte without further checks.
            std::size_t end = i + 1;
            while (end < in.size() && static_cast<unsigned char>(in[end]) < 0x80)
                ++end;
            const std::size_t at = out.size();
            // The buffer is resized once for the whole ASCII run and filled through a raw pointer,
            // instead of one push_back per byte.
            out.resize(at + (end - i));
            char16_t* dst = out.data() + at;
            for (std::size_t k = i; k < end; ++k)
                *dst++ = static_cast<unsigned char>(in[k]);
            i = end;
            continue;
        }
        // trail is the number of continuation bytes still expected. cp starts with the payload
        // bits of the lead and gains six bits per trail byte.
        int trail = 0;
        unsigned char low = 0x80, high = 0xBF; // bounds of the first trail byte
        char32_t cp = 0;
        // Leads 0xC0 and 0xC1 could only give overlong forms of ASCII, so the two-byte range
        // starts at 0xC2. Those two bytes, stray continuation bytes and 0xF5 and above all reach
        // the else branch.
        if (lead >= 0xC2 && lead <= 0xDF) {
            trail = 1;
            cp = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            trail = 2;
            cp = lead & 0x0F;
            // The narrowed bounds apply to the first trail byte only, and the loop resets them
            // after it. E0 9F 80 is refused because 0x9F is below 0xA0.
            if (lead == 0xE0)
                low = 0xA0; // no overlong forms
            else if (lead == 0xED)
                high = 0x9F; // no surrogates
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            trail = 3;
            cp = lead & 0x07;
            if (lead == 0xF0)
                low = 0x90;
            else if (lead == 0xF4)
                high = 0x8F; // nothing above U+10FFFF
        } else {
            // A byte that cannot start a sequence is replaced on its own, so C0 AF gives two
            // U+FFFD: C0 here, then AF as a stray continuation byte.
            if (strict)
                return false;
            out.push_back(kReplacementChar);
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        bool wellFormed = true;
        for (int k = 0; k < trail; ++k, ++j) {
            if (j >= in.size()) {
                wellFormed = false;
                break;
            }
            const auto b = static_cast<unsigned char>(in[j]);
            if (b < low || b > high) {
                wellFormed = false;
                break;
            }
            cp = (cp << 6) | (b & 0x3F);
            low = 0x80;
            high = 0xBF;
        }
        if (!wellFormed) {
            if (strict)
                return false;
            out.push_back(kReplacementChar);
        } else {
            AppendCodePoint(out, cp);
        }
        // After a failure, j points at the byte that broke the sequence rather than past it, so
        // that byte is read again as a new lead. For example, E2 82 41 gives U+FFFD and then 'A'.
        // When input runs out, j equals in.size().
        i = j;
    }
    return true;
}

// Writes one to four bytes, chosen by range. U+00E9 gives 0xC0|3 = 0xC3, then 0x80|0x29 = 0xA9.
void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Encodes UTF-16 as UTF-8. Strict: false at an unpaired surrogate. Lenient: an
// unpaired surrogate becomes U+FFFD.
bool EncodeUtf8(std::u16string_view in, std::string& out, bool strict) {
    out.clear();
    // A lone unit needs at most three bytes, and a surrogate pair needs four bytes for its two
    // units.
    out.reserve(in.size() * 3);
    for (std::size_t i = 0; i < in.size(); ++i) {
        char32_t cp = in[i];
        // A high surrogate is combined only with a low surrogate that follows it. D83D DE00 gives
        // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, and ++i skips the low unit.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < in.size() && in[i + 1] >= 0xDC00 && in[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (in[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            if (strict)
                return false;
            cp = kReplacementChar;
        }
        AppendUtf8(out, cp);
    }
    return true;
}

// ---------------------------------------------------------------------------
// Other code pages, through iconv

std::string IconvName(UINT codePage) {
    // 1252 gives "CP1252". iconv_open in IconvConvert rejects names it does not know.
    return "CP" + std::to_string(codePage);
}

// Closes the descriptor whenever the guard leaves scope, including on each early return.
struct IconvCloser {
    void operator()(void* cd) const { iconv_close(static_cast<iconv_t>(cd)); }
};
using IconvPtr = std::unique_ptr<void, IconvCloser>;

// Converts the bytes between two encodings; on failure returns the error number.
DWORD IconvConvert(const char* to, const char* from, std::string_view in, std::string& out) {
    const iconv_t opened = iconv_open(to, from);
    if (opened == reinterpret_cast<iconv_t>(-1))
        return ERROR_INVALID_PARAMETER; // an unknown code page
    const IconvPtr cd(opened);
    // The buffer starts at twice the input plus some slack; each E2BIG below doubles it, as often
    // as needed.
    out.assign(in.size() * 2 + 16, '\0');
    char* inPtr = const_cast<char*>(in.data());
    std::size_t inLeft = in.size();
    std::size_t used = 0;
    bool flushing = false;
    for (;;) {
        // Output pointers are rebuilt from used on each pass because resize may move the buffer.
        // iconv has already advanced inPtr and inLeft, so a retry continues where it stopped.
        char* outPtr = out.data() + used;
        std::size_t outLeft = out.size() - used;
        // Once all input is converted, one call with null input lets a stateful encoding write its
        // closing shift sequence. The loop ends only after that call succeeds.
        const std::size_t rc = flushing ? iconv(cd.get(), nullptr, nullptr, &outPtr, &outLeft)
                                        : iconv(cd.get(), &inPtr, &inLeft, &outPtr, &outLeft);
        // errno is saved at once, before resize can disturb it.
        const int err = errno;
        // used becomes the earlier count plus what this call wrote.
        used = out.size() - outLeft;
        if (rc == static_cast<std::size_t>(-1)) {
            if (err == E2BIG) {
                out.resize(out.size() * 2);
                continue;
            }
            // EILSEQ: a sequence that is invalid or has no counterpart; EINVAL: cut short.
            return ERROR_NO_UNICODE_TRANSLATION;
        }
        if (flushing)
            break;
        flushing = true;
    }
    // Drops the unused slack, leaving exactly the converted bytes.
    out.resize(used);
    return ERROR_SUCCESS;
}

UINT ResolveCodePage(UINT codePage) {
    // Every number other than CP_ACP passes unchecked; an unknown one fails later in iconv_open.
    return codePage == CP_ACP ? AnsiCodePage() : codePage;
}

// ---------------------------------------------------------------------------
// Case folding

// A UTF-8 character-type locale of our own, so that folding does not depend on
// the locale the process happens to have set.
locale_t FoldingLocale() {
    // The lambda runs once per process. The names are tried in order, and the first that newlocale
    // accepts is kept and never freed. The result is null when none exists, which sends folding to
    // the tables.
    static const locale_t locale = [] {
        for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8"}) {
            if (locale_t l = newlocale(LC_CTYPE_MASK, name, static_cast<locale_t>(nullptr)))
                return l;
        }
        return static_cast<locale_t>(nullptr);
    }();
    return locale;
}

// Used only where no UTF-8 locale is installed: the letters of Latin-1, Greek,
// Cyrillic and full-width Latin.
char16_t TableLower(char16_t c) {
    // Upper-case blocks move up by 0x20 (U+0410 to U+0430, U+FF21 to U+FF41), skipping one code
    // point in each of the Latin-1 and Greek blocks. U+0400..U+040F move by 0x50, so U+0401
    // becomes U+0451.
    if ((c >= 0xC0 && c <= 0xDE && c != 0xD7) || (c >= 0x391 && c <= 0x3AB && c != 0x3A2) ||
        (c >= 0x410 && c <= 0x42F) || (c >= 0xFF21 && c <= 0xFF3A))
        return static_cast<char16_t>(c + 0x20);
    if (c >= 0x400 && c <= 0x40F)
        return static_cast<char16_t>(c + 0x50);
    return c;
}

// Mirrors TableLower: lower-case blocks move down by 0x20, and U+0450..U+045F move down by 0x50.
char16_t TableUpper(char16_t c) {
    if ((c >= 0xE0 && c <= 0xFE && c != 0xF7) || (c >= 0x3B1 && c <= 0x3CB && c != 0x3C2) ||
        (c >= 0x430 && c <= 0x44F) || (c >= 0xFF41 && c <= 0xFF5A))
        return static_cast<char16_t>(c - 0x20);
    if (c >= 0x450 && c <= 0x45F)
        return static_cast<char16_t>(c - 0x50);
    return c;
}

char16_t FoldLower(char16_t c) {
    // ASCII folds by a fixed rule whatever the locale, which also spares a locale call for the
    // common case.
    if (c < 0x80)
        return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 0x20) : c;
    if (locale_t l = FoldingLocale()) {
        const wint_t r = towlower_l(c, l);
        // A mapping outside the BMP cannot be stored in one unit, so the unit is kept unchanged.
        return r <= 0xFFFF ? static_cast<char16_t>(r) : c;
    }
    return TableLower(c);
}

char16_t FoldUpper(char16_t c) {
    if (c < 0x80)
        return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 0x20) : c;
    if (locale_t l = FoldingLocale()) {
        const wint_t r = towupper_l(c, l);
        return r <= 0xFFFF ? static_cast<char16_t>(r) : c;
    }
    return TableUpper(c);
}

// ---------------------------------------------------------------------------
// Base64

constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Values of the characters '+'..'z'; -1 for the characters of that range that
// are not in the alphabet.
constexpr std::array<signed char, 'z' - '+' + 1> MakeBase64Values() {
    // Every slot the alphabet does not fill stays -1, including '=', which DecodeBase64 tests
    // before the lookup.
    std::array<signed char, 'z' - '+' + 1> values{};
    for (auto& v : values)
        v = -1;
    // 'A' sits at index 'A' - '+' = 22 and gets 0; '/' sits at index 4 and gets 63.
    for (int i = 0; i < 64; ++i)
        values[static_cast<std::size_t>(kBase64Alphabet[i] - '+')] = static_cast<signed char>(i);
    return values;
}
// The table is built at compile time and has 80 entries, for '+' through 'z'.
constexpr auto kBase64Values = MakeBase64Values();

template <class Char> std::vector<std::uint8_t> DecodeBase64(std::basic_string_view<Char> text) {
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    // Only whole groups of four are read, so one to three trailing characters are ignored.
    for (std::size_t group = 0; group + 4 <= text.size(); group += 4) {
        unsigned sextets[4] = {0, 0, 0, 0};
        int firstPad = -1; // place of the first '=' in the group
        for (int i = 0; i < 4; ++i) {
            // Going through the unsigned type keeps narrow bytes of 0x80 and up from turning
            // negative and slipping past the range check.
            const auto c = static_cast<std::make_unsigned_t<Char>>(text[group + i]);
            if (c < '+' || c > 'z')
                return out;
            if (c == '=') {
                // A '=' in the first or second place ends decoding there, with the earlier groups
                // kept.
                if (i < 2)
                    return out;
                if (firstPad < 0)
                    firstPad = i;
                continue;
            }
            const int v = kBase64Values[c - '+'];
            if (v < 0)
                return out;
            sextets[i] = static_cast<unsigned>(v);
        }
        // The four sextets form 24 bits; skipped '=' places count as zero.
        const unsigned bits = (sextets[0] << 18) | (sextets[1] << 12) | (sextets[2] << 6) | sextets[3];
        // "QQ==" has its first '=' in place 2 and gives one byte: bits 0x410000 >> 16 is 0x41.
        // "QUI=" gives two bytes, and a group without '=' gives three.
        const int count = firstPad < 0 ? 3 : firstPad - 1;
        for (int k = 0; k < count; ++k)
            out.push_back(static_cast<std::uint8_t>(bits >> (16 - 8 * k)));
        if (firstPad >= 0)
            break; // a padded group ends the data
    }
    return out;
}

} // namespace

std::string ToUtf8(std::u16string_view text) {
    std::string out;
    // The result is ignored because the lenient mode never returns false.
    EncodeUtf8(text, out, false);
    return out;
}

std::u16string FromUtf8(std::string_view text) {
    std::u16string out;
    // Lenient, so this call cannot fail either; bad sequences arrive as U+FFFD.
    DecodeUtf8(text, out, false);
    return out;
}

bool MultiByteToWide(UINT codePage, std::string_view in, std::u16string& out) {
    out.clear();
    // Empty input succeeds before the code page is resolved, so it succeeds even for an unknown
    // page.
    if (in.empty())
        return true;
    const UINT resolved = ResolveCodePage(codePage);
    DWORD err = ERROR_SUCCESS;
    // CP_UTF8, whether passed directly or resolved as the ANSI page, is decoded strictly here
    // without iconv.
    if (resolved == CP_UTF8) {
        if (!DecodeUtf8(in, out, true))
            err = ERROR_NO_UNICODE_TRANSLATION;
    } else {
        std::string bytes;
        err = IconvConvert("UTF-16LE", IconvName(resolved).c_str(), in, bytes);
        if (err == ERROR_SUCCESS) {
            // iconv gives little-endian byte pairs, so each unit is assembled low byte first.
            out.resize(bytes.size() / 2);
            for (std::size_t i = 0; i < out.size(); ++i)
                out[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                               (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
        }
    }
    if (err != ERROR_SUCCESS) {
        // Any partial result from either path is discarded.
        out.clear();
        SetLastError(err);
        return false;
    }
    return true;
}

bool WideToMultiByte(UINT codePage, std::u16string_view in, std::string& out) {
    out.clear();
    if (in.empty())
        return true;
    const UINT resolved = ResolveCodePage(codePage);
    DWORD err = ERROR_SUCCESS;
    if (resolved == CP_UTF8) {
        if (!EncodeUtf8(in, out, true))
            err = ERROR_NO_UNICODE_TRANSLATION;
    } else {
        // Each unit is split low byte first, to match the "UTF-16LE" name passed to iconv.
        std::string bytes(in.size() * 2, '\0');
        for (std::size_t i = 0; i < in.size(); ++i) {
            bytes[2 * i] = static_cast<char>(in[i] & 0xFF);
            bytes[2 * i + 1] = static_cast<char>(in[i] >> 8);
        }
        err = IconvConvert(IconvName(resolved).c_str(), "UTF-16LE", bytes, out);
    }
    if (err != ERROR_SUCCESS) {
        out.clear();
        SetLastError(err);
        return false;
    }
    return true;
}

UINT AnsiCodePage() {
    // An entry holds the page and the monotonic millisecond at which it was read.
    struct CachedCodePage {
        UINT codePage;
        std::int64_t readAtMs;
    };
    static std::mutex mutex;
    // Entries are kept per value of fs::MachineRoot(), so each root reads its own registry rather
    // than another root's page.
    static std::map<std::string, CachedCodePage> cache; // by machine root

    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // The monotonic clock is read directly, so the plat::time clock offset does not affect the
    // cache period.
    const std::int64_t nowMs = static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
    const std::string root = fs::MachineRoot();
    {
        std::lock_guard lock(mutex);
        auto it = cache.find(root);
        // An entry read at 5000 ms is returned through 5999 ms; from 6000 ms the registry is read
        // again.
        if (it != cache.end() && nowMs - it->second.readAtMs < kAnsiCodePageCacheMs)
            return it->second.codePage;
    }

    // The mutex is not held during the registry read, so two callers may both read it, and the
    // later store wins.
    LastErrorKeeper keepLastError;
    UINT codePage = kDefaultAnsiCodePage;
    reg::Key key;
    if (key.Open(reg::Hive::LocalMachine, u"SYSTEM\\CurrentControlSet\\Control\\Nls\\CodePage") ==
        ERROR_SUCCESS) {
        std::u16string text;
        DWORD number = 0;
        // The value is tried as text first and as a DWORD only if no string can be read. Text that
        // is not wholly decimal digits, such as "12a", keeps the default without trying the DWORD.
        if (key.QueryString(u"ACP", text) == ERROR_SUCCESS) {
            const std::string digits = ToUtf8(text);
            UINT parsed = 0;
            const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), parsed);
            // 0 is CP_ACP itself and is refused, so this function never returns CP_ACP.
            if (ec == std::errc() && end == digits.data() + digits.size() && parsed != CP_ACP)
                codePage = parsed;
        } else if (key.QueryDword(u"ACP", number) == ERROR_SUCCESS && number != CP_ACP) {
            codePage = number;
        }
    }
    std::lock_guard lock(mutex);
    // The default is cached too, so a missing key is read again only once per period.
    cache[root] = CachedCodePage{codePage, nowMs};
    return codePage;
}

int CompareNoCase(std::u16string_view a, std::u16string_view b) {
    const std::size_t common = a.size() < b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < common; ++i) {
        const int ca = FoldLower(a[i]);
        const int cb = FoldLower(b[i]);
        // The result is the difference of the folded units, so "abc" against "ABD" gives 'c' - 'd'
        // = -1. When one string is a prefix of the other, the shorter sorts first.
        if (ca != cb)
            return ca - cb;
    }
    if (a.size() == b.size())
        return 0;
    return a.size() < b.size() ? -1 : 1;
}

std::u16string ToLower(std::u16string_view text) {
    std::u16string out(text);
    for (auto& c : out)
        c = FoldLower(c);
    return out;
}

std::u16string ToUpper(std::u16string_view text) {
    std::u16string out(text);
    for (auto& c : out)
        c = FoldUpper(c);
    return out;
}

std::string Base64Encode(const std::uint8_t* data, std::size_t length) {
    std::string out;
    if (length == 0)
        return out;
    // Four characters per started group of three bytes, so 5 bytes reserve 8.
    out.reserve((length + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= length; i += 3) {
        const unsigned bits = (unsigned{data[i]} << 16) | (unsigned{data[i + 1]} << 8) | data[i + 2];
        out.push_back(kBase64Alphabet[(bits >> 18) & 0x3F]);
        out.push_back(kBase64Alphabet[(bits >> 12) & 0x3F]);
        out.push_back(kBase64Alphabet[(bits >> 6) & 0x3F]);
        out.push_back(kBase64Alphabet[bits & 0x3F]);
    }
    const std::size_t rest = length - i;
    if (rest > 0) {
        // Missing bytes count as zero. {0x41} gives bits 0x410000, indexes 16 and 16, and so
        // "QQ=="; two leftover bytes give three characters and one '='.
        const unsigned bits = (unsigned{data[i]} << 16) | (rest == 2 ? unsigned{data[i + 1]} << 8 : 0u);
        out.push_back(kBase64Alphabet[(bits >> 18) & 0x3F]);
        out.push_back(kBase64Alphabet[(bits >> 12) & 0x3F]);
        out.push_back(rest == 2 ? kBase64Alphabet[(bits >> 6) & 0x3F] : '=');
        out.push_back('=');
    }
    return out;
}

std::vector<std::uint8_t> Base64Decode(std::string_view text) {
    return DecodeBase64(text);
}

std::vector<std::uint8_t> Base64Decode(std::u16string_view text) {
    return DecodeBase64(text);
}

std::u16string IntToText(long long value) {
    // to_chars writes no terminator; end marks the position after the last digit.
    char buffer[24];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    (void)ec; // 24 characters hold every long long
    // Each char widens to one unit; digits and '-' are all ASCII.
    return std::u16string(buffer, end);
}

std::string JsonQuote(std::string_view utf8) {
    std::string out = "\"";
    // Works on single bytes, so UTF-8 sequences of 0x80 and above, and 0x7F, are copied unchanged.
    for (const char c : utf8) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                static constexpr char kHex[] = "0123456789abcdef";
                out += "\\u00";
                out += kHex[(static_cast<unsigned char>(c) >> 4) & 0xF];
                out += kHex[static_cast<unsigned char>(c) & 0xF];
            } else {
                out += c;
            }
        }
    }
    return out + "\"";
}

} // namespace plat::text
