// The cost of one trace line on the calling thread: a ZTRACE with a wide and a
// numeric argument, as the agent writes four of per interface call, with the
// trace on and (for the floor) with the trace off. The CPU column is the
// calling thread's own work; the time column also holds the waits for the
// writer thread when lines come faster than it writes them, which the burst
// benchmark leaves out by letting the writer catch up outside the timing.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "Common/ZevaUtil.h"

namespace {

// A scratch machine root made before g_ZevaUtil opens its trace.
struct ScratchRoot {
    ScratchRoot() {
        if (std::getenv("ZEVA_ROOT"))
            return;
        std::string folder = (std::filesystem::temp_directory_path() / "zeva-bench-trace-XXXXXX").string();
        if (mkdtemp(folder.data())) {
            path = folder;
            setenv("ZEVA_ROOT", path.c_str(), 1);
        }
    }
    ~ScratchRoot() {
        std::error_code ignored;
        if (!path.empty())
            std::filesystem::remove_all(path, ignored);
    }
    std::string path;
};
ScratchRoot g_scratchRoot __attribute__((init_priority(101)));

void BM_TraceLine(benchmark::State& state) {
    const std::u16string productId = u"201";
    int n = 0;
    for (auto _ : state)
        ZTRACE(ZEVA_LOG_NORMAL, ">>> ZEVAGetLoginInfomation(productID:%s) call=%d", productId, ++n);
    g_ZevaUtil.FlushLog();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TraceLine)->ThreadRange(1, 2);

// Lines in bursts that fit the writer's queue; the writer catches up between
// bursts with the timing paused.
void BM_TraceLineBurst(benchmark::State& state) {
    const std::u16string productId = u"201";
    int n = 0;
    for (auto _ : state) {
        ZTRACE(ZEVA_LOG_NORMAL, ">>> ZEVAGetLoginInfomation(productID:%s) call=%d", productId, ++n);
        if (n % 4096 == 0) {
            state.PauseTiming();
            g_ZevaUtil.FlushLog();
            state.ResumeTiming();
        }
    }
    g_ZevaUtil.FlushLog();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TraceLineBurst);

// The agent's most frequent lines: no argument at all.
void BM_TraceLineWithoutArguments(benchmark::State& state) {
    for (auto _ : state)
        ZTRACE(ZEVA_LOG_NORMAL, ">>> GetLoginUserInfo");
    g_ZevaUtil.FlushLog();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TraceLineWithoutArguments);

// Japanese wide text and a number with a width.
void BM_TraceLineJapanese(benchmark::State& state) {
    const std::u16string user = u"\u5c71\u7530\u592a\u90ce";
    const std::u16string domain = u"\u55b6\u696d\u90e8";
    int n = 0;
    for (auto _ : state)
        ZTRACE(ZEVA_LOG_NORMAL, "user=%s domain=%s count=%05d", user, domain, ++n);
    g_ZevaUtil.FlushLog();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TraceLineJapanese);

void BM_TraceLineOff(benchmark::State& state) {
    // Debug lines are dropped by the library when debug output is off.
    const std::u16string productId = u"201";
    int n = 0;
    for (auto _ : state)
        ZTRACE(ZEVA_LOG_DEBUG, ">>> ZEVAGetLoginInfomation(productID:%s) call=%d", productId, ++n);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TraceLineOff);

} // namespace

BENCHMARK_MAIN();
