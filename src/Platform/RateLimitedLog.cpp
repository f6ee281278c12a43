/*
 * Limits log lines in one-second windows under a mutex. Lines over the per-second quota are only
 * counted. When a window is over, Write or Flush turns the count into a single summary line. The
 * sink is called outside the lock, with the summary first, so a slow sink does not block other
 * writers.
 */
#include "Platform/RateLimitedLog.h"

namespace plat {

RateLimitedLog::RateLimitedLog(Sink sink, unsigned linesPerSecond)
    : m_sink(std::move(sink)), m_linesPerSecond(linesPerSecond) {}

std::string RateLimitedLog::RollLocked(Clock::time_point now) {
    // m_windowStart begins at the clock's epoch, so the first call always opens a window. With
    // linesPerSecond 0, every line is held back and only summaries are written.
    if (now - m_windowStart < std::chrono::seconds(1))
        return {};
    m_windowStart = now;
    m_linesInWindow = 0;
    if (m_suppressed == 0)
        return {};
    std::string summary = std::to_string(m_suppressed) + " similar log lines about clients suppressed";
    m_suppressed = 0;
    return summary;
}

void RateLimitedLog::Write(int level, const std::string& text) {
    std::string summary;
    bool write = false;
    {
        std::lock_guard lock(m_mutex);
        summary = RollLocked(Clock::now());
        if (m_linesInWindow < m_linesPerSecond) {
            ++m_linesInWindow;
            write = true;
        } else {
            ++m_suppressed;
        }
    }
    // Without a sink the line is still counted, so the quota and the suppressed count stay the
    // same either way.
    if (!m_sink)
        return;
    if (!summary.empty())
        m_sink(kSummaryLevel, summary);
    if (write)
        m_sink(level, text);
}

void RateLimitedLog::Flush() {
    std::string summary;
    {
        std::lock_guard lock(m_mutex);
        summary = RollLocked(Clock::now());
    }
    if (!summary.empty() && m_sink)
        m_sink(kSummaryLevel, summary);
}

} // namespace plat
