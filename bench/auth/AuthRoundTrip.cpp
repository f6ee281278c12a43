// Round trips of ZEVAUserAuthenticate against the real agent with 10, 1,000,
// 10,000 and 100,000 users in the user file: a scratch machine installed and
// booted, a product connected through class activation and the handshake, one
// password user with its policy file and a Windows session, authenticated
// again and again (each authentication discards the state-1 record of the
// same station left by the one before). The user authenticated is the last
// line of the file.
//
// The floor of the same run, at each size: a raw local-socket ping-pong of the
// same frame sizes plus one load of the same user file read fresh (unsealed
// and split, nothing kept from an earlier load). Every figure is the median of
// its samples; each size is measured several times and the table shows the
// median of those medians.
//
// Arguments: [repetitions] [round trips per repetition] [trace-off]. With
// "trace-off" the agent runs without trace output (its trace folder cannot be
// made), which shows what the trace costs.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../common/BuildProgram.h"
#include "../ipc/RoundTripMeasure.h"
#include "AgentCom/ZevaAgentComFields.h"
#include "Common/ZevaUtil.h"
#include "Interface/ZevaComClient.h"
#include "Interface/ZevaWireMessages.h"
#include "Platform/Com.h"
#include "Platform/Fs.h"
#include "Platform/Registry.h"
#include "Platform/Sessions.h"
#include "Platform/Text.h"
#include "Service/ZevaComManager.h"
#include "Store/CZevaUserFileCache.h"
#include "Store/CZevaUserManager.h"
#include "Store/ZevaDataStore.h"

extern char** environ;

namespace {

using benchprogram::RunProgram;

using roundtrip::Clock;
using roundtrip::Fail;

constexpr int kUserCounts[] = {10, 1000, 10000, 100000};
constexpr int kDefaultRepetitions = 5;
constexpr int kDefaultRoundTrips = 300;
constexpr int kWarmupRoundTrips = 20;
constexpr int kRawRoundTrips = 2000;
constexpr int kFreshLoads = 3;
constexpr char16_t kPassword[] = u"bench-pw";

double Microseconds(Clock::duration elapsed) {
    return std::chrono::duration<double, std::micro>(elapsed).count();
}

double Median(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

std::u16string ReadFixture(const std::string& name) {
    std::string bytes;
    if (!plat::fs::ReadFile(plat::text::FromUtf8(std::string(ZEVA_TEST_DATA_DIR) + "/store/" + name), bytes))
        Fail("cannot read the fixture " + name);
    return plat::text::FromUtf8(bytes);
}

std::u16string UserId(int index) {
    char text[32];
    std::snprintf(text, sizeof text, "benchuser%06d", index);
    return plat::text::FromUtf8(text);
}

// A scratch machine with the agent installed and running, and this process
// holding the installation's configuration, for the life of the object.
class AuthMachine {
public:
    explicit AuthMachine(bool traceOff) {
        std::string folder = (std::filesystem::temp_directory_path() / "zeva-bench-auth-XXXXXX").string();
        if (!mkdtemp(folder.data()))
            Fail("cannot create a temporary folder");
        m_root = folder;
        setenv("ZEVA_ROOT", m_root.c_str(), 1);
        g_ZevaUtil.ReopenLog();
        if (RunProgram("zevasetup", {"install", "--root", m_root}) != 0)
            Fail("zevasetup install failed");
        if (!m_installation.Init())
            Fail("the installation's keys cannot be read");
        _ComManager = &m_installation;
        Seal(ReadFixture("profile.xml"), ZEVA_PROFILE_FILE);
        if (traceOff)
            BlockTraceFolder();
        if (RunProgram("zevahost", {"boot"}) != 0)
            Fail("zevahost boot failed");
    }
    ~AuthMachine() {
        RunProgram("zevahost", {"shutdown"});
        _ComManager = nullptr;
        std::error_code ignored;
        std::filesystem::remove_all(m_root, ignored);
    }
    AuthMachine(const AuthMachine&) = delete;
    AuthMachine& operator=(const AuthMachine&) = delete;

    const std::string& Root() const { return m_root; }

    void Seal(const std::u16string& text, const std::u16string& relative) {
        if (g_ZevaUtil.CZESeal(m_installation.GetClientKey(), text, InstallPath(relative), nullptr) !=
            ZEVA_SEAL_OK)
            Fail("cannot seal " + plat::text::ToUtf8(relative));
    }
    std::u16string InstallPath(const std::u16string& relative) const {
        return m_installation.GetInstallDirPath() + relative;
    }

    // Writes a user file of `count` password users as the store encodes them;
    // the last one is the user authenticated, with its own policy file.
    std::u16string WriteUsers(int count) {
        CZevaUserManager encoder;
        UserMngInfRec rec;
        rec.passwdHash = CZevaUserManager::HashToText(kPassword);
        rec.winDomainName = u"OFFICE";
        rec.auth = 3;
        rec.passwdDate = g_ZevaUtil.GetTime(ZEVA_TIMESTAMP_FORMAT);
        std::u16string text;
        std::u16string line;
        for (int i = 0; i < count; ++i) {
            rec.userId = UserId(i);
            rec.winUserName = rec.userId + u".w";
            rec.winUserPasswd = u"Win-" + rec.userId;
            rec.policyName = rec.userId + u"-policy";
            rec.policyFile = rec.userId + u".zea";
            if (encoder.UserInfoToWstr(rec, line) != UM_SUCCESS)
                Fail("a user line cannot be encoded");
            if (i)
                text += u"\r\n";
            text += line;
        }
        const std::u16string last = UserId(count - 1);
        std::u16string policy = ReadFixture("policy.xml");
        const std::u16string example = u"userid=\"taro\"";
        policy.replace(policy.find(example), example.size(), u"userid=\"" + last + u"\"");
        Seal(policy, std::u16string(ZEVA_POLICY_DIR) + last + u".zea");
        Seal(text, ZEVA_USERINFO_FILE);
        return last;
    }

    // A Windows logon of the user's account, once: the session's id.
    std::int32_t Logon(const std::u16string& userId) {
        if (const auto known = m_sessions.find(userId); known != m_sessions.end())
            return known->second;
        const std::string winUser = plat::text::ToUtf8(userId) + ".w";
        if (RunProgram("zevahost", {"session", "logon", winUser, "--domain", "OFFICE"}) != 0)
            Fail("zevahost session logon failed");
        std::vector<plat::wts::SessionDetails> sessions;
        plat::wts::ListSessions(sessions);
        for (const auto& session : sessions)
            if (plat::text::ToUtf8(session.userName) == winUser)
                return m_sessions[userId] = static_cast<std::int32_t>(session.sessionId);
        Fail("the new session is not listed");
    }

    // A product's connection: activation, then the handshake.
    std::shared_ptr<IZevaAgentCom> ConnectProduct() const {
        std::shared_ptr<IZevaAgentCom> object;
        const auto deadline = Clock::now() + std::chrono::seconds(20);
        while (ZevaComClient::CreateInstance(CLSID_ZevaAgentCom, plat::com::CLSCTX_LOCAL_SERVER,
                                             IID_IZevaAgentCom, object) != S_OK) {
            if (Clock::now() > deadline)
                Fail("the agent does not answer");
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        BSTR challenge;
        ZEVAINTERFACEIDINFO idInfo{};
        if (object->ZEVAGetInterfaceID(&challenge) != S_OK ||
            g_ZevaUtil.CZEKeyedHash(challenge, m_installation.GetClientKey(), idInfo.id) != 0 ||
            object->ZEVAInterfaceInitialize(&idInfo, u"201") != S_OK)
            Fail("the handshake failed");
        return object;
    }

private:
    // The trace goes to a folder below a file: it cannot be made, so the
    // agent's trace output stays off.
    static void BlockTraceFolder() {
        plat::reg::Key key;
        if (!plat::fs::WriteFile(u"C:\\trace-blocked", "") ||
            key.Create(plat::reg::Hive::LocalMachine, u"SOFTWARE\\VRO\\ZEZODIVIZ\\Zeva\\Client\\Log") !=
                ERROR_SUCCESS ||
            key.SetString(u"DebugPath", u"C:\\trace-blocked\\Log") != ERROR_SUCCESS)
            Fail("cannot switch the trace off");
    }

    std::string m_root;
    CZevaComManager m_installation;
    std::map<std::u16string, std::int32_t> m_sessions;
};

// The authentication a logon screen asks for, timed; fails the run unless
// it passes.
double AuthenticateOnce(IZevaAgentCom& product, const std::u16string& userId, std::int32_t sessionId) {
    ZEVAAUTHINFO info{};
    SetRecordText(info.userId, userId);
    SetRecordText(info.passwd, kPassword);
    info.sessionId = sessionId;
    info.notice = 0;
    ZEVALOGININFO login{};
    ZEVAERRORINFO error{};
    const auto before = Clock::now();
    const HRESULT hr = product.ZEVAUserAuthenticate(&info, &login, &error);
    const double us = Microseconds(Clock::now() - before);
    if (hr != S_OK)
        Fail("the authentication failed: errId " + std::to_string(error.errId) + " code " +
             plat::text::ToUtf8(RecordText(error.agentErrCode)));
    return us;
}

double MedianAuthentication(IZevaAgentCom& product, const std::u16string& userId, std::int32_t sessionId,
                            int roundTrips) {
    std::vector<double> samples;
    for (int i = 0; i < roundTrips; ++i)
        samples.push_back(AuthenticateOnce(product, userId, sessionId));
    return Median(samples);
}

double MedianRawRoundTrip(const std::string& socketPath, roundtrip::FrameSizes sizes) {
    roundtrip::RawPingPongServer server(socketPath, sizes);
    const roundtrip::RoundTrip roundTrip = roundtrip::RawClients(socketPath, sizes)();
    for (int i = 0; i < roundtrip::kWarmup; ++i)
        roundTrip();
    std::vector<double> samples;
    for (int i = 0; i < kRawRoundTrips; ++i) {
        const auto before = Clock::now();
        if (!roundTrip())
            Fail("raw round trip failed");
        samples.push_back(Microseconds(Clock::now() - before));
    }
    return Median(samples);
}

// One load of the user file with nothing kept from an earlier one.
double MedianFreshLoad(const std::u16string& userInfoPath, int expectedUsers) {
    std::vector<double> samples;
    for (int i = 0; i < kFreshLoads; ++i) {
        CZevaUserFileCache::Instance().Forget(userInfoPath);
        CZevaUserManager users;
        const auto before = Clock::now();
        const DWORD loaded = users.LoadUserInfo();
        samples.push_back(Microseconds(Clock::now() - before));
        if (loaded != UM_SUCCESS || users.GetUserCount() != static_cast<size_t>(expectedUsers))
            Fail("the user file does not load");
    }
    return Median(samples);
}

roundtrip::FrameSizes AuthenticateFrameSizes() {
    const ZevaMethodEntry& method = *FindZevaMethod("ZEVAUserAuthenticate");
    std::string request;
    std::string reply;
    EncodeZevaCall(method, 1, DefaultZevaArgs(method), request);
    EncodeZevaReply(method, 1, S_OK, DefaultZevaArgs(method), reply);
    return {request.size(), reply.size()};
}

struct SizeFigures {
    std::vector<double> rawUs, freshLoadUs, authUs, firstAuthUs;
};

} // namespace

int main(int argc, char** argv) {
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : kDefaultRepetitions;
    const int roundTrips = argc > 2 ? std::max(1, std::atoi(argv[2])) : kDefaultRoundTrips;
    const bool traceOff = argc > 3 && std::string(argv[3]) == "trace-off";
    const roundtrip::FrameSizes sizes = AuthenticateFrameSizes();
    std::printf(
        "bench_auth: ZEVAUserAuthenticate of a password user (the file's last line) against the running "
        "agent;\n  request %zu bytes, reply %zu bytes; %d repetitions of %d round trips per size; "
        "figures are medians (us)%s\n\n",
        sizes.request, sizes.reply, repetitions, roundTrips, traceOff ? "; agent trace off" : "");

    AuthMachine machine(traceOff);
    const std::u16string userInfoPath = machine.InstallPath(ZEVA_USERINFO_FILE);
    std::shared_ptr<IZevaAgentCom> product = machine.ConnectProduct();
    std::vector<SizeFigures> figures(std::size(kUserCounts));
    for (int rep = 0; rep < repetitions; ++rep) {
        for (size_t s = 0; s < std::size(kUserCounts); ++s) {
            const int count = kUserCounts[s];
            const std::u16string userId = machine.WriteUsers(count);
            const std::int32_t sessionId = machine.Logon(userId);
            // The first authentication after the file changed reads it.
            figures[s].firstAuthUs.push_back(AuthenticateOnce(*product, userId, sessionId));
            for (int i = 0; i < kWarmupRoundTrips; ++i)
                AuthenticateOnce(*product, userId, sessionId);
            figures[s].authUs.push_back(MedianAuthentication(*product, userId, sessionId, roundTrips));
            figures[s].rawUs.push_back(MedianRawRoundTrip(machine.Root() + "/raw.sock", sizes));
            figures[s].freshLoadUs.push_back(MedianFreshLoad(userInfoPath, count));
        }
    }

    std::printf("  %8s %10s %12s %12s %14s %12s %9s %14s\n", "users", "raw rt", "fresh load", "floor",
                "auth (1st)", "auth", "x floor", "x raw rt");
    for (size_t s = 0; s < std::size(kUserCounts); ++s) {
        const double raw = Median(figures[s].rawUs);
        const double load = Median(figures[s].freshLoadUs);
        const double auth = Median(figures[s].authUs);
        const double first = Median(figures[s].firstAuthUs);
        const double floor = raw + load;
        std::printf("  %8d %10.1f %12.1f %12.1f %14.1f %12.1f %9.2f %14.1f\n", kUserCounts[s], raw, load,
                    floor, first, auth, auth / floor, auth / raw);
    }
    std::printf(
        "\n  raw rt: raw socket ping-pong; fresh load: LoadUserInfo with nothing kept; floor = raw rt + "
        "fresh load;\n  auth (1st): the first authentication after the file was written; auth: the "
        "following ones\n");
    product.reset();
    return 0;
}
