/*
 * Implements FileHandle over a POSIX descriptor, along with the conversion from calendar time to
 * FILETIME. Open maps the path, opens the file write-only and creating it if needed, and takes an
 * exclusive non-blocking flock to stand for the platform's no-sharing open. It truncates only
 * after the lock is held. Write loops over partial writes, and SetLastWriteTime turns a FILETIME
 * back into Unix seconds and nanoseconds. Close and the destructor release the descriptor, and
 * with it the lock.
 */
#include "FileHandle.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "Fs.h"
#include "LastError.h"
#include "Time.h"

namespace plat::fs {

namespace {

constexpr DWORD kErrorSharingViolation = 32;
// Seconds from 1601-01-01 to 1970-01-01.
constexpr long long kEpochDifference = 11644473600LL;
constexpr long long kIntervalsPerSecond = 10000000LL;

bool Fail(DWORD error) {
    SetLastError(error);
    return false;
}

} // namespace

bool SystemTimeToFileTime(const SYSTEMTIME& st, FILETIME& ft) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Gregorian rule: 2000 is a leap year, 1900 is not.
    const bool leap = (st.wYear % 4 == 0 && st.wYear % 100 != 0) || st.wYear % 400 == 0;
    // A date that does not exist is refused before any arithmetic, e.g. 2023-02-29 fails because
    // February of a non-leap year has 28 days.
    if (st.wYear < 1601 || st.wYear > 30827 || st.wMonth < 1 || st.wMonth > 12 || st.wDay < 1 ||
        st.wDay > kDays[st.wMonth - 1] + (st.wMonth == 2 && leap ? 1 : 0) || st.wHour > 23 || st.wMinute > 59 ||
        st.wSecond > 59 || st.wMilliseconds > 999)
        return Fail(ERROR_INVALID_PARAMETER);
    // Moving the epoch to 1601 gives seconds since 1601; for 1970-01-01 00:00:00 that is
    // 11644473600.
    const long long seconds = static_cast<long long>(time::SystemTimeToTime(st)) + kEpochDifference;
    const unsigned long long intervals =
        static_cast<unsigned long long>(seconds) * kIntervalsPerSecond + st.wMilliseconds * 10000ULL;
    ft.dwLowDateTime = static_cast<DWORD>(intervals & 0xFFFFFFFFu);
    ft.dwHighDateTime = static_cast<DWORD>(intervals >> 32);
    return true;
}

FileHandle::~FileHandle() {
    Close();
}

bool FileHandle::Open(std::u16string_view path, Disposition disposition, bool* created) {
    Close();
    if (path.empty())
        return Fail(ERROR_PATH_NOT_FOUND);
    if (path.find(u'\0') != std::u16string_view::npos)
        return Fail(ERROR_INVALID_NAME);
    const std::string mapped = MapPath(path);
    struct stat before {};
    // The stat before open is what decides *created; open with O_CREAT alone cannot tell a new
    // file from an existing one.
    const bool existed = stat(mapped.c_str(), &before) == 0;
    // No O_TRUNC: truncation waits until the lock is held, so opening a file another handle holds
    // fails without emptying it.
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC;
    if (disposition == Disposition::AppendAlways)
        flags |= O_APPEND;
    const int fd = open(mapped.c_str(), flags, 0666);
    if (fd < 0)
        return Fail(errno == ENOENT ? ERROR_PATH_NOT_FOUND : ErrorFromErrno(errno));
    // flock locks are advisory, so the sharing check holds against other handles that take the
    // same lock.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        close(fd);
        return Fail(err == EWOULDBLOCK ? kErrorSharingViolation : ErrorFromErrno(err));
    }
    if (disposition == Disposition::CreateAlways && ftruncate(fd, 0) != 0) {
        const int err = errno;
        close(fd);
        return Fail(ErrorFromErrno(err));
    }
    // The descriptor is kept only after every step succeeded, and the Close at the start already
    // dropped any earlier file, so a failed Open leaves the handle closed.
    m_fd = fd;
    if (created)
        *created = !existed;
    return true;
}

// Retries on EINTR and continues after partial writes; a write of 0 bytes is reported as ENOSPC. A
// size of 0 succeeds without calling write.
bool FileHandle::Write(const void* data, DWORD size) {
    if (m_fd < 0)
        return Fail(ERROR_INVALID_HANDLE);
    const auto* bytes = static_cast<const char*>(data);
    DWORD done = 0;
    while (done < size) {
        const ssize_t n = write(m_fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return Fail(ErrorFromErrno(n < 0 ? errno : ENOSPC));
        done += static_cast<DWORD>(n);
    }
    return true;
}

bool FileHandle::SetLastWriteTime(const FILETIME& lastWrite) {
    if (m_fd < 0)
        return Fail(ERROR_INVALID_HANDLE);
    const unsigned long long intervals =
        (static_cast<unsigned long long>(lastWrite.dwHighDateTime) << 32) | lastWrite.dwLowDateTime;
    struct timespec times[2];
    times[0].tv_sec = 0;
    // UTIME_OMIT leaves the access time unchanged, so only the modification time in times[1] is
    // set.
    times[0].tv_nsec = UTIME_OMIT;
    // The reverse of SystemTimeToFileTime: 116444736000000000 gives 0 seconds, and the remainder
    // of intervals times 100 gives the nanoseconds.
    times[1].tv_sec = static_cast<time_t>(static_cast<long long>(intervals / kIntervalsPerSecond) - kEpochDifference);
    times[1].tv_nsec = static_cast<long>((intervals % kIntervalsPerSecond) * 100);
    if (futimens(m_fd, times) != 0)
        return Fail(ErrorFromErrno(errno));
    return true;
}

bool FileHandle::Close() {
    if (m_fd < 0)
        return true;
    const int fd = m_fd;
    // m_fd is cleared before close, so a failed close never leaves a descriptor for a second
    // close; Close on a closed handle returns true.
    m_fd = -1;
    if (close(fd) != 0)
        return Fail(ErrorFromErrno(errno));
    return true;
}

} // namespace plat::fs
