// Files and folders of the machine. Every path given to these functions is a
// path of the machine: "C:\Program Files\X" lives under $ZEVA_ROOT/drive_c; a
// path that is already an absolute POSIX path is used as it is. Functions that
// return bool set the last error on failure.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Types.h"

namespace plat::fs {

constexpr DWORD MOVEFILE_REPLACE_EXISTING = 0x1;
constexpr DWORD MOVEFILE_COPY_ALLOWED = 0x2;
constexpr DWORD MOVEFILE_DELAY_UNTIL_REBOOT = 0x4;
constexpr DWORD MOVEFILE_WRITE_THROUGH = 0x8;

// The machine root folder ($ZEVA_ROOT). A process without ZEVA_ROOT uses
// "/var/lib/zeva".
std::string MachineRoot();
// Maps a path of the machine to the POSIX path it is stored at.
std::string MapPath(std::u16string_view path);
std::string MapPath(std::string_view path);
// True when the path names something below the machine root once mapped and
// with every link of its existing part followed: a path of the machine ("C:\x",
// "\\server\share\x") always does, a POSIX path only when it lies inside the
// root, a relative path never.
bool IsInsideMachine(std::u16string_view path);

// Folders of the machine, as paths of the machine ("C:\Windows\System32").
std::u16string GetWindowsDirectory();
std::u16string GetSystemDirectory();
// Full path of the running program, as a POSIX path converted to UTF-16.
std::u16string GetModuleFileName();

bool FileExists(std::u16string_view path);
bool IsDirectory(std::u16string_view path);
bool GetFileSize(std::u16string_view path, std::uint64_t& size);
bool ReadFile(std::u16string_view path, std::string& bytes);

// What tells one version of a file from another without reading it whole: the
// file it is (device, inode), its size, its last change of content and of
// status in nanoseconds, and its first bytes. A file replaced by another one,
// or rewritten in place, gets a different identity even within the same clock
// tick and at the same size (when an inode number is reused at once, say) as
// long as its first bytes differ: a sealed file starts with a fresh random
// nonce and a digest of its content.
struct FileIdentity {
    static constexpr std::size_t kHeadSize = 64;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t modifiedNs = 0;
    std::int64_t changedNs = 0;
    std::array<std::uint8_t, kHeadSize> head{};
    std::size_t headLength = 0;

    bool operator==(const FileIdentity&) const = default;
};
// Opens the file for reading and takes its identity; false (with the last
// error) when it does not exist, is a folder or does not open.
bool GetFileIdentity(std::u16string_view path, FileIdentity& identity);
// Creates or truncates the file and writes the bytes, flushed to disk.
bool WriteFile(std::u16string_view path, std::string_view bytes);
bool DeleteFile(std::u16string_view path);
// Moves a file. With MOVEFILE_REPLACE_EXISTING an existing target is replaced
// atomically. With MOVEFILE_DELAY_UNTIL_REBOOT nothing moves now: the pair is
// appended to the registry value "PendingFileRenameOperations" of
// HKLM\SYSTEM\CurrentControlSet\Control\Session Manager (an empty target deletes).
bool MoveFileEx(std::u16string_view from, std::u16string_view to, DWORD flags);
bool CopyFile(std::u16string_view from, std::u16string_view to, bool failIfExists);
// Creates one folder (ERROR_ALREADY_EXISTS when it exists).
bool CreateDirectory(std::u16string_view path);
// Creates a folder and every missing parent; true when it exists afterwards.
bool CreateDirectories(std::u16string_view path);
bool RemoveDirectory(std::u16string_view path);
// Names (not paths) of the entries of a folder.
bool ListDirectory(std::u16string_view path, std::vector<std::u16string>& names);

// Applies and clears the pending renames recorded by MOVEFILE_DELAY_UNTIL_REBOOT,
// as the machine does at boot. Returns the number of operations carried out.
int ApplyPendingRenames();

// Fault injection for tests: the next operation of the kind fails with the error.
enum class Fault { Write, Move, Delete };
void FailNext(Fault kind, DWORD error);
void ClearFaults();

// File-name part after the last '\' or '/'.
std::u16string FileNamePart(std::u16string_view path);
std::string FileNamePart(std::string_view path);

} // namespace plat::fs
