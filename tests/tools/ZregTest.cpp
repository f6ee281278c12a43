/*
 * Runs the zreg program and checks what it did by reading the registry directly with
 * plat::reg::Key, so printed text and stored bytes are judged separately. Bytes and Utf16Z build
 * the exact byte images a value should hold, ReadValue and KeyExists read back single values and
 * keys, and TakeSnapshot records a whole subtree so an export followed by an import can be
 * compared with the state before. The tests cover add, query and delete, data checked per type,
 * prompts answered on standard input, export and import round trips, UTF-16 import files, bad
 * import files and bad arguments.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "Platform/Registry.h"
#include "Platform/Text.h"
#include "support/MachineRoot.h"

using namespace plat::reg;
using zevatest::ProgramResult;

namespace {

// Key methods return LONG, so the success code is kept as LONG and the other codes are cast to it,
// letting EXPECT_EQ compare values of one type.
constexpr LONG kOk = ERROR_SUCCESS;

// input goes to the program's standard input; with the default empty input a confirmation prompt
// meets end of input at once.
ProgramResult Zreg(const std::vector<std::string>& args, const std::string& input = "") {
    return zevatest::RunProgram("zreg", args, {}, input);
}

// Takes ints so characters such as 'a' and numbers such as 0xFF can share one list; each is cut to
// its low 8 bits.
std::vector<std::uint8_t> Bytes(std::initializer_list<int> values) {
    std::vector<std::uint8_t> bytes;
    for (int v : values)
        bytes.push_back(static_cast<std::uint8_t>(v));
    return bytes;
}

// Little-endian UTF-16 code units followed by a two-byte terminator: u"" gives 00 00 and u"%X%"
// gives 25 00 58 00 25 00 00 00.
std::vector<std::uint8_t> Utf16Z(std::u16string_view text) {
    std::vector<std::uint8_t> bytes;
    for (char16_t c : text) {
        bytes.push_back(static_cast<std::uint8_t>(c & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    bytes.push_back(0);
    bytes.push_back(0);
    return bytes;
}

struct StoredValue {
    DWORD type = 0;
    std::vector<std::uint8_t> data;
    // The defaulted comparison covers the type as well as the bytes, so a value with the right
    // bytes but the wrong type still fails.
    bool operator==(const StoredValue&) const = default;
};

// keyPath is relative to HKEY_LOCAL_MACHINE. The checks are EXPECTs, so a missing key or value is
// reported and the function still returns whatever the failed query left in value, making the
// caller's comparison fail as well.
StoredValue ReadValue(const std::u16string& keyPath, const std::u16string& name) {
    Key key;
    StoredValue value;
    EXPECT_EQ(key.Open(Hive::LocalMachine, keyPath), kOk);
    EXPECT_EQ(key.QueryValue(name, value.type, value.data), kOk);
    return value;
}

// Any result of Open other than success counts as a missing key.
bool KeyExists(const std::u16string& keyPath) {
    Key key;
    return key.Open(Hive::LocalMachine, keyPath) == kOk;
}

// Every key below (and with) a key: path -> values in order, with their names.
using Snapshot =
    std::map<std::u16string, std::vector<std::tuple<std::u16string, DWORD, std::vector<std::uint8_t>>>>;

// The entry is keyed by key.Path() rather than keyPath and is created even for a key with no
// values, so empty keys such as Products\Empty take part in the comparison. Values keep their
// enumeration order, so two snapshots are equal only when the values enumerate in the same order.
// A failed Open returns from this call only, through ASSERT_EQ in a void function.
void TakeSnapshot(const std::u16string& keyPath, Snapshot& snapshot) {
    Key key;
    ASSERT_EQ(key.Open(Hive::LocalMachine, keyPath), kOk);
    auto& values = snapshot[key.Path()];
    std::u16string name;
    DWORD type = 0;
    std::vector<std::uint8_t> data;
    for (DWORD i = 0; key.EnumValue(i, name, &type, &data) == kOk; ++i)
        values.emplace_back(name, type, data);
    std::vector<std::u16string> children;
    for (DWORD i = 0; key.EnumKey(i, name) == kOk; ++i)
        children.push_back(name);
    for (const auto& child : children)
        TakeSnapshot(keyPath + u"\\" + child, snapshot);
}

class ZregTest : public testing::Test {
protected:
    zevatest::MachineRoot m_root;
};

TEST_F(ZregTest, AddQueryAndDeleteValuesAndKeys) {
    const std::string key = "HKLM\\SOFTWARE\\Zeva\\Client";
    struct Added {
        std::vector<std::string> args;
        const char16_t* name;
        StoredValue stored;
    };
    // Switches and type names match without regard to case (-V, -T, reg_dword), 0x1F is read as
    // hex, /ve names the default value, and a value added without /d is an empty REG_SZ holding
    // only the terminator. In REG_MULTI_SZ the two characters \0 split strings and spaces stay, so
    // a\0b c stores a, NUL, b c, NUL and a final NUL. 4294967296 as REG_QWORD is 2 to the 32nd,
    // stored as 00 00 00 00 01 00 00 00.
    const Added added[] = {
        {{"/v", "Name", "/d", "h\xC3\xA9llo"}, u"Name", {REG_SZ, Utf16Z(u"h\u00e9llo")}},
        {{"-V", "Count", "-T", "reg_dword", "-D", "0x1F"}, u"Count", {REG_DWORD, Bytes({0x1F, 0, 0, 0})}},
        {{"/ve", "/d", "default"}, u"", {REG_SZ, Utf16Z(u"default")}},
        {{"/v", "List", "/t", "REG_MULTI_SZ", "/d", "a\\0b c"},
         u"List",
         {REG_MULTI_SZ, Bytes({'a', 0, 0, 0, 'b', 0, ' ', 0, 'c', 0, 0, 0, 0, 0})}},
        {{"/v", "Blob", "/t", "REG_BINARY", "/d", "00ff1A"}, u"Blob", {REG_BINARY, Bytes({0, 0xFF, 0x1A})}},
        {{"/v", "Path", "/t", "REG_EXPAND_SZ", "/d", "%X%"}, u"Path", {REG_EXPAND_SZ, Utf16Z(u"%X%")}},
        {{"/v", "Big", "/t", "REG_QWORD", "/d", "4294967296"},
         u"Big",
         {REG_QWORD, Bytes({0, 0, 0, 0, 1, 0, 0, 0})}},
        {{"/v", "Empty"}, u"Empty", {REG_SZ, Utf16Z(u"")}},
    };
    for (const Added& a : added) {
        std::vector<std::string> args{"add", key};
        args.insert(args.end(), a.args.begin(), a.args.end());
        ProgramResult result = Zreg(args);
        ASSERT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(result.out, "The operation completed successfully.\n");
        // Each add is checked through the registry, so add is not judged by zreg's own query.
        EXPECT_EQ(ReadValue(u"SOFTWARE\\Zeva\\Client", a.name), a.stored);
    }
    // The operation name matches without regard to case too; Sub gives the query below a subkey to
    // list.
    ASSERT_EQ(Zreg({"ADD", key + "\\Sub"}).exitCode, 0);

    // The key is given with the long hive name in lower case, yet the output prints it as created;
    // values appear in the order added, DWORDs in lower-case hex, binary in upper-case hex, and
    // the subkey as a header line with no values.
    ProgramResult query = Zreg({"query", "HKEY_LOCAL_MACHINE\\software\\zeva\\client"});
    ASSERT_EQ(query.exitCode, 0) << query.err;
    EXPECT_EQ(query.out, "\n"
                         "HKEY_LOCAL_MACHINE\\SOFTWARE\\Zeva\\Client\n"
                         "    Name    REG_SZ    h\xC3\xA9llo\n"
                         "    Count    REG_DWORD    0x1f\n"
                         "    (Default)    REG_SZ    default\n"
                         "    List    REG_MULTI_SZ    a\\0b c\n"
                         "    Blob    REG_BINARY    00FF1A\n"
                         "    Path    REG_EXPAND_SZ    %X%\n"
                         "    Big    REG_QWORD    0x100000000\n"
                         "    Empty    REG_SZ    \n"
                         "\n"
                         "HKEY_LOCAL_MACHINE\\SOFTWARE\\Zeva\\Client\\Sub\n");

    query = Zreg({"query", key, "/v", "COUNT"});
    ASSERT_EQ(query.exitCode, 0) << query.err;
    EXPECT_EQ(query.out, "\nHKEY_LOCAL_MACHINE\\SOFTWARE\\Zeva\\Client\n    Count    REG_DWORD    0x1f\n");

    // With /s the search covers the subtree below Zeva and ends with a count; the name blob
    // matches Blob.
    query = Zreg({"query", "HKLM\\SOFTWARE\\Zeva", "/s", "/v", "blob"});
    ASSERT_EQ(query.exitCode, 0) << query.err;
    EXPECT_EQ(query.out, "\nHKEY_LOCAL_MACHINE\\SOFTWARE\\Zeva\\Client\n    Blob    REG_BINARY    00FF1A\n"
                         "\nEnd of search: 1 match(es) found.\n");

    ProgramResult removed = Zreg({"delete", key, "/v", "count", "/f"});
    ASSERT_EQ(removed.exitCode, 0) << removed.err;
    Key client;
    ASSERT_EQ(client.Open(Hive::LocalMachine, u"SOFTWARE\\Zeva\\Client"), kOk);
    DWORD count = 0;
    EXPECT_EQ(client.QueryDword(u"Count", count), static_cast<LONG>(ERROR_FILE_NOT_FOUND));

    // /va removes every value of the key but leaves its subkeys.
    removed = Zreg({"delete", key, "/va", "/f"});
    ASSERT_EQ(removed.exitCode, 0) << removed.err;
    std::u16string name;
    EXPECT_EQ(client.EnumValue(0, name), static_cast<LONG>(ERROR_NO_MORE_ITEMS));
    EXPECT_TRUE(KeyExists(u"SOFTWARE\\Zeva\\Client\\Sub"));

    removed = Zreg({"delete", "HKLM\\SOFTWARE\\Zeva", "/f"});
    ASSERT_EQ(removed.exitCode, 0) << removed.err;
    EXPECT_FALSE(KeyExists(u"SOFTWARE\\Zeva"));

    // Each asks for something that no longer exists, and each ends with status 1 and the same
    // message.
    for (const std::vector<std::string>& missing : {std::vector<std::string>{"query", key},
                                                    {"query", "HKLM\\SOFTWARE", "/v", "Nope"},
                                                    {"delete", key, "/f"},
                                                    {"delete", "HKLM\\SOFTWARE", "/v", "Nope", "/f"}}) {
        ProgramResult result = Zreg(missing);
        EXPECT_EQ(result.exitCode, 1) << missing[0];
        EXPECT_EQ(result.err, "ERROR: The system was unable to find the specified registry key or value.\n");
    }
}

TEST_F(ZregTest, DataIsCheckedAgainstItsType) {
    struct Case {
        const char* type;
        const char* data;
        std::vector<std::uint8_t> stored; // empty with ok false: refused
        bool ok;
    };
    // 4294967295 and 0XFFFFFFFF are the largest DWORD and are kept; one more is refused in decimal
    // and in hex, as are a sign, trailing letters and an empty text. REG_BINARY takes an empty
    // text as zero bytes but refuses an odd count of digits. REG_MULTI_SZ may end with \0 but not
    // hold an empty string in the middle, and \xC3 followed by \x28 is not UTF-8, since \x28 is no
    // continuation byte.
    const Case cases[] = {
        {"REG_DWORD", "10", Bytes({10, 0, 0, 0}), true},
        {"REG_DWORD", "4294967295", Bytes({0xFF, 0xFF, 0xFF, 0xFF}), true},
        {"REG_DWORD", "0XFFFFFFFF", Bytes({0xFF, 0xFF, 0xFF, 0xFF}), true},
        {"REG_DWORD", "4294967296", {}, false},
        {"REG_DWORD", "0x100000000", {}, false},
        {"REG_DWORD", "-1", {}, false},
        {"REG_DWORD", "12abc", {}, false},
        {"REG_DWORD", "", {}, false},
        {"REG_QWORD", "0xffffffffffffffff", Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), true},
        {"REG_QWORD", "18446744073709551616", {}, false},
        {"REG_BINARY", "", {}, true},
        {"REG_BINARY", "0f0", {}, false},
        {"REG_BINARY", "zz", {}, false},
        {"REG_MULTI_SZ", "a\\0", Bytes({'a', 0, 0, 0, 0, 0}), true},
        {"REG_MULTI_SZ", "", Bytes({0, 0}), true},
        {"REG_MULTI_SZ", "a\\0\\0b", {}, false},
        {"REG_SZ", "\xC3\x28", {}, false},
        {"REG_LINK", "x", {}, false},
    };
    for (const Case& c : cases) {
        const std::string what = std::string(c.type) + " /d \"" + c.data + "\"";
        // /f lets every case write the same value V without a prompt.
        ProgramResult result =
            Zreg({"add", "HKLM\\SOFTWARE\\Zeva", "/v", "V", "/t", c.type, "/d", c.data, "/f"});
        // Refusals are checked only by status and the ERROR: prefix; V is not read, since it may
        // still hold an earlier case's data.
        if (!c.ok) {
            EXPECT_EQ(result.exitCode, 1) << what;
            EXPECT_EQ(result.err.rfind("ERROR: ", 0), 0u) << what << ": " << result.err;
            continue;
        }
        ASSERT_EQ(result.exitCode, 0) << what << ": " << result.err;
        EXPECT_EQ(ReadValue(u"SOFTWARE\\Zeva", u"V").data, c.stored) << what;
    }
}

TEST_F(ZregTest, OverwritingAndDeletingAskFirstWithoutForce) {
    ASSERT_EQ(Zreg({"add", "HKLM\\SOFTWARE\\Zeva", "/v", "Mode", "/t", "REG_DWORD", "/d", "1"}).exitCode, 0);

    ProgramResult refused =
        Zreg({"add", "HKLM\\SOFTWARE\\Zeva", "/v", "Mode", "/t", "REG_DWORD", "/d", "2"}, "n\n");
    EXPECT_EQ(refused.exitCode, 1);
    // The prompt is printed without a newline, the answer n refuses, and the stored value stays 1.
    EXPECT_EQ(refused.out, "Value Mode exists, overwrite(Yes/No)? ");
    EXPECT_EQ(refused.err, "ERROR: The operation was cancelled.\n");
    EXPECT_EQ(ReadValue(u"SOFTWARE\\Zeva", u"Mode").data, Bytes({1, 0, 0, 0}));

    // The answer matches without regard to case: YES agrees.
    ProgramResult agreed =
        Zreg({"add", "HKLM\\SOFTWARE\\Zeva", "/v", "Mode", "/t", "REG_DWORD", "/d", "2"}, "YES\n");
    EXPECT_EQ(agreed.exitCode, 0) << agreed.err;
    EXPECT_EQ(ReadValue(u"SOFTWARE\\Zeva", u"Mode").data, Bytes({2, 0, 0, 0}));

    // No answer at all (end of input) refuses.
    ProgramResult silent = Zreg({"delete", "HKLM\\SOFTWARE\\Zeva"});
    EXPECT_EQ(silent.exitCode, 1);
    EXPECT_EQ(silent.out, "Delete the registry key HKEY_LOCAL_MACHINE\\SOFTWARE\\Zeva (Yes/No)? ");
    EXPECT_TRUE(KeyExists(u"SOFTWARE\\Zeva"));

    ProgramResult deleted = Zreg({"delete", "HKLM\\SOFTWARE\\Zeva", "/v", "Mode"}, "y\n");
    EXPECT_EQ(deleted.exitCode, 0) << deleted.err;
    // The answer is not echoed, so the prompt and the success message share one line.
    EXPECT_EQ(deleted.out,
              "Delete the registry value Mode (Yes/No)? The operation completed successfully.\n");

    deleted = Zreg({"delete", "HKLM\\SOFTWARE\\Zeva"}, "y\n");
    EXPECT_EQ(deleted.exitCode, 0) << deleted.err;
    EXPECT_FALSE(KeyExists(u"SOFTWARE\\Zeva"));
}

TEST_F(ZregTest, ExportThenImportRestoresKeysAndValuesExactly) {
    {
        Key top;
        // Values chosen to strain the export format: quotes and backslashes in a name and in data,
        // non-ASCII names and data, a line break inside a string, a REG_SZ without terminator, an
        // unknown type 0x1234 and a REG_DWORD of only 3 bytes, all of which must come back
        // unchanged.
        ASSERT_EQ(top.Create(Hive::LocalMachine, u"SOFTWARE\\Zeva"), kOk);
        ASSERT_EQ(top.SetString(u"", u"default"), kOk);
        ASSERT_EQ(top.SetString(u"Quote \"\\", u"C:\\Program Files\\\"x\""), kOk);
        ASSERT_EQ(top.SetString(u"\u540d\u524d", u"\u65e5\u672c\u8a9e"), kOk);
        ASSERT_EQ(top.SetString(u"Lines", u"one\r\ntwo"), kOk);
        ASSERT_EQ(top.SetDword(u"Number", 0xDEADBEEF), kOk);
        ASSERT_EQ(top.SetMultiString(u"List", {u"a", u"\u00e9"}), kOk);
        ASSERT_EQ(top.SetString(u"Expand", u"%SystemRoot%", REG_EXPAND_SZ), kOk);
        // 300 bytes of i * 7 cut to 8 bits, far more than one 80-character line can hold in hex.
        std::vector<std::uint8_t> big(300);
        for (std::size_t i = 0; i < big.size(); ++i)
            big[i] = static_cast<std::uint8_t>(i * 7);
        ASSERT_EQ(top.SetBinary(u"Big", big), kOk);
        ASSERT_EQ(top.SetBinary(u"None", {}), kOk);
        const char16_t noZero[] = {u'r', u'a', u'w'};
        ASSERT_EQ(top.SetValue(u"Raw", REG_SZ, noZero, sizeof noZero), kOk);
        const std::uint8_t odd[] = {1, 2, 3};
        ASSERT_EQ(top.SetValue(u"Odd", 0x1234, odd, sizeof odd), kOk);
        ASSERT_EQ(top.SetValue(u"ShortDword", REG_DWORD, odd, sizeof odd), kOk);
        Key child;
        ASSERT_EQ(child.Create(Hive::LocalMachine, u"SOFTWARE\\Zeva\\Products\\800"), kOk);
        ASSERT_EQ(child.SetDword(u"ServiceWatch", 1), kOk);
        ASSERT_EQ(child.Create(Hive::LocalMachine, u"SOFTWARE\\Zeva\\Products\\Empty"), kOk);
    }
    Snapshot before;
    TakeSnapshot(u"SOFTWARE\\Zeva", before);

    const std::string file = m_root.File("zeva.reg");
    ProgramResult exported = Zreg({"export", "HKLM\\SOFTWARE\\Zeva", file});
    ASSERT_EQ(exported.exitCode, 0) << exported.err;
    const std::string text = zevatest::ReadTextFile(file);
    // rfind at position 0 checks that the file starts with the header and the first three values
    // in the order they were set.
    EXPECT_EQ(text.rfind("Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zeva]\n"
                         "@=\"default\"\n"
                         "\"Quote \\\"\\\\\"=\"C:\\\\Program Files\\\\\\\"x\\\"\"\n"
                         "\"\xE5\x90\x8D\xE5\x89\x8D\"=\"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\"\n",
                         0),
              0u)
        << text;
    EXPECT_NE(text.find("\"Number\"=dword:deadbeef\n"), std::string::npos) << text;
    // hex(7) carries the REG_MULTI_SZ type: a, é and the final terminator as UTF-16 bytes.
    EXPECT_NE(text.find("\"List\"=hex(7):61,00,00,00,e9,00,00,00,00,00\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\"None\"=hex:\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\"Odd\"=hex(1234):01,02,03\n"), std::string::npos) << text;
    EXPECT_NE(
        text.find("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zeva\\Products\\800]\n\"ServiceWatch\"=dword:00000001\n"),
        std::string::npos)
        << text;
    // Every line ending in a newline must be at most 80 characters, which forces long hex data
    // such as Big onto continuation lines.
    for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        EXPECT_LE(end - start, 80u) << "long line in\n" << text;

    // A second export refuses to overwrite unless told to.
    EXPECT_EQ(Zreg({"export", "HKLM\\SOFTWARE\\Zeva", file}, "n\n").exitCode, 1);
    EXPECT_EQ(Zreg({"export", "HKLM\\SOFTWARE\\Zeva", file, "/y"}).exitCode, 0);

    // With the tree gone only the import can recreate it; the snapshots compare every path, name,
    // type, byte and value order.
    ASSERT_EQ(DeleteTree(Hive::LocalMachine, u"SOFTWARE\\Zeva"), kOk);
    ProgramResult imported = Zreg({"import", file});
    ASSERT_EQ(imported.exitCode, 0) << imported.err;
    Snapshot after;
    TakeSnapshot(u"SOFTWARE\\Zeva", after);
    EXPECT_EQ(after, before);
}

TEST_F(ZregTest, ImportAcceptsUtf16AndDeletions) {
    Key stale;
    ASSERT_EQ(stale.Create(Hive::LocalMachine, u"SOFTWARE\\Old\\Deep"), kOk);
    ASSERT_EQ(stale.Create(Hive::LocalMachine, u"SOFTWARE\\Zeva"), kOk);
    ASSERT_EQ(stale.SetDword(u"Gone", 1), kOk);

    // The import has to handle a comment line, a [-key] line that deletes Old together with Deep,
    // the HKLM short form, a "name"=- line that deletes Gone, and hex data continued onto an
    // indented line after a backslash.
    const std::u16string text = u"Windows Registry Editor Version 5.00\r\n\r\n"
                                u"; comment\r\n"
                                u"[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Old]\r\n\r\n"
                                u"[HKLM\\SOFTWARE\\Zeva]\r\n"
                                u"\"Gone\"=-\r\n"
                                u"\"\u540d\"=\"\u5024\"\r\n"
                                u"\"Bytes\"=hex:01,02,\\\r\n"
                                u"  03\r\n";
    // FF FE is the little-endian UTF-16 byte order mark; each code unit then follows low byte
    // first.
    std::string file = "\xFF\xFE";
    for (char16_t c : text) {
        file.push_back(static_cast<char>(c & 0xFF));
        file.push_back(static_cast<char>(c >> 8));
    }
    zevatest::WriteTextFile(m_root.File("utf16.reg"), file);
    ProgramResult imported = Zreg({"import", m_root.File("utf16.reg")});
    ASSERT_EQ(imported.exitCode, 0) << imported.err;

    EXPECT_FALSE(KeyExists(u"SOFTWARE\\Old"));
    Key zeva;
    ASSERT_EQ(zeva.Open(Hive::LocalMachine, u"SOFTWARE\\Zeva"), kOk);
    DWORD value = 0;
    EXPECT_EQ(zeva.QueryDword(u"Gone", value), static_cast<LONG>(ERROR_FILE_NOT_FOUND));
    std::u16string japanese;
    ASSERT_EQ(zeva.QueryString(u"\u540d", japanese), kOk);
    EXPECT_EQ(japanese, u"\u5024");
    EXPECT_EQ(ReadValue(u"SOFTWARE\\Zeva", u"Bytes"), (StoredValue{REG_BINARY, Bytes({1, 2, 3})}));
}

TEST_F(ZregTest, ABadImportFileChangesNothing) {
    const std::string header = "Windows Registry Editor Version 5.00\n\n";
    const std::string good = "[HKLM\\SOFTWARE\\Zeva]\n\"Ok\"=dword:1\n";
    struct Case {
        std::string content;
        const char* message;
    };
    // dword:123456789 has nine hex digits, one more than a DWORD holds. The [-...] case refuses a
    // value after a deletion line, and \xFF\xFE\x41 is a UTF-16 byte order mark followed by a
    // single byte, which forms no whole code unit.
    const Case cases[] = {
        {"", "the file is empty"},
        {"REGEDIT4\n" + good, "line 1: expected"},
        {header + good + "\"x\"=dword:123456789\n", "line 5:"},
        {header + good + "\"x\"=hex:1,zz\n", "line 5:"},
        {header + good + "\"x\"=hex:01,\\", "line 5: the hex data continues past the end"},
        {header + good + "\"x\"=\"unterminated\n", "line 5: missing closing quote"},
        {header + good + "\"x\"=\"a\\n\"\n", "line 5:"},
        {header + good + "\"x\"=text\n", "line 5: unrecognised value data"},
        {header + good + "\"x\"=str:\"a\"\n", "line 5:"},
        {header + "\"x\"=dword:1\n", "line 3: a value must follow a key line"},
        {header + "[HKXX\\SOFTWARE]\n", "line 3: invalid key name"},
        {header + "[HKLM\\SOFTWARE\n", "line 3: a key line must end"},
        {header + "[-HKLM\\SOFTWARE\\Zeva]\n\"x\"=dword:1\n", "line 4:"},
        {header + good + "\"x\"=\"\xC3\x28\"\n", "neither UTF-8"},
        {"\xFF\xFE\x41", "neither UTF-8"},
    };
    for (const Case& c : cases) {
        zevatest::WriteTextFile(m_root.File("bad.reg"), c.content);
        ProgramResult result = Zreg({"import", m_root.File("bad.reg")});
        EXPECT_EQ(result.exitCode, 1) << c.content;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << c.content << "\n" << result.err;
        // Even with a valid key and value before the bad line nothing is written, so Zeva must not
        // exist after any refused import.
        EXPECT_NE(result.err.find("Nothing was imported."), std::string::npos) << result.err;
        EXPECT_FALSE(KeyExists(u"SOFTWARE\\Zeva")) << c.content;
        // Removes Zeva in case a refused import wrote it, so the next case starts without it; the
        // result is ignored because the key is normally absent.
        DeleteTree(Hive::LocalMachine, u"SOFTWARE\\Zeva");
    }
    ProgramResult missing = Zreg({"import", m_root.File("missing.reg")});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_EQ(missing.err.rfind("ERROR: Cannot read ", 0), 0u) << missing.err;
}

TEST_F(ZregTest, BadArgumentsPrintTheUsage) {
    // A missing operation or key, an extra argument, /v without its name, /v with /ve, a switch of
    // another operation, /v given twice, /va with /v, export without a file and import without one
    // all count as invalid syntax.
    const std::vector<std::vector<std::string>> bad = {
        {},
        {"frobnicate", "HKLM\\SOFTWARE"},
        {"query"},
        {"query", "HKLM\\SOFTWARE", "extra"},
        {"query", "HKLM\\SOFTWARE", "/v"},
        {"query", "HKLM\\SOFTWARE", "/v", "a", "/ve"},
        {"query", "HKLM\\SOFTWARE", "/f"},
        {"add", "HKLM\\SOFTWARE", "/s"},
        {"add", "HKLM\\SOFTWARE", "/v", "a", "/v", "b"},
        {"delete", "HKLM\\SOFTWARE", "/va", "/v", "a"},
        {"export", "HKLM\\SOFTWARE"},
        {"import"},
    };
    for (const auto& args : bad) {
        ProgramResult result = Zreg(args);
        std::string shown;
        for (const auto& a : args)
            shown += a + " ";
        EXPECT_EQ(result.exitCode, 1) << shown;
        EXPECT_EQ(result.err.rfind("ERROR: Invalid syntax", 0), 0u) << shown << result.err;
        EXPECT_NE(result.err.find("Usage:"), std::string::npos) << shown;
    }

    // Key names refused: an unknown hive, no hive, a name with two leading backslashes and a host
    // part, and an empty part between backslashes.
    for (const char* key :
         {"HKXX\\SOFTWARE", "SOFTWARE\\Zeva", "\\\\host\\HKLM\\SOFTWARE", "HKLM\\\\SOFTWARE"}) {
        ProgramResult result = Zreg({"add", key, "/f"});
        EXPECT_EQ(result.exitCode, 1) << key;
        EXPECT_EQ(result.err.rfind("ERROR: Invalid key name", 0), 0u) << key << result.err;
    }
    ProgramResult root = Zreg({"delete", "HKLM", "/f"});
    EXPECT_EQ(root.exitCode, 1);
    EXPECT_EQ(root.err, "ERROR: The root of a hive cannot be deleted.\n");
    ProgramResult classes = Zreg({"delete", "HKCR", "/f"});
    EXPECT_EQ(classes.exitCode, 1);

    ProgramResult help = Zreg({"/?"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("Usage:"), std::string::npos);
}

} // namespace
