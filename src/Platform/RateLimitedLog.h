// Log lines that a peer can provoke (refused connections, bad frames, time-outs)
// go through here: at most a number of lines a second reach the log; the rest
// are counted and reported as one line when the next second begins.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>

namespace plat {

class RateLimitedLog {
public:
    using Sink = std::function<void(int level, const std::string& text)>;
    using Clock = std::chrono::steady_clock;

    RateLimitedLog(Sink sink, unsigned linesPerSecond);
    RateLimitedLog(const RateLimitedLog&) = delete;
    RateLimitedLog& operator=(const RateLimitedLog&) = delete;

    // Writes the line unless this second's lines are used up. Thread-safe.
    void Write(int level, const std::string& text);
    // Reports lines held back in a second that has passed; for callers that
    // look in regularly, so the count does not wait for the next line.
    void Flush();

    // Level of the line that reports held-back lines (a warning).
    static constexpr int kSummaryLevel = 2;

private:
    // Under the lock: starts a new second when the current one is over; the
    // text of the summary line when lines were held back, otherwise empty.
    std::string RollLocked(Clock::time_point now);

    const Sink m_sink;
    const unsigned m_linesPerSecond;
    std::mutex m_mutex;
    Clock::time_point m_windowStart{};
    unsigned m_linesInWindow = 0;
    std::size_t m_suppressed = 0;
};

} // namespace plat
