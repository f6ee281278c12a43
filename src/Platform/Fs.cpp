#include "Platform/Fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>

#include "Platform/LastError.h"
#include "Platform/Registry.h"
#include "Platform/Text.h"

namespace plat::fs {

namespace {

// Used when the environment variable read by MachineRoot is unset or empty.
constexpr const char* kDefaultMachineRoot = "/var/lib/zeva";
constexpr std::u16string_view kSessionManagerKey = u"SYSTEM\\CurrentControlSet\\Control\\Session Manager";
constexpr std::u16string_view kPendingRenamesValue = u"PendingFileRenameOperations";
constexpr std::u16string_view kNtPathPrefix = u"\\??\\";
constexpr std::u16string_view kLongPathPrefix = u"\\\\?\\";

// ---------------------------------------------------------------------------
// Errors and injected faults

bool FailWith(DWORD err) {
    SetLastError(err);
    return false;
}

bool FailWithErrno(int err) {
    return FailWith(ErrorFromErrno(err));
}

// Armed faults by kind (Write, Move, Delete), each consumed by the next
// operation of its kind in any thread.
struct ArmedFaults {
    std::mutex mutex;
    // One armed error per kind, indexed by the Fault value; arming the same kind again replaces
    // the earlier error.
    std::optional<DWORD> pending[3];

    std::optional<DWORD>& Of(Fault kind) { return pending[static_cast<std::size_t>(kind)]; }
};

ArmedFaults& Faults() {
    static ArmedFaults faults;
    return faults;
}

// True (and the last error set) when a fault of the kind was armed.
bool InjectedFault(Fault kind) {
    // The check and the reset happen under one lock, so exactly one operation, in whichever
    // thread, consumes an armed fault.
    ArmedFaults& faults = Faults();
    std::lock_guard lock(faults.mutex);
    std::optional<DWORD>& pending = faults.Of(kind);
    if (!pending)
        return false;
    SetLastError(*pending);
    pending.reset();
    return true;
}

// ---------------------------------------------------------------------------
// Paths

bool StartsWith(std::string_view text, std::string_view prefix) {
    // substr clamps to the text, so a text shorter than the prefix simply compares unequal.
    return text.substr(0, prefix.size()) == prefix;
}

// Resolves "." and ".." of a path below a drive or share root the way the
// platform does it: lexically, never above the root. Separators are '\' or '/'.
std::string NormalizeBelowRoot(std::string_view rest) {
    // Empty parts (from "\\" or a trailing separator) and "." are skipped, and ".." drops the
    // previous part, or nothing at the root. "\a\..\..\b\.\c" gives "/b/c", and an empty rest
    // gives "", the root itself.
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (start <= rest.size()) {
        std::size_t end = rest.find_first_of("\\/", start);
        if (end == std::string_view::npos)
            end = rest.size();
        std::string_view part = rest.substr(start, end - start);
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        // After the last part, end equals the size, so start passes the size and ends the loop.
        start = end + 1;
    }
    std::string out;
    for (auto part : parts) {
        out.push_back('/');
        out.append(part);
    }
    return out;
}

// Maps a path for a file operation; refuses the paths no file can have.
bool MapForUse(std::u16string_view path, std::string& mapped) {
    if (path.empty())
        return FailWith(ERROR_PATH_NOT_FOUND);
    // An embedded NUL would cut the C string handed to the system calls, which would then act on a
    // different, shorter path.
    if (path.find(u'\0') != std::u16string_view::npos)
        return FailWith(ERROR_INVALID_NAME);
    mapped = MapPath(path);
    return true;
}

std::string ParentFolder(const std::string& path) {
    // "/a/b" gives "/a", "/a" gives "/", and a bare "a" gives ".".
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Makes a rename or a new entry in the folder durable; best effort.
void SyncFolderOf(const std::string& path) {
    // fsync on the folder makes the new or renamed entry itself durable; failures are ignored.
    const int fd = open(ParentFolder(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

// ---------------------------------------------------------------------------
// File primitives; each returns 0 or an errno value.

int WriteAll(int fd, std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

int CloseChecked(int fd) {
    // EINTR from close is not reported as a failure, so the descriptor is never closed a second
    // time.
    return close(fd) == 0 || errno == EINTR ? 0 : errno;
}

// rename(2) that fails with EEXIST instead of replacing an existing target.
int RenameNoReplace(const std::string& from, const std::string& to) {
    // RENAME_NOREPLACE makes the kernel refuse an existing target with EEXIST; the fallback below
    // is used only for the errors that mean the file system does not support it.
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return errno;
    // The file system cannot refuse atomically: check, then rename.
    struct stat st {};
    if (lstat(to.c_str(), &st) == 0)
        return EEXIST;
    return rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int RenameFile(const std::string& from, const std::string& to, bool replace) {
    if (replace)
        return rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
    return RenameNoReplace(from, to);
}

// Copies a regular file into a fresh temporary file beside the target, flushes
// it, then renames it onto the target: a failed copy never leaves a partial target.
int CopyRegularFile(const std::string& from, const std::string& to, bool replace) {
    // O_NONBLOCK keeps opening a FIFO from blocking; the S_ISREG check then refuses it, and a
    // directory gives EISDIR.
    const int in = open(from.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (in < 0)
        return errno;
    struct stat st {};
    if (fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int err = S_ISDIR(st.st_mode) ? EISDIR : errno;
        close(in);
        return err ? err : EINVAL;
    }
    static std::atomic<unsigned> counter{0};
    const std::string temp = ParentFolder(to) + "/.zcopy." + std::to_string(getpid()) + "." +
                             std::to_string(counter.fetch_add(1)) + ".tmp";
    // The name ".zcopy.<pid>.<n>.tmp" is unique within the process through the counter, and O_EXCL
    // refuses a leftover file of the same name. The source's permission bits are used as the mode.
    const int out = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 0777);
    if (out < 0) {
        const int err = errno;
        close(in);
        return err;
    }
    int err = 0;
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            err = errno;
            break;
        }
        if (n == 0)
            break;
        if ((err = WriteAll(out, std::string_view(buffer, static_cast<std::size_t>(n)))) != 0)
            break;
    }
    close(in);
    // The data is flushed before the rename, so the name never points at a file whose bytes are
    // not on disk; the first error among copy, fsync and close is kept.
    if (err == 0 && fsync(out) != 0)
        err = errno;
    const int closeErr = CloseChecked(out);
    if (err == 0)
        err = closeErr;
    // The rename honors replace: without it, an existing target gives EEXIST and the temporary
    // file is removed.
    if (err == 0)
        err = RenameFile(temp, to, replace);
    if (err != 0) {
        unlink(temp.c_str());
        return err;
    }
    SyncFolderOf(to);
    return 0;
}

// Moves now (no injected fault): rename, or copy and delete across file systems.
bool MoveNow(const std::string& from, const std::string& to, bool replace, bool copyAllowed) {
    // The source is checked first, so an ENOENT from the rename or the copy below can only mean a
    // missing target folder.
    struct stat st {};
    if (lstat(from.c_str(), &st) != 0)
        return FailWithErrno(errno);
    int err = RenameFile(from, to, replace);
    if (err == EXDEV && copyAllowed) {
        // Across file systems only regular files are moved, because CopyRegularFile refuses
        // everything else; the result of deleting the source is ignored.
        err = CopyRegularFile(from, to, replace);
        // The copy is in place; a source that cannot be deleted stays behind.
        if (err == 0)
            unlink(from.c_str());
    }
    if (err == ENOENT)
        return FailWith(ERROR_PATH_NOT_FOUND); // the source exists, so the target folder does not
    if (err != 0)
        return FailWithErrno(err);
    SyncFolderOf(to);
    return true;
}

bool DeleteNow(const std::string& path) {
    // A directory makes unlink fail with EISDIR, and is then removed with rmdir if it is empty.
    if (unlink(path.c_str()) == 0)
        return true;
    if (errno == EISDIR && rmdir(path.c_str()) == 0)
        return true;
    return FailWithErrno(errno);
}

// ---------------------------------------------------------------------------
// Pending renames: REG_MULTI_SZ pairs (source, target). The list keeps empty
// strings (a delete), so it is read and written here rather than as an
// ordinary multi-string that ends at the first empty string.

std::mutex& PendingRenamesMutex() {
    // Serializes the read-modify-write of the pending list between RecordPendingRename and
    // ApplyPendingRenames within this process.
    static std::mutex mutex;
    return mutex;
}

// Reads little-endian UTF-16 units, and each zero unit ends an entry. A zero unit of a delete
// target therefore yields an empty entry that is kept, and only the final list terminator is
// dropped. "S\0\0\0" parses to "S", "", "" and ends as the pair "S" and "". An odd last byte is
// ignored.
std::vector<std::u16string> ParseMultiString(const std::vector<std::uint8_t>& data) {
    std::vector<std::u16string> entries;
    std::u16string current;
    bool open = false;
    for (std::size_t i = 0; i + 1 < data.size(); i += 2) {
        const char16_t c = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
        if (c == 0) {
            entries.push_back(std::move(current));
            current.clear();
            open = false;
        } else {
            current.push_back(c);
            open = true;
        }
    }
    if (open)
        entries.push_back(std::move(current));
    else if (!entries.empty() && entries.back().empty())
        entries.pop_back(); // the closing zero of the list
    return entries;
}

// Each entry is followed by a zero unit, then one more zero ends the list; an empty entry
// therefore writes just its zero.
std::vector<std::uint8_t> SerializeMultiString(const std::vector<std::u16string>& entries) {
    std::vector<std::uint8_t> data;
    auto put = [&data](char16_t c) {
        data.push_back(static_cast<std::uint8_t>(c & 0xFF));
        data.push_back(static_cast<std::uint8_t>(c >> 8));
    };
    for (const auto& entry : entries) {
        for (char16_t c : entry)
            put(c);
        put(0);
    }
    put(0);
    return data;
}

bool IsDrivePath(std::u16string_view path) {
    return path.size() >= 2 && path[1] == u':' &&
           ((path[0] >= u'A' && path[0] <= u'Z') || (path[0] >= u'a' && path[0] <= u'z'));
}

// The form a path takes in the list: "\??\" and a full path.
std::u16string NtPathOf(std::u16string_view path) {
    if (path.substr(0, kNtPathPrefix.size()) == kNtPathPrefix)
        return std::u16string(path);
    if (path.substr(0, kLongPathPrefix.size()) == kLongPathPrefix)
        path.remove_prefix(kLongPathPrefix.size());
    std::u16string full(path);
    if (!IsDrivePath(path) && (path.empty() || (path[0] != u'/' && path[0] != u'\\'))) {
        char cwd[PATH_MAX];
        if (getcwd(cwd, sizeof cwd))
            full = text::FromUtf8(cwd) + u"/" + full;
    }
    return std::u16string(kNtPathPrefix) + full;
}

std::u16string_view StripNtPrefix(std::u16string_view path) {
    if (path.substr(0, kNtPathPrefix.size()) == kNtPathPrefix)
        path.remove_prefix(kNtPathPrefix.size());
    return path;
}

// The target is empty for a delete, and a leading "!" marks a replacing move. The lock spans
// reading, appending and writing the value, so two records made in this process cannot drop each
// other's pair.
bool RecordPendingRename(std::u16string_view from, std::u16string_view to, bool replace) {
    std::vector<std::u16string> pair{NtPathOf(from)};
    std::u16string target;
    if (!to.empty()) {
        if (replace)
            target = u"!";
        target += NtPathOf(to);
    }
    pair.push_back(std::move(target));

    std::lock_guard lock(PendingRenamesMutex());
    reg::Key key;
    LONG rc = key.Create(reg::Hive::LocalMachine, kSessionManagerKey);
    if (rc != ERROR_SUCCESS)
        return FailWith(static_cast<DWORD>(rc));
    DWORD type = 0;
    std::vector<std::uint8_t> data;
    std::vector<std::u16string> entries;
    rc = key.QueryValue(kPendingRenamesValue, type, data);
    // A missing value starts an empty list.
    if (rc == ERROR_SUCCESS)
        entries = ParseMultiString(data);
    else if (rc != ERROR_FILE_NOT_FOUND)
        return FailWith(static_cast<DWORD>(rc));
    entries.insert(entries.end(), pair.begin(), pair.end());
    data = SerializeMultiString(entries);
    rc = key.SetValue(kPendingRenamesValue, reg::REG_MULTI_SZ, data.data(), static_cast<DWORD>(data.size()));
    if (rc != ERROR_SUCCESS)
        return FailWith(static_cast<DWORD>(rc));
    return true;
}

// The part after the last '\' or '/': "C:\a\b.txt" gives "b.txt", and a path ending in a separator
// gives an empty name.
template <class Char> std::basic_string<Char> FileNamePartOf(std::basic_string_view<Char> path) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (path[i] == Char('\\') || path[i] == Char('/'))
            start = i + 1;
    }
    return std::basic_string<Char>(path.substr(start));
}

} // namespace

std::string MachineRoot() {
    const char* root = std::getenv("ZEVA_ROOT");
    return root && *root ? std::string(root) : std::string(kDefaultMachineRoot);
}

std::string MapPath(std::u16string_view path) {
    return MapPath(text::ToUtf8(path));
}

std::string MapPath(std::string_view path) {
    // The prefix is removed, and "UNC\server\share" is rewritten as "\\server\share" and mapped
    // again as a share path.
    if (StartsWith(path, R"(\\?\)") || StartsWith(path, R"(\??\)") || StartsWith(path, "//?/")) {
        path.remove_prefix(4);
        if (StartsWith(path, R"(UNC\)")) {
            const std::string share = std::string(R"(\\)") + std::string(path.substr(4));
            return MapPath(std::string_view(share));
        }
    }
    const auto isLetter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    if (path.size() >= 2 && isLetter(path[0]) && path[1] == ':') {
        // Setting bit 0x20 lowercases the ASCII letter, so "D:\x" maps to "<root>/drive_d/x".
        const char drive = static_cast<char>(path[0] | 0x20);
        return MachineRoot() + "/drive_" + drive + NormalizeBelowRoot(path.substr(2));
    }
    if (StartsWith(path, "/"))
        return std::string(path); // already a path of this system
    if (StartsWith(path, R"(\\)"))
        return MachineRoot() + "/unc" + NormalizeBelowRoot(path.substr(2));
    // A rooted path without a drive letter maps onto drive C.
    if (StartsWith(path, R"(\)"))
        return MachineRoot() + "/drive_c" + NormalizeBelowRoot(path);
    // A relative path stays relative, only with '/' separators, so it resolves against the current
    // folder and its ".." parts are left for the system.
    std::string relative(path);
    std::replace(relative.begin(), relative.end(), '\\', '/');
    return relative;
}

// Canonicalizing both sides resolves symbolic links in the existing part of each path before
// comparing. With root "/r", "/r/drive_c/x" gives "drive_c/x" and true, "/r/../o" gives "../o" and
// false, the root itself gives "." and false, and a relative mapped path is false.
bool IsInsideMachine(std::u16string_view path) {
    const std::string mapped = MapPath(path);
    if (mapped.empty() || mapped.front() != '/')
        return false;
    std::error_code error;
    const std::filesystem::path root = std::filesystem::weakly_canonical(MachineRoot(), error);
    if (error)
        return false;
    const std::filesystem::path target = std::filesystem::weakly_canonical(mapped, error);
    if (error)
        return false;
    const std::filesystem::path below = target.lexically_relative(root);
    return !below.empty() && below != "." && *below.begin() != "..";
}

std::u16string GetWindowsDirectory() {
    // Fixed platform paths, returned without mapping.
    return u"C:\\Windows";
}

std::u16string GetSystemDirectory() {
    return u"C:\\Windows\\System32";
}

std::u16string GetModuleFileName() {
    char buffer[PATH_MAX];
    // readlink does not add a terminator, so the returned length bounds the name; on failure the
    // result is empty and the last error is set.
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) {
        SetLastError(ErrorFromErrno(errno));
        return std::u16string();
    }
    return text::FromUtf8(std::string_view(buffer, static_cast<std::size_t>(n)));
}

bool FileExists(std::u16string_view path) {
    std::string mapped;
    struct stat st {};
    if (!MapForUse(path, mapped))
        return false;
    // stat follows links, so a dangling link counts as absent and sets the last error.
    if (stat(mapped.c_str(), &st) != 0)
        return FailWithErrno(errno);
    return true;
}

bool IsDirectory(std::u16string_view path) {
    std::string mapped;
    struct stat st {};
    if (!MapForUse(path, mapped))
        return false;
    if (stat(mapped.c_str(), &st) != 0)
        return FailWithErrno(errno);
    return S_ISDIR(st.st_mode);
}

bool GetFileSize(std::u16string_view path, std::uint64_t& size) {
    std::string mapped;
    struct stat st {};
    if (!MapForUse(path, mapped))
        return false;
    if (stat(mapped.c_str(), &st) != 0)
        return FailWithErrno(errno);
    // A directory has no file size here and is refused with ERROR_ACCESS_DENIED.
    if (S_ISDIR(st.st_mode))
        return FailWith(ERROR_ACCESS_DENIED);
    size = static_cast<std::uint64_t>(st.st_size);
    return true;
}

bool ReadFile(std::u16string_view path, std::string& bytes) {
    std::string mapped;
    if (!MapForUse(path, mapped))
        return false;
    // O_NONBLOCK keeps a FIFO from blocking the open. Reading continues to end of file, so the
    // size taken by fstat is only a reservation, and bytes is replaced only once the whole read
    // succeeded.
    const int fd = open(mapped.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return FailWithErrno(errno);
    std::string content;
    struct stat st {};
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
        content.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int err = errno;
            close(fd);
            return FailWithErrno(err);
        }
        if (n == 0)
            break;
        content.append(buffer, static_cast<std::size_t>(n));
    }
    close(fd);
    bytes = std::move(content);
    return true;
}

// Snapshots device, inode, size, the modification and change times in nanoseconds, and the first
// head.size() bytes read from offset 0; a shorter file leaves headLength below that size. identity
// is assigned only when everything succeeded.
bool GetFileIdentity(std::u16string_view path, FileIdentity& identity) {
    std::string mapped;
    if (!MapForUse(path, mapped))
        return false;
    const int fd = open(mapped.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return FailWithErrno(errno);
    FileIdentity taken;
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        const int err = errno;
        close(fd);
        return FailWithErrno(err);
    }
    if (!S_ISREG(st.st_mode)) {
        close(fd);
        return FailWith(ERROR_ACCESS_DENIED);
    }
    taken.device = static_cast<std::uint64_t>(st.st_dev);
    taken.inode = static_cast<std::uint64_t>(st.st_ino);
    taken.size = static_cast<std::uint64_t>(st.st_size);
    taken.modifiedNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    taken.changedNs = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    while (taken.headLength < taken.head.size()) {
        const ssize_t n = pread(fd, taken.head.data() + taken.headLength,
                                taken.head.size() - taken.headLength, static_cast<off_t>(taken.headLength));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int err = errno;
            close(fd);
            return FailWithErrno(err);
        }
        if (n == 0)
            break;
        taken.headLength += static_cast<std::size_t>(n);
    }
    close(fd);
    identity = taken;
    return true;
}

bool WriteFile(std::u16string_view path, std::string_view bytes) {
    std::string mapped;
    // The armed fault is checked after mapping, so an unusable path fails with its own error and
    // leaves the fault armed.
    if (!MapForUse(path, mapped) || InjectedFault(Fault::Write))
        return false;
    // Truncates and rewrites in place, unlike CopyFile; after writing, it flushes and closes, and
    // the first of these errors is reported.
    const int fd = open(mapped.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) // with O_CREAT, ENOENT means the folder is missing
        return FailWith(errno == ENOENT ? ERROR_PATH_NOT_FOUND : ErrorFromErrno(errno));
    int err = WriteAll(fd, bytes);
    if (err == 0 && fsync(fd) != 0)
        err = errno;
    const int closeErr = CloseChecked(fd);
    if (err == 0)
        err = closeErr;
    if (err != 0)
        return FailWithErrno(err);
    return true;
}

bool DeleteFile(std::u16string_view path) {
    std::string mapped;
    if (!MapForUse(path, mapped) || InjectedFault(Fault::Delete))
        return false;
    // Files only: a directory fails here, unlike DeleteNow during pending renames.
    if (unlink(mapped.c_str()) != 0)
        return FailWithErrno(errno);
    return true;
}

bool MoveFileEx(std::u16string_view from, std::u16string_view to, DWORD flags) {
    std::string source;
    if (!MapForUse(from, source) || InjectedFault(Fault::Move))
        return false;
    const bool replace = (flags & MOVEFILE_REPLACE_EXISTING) != 0;
    // Nothing moves now: the pair is recorded for ApplyPendingRenames, and an empty target means
    // "delete at reboot". The target is neither mapped nor checked here, and the Move fault is
    // consumed either way.
    if (flags & MOVEFILE_DELAY_UNTIL_REBOOT) {
        if (flags & MOVEFILE_COPY_ALLOWED)
            return FailWith(ERROR_INVALID_PARAMETER);
        if (to.find(u'\0') != std::u16string_view::npos)
            return FailWith(ERROR_INVALID_NAME);
        return RecordPendingRename(from, to, replace);
    }
    std::string target;
    // An immediate move needs a target; only the delayed form accepts an empty one as a delete.
    if (to.empty())
        return FailWith(ERROR_INVALID_PARAMETER);
    if (!MapForUse(to, target))
        return false;
    return MoveNow(source, target, replace, (flags & MOVEFILE_COPY_ALLOWED) != 0);
}

bool CopyFile(std::u16string_view from, std::u16string_view to, bool failIfExists) {
    std::string source, target;
    if (!MapForUse(from, source) || !MapForUse(to, target) || InjectedFault(Fault::Write))
        return false;
    struct stat st {};
    // The source is checked first, so an ENOENT from the copy can only come from the target's
    // folder.
    if (stat(source.c_str(), &st) != 0)
        return FailWithErrno(errno);
    // failIfExists becomes "no replace", so an existing target gives EEXIST and ERROR_FILE_EXISTS.
    const int err = CopyRegularFile(source, target, !failIfExists);
    if (err == EEXIST)
        return FailWith(ERROR_FILE_EXISTS);
    if (err == ENOENT)
        return FailWith(ERROR_PATH_NOT_FOUND); // the source exists, so the target folder does not
    if (err != 0)
        return FailWithErrno(err);
    return true;
}

bool CreateDirectory(std::u16string_view path) {
    std::string mapped;
    if (!MapForUse(path, mapped))
        return false;
    if (mkdir(mapped.c_str(), 0777) != 0)
        return FailWith(errno == ENOENT ? ERROR_PATH_NOT_FOUND : ErrorFromErrno(errno));
    return true;
}

bool CreateDirectories(std::u16string_view path) {
    std::string mapped;
    if (!MapForUse(path, mapped))
        return false;
    // Creates each prefix ending at a '/', ignoring errors: "/r/drive_c/a/b" tries "/r",
    // "/r/drive_c", "/r/drive_c/a", then the full path below. A failure that matters shows in the
    // last mkdir or in the stat.
    for (std::size_t slash = mapped.find('/', 1); slash != std::string::npos;
         slash = mapped.find('/', slash + 1))
        mkdir(mapped.substr(0, slash).c_str(), 0777); // an existing parent is fine; failures show below
    if (mkdir(mapped.c_str(), 0777) != 0 && errno != EEXIST)
        return FailWith(errno == ENOENT ? ERROR_PATH_NOT_FOUND : ErrorFromErrno(errno));
    struct stat st {};
    if (stat(mapped.c_str(), &st) != 0)
        return FailWithErrno(errno);
    // An existing file at the path is reported as ERROR_ALREADY_EXISTS, while an existing
    // directory counts as success.
    if (!S_ISDIR(st.st_mode))
        return FailWith(ERROR_ALREADY_EXISTS);
    return true;
}

bool RemoveDirectory(std::u16string_view path) {
    std::string mapped;
    if (!MapForUse(path, mapped))
        return false;
    if (rmdir(mapped.c_str()) != 0)
        return FailWithErrno(errno);
    return true;
}

bool ListDirectory(std::u16string_view path, std::vector<std::u16string>& names) {
    std::string mapped;
    if (!MapForUse(path, mapped))
        return false;
    DIR* dir = opendir(mapped.c_str());
    if (!dir)
        return FailWithErrno(errno);
    std::vector<std::u16string> found;
    // readdir returns null both at the end and on an error, and only an error sets errno, so errno
    // is cleared first.
    errno = 0;
    while (const dirent* entry = readdir(dir)) {
        const std::string_view name(entry->d_name);
        if (name != "." && name != "..")
            found.push_back(text::FromUtf8(name));
    }
    const int err = errno;
    closedir(dir);
    if (err != 0)
        return FailWithErrno(err);
    // Sorted by UTF-16 code units, so uppercase names come before lowercase ones; "." and ".." are
    // never listed.
    std::sort(found.begin(), found.end());
    names = std::move(found);
    return true;
}

// Pairs run in list order, and an odd last entry is ignored. Failed pairs and pairs with an empty
// source are skipped, and the value is deleted afterwards in every case, so a failed pair is not
// tried again. The result is the number of pairs that succeeded, and 0 when no list exists.
int ApplyPendingRenames() {
    std::lock_guard lock(PendingRenamesMutex());
    reg::Key key;
    if (key.Open(reg::Hive::LocalMachine, kSessionManagerKey) != ERROR_SUCCESS)
        return 0;
    DWORD type = 0;
    std::vector<std::uint8_t> data;
    if (key.QueryValue(kPendingRenamesValue, type, data) != ERROR_SUCCESS)
        return 0;
    const std::vector<std::u16string> entries = ParseMultiString(data);
    int done = 0;
    for (std::size_t i = 0; i + 1 < entries.size(); i += 2) {
        const std::u16string_view source = StripNtPrefix(entries[i]);
        std::u16string_view target = entries[i + 1];
        if (source.empty() || source.find(u'\0') != std::u16string_view::npos)
            continue;
        bool ok;
        if (target.empty()) {
            ok = DeleteNow(MapPath(source));
        } else {
            const bool replace = target.front() == u'!';
            if (replace)
                target.remove_prefix(1);
            target = StripNtPrefix(target);
            // A replacement takes over the replaced file's permissions, so that an
            // installed program stays a program when its new copy comes in.
            struct stat replaced {};
            // The permissions are put on the source before it moves, so the file arriving at the
            // target already has them.
            if (replace && !target.empty() && stat(MapPath(target).c_str(), &replaced) == 0 &&
                S_ISREG(replaced.st_mode))
                chmod(MapPath(source).c_str(), replaced.st_mode & 07777);
            // Moves across file systems are allowed here by copying, as with
            // MOVEFILE_COPY_ALLOWED.
            ok = !target.empty() && MoveNow(MapPath(source), MapPath(target), replace, true);
        }
        if (ok)
            ++done;
    }
    key.DeleteValue(kPendingRenamesValue);
    return done;
}

void FailNext(Fault kind, DWORD error) {
    ArmedFaults& faults = Faults();
    std::lock_guard lock(faults.mutex);
    // Arms the kind for the next operation of that kind, replacing any error already armed for it.
    faults.Of(kind) = error;
}

void ClearFaults() {
    ArmedFaults& faults = Faults();
    std::lock_guard lock(faults.mutex);
    // Disarms every kind, so no later operation fails from an earlier FailNext.
    for (auto& pending : faults.pending)
        pending.reset();
}

std::u16string FileNamePart(std::u16string_view path) {
    return FileNamePartOf(path);
}

std::string FileNamePart(std::string_view path) {
    return FileNamePartOf(path);
}

} // namespace plat::fs
