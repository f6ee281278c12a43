// What the user store costs over reading its file: for 10 to 100,000 users of
// about 400 bytes per line, LoadUserInfo followed by GetUserInfo of the last
// user, and AddAuthMedia (one medium more, the whole file written back), each
// against the floor measured in the same run: the bare library calls that read
// and unseal the file into a buffer of its size, convert it to wide text and
// split it into lines. A summary with every figure and its ratio to the floor
// follows the table.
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
#include "Common/ZevaUtil.h"
#include "Maker/VroZeCrypt.h"
#include "Platform/Fs.h"
#include "Platform/Text.h"
#include "Service/ZevaComManager.h"
#include "Store/CZevaUserManager.h"

namespace {

using benchusers::Encoded;
using benchusers::Medium;
using benchusers::UserId;
using benchusers::UserLine;

// The same key seals each user file in UseUserFile, unseals it in BM_Floor and is handed to the
// com manager as its client key in main.
constexpr BYTE kKey[32] = {0x3C, 0x91, 0x5E, 0x07, 0xA2, 0x48, 0xD3, 0x6F, 0x11, 0xB9, 0x24,
                           0xE8, 0x70, 0x0D, 0x9A, 0x53, 0xC6, 0x2F, 0x84, 0x1B, 0xF5, 0x66,
                           0x39, 0xAE, 0x02, 0x7D, 0xD0, 0x45, 0x98, 0xEB, 0x13, 0x5C};
// Each count becomes one argument of all three benchmarks through UserCounts, and the summary
// walks this list in the same order.
constexpr int kUserCounts[] = {10, 1000, 10000, 100000};

// A function-local static, built on its first call, which comes from main or UseUserFile and so
// after the constructor-priority setup of the machine root; main also publishes it as _ComManager.
CZevaComManager& ComManager() {
    static CZevaComManager manager;
    return manager;
}

std::u16string InstallDir(int users) {
    return u"C:\\bench\\users" + plat::text::IntToText(users);
}
std::u16string UserFile(int users) {
    return InstallDir(users) + ZEVA_USERINFO_FILE;
}
// An untouched copy of the sealed file. Its existence marks that size as already written, and
// BM_AddAuthMedia restores the live file from it before every iteration.
std::u16string PristineFile(int users) {
    return InstallDir(users) + u"\\pristine";
}

// The average UTF-8 bytes per line, CRLF included, keyed by user count. An entry exists only when
// this process wrote that file; for a missing entry the summary prints 0.
std::map<int, double>& BytesPerLine() {
    static std::map<int, double> bytes;
    return bytes;
}

// Writes the user file of that size once and points the agent at it.
void UseUserFile(int users) {
    // This is set on every call, before the early return, so each benchmark points the manager at
    // its own size even when the file already exists.
    ComManager().SetInstallDirPath(InstallDir(users));
    // Skipping here lets all three benchmarks and every repetition share one write per size.
    if (plat::fs::FileExists(PristineFile(users)))
        return;
    plat::fs::CreateDirectories(InstallDir(users) + u"\\bin\\data");
    CZevaUserManager encoder;
    std::vector<std::u16string> lines;
    lines.reserve(static_cast<size_t>(users));
    size_t bytes = 0;
    for (int i = 0; i < users; ++i) {
        lines.push_back(UserLine(encoder, i));
        // The +2 counts the CRLF of the join, although the last line gets none. For example, 10
        // lines of 398 UTF-8 bytes sum to 4000, which is 400 per line, while the joined text is
        // 3998.
        bytes += plat::text::ToUtf8(lines.back()).size() + 2;
    }
    BytesPerLine()[users] = static_cast<double>(bytes) / users;
    // The copy is made only if sealing returned 0. Either failure ends the process, because every
    // later measurement would read a wrong or missing file.
    if (g_ZevaUtil.CZESeal(kKey, g_ZevaUtil.JoinWstr(lines, u"\r\n"), UserFile(users), nullptr) != 0 ||
        !plat::fs::CopyFile(UserFile(users), PristineFile(users), false)) {
        std::fprintf(stderr, "bench_userstore: cannot write the user file of %d users\n", users);
        std::exit(1);
    }
}

void BM_Floor(benchmark::State& state) {
    const int users = static_cast<int>(state.range(0));
    UseUserFile(users);
    const std::u16string path = UserFile(users);
    for (auto _ : state) {
        std::uint64_t size = 0;
        if (!plat::fs::GetFileSize(path, size)) {
            state.SkipWithError("GetFileSize failed");
            break;
        }
        // The buffer is the sealed file's size plus one ZE_BLOCK_SIZE. length goes in as the
        // capacity and, after ZEUnseal, is used as the plaintext length.
        std::vector<BYTE> plain(size + ZE_BLOCK_SIZE);
        DWORD length = static_cast<DWORD>(plain.size());
        int err = 0;
        // Only -1 counts as failure here; err is not examined.
        if (ZEUnseal(kKey, path.c_str(), plain.data(), &length, &err) == -1) {
            state.SkipWithError("ZEUnseal failed");
            break;
        }
        const std::u16string text =
            plat::text::FromUtf8(std::string_view(reinterpret_cast<const char*>(plain.data()), length));
        std::vector<std::u16string> lines;
        // Splits on CRLF the way UseUserFile joined the lines. For example, "a\r\nb" gives "a" and
        // "b"; a trailing CRLF adds no empty line, because start then equals the size.
        for (size_t start = 0; start < text.size();) {
            size_t end = text.find(u"\r\n", start);
            if (end == std::u16string::npos)
                end = text.size();
            lines.emplace_back(text, start, end - start);
            start = end + 2;
        }
        // Keeps the compiler from discarding the split as unused work.
        benchmark::DoNotOptimize(lines.data());
    }
}

void BM_LoadAndLookup(benchmark::State& state) {
    const int users = static_cast<int>(state.range(0));
    UseUserFile(users);
    // The last id UseUserFile wrote, index users - 1.
    const std::u16string lastUser = UserId(users - 1);
    for (auto _ : state) {
        // Constructed inside the timed loop, so each iteration includes construction, a full
        // LoadUserInfo and one lookup.
        CZevaUserManager manager;
        UserMngInfRec rec;
        if (manager.LoadUserInfo() != 0 || manager.GetUserInfo(lastUser, rec) != 0) {
            state.SkipWithError("LoadUserInfo or GetUserInfo failed");
            break;
        }
        benchmark::DoNotOptimize(rec.userId.data());
    }
}

void BM_AddAuthMedia(benchmark::State& state) {
    const int users = static_cast<int>(state.range(0));
    UseUserFile(users);
    const std::u16string lastUser = UserId(users - 1);
    int added = 0;
    for (auto _ : state) {
        // Restoring the pristine file and loading it stay untimed. Only AddAuthMedia, with its
        // write-back of the file, is measured, and always against the same starting content.
        state.PauseTiming();
        CZevaUserManager manager;
        if (!plat::fs::CopyFile(PristineFile(users), UserFile(users), false) || manager.LoadUserInfo() != 0) {
            state.SkipWithError("cannot restore the user file");
            break;
        }
        // Each iteration adds a new medium. The second argument cycles from 2 to 201: added 0
        // gives Medium(users, 2), and added 200 gives Medium(users + 200, 2).
        const UserMediaInfRec medium = Medium(users + added, 2 + added % 200);
        ++added;
        state.ResumeTiming();
        if (manager.AddAuthMedia(lastUser, medium) != 0) {
            state.SkipWithError("AddAuthMedia failed");
            break;
        }
    }
}

void UserCounts(benchmark::internal::Benchmark* bench) {
    for (const int users : kUserCounts)
        bench->Arg(users);
    // Times are shown in milliseconds, and each run lasts at least 0.3 seconds.
    bench->Unit(benchmark::kMillisecond)->MinTime(0.3);
}

BENCHMARK(BM_Floor)->Apply(UserCounts);
BENCHMARK(BM_LoadAndLookup)->Apply(UserCounts);
BENCHMARK(BM_AddAuthMedia)->Apply(UserCounts);

// Keeps the times of every repetition for the summary, which uses their medians.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    // The table is still printed, and then each plain iteration run is kept. The library's
    // aggregate rows for repetitions and any errored runs are skipped.
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred)
                continue;
            // The single range argument arrives as text, such as "1000" for a run of BM_Floor with
            // 1000 users, and stoi turns it back into the user-count key.
            Times& times = m_times[run.run_name.function_name][std::stoi(run.run_name.args)];
            times.real.push_back(run.GetAdjustedRealTime());
            times.cpu.push_back(run.GetAdjustedCPUTime());
        }
    }
    void PrintSummary() const {
        for (const int users : kUserCounts) {
            const Times floor = Median("BM_Floor", users);
            // Without a positive floor median the ratios below would divide by zero, so that user
            // count is left out entirely.
            if (floor.real.empty() || floor.real[0] <= 0 || floor.cpu[0] <= 0)
                continue;
            const auto bytes = BytesPerLine().find(users);
            std::printf("summary: %6d users, %.0f bytes per line; floor %.3f ms (cpu %.3f ms)\n", users,
                        bytes == BytesPerLine().end() ? 0.0 : bytes->second, floor.real[0], floor.cpu[0]);
            for (const auto& [name, label] : {std::pair{"BM_LoadAndLookup", "LoadUserInfo + GetUserInfo"},
                                              std::pair{"BM_AddAuthMedia", "AddAuthMedia"}}) {
                // Each ratio is a median over the floor median: a floor of 2.0 ms and a load of
                // 5.0 ms print 2.50x.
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
        // Median calls this only on non-empty lists. Even sizes average the two middle values, so
        // {1, 3, 4, 9} gives 3.5; with five repetitions it is the third sorted value.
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

    // Function name, then user count, then every repetition's real and CPU times.
    std::map<std::string, std::map<int, Times>> m_times;
};

// A machine root for a run started without one, made before the process-wide
// utility object opens the machine's registry and trace log.
char g_ownRoot[4096];

// Registered with atexit only when this process made its own root; ec absorbs any removal error.
void RemoveOwnRoot() {
    std::error_code ec;
    std::filesystem::remove_all(g_ownRoot, ec);
}

// Priority 101 runs ahead of ordinary static constructors, so ZEVA_ROOT is set before the utility
// object starts. A non-empty root that is already given is used as it is.
__attribute__((constructor(101))) void EnsureMachineRoot() {
    const char* given = std::getenv("ZEVA_ROOT");
    if (given && *given)
        return;
    const std::string pattern =
        (std::filesystem::temp_directory_path() / "zeva-bench-userstore-XXXXXX").string();
    // mkdtemp needs a writable, NUL-terminated buffer. Requiring a strictly smaller size leaves
    // room for the terminator, which the zero-initialised global already holds.
    if (pattern.size() >= sizeof g_ownRoot)
        std::abort();
    pattern.copy(g_ownRoot, pattern.size());
    // mkdtemp replaces the XXXXXX in place, so g_ownRoot then names the directory it created.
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
    // A substring match, so a user flag such as --benchmark_repetitions=3 counts as given and the
    // default is not added.
    const auto given = [&](const char* flag) {
        return std::any_of(args.begin(), args.end(), [&](const char* arg) { return std::strstr(arg, flag); });
    };
    // Inserted right after argv[0]; the inserted pointers point into locals of main, which outlive
    // Initialize and the runs.
    if (!given("--benchmark_repetitions"))
        args.insert(args.begin() + 1, repetitions.data());
    if (!given("--benchmark_enable_random_interleaving"))
        args.insert(args.begin() + 1, interleaving.data());
    int count = static_cast<int>(args.size());

    // Set before any benchmark runs, so every run sees a non-null _ComManager that holds the same
    // key used to seal the files.
    ComManager().SetClientKey(kKey);
    _ComManager = &ComManager();
    benchmark::Initialize(&count, args.data());
    // A nonzero result means some flags were left unrecognised, and the program exits with 1
    // before running anything.
    if (benchmark::ReportUnrecognizedArguments(count, args.data()))
        return 1;
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Printed only after all runs, once the reporter holds every repetition.
    reporter.PrintSummary();
    benchmark::Shutdown();
    return 0;
}
