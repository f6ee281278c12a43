// What registering a medium and adding a user through the agent's interface
// object cost over writing the user file safely: for 10, 1,000 and 10,000 users
// of about 400 bytes per line, ZEVAAddMedia (one medium more) and ZEVAAddUser
// (one user more, without a user policy file, so following the shared policy),
// each with its security record, against the floor measured in the same run:
// sealing the text the call leaves in the file into a temporary file, reading
// it back, and moving it into place. A summary with every figure and its ratio
// to the floor follows the table, with the user store's own load and
// AddAuthMedia for comparison.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "../common/UserLines.h"
#include "AgentCom/ZevaAgentCom.h"
#include "Common/ZevaUtil.h"
#include "Platform/Fs.h"
#include "Platform/Text.h"
#include "Service/ZevaComManager.h"
#include "Store/CZevaUserManager.h"

namespace {

using benchusers::Encoded;
using benchusers::Medium;
using benchusers::UserId;
using benchusers::UserLine;

constexpr BYTE kKey[32] = {0x3C, 0x91, 0x5E, 0x07, 0xA2, 0x48, 0xD3, 0x6F, 0x11, 0xB9, 0x24,
                           0xE8, 0x70, 0x0D, 0x9A, 0x53, 0xC6, 0x2F, 0x84, 0x1B, 0xF5, 0x66,
                           0x39, 0xAE, 0x02, 0x7D, 0xD0, 0x45, 0x98, 0xEB, 0x13, 0x5C};
constexpr int kUserCounts[] = {10, 1000, 10000};

// The user of the shared policy, which a user added without a user policy file follows.
std::u16string SharedPolicyLine(const CZevaUserManager& encoder) {
    UserMngInfRec rec;
    rec.userId = u"allusers";
    rec.policyName = u"全社ポリシー";
    rec.policyFile = u"allusers.zea";
    rec.auth = 3;
    rec.passwdDate = u"20240101000000";
    std::u16string line;
    encoder.UserInfoToWstr(rec, line);
    return line;
}

CZevaComManager& ComManager() {
    static CZevaComManager manager;
    return manager;
}

std::u16string InstallDir(int users) {
    return u"C:\\bench\\admin" + plat::text::IntToText(users);
}
std::u16string UserFile(int users) {
    return InstallDir(users) + ZEVA_USERINFO_FILE;
}
std::u16string PristineFile(int users) {
    return InstallDir(users) + u"\\pristine";
}

std::map<int, double>& BytesPerLine() {
    static std::map<int, double> bytes;
    return bytes;
}

// Writes the user file of that size once and points the agent at it.
void UseUserFile(int users) {
    ComManager().SetInstallDirPath(InstallDir(users));
    if (plat::fs::FileExists(PristineFile(users)))
        return;
    plat::fs::CreateDirectories(InstallDir(users) + u"\\bin\\data");
    CZevaUserManager encoder;
    std::vector<std::u16string> lines;
    lines.reserve(static_cast<size_t>(users));
    size_t bytes = 0;
    lines.push_back(SharedPolicyLine(encoder));
    for (int i = 0; i < users; ++i) {
        lines.push_back(UserLine(encoder, i));
        bytes += plat::text::ToUtf8(lines.back()).size() + 2;
    }
    BytesPerLine()[users] = static_cast<double>(bytes) / users;
    if (g_ZevaUtil.CZESeal(kKey, g_ZevaUtil.JoinWstr(lines, u"\r\n"), UserFile(users), nullptr) != 0 ||
        !plat::fs::CopyFile(UserFile(users), PristineFile(users), false)) {
        std::fprintf(stderr, "bench_admin: cannot write the user file of %d users\n", users);
        std::exit(1);
    }
}

// The interface object, past the handshake as a product.
CZevaAgentCom& Agent() {
    static CZevaAgentCom agent;
    return agent;
}

bool Handshake() {
    BSTR challenge;
    if (Agent().ZEVAGetInterfaceID(&challenge) != S_OK)
        return false;
    ZEVAINTERFACEIDINFO idInfo{};
    if (g_ZevaUtil.CZEKeyedHash(challenge, kKey, idInfo.id) != 0)
        return false;
    return Agent().ZEVAInterfaceInitialize(&idInfo, u"900") == S_OK;
}

bool RestoreUserFile(int users) {
    return plat::fs::CopyFile(PristineFile(users), UserFile(users), false);
}

// The text a call leaves in the user file, taken once from a call's result.
std::map<int, std::u16string>& ResultTexts() {
    static std::map<int, std::u16string> texts;
    return texts;
}

const std::u16string& ResultText(int users) {
    auto found = ResultTexts().find(users);
    if (found != ResultTexts().end())
        return found->second;
    UseUserFile(users);
    RestoreUserFile(users);
    CZevaUserManager manager;
    manager.LoadUserInfo();
    manager.AddAuthMedia(UserId(users - 1), Medium(users, 7));
    std::u16string text;
    if (g_ZevaUtil.CZEUnseal(kKey, UserFile(users), text) != 0) {
        std::fprintf(stderr, "bench_admin: cannot read the user file of %d users\n", users);
        std::exit(1);
    }
    RestoreUserFile(users);
    return ResultTexts()[users] = text;
}

void BM_Floor(benchmark::State& state) {
    const int users = static_cast<int>(state.range(0));
    const std::u16string& text = ResultText(users);
    const std::u16string path = InstallDir(users) + u"\\floor";
    for (auto _ : state) {
        if (g_ZevaUtil.CZESeal(kKey, text, path, nullptr) != 0) {
            state.SkipWithError("CZESeal failed");
            break;
        }
    }
}

// Each call is undone, outside the timing, through the user manager, as the
// agent's own next call would find the file: written by this process, so its
// lines are still the ones loaded last.
void BM_AddMedia(benchmark::State& state) {
    const int users = static_cast<int>(state.range(0));
    UseUserFile(users);
    const std::u16string lastUser = UserId(users - 1);
    if (!RestoreUserFile(users)) {
        state.SkipWithError("cannot restore the user file");
        return;
    }
    const UserMediaInfRec medium = Medium(users, 7);
    ZEVAMEDIAINFO info{};
    std::memcpy(info.mediaId, medium.mediaId, sizeof info.mediaId);
    for (auto _ : state) {
        std::int32_t errId = 0;
        if (Agent().ZEVAAddMedia(lastUser, medium.entryName, &info, &errId) != S_OK) {
            state.SkipWithError("ZEVAAddMedia failed");
            break;
        }
        state.PauseTiming();
        CZevaUserManager manager;
        if (manager.LoadUserInfo() != 0 || manager.DeleteAuthMedia(lastUser, medium.entryName) != 0) {
            state.SkipWithError("cannot undo ZEVAAddMedia");
            break;
        }
        state.ResumeTiming();
    }
}

// The user store's own part of ZEVAAddMedia: load, register, write back.
void BM_StoreAddAuthMedia(benchmark::State& state) {
    const int users = static_cast<int>(state.range(0));
    UseUserFile(users);
    const std::u16string lastUser = UserId(users - 1);
    if (!RestoreUserFile(users)) {
        state.SkipWithError("cannot restore the user file");
        return;
    }
    const UserMediaInfRec medium = Medium(users, 7);
    for (auto _ : state) {
        CZevaUserManager manager;
        if (manager.LoadUserInfo() != 0 || manager.AddAuthMedia(lastUser, medium) != 0) {
            state.SkipWithError("AddAuthMedia failed");
            break;
        }
        state.PauseTiming();
        CZevaUserManager undo;
        if (undo.LoadUserInfo() != 0 || undo.DeleteAuthMedia(lastUser, medium.entryName) != 0) {
            state.SkipWithError("cannot undo AddAuthMedia");
            break;
        }
        state.ResumeTiming();
    }
}

void BM_AddUser(benchmark::State& state) {
    const int users = static_cast<int>(state.range(0));
    UseUserFile(users);
    if (!RestoreUserFile(users)) {
        state.SkipWithError("cannot restore the user file");
        return;
    }
    for (auto _ : state) {
        std::int32_t count = 0;
        if (Agent().ZEVAAddUser(u"newcomer", u"newcomer-pw", 0, u"", &count) != S_OK || count != 1) {
            state.SkipWithError("ZEVAAddUser failed");
            break;
        }
        state.PauseTiming();
        CZevaUserManager manager;
        if (manager.LoadUserInfo() != 0 || manager.DelUserMngInfRec(u"newcomer") != 0) {
            state.SkipWithError("cannot undo ZEVAAddUser");
            break;
        }
        state.ResumeTiming();
    }
}

void UserCounts(benchmark::internal::Benchmark* bench) {
    for (const int users : kUserCounts)
        bench->Arg(users);
    bench->Unit(benchmark::kMillisecond)->MinTime(0.3);
}

BENCHMARK(BM_Floor)->Apply(UserCounts);
BENCHMARK(BM_AddMedia)->Apply(UserCounts);
BENCHMARK(BM_AddUser)->Apply(UserCounts);
BENCHMARK(BM_StoreAddAuthMedia)->Apply(UserCounts);

// Keeps the times of every repetition for the summary, which uses their medians.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred)
                continue;
            Times& times = m_times[run.run_name.function_name][std::stoi(run.run_name.args)];
            times.real.push_back(run.GetAdjustedRealTime());
            times.cpu.push_back(run.GetAdjustedCPUTime());
        }
    }
    void PrintSummary() const {
        for (const int users : kUserCounts) {
            const Times floor = Median("BM_Floor", users);
            if (floor.real.empty() || floor.real[0] <= 0 || floor.cpu[0] <= 0)
                continue;
            const auto bytes = BytesPerLine().find(users);
            std::printf("summary: %6d users, %.0f bytes per line; floor %.3f ms (cpu %.3f ms)\n", users,
                        bytes == BytesPerLine().end() ? 0.0 : bytes->second, floor.real[0], floor.cpu[0]);
            for (const auto& [name, label] :
                 {std::pair{"BM_AddMedia", "ZEVAAddMedia"}, std::pair{"BM_AddUser", "ZEVAAddUser"},
                  std::pair{"BM_StoreAddAuthMedia", "LoadUserInfo + AddAuthMedia alone"}}) {
                const Times times = Median(name, users);
                if (!times.real.empty())
                    std::printf("summary: %6d users, %s %.3f ms, %.2fx the floor (cpu %.3f ms, %.2fx)\n",
                                users, label, times.real[0], times.real[0] / floor.real[0], times.cpu[0],
                                times.cpu[0] / floor.cpu[0]);
            }
        }
    }

private:
    struct Times {
        std::vector<double> real;
        std::vector<double> cpu;
    };

    static double MedianOf(std::vector<double> values) {
        std::sort(values.begin(), values.end());
        const size_t middle = values.size() / 2;
        return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
    }
    // The medians, as one-element lists; empty when the run is missing.
    Times Median(const std::string& name, int users) const {
        const auto byName = m_times.find(name);
        if (byName == m_times.end())
            return {};
        const auto byUsers = byName->second.find(users);
        if (byUsers == byName->second.end() || byUsers->second.real.empty())
            return {};
        return {{MedianOf(byUsers->second.real)}, {MedianOf(byUsers->second.cpu)}};
    }

    std::map<std::string, std::map<int, Times>> m_times;
};

// A machine root for a run started without one, made before the process-wide
// utility object opens the machine's registry and trace log.
char g_ownRoot[4096];

void RemoveOwnRoot() {
    std::error_code ec;
    std::filesystem::remove_all(g_ownRoot, ec);
}

__attribute__((constructor(101))) void EnsureMachineRoot() {
    const char* given = std::getenv("ZEVA_ROOT");
    if (given && *given)
        return;
    const std::string pattern = (std::filesystem::temp_directory_path() / "zeva-bench-admin-XXXXXX").string();
    if (pattern.size() >= sizeof g_ownRoot)
        std::abort();
    pattern.copy(g_ownRoot, pattern.size());
    if (!mkdtemp(g_ownRoot))
        std::abort();
    setenv("ZEVA_ROOT", g_ownRoot, 1);
    std::atexit(RemoveOwnRoot);
}

} // namespace

int main(int argc, char** argv) {
    // Other work on the machine shifts single runs; by default every benchmark
    // runs five times, interleaved, and the summary takes the medians.
    std::vector<char*> args(argv, argv + argc);
    std::string repetitions = "--benchmark_repetitions=5";
    std::string interleaving = "--benchmark_enable_random_interleaving=true";
    const auto given = [&](const char* flag) {
        return std::any_of(args.begin(), args.end(), [&](const char* arg) { return std::strstr(arg, flag); });
    };
    if (!given("--benchmark_repetitions"))
        args.insert(args.begin() + 1, repetitions.data());
    if (!given("--benchmark_enable_random_interleaving"))
        args.insert(args.begin() + 1, interleaving.data());
    int count = static_cast<int>(args.size());

    ComManager().SetClientKey(kKey);
    _ComManager = &ComManager();
    if (!Handshake()) {
        std::fprintf(stderr, "bench_admin: the agent object refused the handshake\n");
        return 1;
    }
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data()))
        return 1;
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintSummary();
    benchmark::Shutdown();
    return 0;
}
