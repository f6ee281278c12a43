// An open file of the machine for writing, with its times, in the way the
// product's installers write files: created or opened, written, dated, closed.
#pragma once

#include <string_view>

#include "Types.h"

namespace plat::fs {

// 100-nanosecond intervals since 1601-01-01 UTC.
struct FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};

// The calendar time as a file time, taken as it is (no time-zone adjustment).
// False with ERROR_INVALID_PARAMETER for a date or time that does not exist.
bool SystemTimeToFileTime(const SYSTEMTIME& st, FILETIME& ft);

class FileHandle {
public:
    enum class Disposition {
        CreateAlways, // create, or empty an existing file
        AppendAlways, // open or create; every write goes to the end
    };

    FileHandle() = default;
    ~FileHandle();
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;

    // Opens for writing without sharing: while this handle is open, another
    // handle to the file fails with ERROR_SHARING_VIOLATION. created tells
    // whether the file is new. False with the last error.
    bool Open(std::u16string_view path, Disposition disposition, bool* created = nullptr);
    bool IsOpen() const { return m_fd >= 0; }
    // Writes all bytes; false with the last error (ERROR_DISK_FULL and the like).
    bool Write(const void* data, DWORD size);
    // Sets the last-write time; the access time stays as it is.
    bool SetLastWriteTime(const FILETIME& lastWrite);
    bool Close();

private:
    int m_fd = -1;
};

} // namespace plat::fs
