// What crosses process boundaries: host frames and payloads, the stored
// failure actions and service command lines; and a daemon fed bad frames.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "HostTestMachine.h"
#include "Platform/Fs.h"
#include "Platform/HostClient.h"
#include "Platform/LastError.h"
#include "Platform/Time.h"
#include "ServiceCommandLine.h"

using namespace plat::host;
using zevatest::HostTestMachine;

namespace {

// Builds a 12-byte frame header with each field little-endian: magic in bytes 0-3, version in 4-5,
// kind in 6-7 and payload length in 8-11; a length of 10 puts 0x0A in byte 8 and zeros in bytes
// 9-11.
std::string Header(std::uint32_t magic, std::uint16_t version, std::uint16_t kind, std::uint32_t length) {
    std::string header(12, '\0');
    for (int i = 0; i < 4; ++i) {
        header[i] = static_cast<char>(magic >> (8 * i));
        header[8 + i] = static_cast<char>(length >> (8 * i));
    }
    header[4] = static_cast<char>(version);
    header[5] = static_cast<char>(version >> 8);
    header[6] = static_cast<char>(kind);
    header[7] = static_cast<char>(kind >> 8);
    return header;
}

// A connected pair of sockets: frames are written to one end and read at the other.
struct SocketPair {
    // fds[0] is the read end and fds[1] the write end; both close on exec.
    SocketPair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0); }
    ~SocketPair() {
        close(fds[0]);
        // CloseWriter may already have closed fds[1] and set it to -1, so this skips a second
        // close.
        if (fds[1] >= 0)
            close(fds[1]);
    }
    void Send(const std::string& bytes) {
        ASSERT_EQ(write(fds[1], bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }
    // Closing the write end makes the reader see end of stream, so a short frame fails at once
    // instead of waiting out the timeout.
    void CloseWriter() {
        close(fds[1]);
        fds[1] = -1;
    }
    // Reads one frame from fds[0] with a 2000 ms timeout.
    FrameResult Read(std::uint16_t& kind, std::string& payload) {
        return ReadFrame(fds[0], kind, payload, 2000);
    }
    int fds[2] = {-1, -1};
};

TEST(HostFrames, RoundTripAndBadHeadersAreProtocolErrors) {
    SocketPair pipe;
    HostMessageWriter writer;
    // Covers every field type: u32, negative i64, non-ASCII UTF-16 text, a list that holds an
    // empty string, and bytes with an embedded NUL.
    writer.PutU32(7).PutI64(-5).PutText(u"名前").PutTextList({u"a", u""}).PutBytes(std::string("\0x", 2));
    ASSERT_EQ(WriteFrame(pipe.fds[1], 40, writer.Data(), 2000), FrameResult::Ok);
    std::uint16_t kind = 0;
    std::string payload;
    ASSERT_EQ(pipe.Read(kind, payload), FrameResult::Ok);
    EXPECT_EQ(kind, 40);
    HostMessageReader reader(payload);
    std::uint32_t u = 0;
    std::int64_t i = 0;
    std::u16string text;
    std::vector<std::u16string> list;
    std::string bytes;
    // Fields must be read back in the order they were written; AtEnd then confirms that no bytes
    // are left over.
    ASSERT_TRUE(reader.GetU32(u) && reader.GetI64(i) && reader.GetText(text) && reader.GetTextList(list) &&
                reader.GetBytes(bytes));
    EXPECT_TRUE(reader.AtEnd());
    EXPECT_EQ(u, 7u);
    EXPECT_EQ(i, -5);
    EXPECT_EQ(text, u"名前");
    EXPECT_EQ(list, (std::vector<std::u16string>{u"a", u""}));
    EXPECT_EQ(bytes, std::string("\0x", 2));

    // Each header is sent alone on a fresh pair whose writer is then closed, and each must be a
    // ProtocolError, not Closed: bad magic, version 2, a 0xFFFFFFFF length, and a header that
    // promises 10 payload bytes but is followed by only 3.
    const std::pair<std::string, const char*> bad[] = {
        {Header(0x12345678, 1, 1, 0), "wrong magic"},
        {Header(kFrameMagic, 2, 1, 0), "wrong version"},
        {Header(kFrameMagic, 1, 1, 0xFFFFFFFFu), "length over the limit"},
        {Header(kFrameMagic, 1, 1, 10) + "abc", "payload cut short"},
    };
    for (const auto& [frame, what] : bad) {
        SocketPair pair;
        pair.Send(frame);
        pair.CloseWriter();
        EXPECT_EQ(pair.Read(kind, payload), FrameResult::ProtocolError) << what;
    }
    // End of stream at a frame boundary is Closed, which is kept apart from ProtocolError.
    pipe.CloseWriter();
    EXPECT_EQ(pipe.Read(kind, payload), FrameResult::Closed);
}

TEST(HostMessageReader, NeverReadsPastTheEndOfALyingPayload) {
    // Encodes a u32 as 4 little-endian bytes, the same layout as the length fields in the payloads
    // below.
    const auto le32 = [](std::uint32_t v) {
        std::string s(4, '\0');
        for (int i = 0; i < 4; ++i)
            s[i] = static_cast<char>(v >> (8 * i));
        return s;
    };
    std::u16string text;
    std::string bytes;
    std::vector<std::u16string> list;
    // A text claims 1000 units but only 2 bytes follow.
    HostMessageReader longText(le32(1000) + "ab");
    EXPECT_FALSE(longText.GetText(text));
    // A very large text length with no data after it.
    HostMessageReader hugeText(le32(0x80000000u));
    EXPECT_FALSE(hugeText.GetText(text));
    HostMessageReader longBytes(le32(5) + "abcd");
    EXPECT_FALSE(longBytes.GetBytes(bytes));
    // A list count of 0xFFFFFFFF followed by only 4 bytes must fail.
    HostMessageReader hugeList(le32(0xFFFFFFFFu) + le32(0));
    EXPECT_FALSE(hugeList.GetTextList(list));
    // A bool whose encoded value is 2 is neither false nor true and is refused.
    HostMessageReader badBool(le32(2));
    bool flag = false;
    EXPECT_FALSE(badBool.GetBool(flag));
    // A failed read poisons the rest.
    HostMessageReader poisoned(le32(9));
    EXPECT_FALSE(poisoned.GetBytes(bytes));
    std::uint32_t value = 0;
    EXPECT_FALSE(poisoned.GetU32(value));
}

// The stored value is a 20-byte header plus 8 bytes per action, with the action count at byte
// offset 12.
TEST(FailureActions, StoredLayoutRoundTripsAndRefusesInconsistentSizes) {
    plat::svc::SERVICE_FAILURE_ACTIONS actions;
    actions.dwResetPeriod = 86400;
    actions.actions = {{plat::svc::SC_ACTION_RESTART, 1000}, {plat::svc::SC_ACTION_NONE, 0}};
    const std::vector<std::uint8_t> value = plat::svc::EncodeFailureActions(actions);
    // 20 + 2 × 8 = 36 bytes for the two actions.
    ASSERT_EQ(value.size(), 20u + 16u);
    EXPECT_EQ(value[12], 2); // the count
    plat::svc::SERVICE_FAILURE_ACTIONS decoded;
    ASSERT_TRUE(plat::svc::DecodeFailureActions(value, decoded));
    EXPECT_EQ(decoded.dwResetPeriod, 86400u);
    ASSERT_EQ(decoded.actions.size(), 2u);
    EXPECT_EQ(decoded.actions[0].Type, plat::svc::SC_ACTION_RESTART);
    EXPECT_EQ(decoded.actions[0].Delay, 1000u);

    std::vector<std::uint8_t> lying = value;
    lying[12] = 0xFF;
    // Bytes 12 and 15 of the little-endian count become 0xFF, giving 0xFF0000FF while the data
    // still holds only two actions.
    lying[15] = 0xFF; // count 0xFF0000FF with 16 bytes of actions
    std::vector<std::uint8_t> shortValue(value.begin(), value.end() - 1);
    // An impossible count, a value one byte short and 19 zero bytes (one short of the header) each
    // fail with ERROR_INVALID_PARAMETER.
    for (const auto& bad : {lying, shortValue, std::vector<std::uint8_t>(19, 0)}) {
        EXPECT_FALSE(plat::svc::DecodeFailureActions(bad, decoded));
        EXPECT_EQ(plat::GetLastError(), ERROR_INVALID_PARAMETER);
    }
}

// Cases: a quoted path with spaces; runs of spaces and tabs as separators; quotes that join text
// inside a word; two backslashes before a quote giving one backslash while the quote toggles
// quoting; backslash-quote as a literal quote; backslashes not before a quote kept as is; an
// unclosed quote running to the end; and an empty line giving no words.
TEST(ServiceCommandLine, SplitsAsThePlatformDoes) {
    using Words = std::vector<std::u16string>;
    const std::pair<std::u16string, Words> cases[] = {
        {u"\"C:\\Program Files\\VRO\\bin\\agent.exe\" -Service",
         {u"C:\\Program Files\\VRO\\bin\\agent.exe", u"-Service"}},
        {u"C:\\bin\\svc.exe", {u"C:\\bin\\svc.exe"}},
        {u"  svc  a\tb ", {u"svc", u"a", u"b"}},
        {u"svc \"two words\" x\"y z\"", {u"svc", u"two words", u"xy z"}},
        {u"svc a\\\\\"b c\" d\\e", {u"svc", u"a\\b c", u"d\\e"}},
        {u"svc \\\"quoted\\\"", {u"svc", u"\"quoted\""}},
        {u"\"unterminated path", {u"unterminated path"}},
        {u"", {}},
    };
    for (const auto& [line, expected] : cases)
        EXPECT_EQ(zevahost::ServiceCommandLine::Split(line), expected) << plat::text::ToUtf8(line);
}

class DaemonTest : public HostTestMachine {
protected:
    // Opens a raw client socket on the daemon's path, bypassing HostClient so that malformed bytes
    // can be sent.
    int Connect() {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = SocketPath();
        // The copy includes the terminating NUL of the path.
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        EXPECT_EQ(connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        return fd;
    }

    // True when the daemon closed the connection after the bytes.
    bool DropsConnectionAfter(const std::string& bytes) {
        // Returns true only if ReadFrame sees end of stream within 10 s; a reply frame, a protocol
        // error or a timeout all return false.
        const int fd = Connect();
        EXPECT_EQ(send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
        std::uint16_t kind = 0;
        std::string payload;
        const FrameResult result = ReadFrame(fd, kind, payload, 10000);
        close(fd);
        return result == FrameResult::Closed;
    }
};

TEST_F(DaemonTest, BadFramesAndVanishingClientsOnlyLoseTheirConnection) {
    Boot();
    // Bad magic, a length one past kMaxFramePayload, and 12 arbitrary bytes read as a header.
    EXPECT_TRUE(DropsConnectionAfter(Header(0xDEADBEEF, 1, 1, 0)));
    EXPECT_TRUE(DropsConnectionAfter(Header(kFrameMagic, 1, 1, kMaxFramePayload + 1)));
    EXPECT_TRUE(DropsConnectionAfter("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c"));
    close(Connect()); // gone before sending anything
    {
        // The header promises 100 payload bytes, but only 7 are sent before the socket closes.
        const int fd = Connect();
        const std::string partial = Header(kFrameMagic, 1, 1, 100) + "partial";
        send(fd, partial.data(), partial.size(), MSG_NOSIGNAL);
        close(fd); // gone in the middle of a frame
    }

    // Well-formed frames with bad contents get an error answer on a live connection.
    HostClient client;
    ASSERT_TRUE(client.Connect());
    HostMessageReader reply;
    // Request kind 999 is unknown and is answered with ERROR_INVALID_FUNCTION.
    EXPECT_FALSE(client.Call(static_cast<HostRequest>(999), HostMessageWriter(), reply));
    EXPECT_EQ(plat::GetLastError(), ERROR_INVALID_FUNCTION);
    EXPECT_FALSE(client.Call(HostRequest::ServiceStart, HostMessageWriter().PutU32(0x7FFFFFFF), reply));
    EXPECT_EQ(plat::GetLastError(), ERROR_INVALID_PARAMETER);
    // A ServiceStatus payload: a name, a u32 of 1 and seven u32 values of 4. It is sent from this
    // test process and refused with ERROR_ACCESS_DENIED.
    HostMessageWriter spoofed; // a status report claiming another process
    spoofed.PutText(u"svc").PutU32(1);
    for (int i = 0; i < 7; ++i)
        spoofed.PutU32(4);
    EXPECT_FALSE(client.Call(HostRequest::ServiceStatus, spoofed, reply));
    EXPECT_EQ(plat::GetLastError(), ERROR_ACCESS_DENIED);
    // Ping still succeeds on the same connection after the three error answers.
    EXPECT_TRUE(client.Call(HostRequest::Ping, HostMessageWriter(), reply));

    EXPECT_TRUE(IsHostRunning());
    EXPECT_EQ(Host({"status"}).exitCode, 0);
}

TEST_F(DaemonTest, BootCarriesOutPendingRenamesAndRunsOnce) {
    const std::u16string from = u"C:\\Program Files\\new.bin";
    const std::u16string to = u"C:\\Program Files\\current.bin";
    ASSERT_TRUE(plat::fs::WriteFile(from, "new"));
    // A delayed rename is only recorded, so the target does not exist yet; status exits 3 before
    // the machine is booted.
    ASSERT_TRUE(plat::fs::MoveFileEx(
        from, to, plat::fs::MOVEFILE_DELAY_UNTIL_REBOOT | plat::fs::MOVEFILE_REPLACE_EXISTING));
    EXPECT_FALSE(plat::fs::FileExists(to));
    EXPECT_EQ(Host({"status"}).exitCode, 3);

    // Boot performs the one pending rename and reports the count in its output.
    Boot();
    EXPECT_NE(m_bootOutput.find("pending file operations carried out: 1"), std::string::npos) << m_bootOutput;
    EXPECT_TRUE(plat::fs::FileExists(to));
    EXPECT_FALSE(plat::fs::FileExists(from));

    // A second boot while the daemon runs is refused with status 1.
    const zevatest::ProgramResult again = Host({"boot"});
    EXPECT_EQ(again.exitCode, 1);
    EXPECT_NE(again.err.find("already running"), std::string::npos) << again.err;

    ASSERT_EQ(Host({"shutdown"}).exitCode, 0);
    // The test shut the machine down itself, so m_booted is cleared.
    m_booted = false;
    EXPECT_FALSE(IsHostRunning());
    // Shutting down a machine that is not running is reported on stdout.
    EXPECT_EQ(Host({"shutdown"}).out, "the machine is not running\n");
}

TEST_F(DaemonTest, ClockCommandShiftsTheMachinesClock) {
    // No Boot is needed: the clock command shifts the offset, and Now afterwards must be at least
    // 3600 s past the earlier reading.
    const std::time_t before = plat::time::Now();
    const zevatest::ProgramResult result = Host({"clock", "--offset", "3600"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "clock offset: 3600 s\n");
    EXPECT_EQ(plat::time::ClockOffset(), 3600);
    EXPECT_GE(plat::time::Now(), before + 3600);
}

} // namespace
