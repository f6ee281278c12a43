// The machine's clock offset: signed decimal seconds in run/clock under the
// machine root, shared by every process of the machine. Private to the
// platform layer; the public face is plat::time.
#pragma once

#include <sys/stat.h>

#include <mutex>
#include <string>

namespace plat::time {

class ClockOffsetFile {
public:
    // Offsets beyond about three centuries are refused: they are mistakes, and
    // they would carry the clock out of the range of SYSTEMTIME.
    static constexpr long long kMaxOffsetSeconds = 10'000'000'000LL;
    // How long a read offset is trusted before the file is looked at again.
    static constexpr long long kRecheckIntervalMs = 10;

    static ClockOffsetFile& Instance();

    // The offset; 0 when the file is missing or not understood. The file is
    // looked at again at most every kRecheckIntervalMs and read again only when
    // it was replaced or changed (identity, size, time stamps).
    long long Read();
    // Replaces the file atomically; false with the last error set on failure.
    bool Write(long long seconds);

private:
    static std::string Path();
    bool IsCachedFile(const struct stat& st) const;
    void Load(const std::string& path);

    std::mutex m_mutex; // guards the members below
    bool m_valid = false;
    bool m_present = false;
    std::string m_path;
    struct stat m_stat {};
    long long m_offset = 0;
    long long m_checkedAtMs = 0;
};

} // namespace plat::time
