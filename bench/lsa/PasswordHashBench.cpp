// What a password check of the machine's accounts costs: one PBKDF2-HMAC-SHA256
// derivation at the stored iteration count, the whole of LogonUser's work in the
// daemon apart from one host.db row lookup. The figure bounds how many logon
// attempts a peer can make a second and how long a logon screen waits.
#include <benchmark/benchmark.h>

#include "PasswordHash.h"

namespace {

void BM_MakeHash(benchmark::State& state) {
    zevahost::PasswordHash made;
    for (auto _ : state)
        benchmark::DoNotOptimize(zevahost::PasswordHasher::Make(u"Corr3ct-horse", made));
}
BENCHMARK(BM_MakeHash)->Unit(benchmark::kMillisecond);

void BM_CheckPassword(benchmark::State& state) {
    zevahost::PasswordHash stored;
    zevahost::PasswordHasher::Make(u"Corr3ct-horse", stored);
    const bool right = state.range(0) != 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(
            zevahost::PasswordHasher::Matches(right ? u"Corr3ct-horse" : u"wrong", stored));
}
BENCHMARK(BM_CheckPassword)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
