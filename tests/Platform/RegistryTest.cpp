/*
 * Exercises plat::reg::Key and the free registry functions: stored bytes of each value type,
 * buffer rules of the raw query, error numbers, case-insensitive names, enumeration order,
 * deletion, hive views, injected write failures, broken storage and concurrent writers. The
 * fixture gives every test its own MachineRoot and clears any armed FailNextWrite in TearDown. The
 * program also serves as a worker. If the worker variable is set at start-up, a static initializer
 * writes that worker's share of keys and exits before gtest runs any test. The two-process test
 * relies on this by starting the program twice.
 */
#include "Platform/Registry.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/MachineRoot.h"

using namespace plat::reg;

namespace {

constexpr LONG kOk = ERROR_SUCCESS;
// Each worker process writes this many keys and this many shared values, so the two-process test
// expects twice this count of each.
constexpr int kWritesPerProcess = 200;
// When this environment variable is set, its value becomes the worker's tag and the program runs
// in worker mode.
constexpr const char* kWorkerVariable = "ZEVA_REGISTRY_TEST_WORKER";

// Builds expected byte data from ints so cases read naturally; each value is cut to its low 8
// bits.
std::vector<std::uint8_t> Bytes(std::initializer_list<int> values) {
    std::vector<std::uint8_t> bytes;
    for (int v : values)
        bytes.push_back(static_cast<std::uint8_t>(v));
    return bytes;
}

// Uses EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a
// value. On failure the returned Key is left unopened.
Key CreateKey(Hive hive, std::u16string_view path) {
    Key key;
    EXPECT_EQ(key.Create(hive, path), kOk);
    return key;
}

// Calls EnumKey with index 0, 1, 2 and so on until it returns anything but success. A stale or
// unopened key therefore yields a short or empty list rather than a failure here.
std::vector<std::u16string> SubKeyNames(const Key& key) {
    std::vector<std::u16string> names;
    std::u16string name;
    for (DWORD i = 0; key.EnumKey(i, name) == kOk; ++i)
        names.push_back(name);
    return names;
}

// Uses the same stop-at-first-error loop for value names, which come back in enumeration order.
std::vector<std::u16string> ValueNames(const Key& key) {
    std::vector<std::u16string> names;
    std::u16string name;
    for (DWORD i = 0; key.EnumValue(i, name) == kOk; ++i)
        names.push_back(name);
    return names;
}

// Worker mode of this program, used by the two-process test: when started with
// the worker variable set, it writes its share of keys and values and exits
// before any test runs.
int RunRegistryWorker(const std::string& tag) {
    // The tag comes from the environment as ASCII, so widening each char gives its UTF-16 form.
    std::u16string tag16(tag.begin(), tag.end());
    Key shared;
    // Both workers create the same shared key, and Create opens it if the other process made it
    // first.
    if (LONG rc = shared.Create(Hive::LocalMachine, u"SOFTWARE\\Concurrency")) {
        std::fprintf(stderr, "create shared key: %d\n", rc);
        return 1;
    }
    for (int i = 0; i < kWritesPerProcess; ++i) {
        std::string index = std::to_string(i);
        // Names such as W0-17 are unique to each worker, so the two processes never write the same
        // key or value.
        std::u16string name = tag16 + u"-" + std::u16string(index.begin(), index.end());
        Key own;
        // Each pass makes a new sub key and then a value in the shared key, so both sub key
        // creation and value writes contend between the processes.
        LONG rc = own.Create(Hive::LocalMachine, u"SOFTWARE\\Concurrency\\" + name);
        if (rc == kOk)
            rc = own.SetString(u"Owner", tag16);
        if (rc == kOk)
            rc = shared.SetDword(name, static_cast<DWORD>(i));
        // A failure reports the index and error number on stderr and exits with code 1, and the
        // parent test prints that stderr.
        if (rc != kOk) {
            std::fprintf(stderr, "write %d: %d\n", i, rc);
            return 1;
        }
    }
    return 0;
}

// Runs during static initialization, before any test starts. std::_Exit skips static destructors
// and atexit handlers, so stdio is flushed by hand first.
const bool g_workerModeChecked = [] {
    if (const char* tag = std::getenv(kWorkerVariable)) {
        int code = RunRegistryWorker(tag);
        std::fflush(nullptr);
        std::_Exit(code);
    }
    return true;
}();

class RegistryTest : public testing::Test {
protected:
    // Disarms any failure a test armed but never used, so it cannot strike the first write of the
    // next test.
    void TearDown() override { FailNextWrite(0); }

    // Built before each test body and destroyed after it, so each test starts from the registry of
    // its own root.
    zevatest::MachineRoot m_root;
};

TEST_F(RegistryTest, ValuesOfEveryTypeRoundTripWithTheirStoredBytes) {
    Key key = CreateKey(Hive::LocalMachine, u"SOFTWARE\\Zeva\\Types");
    ASSERT_EQ(key.SetString(u"Text", u"ab"), kOk);
    // REG_EXPAND_SZ is only a type tag: the text is stored unexpanded, as the read-back of "%X%"
    // shows.
    ASSERT_EQ(key.SetString(u"Expand", u"%X%", REG_EXPAND_SZ), kOk);
    ASSERT_EQ(key.SetDword(u"Number", 0x12345678), kOk);
    ASSERT_EQ(key.SetBinary(u"Blob", Bytes({0, 0xFF, 0, 0x80})), kOk);
    ASSERT_EQ(key.SetMultiString(u"List", {u"a", u"bc"}), kOk);
    // An empty list still stores one UTF-16 zero (2 bytes), while an empty binary value stores no
    // bytes at all.
    ASSERT_EQ(key.SetMultiString(u"EmptyList", {}), kOk);
    ASSERT_EQ(key.SetBinary(u"Nothing", {}), kOk);
    const std::uint8_t quad[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_EQ(key.SetValue(u"Quad", REG_QWORD, quad, sizeof quad), kOk);
    // An unknown type number is stored and returned as given, with exactly the byte count passed
    // (3 of the 8 here).
    ASSERT_EQ(key.SetValue(u"Custom", 0x1234, quad, 3), kOk);

    struct Case {
        const char16_t* name;
        DWORD type;
        std::vector<std::uint8_t> bytes;
    };
    // Strings are stored as little-endian UTF-16 with a closing zero. In a list, each item gets
    // its own zero and one more zero ends the list: "a" plus zero is 4 bytes, "bc" plus zero is 6,
    // and the final zero is 2, giving 12 bytes. The DWORD 0x12345678 is stored low byte first as
    // 78 56 34 12.
    const Case cases[] = {
        {u"Text", REG_SZ, Bytes({'a', 0, 'b', 0, 0, 0})},
        {u"Expand", REG_EXPAND_SZ, Bytes({'%', 0, 'X', 0, '%', 0, 0, 0})},
        {u"Number", REG_DWORD, Bytes({0x78, 0x56, 0x34, 0x12})},
        {u"Blob", REG_BINARY, Bytes({0, 0xFF, 0, 0x80})},
        {u"List", REG_MULTI_SZ, Bytes({'a', 0, 0, 0, 'b', 0, 'c', 0, 0, 0, 0, 0})},
        {u"EmptyList", REG_MULTI_SZ, Bytes({0, 0})},
        {u"Nothing", REG_BINARY, {}},
        {u"Quad", REG_QWORD, Bytes({1, 2, 3, 4, 5, 6, 7, 8})},
        {u"Custom", 0x1234, Bytes({1, 2, 3})},
    };
    // Read back through a second key so the data comes from the database.
    Key reader;
    ASSERT_EQ(reader.Open(Hive::LocalMachine, u"SOFTWARE\\Zeva\\Types"), kOk);
    for (const Case& c : cases) {
        // Names the value in any failure below; the value names are ASCII, so one char per unit is
        // enough.
        SCOPED_TRACE(std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name)));
        DWORD type = REG_NONE;
        std::vector<std::uint8_t> data;
        ASSERT_EQ(reader.QueryValue(c.name, type, data), kOk);
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(data, c.bytes);
    }

    std::u16string text;
    ASSERT_EQ(reader.QueryString(u"Text", text), kOk);
    EXPECT_EQ(text, u"ab");
    ASSERT_EQ(reader.QueryString(u"Expand", text), kOk);
    EXPECT_EQ(text, u"%X%");
    DWORD number = 0;
    ASSERT_EQ(reader.QueryDword(u"Number", number), kOk);
    EXPECT_EQ(number, 0x12345678u);
    std::vector<std::u16string> list;
    ASSERT_EQ(reader.QueryMultiString(u"List", list), kOk);
    EXPECT_EQ(list, (std::vector<std::u16string>{u"a", u"bc"}));
    ASSERT_EQ(reader.QueryMultiString(u"EmptyList", list), kOk);
    EXPECT_TRUE(list.empty());
}

TEST_F(RegistryTest, TypedReadsTolerateValuesWrittenRawWithoutTerminators) {
    Key key = CreateKey(Hive::LocalMachine, u"SOFTWARE\\Zeva\\Raw");
    const char16_t unterminated[] = {u'x', u'y'};
    // Raw bytes with no closing zero, yet QueryString must still return exactly "xy".
    ASSERT_EQ(key.SetValue(u"Text", REG_SZ, unterminated, sizeof unterminated), kOk);
    const char16_t multi[] = {u'a', 0, u'b'};
    // The list lacks both the second item's zero and the list's closing zero, yet it still reads
    // back as two items.
    ASSERT_EQ(key.SetValue(u"List", REG_MULTI_SZ, multi, sizeof multi), kOk);
    // Non-ASCII text checks that UTF-16 units are stored and returned unchanged.
    const char16_t japanese[] = u"\u65e5\u672c";
    ASSERT_EQ(key.SetString(u"Japanese", japanese), kOk);

    std::u16string text;
    ASSERT_EQ(key.QueryString(u"Text", text), kOk);
    EXPECT_EQ(text, u"xy");
    ASSERT_EQ(key.QueryString(u"Japanese", text), kOk);
    EXPECT_EQ(text, japanese);
    std::vector<std::u16string> list;
    ASSERT_EQ(key.QueryMultiString(u"List", list), kOk);
    EXPECT_EQ(list, (std::vector<std::u16string>{u"a", u"b"}));
}

TEST_F(RegistryTest, RawQueryFollowsTheBufferRules) {
    Key key = CreateKey(Hive::LocalMachine, u"SOFTWARE\\Zeva");
    ASSERT_EQ(key.SetString(u"Version", u"1.2.3.4"), kOk); // 16 bytes with its zero

    DWORD type = REG_NONE;
    DWORD size = 0;
    // A null data pointer asks only for the type and size: 7 characters plus the zero, at 2 bytes
    // each, give 16.
    EXPECT_EQ(key.QueryValue(u"Version", &type, nullptr, &size), kOk);
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(size, 16u);

    char16_t small[4] = {};
    size = sizeof small;
    type = REG_NONE;
    // An 8-byte buffer is too small. The call returns ERROR_MORE_DATA and still sets size to the
    // 16 bytes needed and type to REG_SZ.
    EXPECT_EQ(key.QueryValue(u"Version", &type, small, &size), static_cast<LONG>(ERROR_MORE_DATA));
    EXPECT_EQ(size, 16u);
    EXPECT_EQ(type, REG_SZ);

    char16_t exact[8] = {};
    size = sizeof exact;
    // An exactly 16-byte buffer succeeds, and because the copy includes the zero, the array is a
    // terminated string.
    EXPECT_EQ(key.QueryValue(u"Version", nullptr, exact, &size), kOk);
    EXPECT_EQ(size, 16u);
    EXPECT_EQ(std::u16string(exact), u"1.2.3.4");

    // Data without a size pointer is refused, while a call asking for nothing at all succeeds for
    // an existing value.
    EXPECT_EQ(key.QueryValue(u"Version", nullptr, exact, nullptr),
              static_cast<LONG>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(key.QueryValue(u"Version", nullptr, nullptr, nullptr), kOk);
}

TEST_F(RegistryTest, FailuresReturnTheirErrorNumbers) {
    Key key = CreateKey(Hive::LocalMachine, u"SOFTWARE\\Zeva\\Errors");
    ASSERT_EQ(key.SetString(u"Text", u"x"), kOk);
    ASSERT_EQ(key.SetDword(u"Number", 1), kOk);
    const std::uint8_t three[3] = {1, 2, 3};
    // A REG_DWORD value only 3 bytes long, so QueryDword can be checked against a value of the
    // wrong length.
    ASSERT_EQ(key.SetValue(u"ShortNumber", REG_DWORD, three, sizeof three), kOk);
    CreateKey(Hive::LocalMachine, u"SOFTWARE\\Zeva\\Errors\\Child\\Grandchild");
    // A Key never opened or created answers every call below with ERROR_INVALID_HANDLE, Close
    // included.
    Key unopened;
    // 256 characters, one more than the 255 allowed for a key name.
    const std::u16string longName(256, u'k');
    // A high surrogate with no low surrogate after it is not valid UTF-16.
    const std::u16string loneSurrogate(1, static_cast<char16_t>(0xD800));

    struct Case {
        const char* what;
        std::function<LONG()> call;
        DWORD expected;
    };
    const Case cases[] = {
        {"open a missing key",
         [] {
             Key k;
             return k.Open(Hive::LocalMachine, u"SOFTWARE\\Missing");
         },
         ERROR_FILE_NOT_FOUND},
        {"open below a missing key",
         [&] {
             Key k;
             return k.Open(key, u"Nope\\Deeper");
         },
         ERROR_FILE_NOT_FOUND},
        {"query a missing value",
         [&] {
             std::u16string s;
             return key.QueryString(u"Missing", s);
         },
         ERROR_FILE_NOT_FOUND},
        {"delete a missing value", [&] { return key.DeleteValue(u"Missing"); }, ERROR_FILE_NOT_FOUND},
        {"delete a missing key", [&] { return key.DeleteSubKey(u"Missing"); }, ERROR_FILE_NOT_FOUND},
        {"delete a missing tree", [&] { return key.DeleteTree(u"Missing"); }, ERROR_FILE_NOT_FOUND},
        {"dword read of a string",
         [&] {
             DWORD d;
             return key.QueryDword(u"Text", d);
         },
         ERROR_UNSUPPORTED_TYPE},
        {"string read of a dword",
         [&] {
             std::u16string s;
             return key.QueryString(u"Number", s);
         },
         ERROR_UNSUPPORTED_TYPE},
        {"list read of a string",
         [&] {
             std::vector<std::u16string> v;
             return key.QueryMultiString(u"Text", v);
         },
         ERROR_UNSUPPORTED_TYPE},
        {"dword of three bytes",
         [&] {
             DWORD d;
             return key.QueryDword(u"ShortNumber", d);
         },
         13},
        {"sub keys past the end",
         [&] {
             std::u16string s;
             // The key has a single sub key, Child, so index 1 is past the end.
             return key.EnumKey(1, s);
         },
         ERROR_NO_MORE_ITEMS},
        {"values past the end",
         [&] {
             std::u16string s;
             // The key holds Text, Number and ShortNumber, so index 3 is past the end.
             return key.EnumValue(3, s);
         },
         ERROR_NO_MORE_ITEMS},
        {"delete a key with sub keys", [&] { return key.DeleteSubKey(u"Child"); }, ERROR_ACCESS_DENIED},
        {"delete the classes key", [] { return DeleteKey(Hive::LocalMachine, u"SOFTWARE\\Classes"); },
         ERROR_ACCESS_DENIED},
        {"delete the software tree", [] { return DeleteTree(Hive::LocalMachine, u"SOFTWARE"); },
         ERROR_ACCESS_DENIED},
        {"delete the current user's key", [] { return DeleteKey(Hive::CurrentUser, u""); },
         ERROR_ACCESS_DENIED},
        {"query through an unopened key",
         [&] {
             DWORD d;
             return unopened.QueryDword(u"Number", d);
         },
         ERROR_INVALID_HANDLE},
        {"write through an unopened key", [&] { return unopened.SetDword(u"Number", 1); },
         ERROR_INVALID_HANDLE},
        {"enumerate an unopened key",
         [&] {
             std::u16string s;
             return unopened.EnumKey(0, s);
         },
         ERROR_INVALID_HANDLE},
        {"open below an unopened key",
         [&] {
             Key k;
             return k.Open(unopened, u"X");
         },
         ERROR_INVALID_HANDLE},
        {"close an unopened key", [&] { return unopened.Close(); }, ERROR_INVALID_HANDLE},
        {"value over 1 MiB",
         [&] {
             // One byte over MAX_VALUE_SIZE is refused; after the loop, a value of exactly the
             // limit is accepted.
             std::vector<std::uint8_t> big(MAX_VALUE_SIZE + 1);
             return key.SetBinary(u"Big", big);
         },
         ERROR_INVALID_PARAMETER},
        {"key name over 255 characters",
         [&] {
             Key k;
             return k.Create(Hive::LocalMachine, longName);
         },
         ERROR_INVALID_PARAMETER},
        {"name with a lone surrogate", [&] { return key.SetDword(loneSurrogate, 1); },
         ERROR_INVALID_PARAMETER},
        {"empty string in a list",
         [&] {
             return key.SetMultiString(u"List", {u"a", u"", u"b"});
         },
         ERROR_INVALID_PARAMETER},
        {"string of another type", [&] { return key.SetString(u"Text", u"x", REG_DWORD); },
         ERROR_INVALID_PARAMETER},
    };
    // Every case is expected to fail, so the key keeps the contents set up above for each later
    // case.
    for (const Case& c : cases)
        EXPECT_EQ(c.call(), static_cast<LONG>(c.expected)) << c.what;

    // A value of exactly the limit is accepted.
    EXPECT_EQ(key.SetBinary(u"Big", std::vector<std::uint8_t>(MAX_VALUE_SIZE, 0xAB)), kOk);
}

TEST_F(RegistryTest, NamesCompareWithoutCaseAndKeepTheirFirstSpelling) {
    bool created = false;
    Key key;
    // Path() shows the long hive name and the spelling already stored for each part. SOFTWARE
    // keeps its stored form over "Software" here, while the new ZevaTest and MixedCase take the
    // spelling given.
    ASSERT_EQ(key.Create(Hive::LocalMachine, u"Software\\ZevaTest\\MixedCase", &created), kOk);
    EXPECT_TRUE(created);
    EXPECT_EQ(key.Path(), u"HKEY_LOCAL_MACHINE\\SOFTWARE\\ZevaTest\\MixedCase");

    Key again;
    // The same path in other cases opens the same key and reports created as false.
    ASSERT_EQ(again.Create(Hive::LocalMachine, u"SOFTWARE\\ZEVATEST\\mixedcase", &created), kOk);
    EXPECT_FALSE(created);
    EXPECT_EQ(again.Path(), key.Path());

    ASSERT_EQ(key.SetDword(u"ValueName", 1), kOk);
    // VALUENAME replaces ValueName, so the value becomes 2, but enumeration still lists the first
    // spelling.
    ASSERT_EQ(again.SetDword(u"VALUENAME", 2), kOk);
    DWORD value = 0;
    ASSERT_EQ(key.QueryDword(u"valuename", value), kOk);
    EXPECT_EQ(value, 2u);
    EXPECT_EQ(ValueNames(key), std::vector<std::u16string>{u"ValueName"});

    // Letters beyond ASCII fold as well: Latin-1, Latin Extended-A, Greek,
    // Cyrillic and full-width Latin.
    const std::pair<std::u16string, std::u16string> pairs[] = {
        {u"\u00c4rger", u"\u00e4RGER"},
        {u"\u0141\u00f3d\u017a", u"\u0142\u00d3D\u0179"},
        {u"\u0391\u03b2\u03b3", u"\u03b1\u0392\u0393"},
        {u"\u041a\u043b\u044e\u0447", u"\u043a\u041b\u042e\u0427"},
        {u"\uff21\uff42", u"\uff41\uff22"},
    };
    // Each pair spells the same word in different case. A value written under one spelling is
    // found under the other, and a key created under one opens under the other while Path keeps
    // the written form.
    for (const auto& [written, looked] : pairs) {
        ASSERT_EQ(key.SetDword(written, 7), kOk);
        ASSERT_EQ(key.QueryDword(looked, value), kOk);
        Key child;
        ASSERT_EQ(child.Create(Hive::LocalMachine, u"SOFTWARE\\ZevaTest\\" + written), kOk);
        ASSERT_EQ(child.Open(Hive::LocalMachine, u"software\\zevatest\\" + looked), kOk);
        EXPECT_EQ(child.Path(), u"HKEY_LOCAL_MACHINE\\SOFTWARE\\ZevaTest\\" + written);
    }
    // Different letters stay different.
    EXPECT_EQ(key.QueryDword(u"\u00c5rger", value), static_cast<LONG>(ERROR_FILE_NOT_FOUND));
}

TEST_F(RegistryTest, SubKeysEnumerateByNameAndValuesByCreation) {
    Key key = CreateKey(Hive::LocalMachine, u"SOFTWARE\\Zeva\\Order");
    for (const char16_t* name : {u"b", u"_under", u"A", u"c10", u"C2", u"800"})
        CreateKey(Hive::LocalMachine, u"SOFTWARE\\Zeva\\Order\\" + std::u16string(name));
    // Upper-case order, as the platform compares: '_' comes after the letters.
    EXPECT_EQ(SubKeyNames(key), (std::vector<std::u16string>{u"800", u"A", u"b", u"c10", u"C2", u"_under"}));

    for (const char16_t* name : {u"z", u"a", u"m"})
        ASSERT_EQ(key.SetDword(name, 1), kOk);
    ASSERT_EQ(key.SetDword(u"Z", 2), kOk); // replacing keeps the place and the spelling
    ASSERT_EQ(key.DeleteValue(u"a"), kOk);
    ASSERT_EQ(key.SetDword(u"A", 3), kOk); // a new value goes last
    // z, a and m are made in that order, and Z replaces z in place. Deleting a and then writing A
    // makes A a new value, which goes last: z, m, A.
    EXPECT_EQ(ValueNames(key), (std::vector<std::u16string>{u"z", u"m", u"A"}));

    std::u16string name;
    DWORD type = REG_NONE;
    std::vector<std::uint8_t> data;
    // EnumValue can also return the type and data; index 0 is z, which holds 2 from the write
    // through Z.
    ASSERT_EQ(key.EnumValue(0, name, &type, &data), kOk);
    EXPECT_EQ(type, REG_DWORD);
    EXPECT_EQ(data, Bytes({2, 0, 0, 0}));
}

TEST_F(RegistryTest, DeleteTreeRemovesEverythingBelowAndStaleKeysReportDeletion) {
    // Tree gets a nested A\B with a value and a sibling C, so DeleteTree must remove depth,
    // breadth and values.
    CreateKey(Hive::LocalMachine, u"SOFTWARE\\Zeva\\Tree\\A\\B").SetDword(u"Deep", 1);
    CreateKey(Hive::LocalMachine, u"SOFTWARE\\Zeva\\Tree\\C");
    // deep stays open across the deletion, to check how a handle to a deleted key behaves.
    Key deep;
    ASSERT_EQ(deep.Open(Hive::LocalMachine, u"SOFTWARE\\Zeva\\Tree\\A\\B"), kOk);
    Key zeva;
    ASSERT_EQ(zeva.Open(Hive::LocalMachine, u"SOFTWARE\\Zeva"), kOk);

    ASSERT_EQ(zeva.DeleteTree(u"Tree"), kOk);
    Key probe;
    EXPECT_EQ(probe.Open(Hive::LocalMachine, u"SOFTWARE\\Zeva\\Tree"),
              static_cast<LONG>(ERROR_FILE_NOT_FOUND));
    // Tree was zeva's only sub key, so nothing is left under it.
    EXPECT_TRUE(SubKeyNames(zeva).empty());

    // A key recreated under the same name is a new key: the old one stays deleted.
    CreateKey(Hive::LocalMachine, u"SOFTWARE\\Zeva\\Tree\\A\\B");
    // Every call through the stale handle, including an Open relative to it, returns
    // ERROR_KEY_DELETED, even though a key of the same path now exists. Only Close succeeds.
    const LONG deleted = static_cast<LONG>(ERROR_KEY_DELETED);
    DWORD value = 0;
    std::u16string name;
    EXPECT_EQ(deep.QueryDword(u"Deep", value), deleted);
    EXPECT_EQ(deep.SetDword(u"Deep", 2), deleted);
    EXPECT_EQ(deep.EnumKey(0, name), deleted);
    EXPECT_EQ(deep.DeleteValue(u"Deep"), deleted);
    Key child;
    EXPECT_EQ(child.Open(deep, u""), deleted);
    EXPECT_EQ(deep.Close(), kOk);

    // An empty sub key clears the key's contents and keeps the key.
    Key tree = CreateKey(Hive::LocalMachine, u"SOFTWARE\\Zeva\\Tree");
    ASSERT_EQ(tree.SetDword(u"Own", 1), kOk);
    ASSERT_EQ(tree.DeleteTree(u""), kOk);
    EXPECT_TRUE(SubKeyNames(tree).empty());
    EXPECT_TRUE(ValueNames(tree).empty());
    // The key itself survives the clearing and still accepts new values.
    EXPECT_EQ(tree.SetDword(u"StillThere", 1), kOk);

    // DeleteSubKey removes a leaf with its values; DeleteKey does it by path.
    CreateKey(Hive::LocalMachine, u"SOFTWARE\\Zeva\\Leaf").SetDword(u"V", 1);
    // Leaf was created as "Leaf", so deletion by "LEAF" also shows that matching ignores case.
    EXPECT_EQ(zeva.DeleteSubKey(u"LEAF"), kOk);
    CreateKey(Hive::LocalMachine, u"SOFTWARE\\Zeva\\Leaf");
    EXPECT_EQ(DeleteKey(Hive::LocalMachine, u"SOFTWARE\\Zeva\\Leaf"), kOk);
    // After both leaf deletions, only the recreated Tree remains under zeva.
    EXPECT_EQ(SubKeyNames(zeva), std::vector<std::u16string>{u"Tree"});
}

TEST_F(RegistryTest, ClassesRootAndCurrentUserAreViewsOfTheirBaseKeys) {
    // ClassesRoot shows SOFTWARE\Classes of the machine hive, so a key made through one is read
    // through the other.
    Key clsid = CreateKey(Hive::ClassesRoot, u"CLSID\\{X}");
    EXPECT_EQ(clsid.Path(), u"HKEY_CLASSES_ROOT\\CLSID\\{X}");
    // An empty value name addresses the key's default value.
    ASSERT_EQ(clsid.SetString(u"", u"Zeva class"), kOk);
    Key viaMachine;
    ASSERT_EQ(viaMachine.Open(Hive::LocalMachine, u"SOFTWARE\\Classes\\CLSID\\{X}"), kOk);
    std::u16string text;
    ASSERT_EQ(viaMachine.QueryString(u"", text), kOk);
    EXPECT_EQ(text, u"Zeva class");

    // CurrentUser shows .DEFAULT under Users. The write's result goes unchecked here, but the read
    // below proves it happened.
    CreateKey(Hive::CurrentUser, u"Software\\Zeva").SetDword(u"Flag", 5);
    Key viaUsers;
    ASSERT_EQ(viaUsers.Open(Hive::Users, u".DEFAULT\\Software\\Zeva"), kOk);
    DWORD value = 0;
    ASSERT_EQ(viaUsers.QueryDword(u"Flag", value), kOk);
    EXPECT_EQ(value, 5u);

    Key root;
    // An empty path opens the hive's root, whose Path is just the long hive name and whose only
    // sub key is the CLSID made above.
    ASSERT_EQ(root.Open(Hive::ClassesRoot, u""), kOk);
    EXPECT_EQ(root.Path(), u"HKEY_CLASSES_ROOT");
    EXPECT_EQ(SubKeyNames(root), std::vector<std::u16string>{u"CLSID"});

    Hive hive = Hive::LocalMachine;
    // ParseHive accepts long names in any case and short forms such as HKCR, but rejects a
    // shortened long name.
    ASSERT_TRUE(ParseHive("hkey_current_user", hive));
    EXPECT_EQ(hive, Hive::CurrentUser);
    ASSERT_TRUE(ParseHive("HKCR", hive));
    EXPECT_EQ(hive, Hive::ClassesRoot);
    EXPECT_FALSE(ParseHive("HKEY_LOCAL", hive));
}

TEST_F(RegistryTest, FailNextWriteFailsExactlyOneWriteAndChangesNothing) {
    Key key = CreateKey(Hive::LocalMachine, u"SOFTWARE\\Zeva");
    ASSERT_EQ(key.SetDword(u"Kept", 1), kOk);
    CreateKey(Hive::LocalMachine, u"SOFTWARE\\Zeva\\Leaf");
    // Each injected failure must come back exactly as this error number.
    constexpr LONG kInjected = static_cast<LONG>(ERROR_CANTWRITE);

    struct Case {
        const char* what;
        std::function<LONG()> write;
    };
    // One case for each kind of write: a set, a value delete, a create of two new levels, a key
    // delete and a tree delete.
    const Case cases[] = {
        {"set", [&] { return key.SetDword(u"Kept", 2); }},
        {"delete value", [&] { return key.DeleteValue(u"Kept"); }},
        {"create",
         [&] {
             Key k;
             return k.Create(Hive::LocalMachine, u"SOFTWARE\\Zeva\\New\\Deeper");
         }},
        {"delete key", [&] { return key.DeleteSubKey(u"Leaf"); }},
        {"delete tree", [&] { return DeleteTree(Hive::LocalMachine, u"SOFTWARE\\Zeva"); }},
    };
    // Arms one failure and makes the write. Kept must still be 1 and Leaf the only sub key
    // afterwards, so even a multi-level create or a tree delete leaves no partial change.
    for (const Case& c : cases) {
        FailNextWrite(kInjected);
        EXPECT_EQ(c.write(), kInjected) << c.what;
        DWORD value = 0;
        EXPECT_EQ(key.QueryDword(u"Kept", value), kOk) << c.what;
        EXPECT_EQ(value, 1u) << c.what;
        EXPECT_EQ(SubKeyNames(key), std::vector<std::u16string>{u"Leaf"}) << c.what;
    }

    // Reads and the opening of an existing key leave the failure pending.
    FailNextWrite(kInjected);
    DWORD value = 0;
    EXPECT_EQ(key.QueryDword(u"Kept", value), kOk);
    Key existing;
    // Create of an existing key counts as an open rather than a write, so the failure stays armed
    // until the SetDword below.
    EXPECT_EQ(existing.Create(Hive::LocalMachine, u"SOFTWARE\\Zeva\\Leaf"), kOk);
    EXPECT_EQ(key.SetDword(u"Kept", 3), kInjected);
    // The previous write used up the armed failure, so this write succeeds.
    EXPECT_EQ(key.SetDword(u"Kept", 4), kOk);
}

TEST_F(RegistryTest, EachMachineRootHasItsOwnRegistry) {
    Key first = CreateKey(Hive::LocalMachine, u"SOFTWARE\\Zeva");
    ASSERT_EQ(first.SetDword(u"Root", 1), kOk);
    {
        // While other exists, key paths resolve in other's registry, where the key made above does
        // not exist.
        zevatest::MachineRoot other;
        Key probe;
        EXPECT_EQ(probe.Open(Hive::LocalMachine, u"SOFTWARE\\Zeva"), static_cast<LONG>(ERROR_FILE_NOT_FOUND));
        // A key opened under another root is not usable here.
        DWORD value = 0;
        EXPECT_EQ(first.QueryDword(u"Root", value), static_cast<LONG>(ERROR_INVALID_HANDLE));
        // This writes 2 into other's registry only; after the block, the first root must still
        // read 1.
        CreateKey(Hive::LocalMachine, u"SOFTWARE\\Zeva").SetDword(u"Root", 2);
    }
    // Back under the first root, its data and its keys are there again.
    DWORD value = 0;
    ASSERT_EQ(first.QueryDword(u"Root", value), kOk);
    EXPECT_EQ(value, 1u);
    // The first root keeps its registry in the file registry.db under that root.
    EXPECT_TRUE(std::filesystem::exists(m_root.File("registry.db")));
}

TEST_F(RegistryTest, UnusableStorageGivesAnErrorNumber) {
    {
        zevatest::MachineRoot broken;
        // Fills the database file with 4096 bytes that are not a registry. Open and Create both
        // report ERROR_REGISTRY_CORRUPT and leave the key unopened.
        zevatest::WriteTextFile(broken.File("registry.db"), std::string(4096, 'x'));
        Key key;
        EXPECT_EQ(key.Open(Hive::LocalMachine, u"SOFTWARE"), static_cast<LONG>(ERROR_REGISTRY_CORRUPT));
        EXPECT_EQ(key.Create(Hive::LocalMachine, u"SOFTWARE\\Zeva"),
                  static_cast<LONG>(ERROR_REGISTRY_CORRUPT));
        EXPECT_FALSE(key.IsOpen());
    }
    {
        zevatest::MachineRoot gone;
        // With the root directory removed, the database cannot be opened or made, giving
        // ERROR_CANTOPEN.
        std::filesystem::remove_all(gone.Path());
        Key key;
        EXPECT_EQ(key.Create(Hive::LocalMachine, u"SOFTWARE\\Zeva"), static_cast<LONG>(ERROR_CANTOPEN));
    }
    // The process's registry works again once the root is sound.
    Key key;
    EXPECT_EQ(key.Create(Hive::LocalMachine, u"SOFTWARE\\Zeva"), kOk);
}

TEST_F(RegistryTest, ThreadsOfOneProcessShareTheRegistry) {
    Key key = CreateKey(Hive::LocalMachine, u"SOFTWARE\\Threads");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // Four threads each write 50 uniquely named values into the same key, 4 × 50 = 200 in all.
        // A failed ASSERT ends only that thread's lambda.
        threads.emplace_back([t] {
            Key own;
            for (int i = 0; i < 50; ++i) {
                std::string name = std::to_string(t) + "-" + std::to_string(i);
                ASSERT_EQ(own.Create(Hive::LocalMachine, u"SOFTWARE\\Threads"), kOk);
                ASSERT_EQ(own.SetDword(std::u16string(name.begin(), name.end()), static_cast<DWORD>(i)), kOk);
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    // Exactly 200 distinct names means no thread's write was lost or overwritten.
    EXPECT_EQ(ValueNames(key).size(), 200u);
}

TEST_F(RegistryTest, TwoProcessesWritingAtOnceLoseNothing) {
    // Finds this program's own path through /proc so it can be started again as a worker.
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    zevatest::ProgramResult results[2];
    std::thread workers[2];
    for (int w = 0; w < 2; ++w) {
        // Each thread starts one worker with the worker variable set to W0 or W1, so the two
        // processes run at the same time.
        workers[w] = std::thread([&, w] {
            results[w] =
                zevatest::RunProgram(self, {}, {std::string(kWorkerVariable) + "=W" + std::to_string(w)});
        });
    }
    for (auto& worker : workers)
        worker.join();
    for (const auto& result : results)
        ASSERT_EQ(result.exitCode, 0) << result.err;

    Key shared;
    ASSERT_EQ(shared.Open(Hive::LocalMachine, u"SOFTWARE\\Concurrency"), kOk);
    // Each worker adds 200 sub keys and 200 values, so 400 of each shows that neither process lost
    // a write.
    EXPECT_EQ(SubKeyNames(shared).size(), 2u * kWritesPerProcess);
    EXPECT_EQ(ValueNames(shared).size(), 2u * kWritesPerProcess);
    for (const char16_t* tag : {u"W0", u"W1"}) {
        // Samples every 37th index (0, 37, 74, 111, 148, 185) of both workers, checking the shared
        // value and the Owner string in the sub key.
        for (int i = 0; i < kWritesPerProcess; i += 37) {
            std::string index = std::to_string(i);
            std::u16string name = std::u16string(tag) + u"-" + std::u16string(index.begin(), index.end());
            DWORD value = 0;
            ASSERT_EQ(shared.QueryDword(name, value), kOk);
            EXPECT_EQ(value, static_cast<DWORD>(i));
            Key own;
            ASSERT_EQ(own.Open(shared, name), kOk);
            std::u16string owner;
            ASSERT_EQ(own.QueryString(u"Owner", owner), kOk);
            EXPECT_EQ(owner, tag);
        }
    }
}

} // namespace
