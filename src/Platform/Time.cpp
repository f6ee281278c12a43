#include "Platform/Time.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "Platform/Fs.h"
#include "Platform/LastError.h"
#include "Platform/Sync.h"
#include "Platform/Text.h"

namespace plat::time {

namespace {

// Offsets beyond about three centuries are refused: they are mistakes, and they
// would carry the clock out of the range of SYSTEMTIME.
constexpr long long kMaxOffsetSeconds = 10'000'000'000LL;
constexpr std::size_t kMaxClockFileSize = 64;

std::string ClockFilePath() {
    return fs::MachineRoot() + "/run/clock";
}

bool ParseOffset(std::string_view text, long long& offset) {
    const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && isSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back()))
        text.remove_suffix(1);
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    long long value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size())
        return false;
    if (value > kMaxOffsetSeconds || value < -kMaxOffsetSeconds)
        return false;
    offset = value;
    return true;
}

// The clock offset of the machine, read again whenever run/clock is replaced or
// changed (a new file, time stamp or size) and otherwise served from memory.
class ClockOffsetCache {
public:
    long long Get() {
        const std::string path = ClockFilePath();
        struct stat st {};
        const bool present = stat(path.c_str(), &st) == 0;
        std::lock_guard lock(m_mutex);
        if (m_valid && path == m_path && present == m_present && (!present || SameFile(st)))
            return m_offset;
        Load(path);
        return m_offset;
    }

    void Invalidate() {
        std::lock_guard lock(m_mutex);
        m_valid = false;
    }

private:
    bool SameFile(const struct stat& st) const {
        return st.st_dev == m_stat.st_dev && st.st_ino == m_stat.st_ino && st.st_size == m_stat.st_size &&
               st.st_mtim.tv_sec == m_stat.st_mtim.tv_sec && st.st_mtim.tv_nsec == m_stat.st_mtim.tv_nsec &&
               st.st_ctim.tv_sec == m_stat.st_ctim.tv_sec && st.st_ctim.tv_nsec == m_stat.st_ctim.tv_nsec;
    }

    // Reads the file through one descriptor so that the cached identity and the
    // offset belong to the same file.
    void Load(const std::string& path) {
        m_path = path;
        m_valid = true;
        m_present = false;
        m_offset = 0;
        const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return;
        m_present = fstat(fd, &m_stat) == 0;
        char buffer[kMaxClockFileSize + 1];
        ssize_t n;
        do {
            n = read(fd, buffer, sizeof buffer);
        } while (n < 0 && errno == EINTR);
        close(fd);
        if (!m_present || !S_ISREG(m_stat.st_mode) || n < 0 ||
            static_cast<std::size_t>(n) > kMaxClockFileSize)
            return; // not a clock file we understand: no offset
        long long offset = 0;
        if (ParseOffset(std::string_view(buffer, static_cast<std::size_t>(n)), offset))
            m_offset = offset;
    }

    std::mutex m_mutex;
    bool m_valid = false;
    bool m_present = false;
    std::string m_path;
    struct stat m_stat {};
    long long m_offset = 0;
};

ClockOffsetCache& OffsetCache() {
    static ClockOffsetCache cache;
    return cache;
}

timespec ReadClock(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return ts;
}

} // namespace

ULONGLONG GetTickCount64() {
    const timespec now = ReadClock(CLOCK_MONOTONIC);
    const long long ms =
        static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000 + ClockOffset() * 1000;
    return ms < 0 ? 0 : static_cast<ULONGLONG>(ms);
}

DWORD GetTickCount() {
    return static_cast<DWORD>(GetTickCount64());
}

std::time_t Now() {
    return static_cast<std::time_t>(ReadClock(CLOCK_REALTIME).tv_sec + ClockOffset());
}

void GetSystemTime(SYSTEMTIME& st) {
    const timespec now = ReadClock(CLOCK_REALTIME);
    TimeToSystemTime(static_cast<std::time_t>(now.tv_sec + ClockOffset()), true, st);
    st.wMilliseconds = static_cast<WORD>(now.tv_nsec / 1000000);
}

void GetLocalTime(SYSTEMTIME& st) {
    const timespec now = ReadClock(CLOCK_REALTIME);
    TimeToSystemTime(static_cast<std::time_t>(now.tv_sec + ClockOffset()), false, st);
    st.wMilliseconds = static_cast<WORD>(now.tv_nsec / 1000000);
}

void TimeToSystemTime(std::time_t t, bool utc, SYSTEMTIME& st) {
    st = SYSTEMTIME{};
    std::tm parts{};
    if (!(utc ? gmtime_r(&t, &parts) : localtime_r(&t, &parts)))
        return;
    st.wYear = static_cast<WORD>(parts.tm_year + 1900);
    st.wMonth = static_cast<WORD>(parts.tm_mon + 1);
    st.wDayOfWeek = static_cast<WORD>(parts.tm_wday);
    st.wDay = static_cast<WORD>(parts.tm_mday);
    st.wHour = static_cast<WORD>(parts.tm_hour);
    st.wMinute = static_cast<WORD>(parts.tm_min);
    st.wSecond = static_cast<WORD>(parts.tm_sec);
}

double TimeScale() {
    const char* text = std::getenv("ZEVA_TIME_SCALE");
    if (!text || !*text)
        return 1.0;
    char* end = nullptr;
    const double scale = std::strtod(text, &end);
    if (*end != '\0' || !std::isfinite(scale) || scale <= 0.0)
        return 1.0;
    return scale;
}

DWORD ScaleMs(DWORD ms) {
    if (ms == INFINITE)
        return INFINITE;
    // Rounded up, so that a short wait never becomes no wait; the small
    // allowance keeps exact products (60000 x 0.01) from rounding up a step.
    const double scaled = std::ceil(static_cast<double>(ms) * TimeScale() - 1e-6);
    if (scaled >= static_cast<double>(INFINITE))
        return INFINITE - 1;
    return scaled <= 0.0 ? 0 : static_cast<DWORD>(scaled);
}

void Sleep(DWORD ms) {
    const DWORD scaled = ScaleMs(ms);
    if (scaled == INFINITE) {
        for (;;)
            std::this_thread::sleep_for(std::chrono::hours(24));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(scaled));
}

bool SetClockOffset(long long seconds) {
    if (seconds > kMaxOffsetSeconds || seconds < -kMaxOffsetSeconds) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    const std::string runFolder = fs::MachineRoot() + "/run";
    if (!fs::CreateDirectories(text::FromUtf8(runFolder)))
        return false;
    // Written beside the file and renamed over it, so that a reader sees the
    // old offset or the new one and never a half-written file.
    const std::string path = ClockFilePath();
    const std::string temp =
        path + "." + std::to_string(getpid()) + "." + std::to_string(GetCurrentThreadId()) + ".tmp";
    const std::string content = std::to_string(seconds) + "\n";
    int err = 0;
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        err = errno;
    } else {
        errno = 0;
        if (write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size()) ||
            fsync(fd) != 0)
            err = errno ? errno : EIO;
        if (close(fd) != 0 && err == 0)
            err = errno;
        if (err == 0 && rename(temp.c_str(), path.c_str()) != 0)
            err = errno;
        if (err != 0)
            unlink(temp.c_str());
    }
    if (err != 0) {
        SetLastError(ErrorFromErrno(err));
        return false;
    }
    OffsetCache().Invalidate();
    return true;
}

long long ClockOffset() {
    return OffsetCache().Get();
}

} // namespace plat::time
