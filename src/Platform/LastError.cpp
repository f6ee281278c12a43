/*
 * Keeps one error value per thread and translates POSIX errno values into the platform's error
 * numbers. GetLastError and SetLastError touch only the calling thread's slot.
 */
#include "Platform/LastError.h"

#include <cerrno>

namespace plat {

namespace {

// Numbers of the platform that have no named constant elsewhere because only
// this mapping produces them.
constexpr DWORD kErrorTooManyOpenFiles = 4;
constexpr DWORD kErrorNotSameDevice = 17;
constexpr DWORD kErrorGenFailure = 31;
constexpr DWORD kErrorDiskFull = 112;
constexpr DWORD kErrorBusy = 170;
constexpr DWORD kErrorFilenameTooLong = 206;
constexpr DWORD kErrorFileTooLarge = 223;
constexpr DWORD kErrorCantResolveFilename = 1921;

// thread_local gives each thread its own slot, starting at ERROR_SUCCESS, so threads never see
// each other's errors.
thread_local DWORD t_lastError = ERROR_SUCCESS;

} // namespace

DWORD GetLastError() {
    return t_lastError;
}

void SetLastError(DWORD err) {
    t_lastError = err;
}

// Several errno values share one result, for example EROFS and EISDIR both give
// ERROR_ACCESS_DENIED, so the mapping cannot be reversed. Any errno not listed becomes the general
// failure number, and 0 gives ERROR_SUCCESS.
DWORD ErrorFromErrno(int err) {
    switch (err) {
    case 0:
        return ERROR_SUCCESS;
    case ENOENT:
        return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
        return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
        return ERROR_ACCESS_DENIED;
    case EEXIST:
        return ERROR_ALREADY_EXISTS;
    case ENOSPC:
    case EDQUOT:
        return kErrorDiskFull;
    case EIO:
        return ERROR_WRITE_FAULT;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    case EBADF:
        return ERROR_INVALID_HANDLE;
    case EINVAL:
        return ERROR_INVALID_PARAMETER;
    case ENAMETOOLONG:
        return kErrorFilenameTooLong;
    case ENOTEMPTY:
        return ERROR_DIR_NOT_EMPTY;
    case EBUSY:
        return kErrorBusy;
    case ETXTBSY:
        return ERROR_SHARING_VIOLATION;
    case EXDEV:
        return kErrorNotSameDevice;
    case EMFILE:
    case ENFILE:
        return kErrorTooManyOpenFiles;
    case ETIMEDOUT:
        return ERROR_TIMEOUT;
    case ENOSYS:
    case EOPNOTSUPP:
        return ERROR_NOT_SUPPORTED;
    case ELOOP:
        return kErrorCantResolveFilename;
    case EFBIG:
        return kErrorFileTooLarge;
    case EILSEQ:
        return ERROR_NO_UNICODE_TRANSLATION;
    default:
        return kErrorGenFailure;
    }
}

} // namespace plat
