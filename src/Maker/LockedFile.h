// A file descriptor held under a whole-file lock that every process of the
// machine honours (flock), released when the object goes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zemaker {

class LockedFile {
public:
    LockedFile() = default;
    ~LockedFile();
    LockedFile(const LockedFile&) = delete;
    LockedFile& operator=(const LockedFile&) = delete;

    // Opens the file for appending (created when missing) under an exclusive lock.
    bool OpenForAppend(const std::string& path);
    // Opens an existing file for reading under a shared lock.
    bool OpenForReading(const std::string& path);

    bool Size(std::uint64_t& size) const;
    // Reads length bytes at offset.
    bool ReadAt(std::uint64_t offset, std::size_t length, std::string& bytes) const;
    // Appends the bytes and waits until they are on the disk.
    bool AppendDurably(std::string_view bytes);

private:
    bool Open(const std::string& path, int flags, int lockKind);

    int m_fd = -1;
};

} // namespace zemaker
