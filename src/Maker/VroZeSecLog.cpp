// The security log of the machine: zeseclog.dat, one record per line (format in
// SecLogRecord.h), and zeseclog.head with the number and digest of the last
// record. Every writer of every process appends under an exclusive lock on the
// log, updates the head under the same lock, and has both on the disk before it
// returns. Readers take a shared lock, so they never see half a record.
#include "VroZeSecLog.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "LockedFile.h"
#include "Platform/Fs.h"
#include "Platform/LastError.h"
#include "Platform/Text.h"
#include "Platform/Time.h"
#include "SecLogRecord.h"

namespace {

constexpr char16_t kFolder[] = u"C:\\ProgramData\\VRO\\ZEZODIVIZ\\SecLog";
constexpr char16_t kLogName[] = u"zeseclog.dat";
constexpr char16_t kHeadName[] = u"zeseclog.head";
constexpr std::size_t kTailChunk = 4096;
constexpr std::size_t kMaxHeadSize = 1024;

std::u16string InFolder(const char16_t* name) {
    return std::u16string(kFolder) + u"\\" + name;
}

int FailFromErrno() {
    plat::SetLastError(plat::ErrorFromErrno(errno));
    return -1;
}

// The last line of the log without its line break; complete tells whether the
// log ends with a line break (it does unless a write was torn).
bool ReadLastLine(const zemaker::LockedFile& log, std::uint64_t size, std::string& line, bool& complete) {
    line.clear();
    complete = true;
    if (size == 0)
        return true;
    std::string last;
    if (!log.ReadAt(size - 1, 1, last))
        return false;
    complete = (last == "\n");
    std::uint64_t end = complete ? size - 1 : size;
    std::uint64_t start = end;
    std::string buffer; // the bytes [start, end)
    while (start > 0) {
        const std::size_t chunkSize = static_cast<std::size_t>(std::min<std::uint64_t>(kTailChunk, start));
        std::string chunk;
        if (!log.ReadAt(start - chunkSize, chunkSize, chunk))
            return false;
        start -= chunkSize;
        buffer.insert(0, chunk);
        const std::size_t lineBreak = buffer.rfind('\n');
        if (lineBreak != std::string::npos) {
            line = buffer.substr(lineBreak + 1);
            return true;
        }
    }
    line = std::move(buffer);
    return true;
}

bool ReadWhole(const zemaker::LockedFile& log, std::string& content) {
    std::uint64_t size = 0;
    return log.Size(size) && log.ReadAt(0, static_cast<std::size_t>(size), content);
}

// The lines of the log; a last line without its line break counts as a line.
std::vector<std::string_view> SplitLines(std::string_view content) {
    std::vector<std::string_view> lines;
    while (!content.empty()) {
        const std::size_t lineBreak = content.find('\n');
        lines.push_back(content.substr(0, lineBreak));
        if (lineBreak == std::string_view::npos)
            break;
        content.remove_prefix(lineBreak + 1);
    }
    return lines;
}

// The number of the record that comes after the last line.
bool NextNumber(const zemaker::LockedFile& log, const std::string& lastLine, std::uint64_t& number) {
    zemaker::SecLogLineHead head;
    if (lastLine.empty()) {
        number = 1;
        return true;
    }
    if (zemaker::CheckSecLogLine(lastLine, head) == zemaker::SecLogLineState::Intact) {
        number = head.number + 1;
        return true;
    }
    // The last line is damaged: count the lines instead.
    std::string content;
    if (!ReadWhole(log, content))
        return false;
    number = SplitLines(content).size() + 1;
    return true;
}

bool SyncFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return ok;
}

// Replaces the file as a whole: written beside it, synced, renamed over it.
bool ReplaceFileDurably(const std::string& path, std::string_view bytes) {
    const std::string temp = path + ".tmp";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0640);
    if (fd < 0)
        return false;
    std::size_t done = 0;
    bool ok = true;
    while (ok && done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        if (ok)
            done += static_cast<std::size_t>(n);
    }
    ok = ok && ::fsync(fd) == 0;
    const int saved = errno;
    ::close(fd);
    errno = saved;
    if (!ok || ::rename(temp.c_str(), path.c_str()) != 0)
        return false;
    return SyncFolder(path.substr(0, path.rfind('/')));
}

// Reads a file of a few bytes; a missing file is not an error.
bool ReadSmallFile(const std::string& path, std::string& content, bool& exists) {
    content.clear();
    exists = false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT;
    exists = true;
    bool ok = true;
    char buffer[256];
    while (content.size() <= kMaxHeadSize) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        content.append(buffer, static_cast<std::size_t>(n));
    }
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return ok;
}

int Report(std::u16string* message, int result, const std::string& text) {
    if (message)
        *message = plat::text::FromUtf8(text);
    return result;
}

// Walks the records; 0 when every record is intact and follows the one before.
int CheckChain(const std::vector<std::string_view>& lines, std::u16string* message) {
    std::string expectedPrevious = zemaker::SecLogFirstPrevious();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::uint64_t position = i + 1;
        const int number = static_cast<int>(position);
        zemaker::SecLogLineHead head;
        switch (zemaker::CheckSecLogLine(lines[i], head)) {
        case zemaker::SecLogLineState::Malformed:
            return Report(message, number, fmt::format("record {} is damaged", position));
        case zemaker::SecLogLineState::Altered:
            return Report(message, number, fmt::format("record {} was altered", position));
        case zemaker::SecLogLineState::Intact:
            break;
        }
        if (head.number > position)
            return Report(message, number, fmt::format("record {} is missing", position));
        if (head.number < position)
            return Report(
                message, number,
                fmt::format("record {} is out of order (it carries number {})", position, head.number));
        if (head.previousHash != expectedPrevious) {
            // The record itself is intact, so the one before it was replaced.
            if (position == 1)
                return Report(message, 1, "record 1 does not start the log");
            return Report(
                message, number - 1,
                fmt::format("record {} was altered (record {} does not follow it)", position - 1, position));
        }
        expectedPrevious = zemaker::SecLogLineHash(lines[i]);
    }
    return 0;
}

// Compares the end of the log with the head file.
int CheckHead(const std::vector<std::string_view>& lines, bool headExists, const std::string& headText,
              std::u16string* message) {
    const std::uint64_t count = lines.size();
    const int last = static_cast<int>(count);
    if (!headExists) {
        if (count == 0)
            return 0;
        return Report(message, last,
                      fmt::format("the head file is missing; record {} cannot be confirmed", count));
    }
    std::uint64_t headNumber = 0;
    std::string headHash;
    if (!zemaker::ParseSecLogHead(headText, headNumber, headHash))
        return Report(
            message, count == 0 ? 1 : last,
            fmt::format("the head file is damaged; record {} cannot be confirmed", count == 0 ? 1 : count));
    if (count < headNumber)
        return Report(message, last + 1, fmt::format("record {} is missing (the log ends early)", count + 1));
    if (count > headNumber)
        return Report(message, static_cast<int>(headNumber + 1),
                      fmt::format("record {} is not confirmed by the head file", headNumber + 1));
    if (zemaker::SecLogLineHash(lines.back()) != headHash)
        return Report(message, last, fmt::format("record {} does not match the head file", count));
    return 0;
}

} // namespace

std::u16string ZESecLog_Path() {
    return InFolder(kLogName);
}

extern "C" int ZEStoreLogW(int level, const SYSTEMTIME* time, int moduleId, int eventId, const WCHAR* userId,
                           const WCHAR* text1, const WCHAR* winUser, int messageId, const WCHAR* extra,
                           const WCHAR* text2) {
    zemaker::SecLogEntry entry{level, {}, moduleId, eventId, userId, text1, winUser, messageId, extra, text2};
    if (time)
        entry.time = *time;
    else
        plat::time::GetSystemTime(entry.time);

    if (!plat::fs::CreateDirectories(kFolder))
        return -1;
    const std::string logPath = plat::fs::MapPath(InFolder(kLogName));
    const std::string headPath = plat::fs::MapPath(InFolder(kHeadName));

    zemaker::LockedFile log;
    std::uint64_t size = 0;
    std::string lastLine;
    bool complete = true;
    std::uint64_t number = 0;
    if (!log.OpenForAppend(logPath) || !log.Size(size) || !ReadLastLine(log, size, lastLine, complete) ||
        !NextNumber(log, lastLine, number))
        return FailFromErrno();

    const std::string line = zemaker::BuildSecLogLine(number, entry, lastLine);
    // A torn last line stays a record of its own, so that it is reported.
    const std::string bytes = (complete ? "" : "\n") + line + "\n";
    if (!log.AppendDurably(bytes) || !ReplaceFileDurably(headPath, zemaker::BuildSecLogHead(number, line)))
        return FailFromErrno();
    return 0;
}

int ZESecLog_Verify(std::u16string* message) {
    const std::string logPath = plat::fs::MapPath(InFolder(kLogName));
    const std::string headPath = plat::fs::MapPath(InFolder(kHeadName));

    zemaker::LockedFile log;
    std::string content;
    if (log.OpenForReading(logPath)) {
        if (!ReadWhole(log, content))
            return Report(message, -1, fmt::format("cannot read {}: error {}", logPath, errno));
    } else if (errno != ENOENT) {
        return Report(message, -1, fmt::format("cannot open {}: error {}", logPath, errno));
    }
    std::string headText;
    bool headExists = false;
    if (!ReadSmallFile(headPath, headText, headExists))
        return Report(message, -1, fmt::format("cannot read {}: error {}", headPath, errno));

    const std::vector<std::string_view> lines = SplitLines(content);
    if (const int bad = CheckChain(lines, message); bad != 0)
        return bad;
    if (const int bad = CheckHead(lines, headExists, headText, message); bad != 0)
        return bad;
    return Report(message, 0, fmt::format("{} records intact", lines.size()));
}
