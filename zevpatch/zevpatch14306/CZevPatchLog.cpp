/*
 * Appends one time-stamped entry to the log file for each Write, opening the file anew each time,
 * so no handle stays open between entries.
 */
#include "CZevPatchLog.h"

#include <cstdio>
#include <utility>

#include "Platform/FileHandle.h"
#include "Platform/Fs.h"
#include "Platform/LastError.h"
#include "Platform/Time.h"
#include "ZevPatchMessages.h"

// The file name constant starts with a backslash, so it joins the Windows directory directly.
CZevPatchLog::CZevPatchLog() : m_path(plat::fs::GetWindowsDirectory() + ZEVPATCH_LOG_FILE) {}

CZevPatchLog::CZevPatchLog(std::u16string path) : m_path(std::move(path)) {}

void CZevPatchLog::Write(std::u16string_view text) {
    plat::LastErrorKeeper keepError; // the caller may still report the error it had
    SYSTEMTIME st{};
    plat::time::GetLocalTime(st);
    char stamp[64];
    // Every field but the year is zero-padded, so 9:05:03 shows as 09:05:03.
    std::snprintf(stamp, sizeof stamp, "<%d/%02d/%02d %02d:%02d:%02d> ", st.wYear, st.wMonth, st.wDay, st.wHour,
                  st.wMinute, st.wSecond);
    std::u16string line(stamp, stamp + std::char_traits<char>::length(stamp));
    line += text;
    line += u'\n';

    // Each UTF-16 unit becomes two bytes, low byte first, and each \n is preceded by CR as 0D 00,
    // so "a\n" becomes 61 00 0D 00 0A 00.
    std::string bytes;
    for (char16_t c : line) {
        if (c == u'\n') {
            bytes.push_back('\r');
            bytes.push_back('\0');
        }
        bytes.push_back(static_cast<char>(c & 0xFF));
        bytes.push_back(static_cast<char>(c >> 8));
    }
    plat::fs::FileHandle file;
    bool created = false;
    if (!file.Open(m_path, plat::fs::FileHandle::Disposition::AppendAlways, &created))
        return;
    std::uint64_t size = 0;
    // The byte-order mark FF FE goes only at the start of a new or empty file.
    if (created || (plat::fs::GetFileSize(m_path, size) && size == 0))
        bytes.insert(0, "\xFF\xFE", 2);
    file.Write(bytes.data(), static_cast<DWORD>(bytes.size()));
}
