// The patch log "zevsetup.log" in the Windows directory: a UTF-16LE text file
// with a byte-order mark, one line per entry, "<yyyy/mm/dd hh:mm:ss> text" in
// local time, line breaks written as CR LF as a text-mode file does. Errors of
// the log file are ignored: the log never stops a run.
#pragma once

#include <string>
#include <string_view>

class CZevPatchLog {
public:
    CZevPatchLog();
    explicit CZevPatchLog(std::u16string path);

    void Write(std::u16string_view text);
    const std::u16string& Path() const { return m_path; }

private:
    std::u16string m_path;
};
