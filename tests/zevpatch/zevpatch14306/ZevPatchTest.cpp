// The patch program run in-process against a machine root per test: its
// checks in order, the files it schedules, the registry record, the log and
// the message boxes. This test program carries the same "MODULE" resources as
// ZEVPATCH14306 itself.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <deque>
#include <regex>
#include <string>
#include <vector>

#include "CZevPatch14306.h"
#include "CZevPatchLog.h"
#include "CZevPatchMessageBox.h"
#include "CZevPatchUi.h"
#include "Platform/Fs.h"
#include "Platform/Registry.h"
#include "Platform/Resources.h"
#include "Platform/Text.h"
#include "Platform/Ui.h"
#include "ZevPatchMessages.h"
#include "support/MachineRoot.h"
#include "support/MiniElf.h"

namespace {

using plat::reg::Hive;
using zevatest::MiniElf;

// Paths under the machine root, passed to m_root.File to reach the host copy of a module.
// kAgentPath and kProviderPath name the same two files as the program sees them, so each pair must
// be changed together.
constexpr char kAgentFile[] = "drive_c/Program Files/VRO/ZEZODIVIZ/Client/bin/zevaClientAgent.exe";
constexpr char kProviderFile[] = "drive_c/Windows/System32/ZevaProvider.dll";
constexpr char16_t kAgentPath[] = u"C:\\Program Files\\VRO\\ZEZODIVIZ\\Client\\bin\\zevaClientAgent.exe";
constexpr char16_t kProviderPath[] = u"C:\\Windows\\System32\\ZevaProvider.dll";

// One recorded message box: its text and the style flags it was shown with, which tests compare
// with the CZevPatchUi constants.
struct Box {
    std::u16string text;
    UINT type;
};

// Records the boxes and answers them from a list (OK when the list is empty).
class RecordingUi : public CZevPatchUi {
public:
    // Every call is recorded before it is answered, so the box count holds even when answers are
    // scripted. Answers are used in call order, one per box.
    int MessageBox(std::u16string_view text, UINT type) override {
        boxes.push_back({std::u16string(text), type});
        if (answers.empty())
            return kIdOk;
        const int answer = answers.front();
        answers.pop_front();
        return answer;
    }
    std::vector<Box> boxes;
    std::deque<int> answers;
};

// Converts UTF-16 text to UTF-8 so expected and logged strings compare as std::string and print
// readably in failure messages.
std::string U8(std::u16string_view text) {
    return plat::text::ToUtf8(text);
}

class ZevPatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetWindows(u"6.1");
        SetProductVersion(u"1.4.3.0");
        plat::reg::Key client;
        ASSERT_EQ(client.Create(Hive::LocalMachine, ZEVPATCH_REG_CLIENT_KEY), ERROR_SUCCESS);
        ASSERT_EQ(client.SetString(u"InstallDirPath", u"C:\\Program Files\\VRO\\ZEZODIVIZ\\Client"),
                  ERROR_SUCCESS);
        ASSERT_TRUE(plat::fs::CreateDirectories(u"C:\\Program Files\\VRO\\ZEZODIVIZ\\Client\\bin"));
        ASSERT_TRUE(plat::fs::CreateDirectories(u"C:\\Windows\\System32"));
    }

    // Overwrites CurrentVersion, so a test can call it again between runs to change the reported
    // Windows version.
    void SetWindows(const std::u16string& version) {
        plat::reg::Key key;
        ASSERT_EQ(key.Create(Hive::LocalMachine, u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion"),
                  ERROR_SUCCESS);
        ASSERT_EQ(key.SetString(u"CurrentVersion", version), ERROR_SUCCESS);
    }

    void SetProductVersion(const std::u16string& version) {
        plat::reg::Key key;
        ASSERT_EQ(key.Create(Hive::LocalMachine, ZEVPATCH_REG_PRODUCT_KEY), ERROR_SUCCESS);
        ASSERT_EQ(key.SetString(u"Version", version), ERROR_SUCCESS);
    }

    // An installed module that reports the version.
    void Install(const char* file, const std::string& version) {
        // Writes a small ELF image whose version resource holds the given string and replaces any
        // file already there, so a later Install resets a module that an earlier run or rename
        // changed.
        zevatest::WriteTextFile(m_root.File(file), MiniElf::WithVersion(version));
    }
    // One below the patched versions that the first test expects in the .tmp files: 1.43.1115.0 is
    // expected to become 1.43.1115.1, and 1.43.1202.0 to become 1.43.1202.1.
    void InstallOld() {
        Install(kAgentFile, "1.43.1115.0");
        Install(kProviderFile, "1.43.1202.0");
    }

    // Each run gets a fresh log and patch object but shares m_ui, so boxes pile up across runs
    // until a test clears them. Registry and files also carry over between runs.
    int Run(const std::vector<std::u16string>& args) {
        CZevPatchLog log;
        CZevPatch14306 patch(m_ui, log);
        return patch.Run(args);
    }

    // The log's entries without their time stamps; every line must carry one.
    std::vector<std::string> LogEntries() {
        const std::string bytes = zevatest::ReadTextFile(m_root.File("drive_c/Windows/zevsetup.log"));
        // A missing or empty log gives no entries rather than a failure, which the checks on
        // silent runs rely on.
        if (bytes.empty())
            return {};
        EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE") << "byte-order mark";
        // The log is UTF-16LE. Each pair of bytes after the byte-order mark is decoded low byte
        // first, so 0x41 0x00 gives u'A'. A trailing odd byte is dropped.
        std::u16string text;
        for (std::size_t i = 2; i + 1 < bytes.size(); i += 2)
            text.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                                 (static_cast<unsigned char>(bytes[i + 1]) << 8)));
        std::string utf8 = U8(text);
        // Entries start with "<yyyy/mm/dd hh:mm:ss> " at the start of a line.
        static const std::regex stamp("(^|\r\n)<\\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}:\\d{2}> ");
        std::vector<std::string> entries;
        // Group 1 is the CRLF before a stamp, or empty at the start of the text. Its length is
        // taken off, so each start points at '<'. A match at position 30 that begins with "\r\n"
        // records start 32 and a length without the two break characters.
        std::sregex_iterator it(utf8.begin(), utf8.end(), stamp), end;
        std::vector<std::pair<std::size_t, std::size_t>> starts; // where the stamp begins, its length
        for (; it != end; ++it) {
            const auto lineBreak = static_cast<std::size_t>(it->length(1));
            starts.emplace_back(static_cast<std::size_t>(it->position()) + lineBreak,
                                static_cast<std::size_t>(it->length()) - lineBreak);
        }
        EXPECT_FALSE(starts.empty()) << utf8;
        // An entry runs from the end of its stamp to the next stamp, or to the end of the text, so
        // it may span several lines. Its final CRLF is checked and cut, and inner CRLFs become
        // "\n", so expected multi-line entries are written with "\n".
        for (std::size_t i = 0; i < starts.size(); ++i) {
            const std::size_t from = starts[i].first + starts[i].second;
            const std::size_t to = i + 1 < starts.size() ? starts[i + 1].first : utf8.size();
            std::string entry = utf8.substr(from, to - from);
            EXPECT_GE(entry.size(), 2u);
            EXPECT_EQ(entry.substr(entry.size() - 2), "\r\n") << "entries end with a line break";
            entry.resize(entry.size() - 2);
            entries.push_back(std::regex_replace(entry, std::regex("\r\n"), "\n"));
        }
        return entries;
    }

    // Reads the multi-string value as UTF-16LE and splits it at each NUL. Empty strings left by
    // the closing terminators are dropped. The result is empty when the key or the value is
    // absent.
    std::vector<std::u16string> PendingRenames() {
        plat::reg::Key key;
        std::vector<std::u16string> entries;
        DWORD type = 0;
        std::vector<std::uint8_t> data;
        if (key.Open(Hive::LocalMachine, u"SYSTEM\\CurrentControlSet\\Control\\Session Manager") != ERROR_SUCCESS ||
            key.QueryValue(u"PendingFileRenameOperations", type, data) != ERROR_SUCCESS)
            return entries;
        std::u16string current;
        for (std::size_t i = 0; i + 1 < data.size(); i += 2) {
            const char16_t c = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
            if (c == 0) {
                entries.push_back(current);
                current.clear();
            } else {
                current.push_back(c);
            }
        }
        while (!entries.empty() && entries.back().empty())
            entries.pop_back();
        return entries;
    }

    // Builds the expected source and destination strings for each target, in the order given, so
    // comparisons with PendingRenames also check the order in which files are scheduled.
    static std::vector<std::u16string> Scheduled(std::initializer_list<const char16_t*> targets) {
        std::vector<std::u16string> entries;
        for (const char16_t* target : targets) {
            entries.push_back(std::u16string(u"\\??\\") + target + u".tmp");
            entries.push_back(std::u16string(u"!\\??\\") + target);
        }
        return entries;
    }

    bool PatchRecorded() {
        plat::reg::Key key;
        // Starting from "unset" keeps a failed query from passing as the empty value that a record
        // must hold.
        std::u16string value = u"unset";
        return key.Open(Hive::LocalMachine, ZEVPATCH_REG_PATCH_KEY) == ERROR_SUCCESS &&
               key.QueryString(ZEVPATCH_NAME, value) == ERROR_SUCCESS && value.empty();
    }

    // "none" marks a file with no readable version, so it never equals a real version string.
    static std::u16string VersionOf(const std::u16string& path) {
        std::vector<BYTE> block;
        std::u16string value;
        if (!plat::res::GetFileVersionInfo(path, block) || !plat::res::VerQueryValue(block, ZEVPATCH_FILE_VERSION, value))
            return u"none";
        return value;
    }

    // Looks up resource 129 of type "MODULE" in this test executable. Tests that expect the
    // provider to be written skip when it is absent.
    static bool ProviderCarried() { return plat::res::FindResource(nullptr, 129, u"MODULE") != nullptr; }

    // The text of the first error as logged, without the number of the failing place.
    static std::string FailureEntry(const char16_t* message) {
        // The place number becomes "(N)" both here and in WithoutPlace, so the two compare equal
        // whatever number the program logs.
        return U8(ZEVPATCH_LOG_FAILED) + U8(message) + " (N)";
    }
    static std::vector<std::string> WithoutPlace(std::vector<std::string> entries) {
        // Also swallows one newline after the number, so a system message on the next line joins
        // the entry: " (12)\nXYZ\n" becomes " (N)XYZ\n".
        for (auto& entry : entries)
            entry = std::regex_replace(entry, std::regex(" \\(\\d+\\)\n?"), " (N)");
        return entries;
    }

    zevatest::MachineRoot m_root;
    RecordingUi m_ui;
};

// A silent run on 6.1 with both modules old writes both .tmp files and schedules them, leaving the
// targets untouched. Applying the renames afterwards shows the .tmp files held the patched
// versions.
TEST_F(ZevPatchTest, OldModulesAreWrittenBesideTheirTargetsAndScheduled) {
    if (!ProviderCarried())
        GTEST_SKIP() << "this build carries no credential provider";
    InstallOld();
    EXPECT_EQ(Run({u"/s"}), 0);

    EXPECT_EQ(PendingRenames(), Scheduled({kAgentPath, kProviderPath}));
    EXPECT_EQ(VersionOf(kAgentPath), u"1.43.1115.0"); // nothing replaced before the restart
    EXPECT_EQ(VersionOf(std::u16string(kAgentPath) + u".tmp"), u"1.43.1115.1");
    EXPECT_EQ(VersionOf(std::u16string(kProviderPath) + u".tmp"), u"1.43.1202.1");
    // The .tmp file's modification time is expected to keep the carried module's value, not the
    // time it was written.
    struct stat st {};
    ASSERT_EQ(stat((m_root.File(kAgentFile) + ".tmp").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1324522800); // 2011-12-22 03:00:00, taken as it is
    EXPECT_TRUE(PatchRecorded());
    EXPECT_EQ(LogEntries(), std::vector<std::string>{U8(ZEVPATCH_LOG_STARTED)}); // silent: the start line only
    EXPECT_TRUE(m_ui.boxes.empty());

    // One rename is expected for each scheduled pair.
    ASSERT_EQ(plat::fs::ApplyPendingRenames(), 2);
    EXPECT_EQ(VersionOf(kAgentPath), u"1.43.1115.1");
    EXPECT_EQ(VersionOf(kProviderPath), u"1.43.1202.1");
}

TEST_F(ZevPatchTest, OnXpTheProviderIsNotEvenLookedAt) {
    SetWindows(u"5.1");
    Install(kAgentFile, "1.43.1115.0"); // no provider file at all
    // The saved bytes show the target itself is untouched. The .tmp copy must match the built
    // agent byte for byte.
    std::string before = zevatest::ReadTextFile(m_root.File(kAgentFile));
    EXPECT_EQ(Run({}), 0);
    EXPECT_EQ(PendingRenames(), Scheduled({kAgentPath}));
    EXPECT_EQ(zevatest::ReadTextFile(m_root.File(kAgentFile)), before);
    EXPECT_EQ(zevatest::ReadTextFile(m_root.File(kAgentFile) + ".tmp"),
              zevatest::ReadTextFile(zevatest::BinPath("zevaClientAgent")));
    EXPECT_TRUE(PatchRecorded());
    // Without "/s" an applied line follows the start line, and two boxes are shown: an OK/Cancel
    // confirmation, then the applied notice.
    EXPECT_EQ(LogEntries(), (std::vector<std::string>{U8(ZEVPATCH_LOG_STARTED), U8(ZEVPATCH_LOG_APPLIED)}));
    ASSERT_EQ(m_ui.boxes.size(), 2u);
    EXPECT_EQ(m_ui.boxes[0].text, ZEVPATCH_MSG_CONFIRM);
    EXPECT_EQ(m_ui.boxes[0].type, CZevPatchUi::kOkCancel | CZevPatchUi::kIconInformation);
    EXPECT_EQ(m_ui.boxes[1].text, ZEVPATCH_MSG_APPLIED);

    // On Vista the same machine lacks a provider to replace: nothing is scheduled.
    SetWindows(u"6.0");
    // Reset before the second run: the log is removed, the earlier schedule is applied, and the
    // old agent is written again, so only the absent provider can stop the run.
    std::remove(m_root.File("drive_c/Windows/zevsetup.log").c_str());
    plat::fs::ApplyPendingRenames();
    Install(kAgentFile, "1.43.1115.0");
    EXPECT_EQ(Run({u"/s"}), 1);
    EXPECT_TRUE(PendingRenames().empty());
    // The system error text follows the failure entry after the place number.
    EXPECT_EQ(WithoutPlace(LogEntries()), std::vector<std::string>{FailureEntry(ZEVPATCH_MSG_NO_MODULE) +
                                                                   U8(u"指定されたファイルが見つかりません。") + "\n"});
}

TEST_F(ZevPatchTest, AlreadyPatchedModulesAreLeftAloneButThePatchIsRecorded) {
    // Both modules are already at their patched versions: nothing is written or scheduled, yet the
    // patch is recorded and only the already-applied line is logged.
    Install(kAgentFile, "1.43.1115.1");
    Install(kProviderFile, "1.43.1202.1");
    EXPECT_EQ(Run({}), 0);
    EXPECT_TRUE(PendingRenames().empty());
    EXPECT_FALSE(plat::fs::FileExists(std::u16string(kAgentPath) + u".tmp"));
    EXPECT_TRUE(PatchRecorded());
    EXPECT_EQ(LogEntries(), std::vector<std::string>{U8(ZEVPATCH_LOG_ALREADY_APPLIED)});
    ASSERT_EQ(m_ui.boxes.size(), 2u);
    EXPECT_EQ(m_ui.boxes[1].text, ZEVPATCH_MSG_ALREADY_APPLIED);
    EXPECT_EQ(m_ui.boxes[1].type, CZevPatchUi::kOk | CZevPatchUi::kIconInformation);

    // Silent, an applied patch logs nothing at all.
    std::remove(m_root.File("drive_c/Windows/zevsetup.log").c_str());
    // An uppercase "/S" is also accepted as silent.
    EXPECT_EQ(Run({u"/S"}), 0);
    EXPECT_TRUE(LogEntries().empty());
}

TEST_F(ZevPatchTest, OnePatchedModuleIsWrittenAgainWhenTheOtherNeedsIt) {
    if (!ProviderCarried())
        GTEST_SKIP() << "this build carries no credential provider";
    // One patched module does not keep it out: both files are scheduled again.
    Install(kAgentFile, "1.43.1115.1");
    Install(kProviderFile, "1.43.1202.0");
    EXPECT_EQ(Run({u"/s"}), 0);
    EXPECT_EQ(PendingRenames(), Scheduled({kAgentPath, kProviderPath}));
}

TEST_F(ZevPatchTest, ModuleNewerThanItsBaseStopsTheRun) {
    SetWindows(u"5.1");
    // These cases are above the patched 1.43.1115.1 in each field in turn, from the last to the
    // first. Each must stop with exit 1, no schedule, no record, and an error box.
    for (const char* version : {"1.43.1115.2", "1.43.1116.0", "1.44.0.0", "2.0.0.0"}) {
        SCOPED_TRACE(version);
        std::remove(m_root.File("drive_c/Windows/zevsetup.log").c_str());
        Install(kAgentFile, version);
        // Cleared on each pass so the size check counts only this run's two boxes.
        m_ui.boxes.clear();
        EXPECT_EQ(Run({}), 1);
        EXPECT_TRUE(PendingRenames().empty());
        EXPECT_FALSE(PatchRecorded());
        EXPECT_EQ(WithoutPlace(LogEntries()),
                  (std::vector<std::string>{U8(ZEVPATCH_LOG_MODULE_TOO_NEW), FailureEntry(ZEVPATCH_MSG_BAD_VERSION)}));
        ASSERT_EQ(m_ui.boxes.size(), 2u);
        EXPECT_EQ(m_ui.boxes[1].type, CZevPatchUi::kOk | CZevPatchUi::kIconError);
    }
    // Older than the base is fine: it is replaced.
    Install(kAgentFile, "1.42.9999.9");
    EXPECT_EQ(Run({u"/s"}), 0);
    EXPECT_EQ(PendingRenames(), Scheduled({kAgentPath}));
}

TEST_F(ZevPatchTest, ProductVersions) {
    SetWindows(u"5.1");
    Install(kAgentFile, "1.43.1115.0");
    struct Case {
        const char16_t* version;
        const char16_t* refusal; // the log line of a refused version, or null when accepted
    };
    const Case cases[] = {
        {u"1.4.3.9", nullptr},
        {u"1.3.3.0", nullptr},
        {u"1.4.0.77", nullptr},
        {u"1.4.4.0", ZEVPATCH_LOG_VERSION_TOO_NEW},
        {u"1.3.4.0", ZEVPATCH_LOG_VERSION_TOO_NEW},
        {u"1.5.0.0", ZEVPATCH_LOG_VERSION_TOO_NEW},
        {u"2.0.0.0", ZEVPATCH_LOG_VERSION_TOO_NEW},
        {u"1.3.2.0", ZEVPATCH_LOG_VERSION_TOO_OLD},
        {u"1.2.9.9", ZEVPATCH_LOG_VERSION_TOO_OLD},
        {u"0.9.9.9", ZEVPATCH_LOG_VERSION_TOO_OLD},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(U8(c.version));
        // Reset for each case: the log is removed, a schedule left by an accepted case is applied,
        // and the old agent is reinstalled.
        std::remove(m_root.File("drive_c/Windows/zevsetup.log").c_str());
        plat::fs::ApplyPendingRenames();
        Install(kAgentFile, "1.43.1115.0");
        SetProductVersion(c.version);
        m_ui.boxes.clear();
        if (!c.refusal) {
            EXPECT_EQ(Run({u"/s"}), 0);
            EXPECT_EQ(LogEntries(), std::vector<std::string>{U8(ZEVPATCH_LOG_STARTED)});
            continue;
        }
        EXPECT_EQ(Run({}), 1);
        EXPECT_EQ(LogEntries(), std::vector<std::string>{U8(c.refusal)});
        ASSERT_EQ(m_ui.boxes.size(), 2u);
        EXPECT_EQ(m_ui.boxes[1].text, ZEVPATCH_MSG_BAD_VERSION);
        // A refused product version uses the information icon, unlike the error icon for a module
        // that is too new.
        EXPECT_EQ(m_ui.boxes[1].type, CZevPatchUi::kOk | CZevPatchUi::kIconInformation);
        EXPECT_TRUE(PendingRenames().empty());
        // Silent: the same line, no box.
        m_ui.boxes.clear();
        // The same refusal with "/s" must still exit 1 but show no box.
        EXPECT_EQ(Run({u"/s"}), 1);
        EXPECT_TRUE(m_ui.boxes.empty());
    }
}

TEST_F(ZevPatchTest, UnreadableProductVersionIsAnInternalError) {
    // Each value is unreadable in its own way: three fields, letters, a field of 10000, or empty.
    // The check is by prefix because a system message may follow.
    for (const char16_t* version : {u"1.4.3", u"abc", u"1.4.3.10000", u""}) {
        SCOPED_TRACE(U8(version));
        std::remove(m_root.File("drive_c/Windows/zevsetup.log").c_str());
        SetProductVersion(version);
        EXPECT_EQ(Run({u"/s"}), 1);
        const std::vector<std::string> entries = WithoutPlace(LogEntries());
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].rfind(FailureEntry(ZEVPATCH_MSG_INTERNAL), 0), 0u) << entries[0];
    }
    // Deleting the client key removes the InstallDirPath that SetUp wrote.
    plat::reg::DeleteKey(Hive::LocalMachine, u"SOFTWARE\\VRO\\ZEZODIVIZ\\Zeva\\Client");
    SetProductVersion(u"1.4.3.0");
    EXPECT_EQ(Run({u"/s"}), 1); // no InstallDirPath
}

TEST_F(ZevPatchTest, ArgumentPairs) {
    SetWindows(u"5.1");
    struct Case {
        std::vector<std::u16string> args;
        int exitCode;
    };
    // Accepted forms are no argument, "/d", or "/s" followed by "/d". Reversed order, a repeat, an
    // unknown switch, a missing slash or an empty argument exit 1.
    const Case cases[] = {
        {{u"/s", u"/d"}, 0}, {{u"/d"}, 0},       {{u"/SR", u"/D"}, -1}, {{u"/s", u"/x"}, 1},
        {{u"/d", u"/s"}, 1}, {{u"/x"}, 1},       {{u"/s", u"/d", u"/d"}, 1}, {{u"s"}, 1},
        {{u""}, 1},          {{u"/sr", u"/s"}, 1},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const auto& arg : c.args)
            shown += "[" + U8(arg) + "]";
        SCOPED_TRACE(shown);
        // A negative exit code marks cases listed but not run here.
        if (c.exitCode < 0)
            continue; // a restart needs a running machine: see the story tests
        std::remove(m_root.File("drive_c/Windows/zevsetup.log").c_str());
        plat::fs::ApplyPendingRenames();
        Install(kAgentFile, "1.43.1115.0");
        m_ui.boxes.clear();
        EXPECT_EQ(Run(c.args), c.exitCode);
        if (c.exitCode == 0)
            continue;
        EXPECT_TRUE(PendingRenames().empty());
        EXPECT_EQ(WithoutPlace(LogEntries()), std::vector<std::string>{FailureEntry(ZEVPATCH_MSG_BAD_ARGUMENT)});
        // After "/s" the run stays silent; otherwise the error is shown.
        const bool silent = plat::text::EqualsNoCase(c.args[0], u"/s") || plat::text::EqualsNoCase(c.args[0], u"/sr");
        EXPECT_EQ(m_ui.boxes.size(), silent ? 0u : 1u);
    }
}

TEST_F(ZevPatchTest, CancelAndRefusals) {
    SetWindows(u"5.1");
    Install(kAgentFile, "1.43.1115.0");
    // A Cancel answer to the confirmation box must exit 1, log the cancelled line, and leave
    // nothing scheduled or recorded.
    m_ui.answers = {CZevPatchUi::kIdCancel};
    EXPECT_EQ(Run({}), 1);
    EXPECT_EQ(LogEntries(), std::vector<std::string>{U8(ZEVPATCH_LOG_CANCELLED)});
    EXPECT_TRUE(PendingRenames().empty());
    EXPECT_FALSE(PatchRecorded());

    std::remove(m_root.File("drive_c/Windows/zevsetup.log").c_str());
    // An answer of 0 is expected to count as an internal error.
    m_ui.answers = {0}; // the box could not be shown
    EXPECT_EQ(Run({}), 1);
    EXPECT_EQ(WithoutPlace(LogEntries()).at(0).rfind(FailureEntry(ZEVPATCH_MSG_INTERNAL), 0), 0u);

    std::remove(m_root.File("drive_c/Windows/zevsetup.log").c_str());
    // Set only around this run and unset before the checks, so later runs in the test are not
    // affected.
    setenv("ZEVA_LIMITED_TOKEN", "1", 1);
    EXPECT_EQ(Run({u"/s"}), 1);
    unsetenv("ZEVA_LIMITED_TOKEN");
    EXPECT_EQ(WithoutPlace(LogEntries()), std::vector<std::string>{FailureEntry(ZEVPATCH_MSG_NOT_ADMIN) + U8(u"アクセスが拒否されました。") + "\n"});

    // Each of these versions is refused with the same OS error and nothing else logged.
    for (const char16_t* windows : {u"6.2", u"4.0", u"10.0"}) {
        std::remove(m_root.File("drive_c/Windows/zevsetup.log").c_str());
        SetWindows(windows);
        EXPECT_EQ(Run({u"/s"}), 1);
        EXPECT_EQ(WithoutPlace(LogEntries()), std::vector<std::string>{FailureEntry(ZEVPATCH_MSG_BAD_OS)});
    }
    EXPECT_TRUE(PendingRenames().empty());
}

TEST_F(ZevPatchTest, FailedSchedulingRemovesItsTemporaryFile) {
    SetWindows(u"5.1");
    Install(kAgentFile, "1.43.1115.0");
    // The next move fails with access denied. The run must then remove its .tmp file and log the
    // start line followed by an internal error with the system text.
    plat::fs::FailNext(plat::fs::Fault::Move, ERROR_ACCESS_DENIED);
    EXPECT_EQ(Run({u"/s"}), 1);
    // Faults are cleared straight after the run so the file checks below are not affected.
    plat::fs::ClearFaults();
    EXPECT_TRUE(PendingRenames().empty());
    EXPECT_FALSE(plat::fs::FileExists(std::u16string(kAgentPath) + u".tmp"));
    EXPECT_FALSE(PatchRecorded());
    EXPECT_EQ(WithoutPlace(LogEntries()),
              (std::vector<std::string>{U8(ZEVPATCH_LOG_STARTED),
                                        FailureEntry(ZEVPATCH_MSG_INTERNAL) + U8(u"アクセスが拒否されました。") + "\n"}));
}

TEST_F(ZevPatchTest, FailedRecordIsRolledBack) {
    Install(kAgentFile, "1.43.1115.1");
    Install(kProviderFile, "1.43.1202.1");
    struct Case {
        int failingWrites; // after the key's creation
        const char16_t* message;
        bool keyLeft;
    };
    // Registry writes after the key's creation fail for the given count. With one, only the value
    // fails and the new key is deleted again. With two, that deletion fails as well and the key
    // stays.
    const Case cases[] = {
        {1, ZEVPATCH_MSG_RECORD_FAILED, false}, // the value fails, the new key goes again
        {2, ZEVPATCH_MSG_ROLLBACK_FAILED, true}, // and the key cannot be deleted either
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failingWrites);
        // Each case starts with no patch key, so the run creates it and counts it as its own.
        plat::reg::DeleteKey(Hive::LocalMachine, ZEVPATCH_REG_PATCH_KEY);
        std::remove(m_root.File("drive_c/Windows/zevsetup.log").c_str());
        plat::reg::FailWrites(ERROR_CANTWRITE, 1, c.failingWrites);
        EXPECT_EQ(Run({u"/s"}), 1);
        // Clears the injected failures before the registry is read back.
        plat::reg::FailWrites(0, 0, 0);
        plat::reg::Key key;
        EXPECT_EQ(key.Open(Hive::LocalMachine, ZEVPATCH_REG_PATCH_KEY) == ERROR_SUCCESS, c.keyLeft);
        EXPECT_FALSE(PatchRecorded());
        const std::vector<std::string> entries = WithoutPlace(LogEntries());
        // A failed rollback must not add a second entry.
        ASSERT_EQ(entries.size(), 1u); // one report per run
        EXPECT_EQ(entries[0], FailureEntry(c.message) + U8(u"構成レジストリ キーに書き込めませんでした。") + "\n");
    }
    // A key that was there before is never deleted.
    plat::reg::Key existing;
    ASSERT_EQ(existing.Create(Hive::LocalMachine, ZEVPATCH_REG_PATCH_KEY), ERROR_SUCCESS);
    // Only the value write fails here. The key existed before the run, so it must survive.
    plat::reg::FailNextWrite(ERROR_CANTWRITE);
    EXPECT_EQ(Run({u"/s"}), 1);
    plat::reg::Key key;
    EXPECT_EQ(key.Open(Hive::LocalMachine, ZEVPATCH_REG_PATCH_KEY), ERROR_SUCCESS);
}

// The unattended backend answers with the default button and writes each box's text as output
// lines. The test checks that the caption and an expected line of the confirmation text appear
// among them.
TEST(ZevPatchMessageBoxTest, BoxesCarryTheCaptionAndTheDefaultButtonAnswersUnattended) {
    std::vector<std::string> shown;
    plat::ui::UseBackend(plat::ui::Backend::Unattended);
    plat::ui::SetUnattendedOutput([&](const std::string& line) { shown.push_back(line); });
    CZevPatchMessageBox ui;
    EXPECT_EQ(ui.MessageBox(ZEVPATCH_MSG_CONFIRM, CZevPatchUi::kOkCancel | CZevPatchUi::kIconInformation),
              CZevPatchUi::kIdOk);
    // The output hook is removed before the checks, so later tests do not write into the local
    // vector.
    plat::ui::SetUnattendedOutput(nullptr);
    std::string all;
    for (const auto& line : shown)
        all += line + "\n";
    EXPECT_NE(all.find(U8(ZEVPATCH_CAPTION)), std::string::npos) << all;
    EXPECT_NE(all.find("Administratorsグループのユーザで実行してください。"), std::string::npos) << all;
}

} // namespace
