// The cost of one trace line on the calling thread: a ZTRACE with a wide and a
// numeric argument, as the agent writes four of per interface call, with the
// trace on and (for the floor) with the trace off.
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
