// What the seal wrappers cost over the bare cipher: CZESeal and CZEUnseal of a
// 400 KB UTF-16 text against AES-SIV from OpenSSL on the same UTF-8 bytes doing
// the same file work (sealed into a temporary file that is read back and opened,
// renamed over the target, read back and opened again; unsealing reads and opens
// the file). A summary line with both figures and their ratio follows the table.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "Common/ZevaUtil.h"
#include "Platform/Fs.h"
#include "Platform/Text.h"

namespace {

const std::vector<BYTE> kKey = [] {
    std::vector<BYTE> key(ZEVA_KEY_SIZE);
    for (std::size_t i = 0; i < key.size(); ++i)
        key[i] = static_cast<BYTE>(0xA5 ^ (i * 29));
    return key;
}();
constexpr std::size_t kTextBytes = 400 * 1024; // as UTF-16
constexpr char16_t kWrapperFile[] = u"C:\\bench\\wrapped.zea";
constexpr char16_t kRawFile[] = u"C:\\bench\\raw.zea";

// A user list as the agent keeps it: ids, Japanese names and departments,
// mail addresses, times and media, one user per line.
std::u16string MakeText() {
    const char16_t* const surnames[] = {u"山田", u"佐藤", u"鈴木", u"高橋", u"田中", u"渡辺", u"伊藤"};
    const char16_t* const givenNames[] = {u"太郎", u"花子", u"一郎", u"美咲", u"健太", u"由美"};
    const char16_t* const departments[] = {u"営業部第二課", u"総務部", u"情報システム部",
                                           u"経理部 決算グループ"};
    const char16_t* const media[] = {u"FeliCa", u"USB", u"指紋", u"パスワード"};
    std::u16string text;
    // Appends whole lines until the UTF-16 size reaches kTextBytes; the resize below then trims
    // the last line so the text is exactly 204800 units (409600 bytes). Every character used here
    // is a single UTF-16 unit, so the cut never splits a pair.
    for (int i = 0; text.size() * 2 < kTextBytes; ++i) {
        std::u16string line = u"user" + plat::text::IntToText(10000 + i) + u",";
        line += surnames[i % 7];
        line += u" ";
        line += givenNames[i % 6];
        line += u",user" + plat::text::IntToText(i) + u"@example.co.jp,";
        line += departments[i % 4];
        line += u",20240501093012,";
        line += media[i % 4];
        line += u",備考: パスワード変更済み (policy v2)\r\n";
        text += line;
    }
    text.resize(kTextBytes / 2);
    return text;
}

const std::u16string& Text() {
    static const std::u16string text = MakeText();
    return text;
}

// Built once and kept, so the conversion is never timed. The Japanese text takes three bytes per
// character in UTF-8, so these bytes are more than 400 KB. The byte rates still count kTextBytes
// for both sides, so wrapper and raw figures are in the same units.
const std::string& Utf8Text() {
    static const std::string utf8 = plat::text::ToUtf8(Text());
    return utf8;
}

// --- The floor: the cipher and POSIX files, nothing else ---------------------

constexpr std::size_t kHeaderSize = 24;
constexpr std::size_t kSivSize = 16;

// Fetched once and kept for the life of the process. If the fetch gives null, the init calls in
// RawSeal and RawOpen fail, and Check throws.
const EVP_CIPHER* Cipher() {
    static EVP_CIPHER* const cipher = EVP_CIPHER_fetch(nullptr, "AES-128-SIV", nullptr);
    return cipher;
}

// The exception leaves the benchmark loop and reaches the handler in main, which prints what and
// exits with 1.
void Check(bool ok, const char* what) {
    if (!ok)
        throw std::runtime_error(what);
}

// The layout is a 24-byte header, then the 16-byte SIV, then the ciphertext. The header holds five
// fixed bytes, three zero bytes and 16 random bytes. It is fed as associated data, so the random
// bytes make each seal of the same text differ even though SIV is deterministic.
std::string RawSeal(const std::string& plain) {
    std::string file(kHeaderSize + kSivSize + plain.size(), '\0');
    auto* bytes = reinterpret_cast<unsigned char*>(file.data());
    std::memcpy(bytes, "ZESF\x01", 5);
    Check(RAND_bytes(bytes + 8, 16) == 1, "RAND_bytes");
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n = 0;
    Check(EVP_EncryptInit_ex2(ctx, Cipher(), kKey.data(), nullptr, nullptr) == 1 &&
              EVP_EncryptUpdate(ctx, nullptr, &n, bytes, kHeaderSize) == 1 &&
              EVP_EncryptUpdate(ctx, bytes + kHeaderSize + kSivSize, &n,
                                reinterpret_cast<const unsigned char*>(plain.data()),
                                static_cast<int>(plain.size())) == 1 &&
              EVP_EncryptFinal_ex(ctx, bytes + kHeaderSize + kSivSize + n, &n) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, kSivSize, bytes + kHeaderSize) == 1,
          "seal");
    EVP_CIPHER_CTX_free(ctx);
    return file;
}

std::string RawOpen(std::string file) {
    Check(file.size() >= kHeaderSize + kSivSize, "short file");
    auto* bytes = reinterpret_cast<unsigned char*>(file.data());
    std::string plain(file.size() - kHeaderSize - kSivSize, '\0');
    auto* out = reinterpret_cast<unsigned char*>(plain.data());
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n = 0;
    // SIV needs the tag before any data, so it is set first. The header is then fed again as
    // associated data, and the final call fails if the header, tag or ciphertext changed.
    Check(EVP_DecryptInit_ex2(ctx, Cipher(), kKey.data(), nullptr, nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, kSivSize, bytes + kHeaderSize) == 1 &&
              EVP_DecryptUpdate(ctx, nullptr, &n, bytes, kHeaderSize) == 1 &&
              EVP_DecryptUpdate(ctx, out, &n, bytes + kHeaderSize + kSivSize,
                                static_cast<int>(plain.size())) == 1 &&
              EVP_DecryptFinal_ex(ctx, out + n, &n) == 1,
          "open");
    EVP_CIPHER_CTX_free(ctx);
    return plain;
}

// The data is fsynced before close so it is on disk before the rename that follows. A short write
// counts as a failure.
void WriteSynced(const std::string& path, const std::string& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    Check(fd >= 0, "open for writing");
    Check(::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) && ::fsync(fd) == 0,
          "write");
    ::close(fd);
}

std::string ReadAll(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    Check(fd >= 0, "open for reading");
    // The size comes from seeking to the end, and pread reads from offset 0, so the file offset
    // never needs rewinding.
    std::string bytes(static_cast<std::size_t>(::lseek(fd, 0, SEEK_END)), '\0');
    Check(::pread(fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size()), "read");
    ::close(fd);
    return bytes;
}

// Syncing the parent directory makes the rename durable, as the wrapper's file work is assumed to
// do.
void SyncFolder(const std::string& path) {
    const int fd =
        ::open(std::filesystem::path(path).parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    Check(fd >= 0 && ::fsync(fd) == 0, "sync folder");
    ::close(fd);
}

// --- Benchmarks ------------------------------------------------------------------

void BM_CZESeal(benchmark::State& state) {
    for (auto _ : state)
        Check(g_ZevaUtil.CZESeal(kKey.data(), Text(), kWrapperFile, nullptr) == ZEVA_SEAL_OK, "CZESeal");
    // Each iteration counts as 409600 bytes, the UTF-16 size, whatever the file size is.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTextBytes));
}

void BM_RawSeal(benchmark::State& state) {
    const std::string target = plat::fs::MapPath(kRawFile);
    const std::string temp = target + ".tmp";
    // The steps follow the wrapper work described at the top: seal to the temp file, read it back
    // and open it, rename it over the target, sync the folder, then read and open the target.
    for (auto _ : state) {
        WriteSynced(temp, RawSeal(Utf8Text()));
        benchmark::DoNotOptimize(RawOpen(ReadAll(temp)));
        Check(::rename(temp.c_str(), target.c_str()) == 0, "rename");
        SyncFolder(target);
        benchmark::DoNotOptimize(RawOpen(ReadAll(target)));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTextBytes));
}

void BM_CZEUnseal(benchmark::State& state) {
    // Sealed once outside the loop so that only reading and opening are timed.
    Check(g_ZevaUtil.CZESeal(kKey.data(), Text(), kWrapperFile, nullptr) == ZEVA_SEAL_OK, "CZESeal");
    for (auto _ : state) {
        std::u16string text;
        Check(g_ZevaUtil.CZEUnseal(kKey.data(), kWrapperFile, text) == ZEVA_SEAL_OK, "CZEUnseal");
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTextBytes));
}

void BM_RawUnseal(benchmark::State& state) {
    const std::string target = plat::fs::MapPath(kRawFile);
    WriteSynced(target, RawSeal(Utf8Text()));
    for (auto _ : state)
        benchmark::DoNotOptimize(RawOpen(ReadAll(target)));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTextBytes));
}

// Each benchmark runs for at least half a second, and times are reported in milliseconds, the unit
// the summary prints.
BENCHMARK(BM_CZESeal)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_RawSeal)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_CZEUnseal)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_RawUnseal)->Unit(benchmark::kMillisecond)->MinTime(0.5);

// Keeps the mean time of each benchmark for the summary.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            // Only plain iteration runs that had no error are kept; aggregate rows are skipped.
            // The key is the bare function name, such as BM_CZESeal, which PrintSummary looks up.
            // A later run under the same name overwrites an earlier one.
            if (run.run_type == Run::RT_Iteration && !run.error_occurred)
                m_millis[run.run_name.function_name] = run.GetAdjustedRealTime(); // in the run's unit, ms
        }
    }
    void PrintSummary() const {
        const auto line = [this](const char* what, const char* wrapper, const char* raw) {
            const auto w = m_millis.find(wrapper);
            const auto r = m_millis.find(raw);
            // A pair is skipped when either benchmark did not run, for example when a filter left
            // it out, and when the raw time is not positive, which also avoids dividing by zero.
            // For example, 6.00 ms against 2.00 ms prints a ratio of 3.00x.
            if (w == m_millis.end() || r == m_millis.end() || r->second <= 0)
                return;
            std::printf("summary: %s of 400 KB: wrapper %.2f ms, raw AES-SIV %.2f ms, ratio %.2fx\n", what,
                        w->second, r->second, w->second / r->second);
        };
        line("seal", "BM_CZESeal", "BM_RawSeal");
        line("unseal", "BM_CZEUnseal", "BM_RawUnseal");
    }

private:
    std::map<std::string, double> m_millis;
};

// A machine root for a run started without one, made before the process-wide
// utility object opens the machine's registry and trace log (both are set up
// at the same priority, and this file is linked first).
char g_ownRoot[4096];

void RemoveOwnRoot() {
    std::error_code ec;
    std::filesystem::remove_all(g_ownRoot, ec);
}

__attribute__((constructor(101))) void EnsureMachineRoot() {
    // A ZEVA_ROOT that is already set and not empty is left as it is.
    const char* given = std::getenv("ZEVA_ROOT");
    if (given && *given)
        return;
    const std::string pattern = (std::filesystem::temp_directory_path() / "zeva-bench-seal-XXXXXX").string();
    // The size check leaves room for the terminating zero. g_ownRoot starts zeroed, so copy needs
    // no terminator of its own.
    if (pattern.size() >= sizeof g_ownRoot)
        std::abort();
    pattern.copy(g_ownRoot, pattern.size());
    // mkdtemp replaces the XXXXXX in place. Exceptions are not an option before main, so a failure
    // aborts.
    if (!mkdtemp(g_ownRoot))
        std::abort();
    setenv("ZEVA_ROOT", g_ownRoot, 1);
    // The tree is removed on normal exit. The error_code overload of remove_all reports failure
    // without throwing.
    std::atexit(RemoveOwnRoot);
}

} // namespace

int main(int argc, char** argv) {
    // Creates the folder that both kWrapperFile and kRawFile map into, before any benchmark writes
    // there.
    std::filesystem::create_directories(plat::fs::MapPath(u"C:\\bench"));
    benchmark::Initialize(&argc, argv);
    // Initialize removes the benchmark flags from argv, so anything left over was not recognised.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    SummaryReporter reporter;
    try {
        // The reporter is passed as the display reporter, so it both prints the table and records
        // the times.
        benchmark::RunSpecifiedBenchmarks(&reporter);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_seal: %s failed\n", e.what());
        return 1;
    }
    // Printed after the table, once every benchmark has finished.
    reporter.PrintSummary();
    benchmark::Shutdown();
    return 0;
}
