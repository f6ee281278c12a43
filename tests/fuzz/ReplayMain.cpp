// Runs a fuzz target without libFuzzer: every file of the corpus folder given as
// the first argument, then a fixed number of generated inputs (mutations of the
// corpus entries and random bytes) from a fixed seed, so runs are repeatable.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

// Each fuzz target defines this entry point; linked with this file, it is called directly for
// every input below.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

int main(int argc, char** argv) {
    std::vector<std::vector<std::uint8_t>> corpus;
    // A missing argument or one that is not a folder leaves the corpus empty, so every generated
    // input below is random bytes.
    if (argc > 1 && std::filesystem::is_directory(argv[1])) {
        for (const auto& entry : std::filesystem::directory_iterator(argv[1])) {
            std::ifstream in(entry.path(), std::ios::binary);
            corpus.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
    }
    for (const auto& input : corpus)
        LLVMFuzzerTestOneInput(input.data(), input.size());

    const char* runsText = std::getenv("ZEVA_FUZZ_RUNS");
    // ZEVA_FUZZ_RUNS overrides the default of 2000; text atol cannot parse gives 0, so no
    // generated inputs run.
    const long runs = runsText ? std::atol(runsText) : 2000;
    std::mt19937 rng(20261212);
    for (long i = 0; i < runs; ++i) {
        std::vector<std::uint8_t> input;
        // With a corpus, even iterations mutate an entry and odd ones use random bytes, so 2000
        // runs give 1000 of each.
        if (!corpus.empty() && (i % 2 == 0)) {
            input = corpus[rng() % corpus.size()];
            // One to eight edits, each an overwrite, an insert, an erase or a truncation.
            const int edits = 1 + static_cast<int>(rng() % 8);
            for (int e = 0; e < edits; ++e) {
                switch (rng() % 4) {
                case 0:
                    if (!input.empty())
                        input[rng() % input.size()] = static_cast<std::uint8_t>(rng());
                    break;
                case 1:
                    // An empty input takes the insert at position 0, which avoids taking rng() %
                    // 0.
                    input.insert(input.begin() + static_cast<long>(input.empty() ? 0 : rng() % input.size()),
                                 static_cast<std::uint8_t>(rng()));
                    break;
                case 2:
                    if (!input.empty())
                        input.erase(input.begin() + static_cast<long>(rng() % input.size()));
                    break;
                default:
                    if (!input.empty())
                        input.resize(rng() % input.size());
                    break;
                }
            }
        } else {
            // Random inputs are 0 to 511 bytes long.
            input.resize(rng() % 512);
            for (auto& b : input)
                b = static_cast<std::uint8_t>(rng());
        }
        LLVMFuzzerTestOneInput(input.data(), input.size());
    }
    // Reached only if no call aborted; the count printed is the one requested.
    std::printf("%zu corpus inputs and %ld generated inputs ran without a fault\n", corpus.size(), runs);
    return 0;
}
