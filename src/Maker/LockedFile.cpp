/*
 * Wraps a POSIX descriptor that is opened and then flock-locked in one step, blocking until the
 * lock is granted. The descriptor and its lock last until the destructor closes it. Reads use
 * pread at explicit offsets, and appends rely on O_APPEND followed by fsync.
 */
#include "LockedFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace zemaker {

LockedFile::~LockedFile() {
    if (m_fd >= 0)
        ::close(m_fd); // releases the lock
}

bool LockedFile::Open(const std::string& path, int flags, int lockKind) {
    // O_CLOEXEC keeps the descriptor, and with it the lock, out of programs started by exec. The
    // mode 0640 applies only when O_CREAT creates the file.
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0640);
    if (fd < 0)
        return false;
    while (::flock(fd, lockKind) != 0) {
        if (errno != EINTR) {
            // errno is saved across close, so the caller sees why flock failed rather than any
            // error from close.
            const int saved = errno;
            ::close(fd);
            errno = saved;
            return false;
        }
    }
    m_fd = fd;
    return true;
}

bool LockedFile::OpenForAppend(const std::string& path) {
    return Open(path, O_RDWR | O_CREAT | O_APPEND, LOCK_EX);
}

bool LockedFile::OpenForReading(const std::string& path) {
    return Open(path, O_RDONLY, LOCK_SH);
}

bool LockedFile::Size(std::uint64_t& size) const {
    struct stat st {};
    if (::fstat(m_fd, &st) != 0)
        return false;
    size = static_cast<std::uint64_t>(st.st_size);
    return true;
}

bool LockedFile::ReadAt(std::uint64_t offset, std::size_t length, std::string& bytes) const {
    bytes.resize(length);
    std::size_t done = 0;
    while (done < length) {
        // pread reads at offset + done without moving the descriptor's position, and an
        // interrupted call is simply retried.
        const ssize_t n =
            ::pread(m_fd, bytes.data() + done, length - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO; // the file shrank under a lock that should prevent it
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool LockedFile::AppendDurably(std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // With O_APPEND, each write lands at the current end of the file; a partial write
        // continues from where it stopped.
        const ssize_t n = ::write(m_fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    // Bytes that were written are still reported as a failure when fsync cannot confirm that they
    // reached storage.
    return ::fsync(m_fd) == 0;
}

} // namespace zemaker
