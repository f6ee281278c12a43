/*
 * Writes timestamped log lines, each tagged with the process id, to standard error, and converts
 * UTF-16 text to UTF-8 for those lines.
 */
#include "HostLog.h"

#include <unistd.h>

#include <ctime>
#include <mutex>

#include "Platform/Text.h"

namespace zevahost {

void WriteLogLine(std::string_view line) {
    // One function-local mutex serializes all writers, so lines from concurrent threads never
    // interleave. Formatting is done before the lock is taken.
    static std::mutex lock;
    char stamp[32];
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    std::string text = fmt::format("{} [{}] {}\n", stamp, getpid(), line);
    std::lock_guard guard(lock);
    std::size_t done = 0;
    // write may accept only part of the text, so the loop resumes at done. It gives up silently on
    // an error or a zero-byte write, and the rest of the line is lost.
    while (done < text.size()) {
        const ssize_t n = write(STDERR_FILENO, text.data() + done, text.size() - done);
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
}

std::string Utf8(std::u16string_view text) {
    return plat::text::ToUtf8(text);
}

} // namespace zevahost
