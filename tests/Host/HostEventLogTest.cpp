// The event log: entries written through the platform, read back and
// formatted with the source's message table by `zevahost eventlog`.
#include "HostTestMachine.h"
#include "Platform/EventLog.h"
#include "Platform/LastError.h"
#include "Platform/Time.h"

using namespace plat::evt;
using zevatest::HostTestMachine;

namespace {

class EventLogTest : public HostTestMachine {
protected:
    // Registers the source, writes one entry with the given type, id and strings, and deregisters,
    // failing the test if any step fails.
    void Report(std::u16string_view source, WORD type, DWORD id, const std::vector<std::u16string>& strings) {
        HANDLE_EVENTSOURCE handle = RegisterEventSource(source);
        ASSERT_NE(handle, nullptr);
        ASSERT_TRUE(ReportEvent(handle, type, 0, id, strings));
        ASSERT_TRUE(DeregisterEventSource(handle));
    }
};

// %1 and %2 insert strings by number, %% gives a percent sign, %n and %t give a newline and a tab,
// and !s! after a number is dropped; a trailing %, or a number with no string such as %3 or the
// two-digit %10, is left as written.
TEST(EventMessageFormat, InsertsStringsAndEscapes) {
    const std::vector<std::u16string> strings{u"alice", u"PC1"};
    const std::pair<std::u16string, std::u16string> cases[] = {
        {u"User %1 on %2.", u"User alice on PC1."},
        {u"%2/%1/%2", u"PC1/alice/PC1"},
        {u"100%% sure%nnext%tcol", u"100% sure\nnext\tcol"},
        {u"missing %3 stays", u"missing %3 stays"},
        {u"spec %1!s! done", u"spec alice done"},
        {u"trailing %", u"trailing %"},
        {u"%10 is not %1 followed by 0", u"%10 is not alice followed by 0"},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(FormatMessage(text, strings), expected) << plat::text::ToUtf8(text);
}

TEST_F(EventLogTest, EntriesAreShownWithTheirSourcesMessageTexts) {
    // Message texts are registered for TestAgent by full event id; Other gets no table.
    ASSERT_TRUE(RegisterMessageTable(u"TestAgent", {{0x40005209, u"クライアントエージェントを起動しました。"},
                                                    {0xC000520B, u"Writing %1 failed.\r\n"}}));
    Report(u"TestAgent", EVENTLOG_INFORMATION_TYPE, 0x40005209, {});
    Report(u"TestAgent", EVENTLOG_ERROR_TYPE, 0xC000520B, {u"userinfo"});
    Report(u"Other", EVENTLOG_WARNING_TYPE, 0x80000001, {u"a", u"b"});

    const zevatest::ProgramResult all = Host({"eventlog"});
    ASSERT_EQ(all.exitCode, 0) << all.err;
    std::vector<std::string> lines;
    std::istringstream in(all.out);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line.substr(20)); // after "YYYY-MM-DD HH:MM:SS "
    // The text output shows the low 16 bits of each id, so 0x40005209 prints as 21001 and
    // 0xC000520B as 21003; the trailing \r\n of the message is dropped, and an entry with no text
    // lists its strings instead.
    EXPECT_EQ(
        lines,
        (std::vector<std::string>{
            "Information TestAgent 21001: クライアントエージェントを起動しました。",
            "Error TestAgent 21003: Writing userinfo failed.",
            "Warning Other 1: (no message text for event id 0x80000001 of source Other) strings: [a] [b]",
        }));

    // The source filter matches regardless of case, and the JSON output gives the full id,
    // 0x40005209 = 1073762825.
    const zevatest::ProgramResult filtered = Host({"eventlog", "--source", "testagent", "--json"});
    ASSERT_EQ(filtered.exitCode, 0);
    EXPECT_NE(filtered.out.find("\"eventId\":1073762825"), std::string::npos) << filtered.out;
    EXPECT_NE(filtered.out.find("\"strings\":[\"userinfo\"],\"message\":\"Writing userinfo failed.\""),
              std::string::npos)
        << filtered.out;
    EXPECT_EQ(filtered.out.find("Other"), std::string::npos);

    // A --since of Now() + 86400 matches none of the entries, and a word instead of a number ends
    // with exit code 2.
    const std::string tomorrow = std::to_string(plat::time::Now() + 86400);
    EXPECT_EQ(Host({"eventlog", "--since", tomorrow}).out, "");
    EXPECT_EQ(Host({"eventlog", "--since", "yesterday"}).exitCode, 2);
}

// An empty source name gives no handle, a null handle and an entry with 257 strings fail with the
// last error set, a handle can be deregistered only once, and the log stays empty afterwards.
TEST_F(EventLogTest, BadHandlesAndOversizedEntriesAreRefused) {
    EXPECT_EQ(RegisterEventSource(u""), nullptr);
    EXPECT_FALSE(ReportEvent(nullptr, EVENTLOG_ERROR_TYPE, 0, 1, {}));
    EXPECT_EQ(plat::GetLastError(), ERROR_INVALID_HANDLE);
    HANDLE_EVENTSOURCE source = RegisterEventSource(u"Big");
    ASSERT_NE(source, nullptr);
    EXPECT_FALSE(ReportEvent(source, EVENTLOG_ERROR_TYPE, 0, 1, std::vector<std::u16string>(257, u"x")));
    EXPECT_EQ(plat::GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_TRUE(DeregisterEventSource(source));
    EXPECT_FALSE(DeregisterEventSource(source));
    std::vector<EventRecord> records;
    ASSERT_TRUE(ReadEventLog({}, records));
    EXPECT_TRUE(records.empty());
}

} // namespace
