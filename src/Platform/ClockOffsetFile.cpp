/*
 * Keeps a per-process cache of the machine's clock offset in seconds, stored as text in a small
 * file under the machine root's run directory. Read serves the cached value until a recheck
 * interval passes, then stats the file. It reloads only when the path, the file's presence or its
 * identity (device, inode, size, mtime, ctime) has changed. Write range-checks the new offset and
 * replaces the file atomically through a temporary file and a rename. It then invalidates the
 * cache so this process sees the new value on its next Read.
 */
#include "Platform/ClockOffsetFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <ctime>
#include <cstdio>
#include <string_view>

#include "Platform/Fs.h"
#include "Platform/LastError.h"
#include "Platform/Sync.h"
#include "Platform/Text.h"

namespace plat::time {

namespace {

constexpr std::size_t kMaxClockFileSize = 64;

bool ParseOffset(std::string_view text, long long& offset) {
    const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && isSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back()))
        text.remove_suffix(1);
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    long long value = 0;
    // from_chars does not accept a leading '+', which is why it was stripped just above. Trailing
    // text such as "12x" fails the end check. Empty input also fails, even though an empty range
    // leaves value at 0.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size())
        return false;
    if (value > ClockOffsetFile::kMaxOffsetSeconds || value < -ClockOffsetFile::kMaxOffsetSeconds)
        return false;
    offset = value;
    return true;
}

} // namespace

ClockOffsetFile& ClockOffsetFile::Instance() {
    static ClockOffsetFile file;
    return file;
}

std::string ClockOffsetFile::Path() {
    return fs::MachineRoot() + "/run/clock";
}

long long ClockOffsetFile::Read() {
    const std::string path = Path();
    // Every trace line asks for the time: the file is looked at again only after
    // a short interval, which is how late another process's change may be seen.
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    const long long nowMs = static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
    {
        std::lock_guard lock(m_mutex);
        // The check and the cached offset are read under the lock, but the stat below runs without
        // it, so a slow file system never blocks other callers.
        if (m_valid && path == m_path && nowMs - m_checkedAtMs < kRecheckIntervalMs)
            return m_offset;
    }
    struct stat st {};
    const bool present = stat(path.c_str(), &st) == 0;
    std::lock_guard lock(m_mutex);
    // Reloads on any mismatch. A file that is absent both now and at the last load is not
    // reopened, and the offset stays 0.
    if (!m_valid || path != m_path || present != m_present || (present && !IsCachedFile(st)))
        Load(path);
    m_checkedAtMs = nowMs;
    return m_offset;
}

bool ClockOffsetFile::IsCachedFile(const struct stat& st) const {
    return st.st_dev == m_stat.st_dev && st.st_ino == m_stat.st_ino && st.st_size == m_stat.st_size &&
           st.st_mtim.tv_sec == m_stat.st_mtim.tv_sec && st.st_mtim.tv_nsec == m_stat.st_mtim.tv_nsec &&
           st.st_ctim.tv_sec == m_stat.st_ctim.tv_sec && st.st_ctim.tv_nsec == m_stat.st_ctim.tv_nsec;
}

// Reads through one descriptor so that the cached identity and the offset
// belong to the same file.
void ClockOffsetFile::Load(const std::string& path) {
    m_path = path;
    m_valid = true;
    m_present = false;
    m_offset = 0;
    // Load resets the offset to 0 first, so a missing, unreadable or malformed file always yields
    // 0. O_NONBLOCK keeps the open from stalling if the path names something like a FIFO.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return;
    m_present = fstat(fd, &m_stat) == 0;
    // One byte larger than the limit, so a file longer than 64 bytes reads 65 and is rejected
    // rather than parsed from a truncated prefix.
    char buffer[kMaxClockFileSize + 1];
    ssize_t n;
    do {
        // A single read is done. The file holds at most 64 bytes, and anything larger is refused
        // by the size check below.
        n = read(fd, buffer, sizeof buffer);
    } while (n < 0 && errno == EINTR);
    close(fd);
    if (!m_present || !S_ISREG(m_stat.st_mode) || n < 0 || static_cast<std::size_t>(n) > kMaxClockFileSize)
        return; // not a clock file we understand: no offset
    long long offset = 0;
    if (ParseOffset(std::string_view(buffer, static_cast<std::size_t>(n)), offset))
        m_offset = offset;
}

bool ClockOffsetFile::Write(long long seconds) {
    if (seconds > kMaxOffsetSeconds || seconds < -kMaxOffsetSeconds) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    if (!fs::CreateDirectories(text::FromUtf8(fs::MachineRoot() + "/run")))
        return false;
    // Written beside the file and renamed over it, so that a reader sees the
    // old offset or the new one and never a half-written file.
    const std::string path = Path();
    const std::string temp =
        path + "." + std::to_string(getpid()) + "." + std::to_string(GetCurrentThreadId()) + ".tmp";
    const std::string content = std::to_string(seconds) + "\n";
    int err = 0;
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        err = errno;
    } else {
        // Cleared first so a short write that sets no errno is still reported as a failure, as
        // EIO.
        errno = 0;
        // fsync before the rename, so the renamed file already holds the full content on disk.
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
    std::lock_guard lock(m_mutex);
    // Forces this process's next Read to reload instead of serving the cached value until the
    // interval runs out.
    m_valid = false;
    return true;
}

} // namespace plat::time
