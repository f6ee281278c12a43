// The trace lines handed over by the writing threads and the one thread that
// writes them to the log.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/common.h>
#include <spdlog/sinks/sink.h>

namespace zemaker {

class TraceLineQueue {
public:
    // The process's queue; it lives until the process ends, as threads may still trace.
    static TraceLineQueue& Instance();

    // The file sink that the lines handed over from now on go to; lines handed
    // over while there is none are dropped.
    void SetSink(std::shared_ptr<spdlog::sinks::sink> sink);

    // Hands over one line, the pieces one after another. The caller pays for a
    // copy of the bytes under a short lock; the writer escapes line breaks,
    // writes, rotates and flushes.
    void Push(spdlog::level::level_enum level, const std::string_view* pieces, std::size_t count);

    // Waits until every line handed over so far is written and flushed.
    void Flush();

private:
    TraceLineQueue() = default;

    struct Line {
        spdlog::level::level_enum level;
        std::size_t length;
    };

    void Write();
    static void WriteBatch(spdlog::sinks::sink& sink, const std::string& bytes,
                           const std::vector<Line>& lines);
    void BeforeFork();
    void AfterForkInChild();

    std::mutex m_mutex;
    std::condition_variable m_work;
    std::condition_variable m_space;
    std::condition_variable m_done;
    // The waiting lines: their bytes one after another, and their levels and lengths.
    std::string m_bytes;
    std::vector<Line> m_lines;
    std::shared_ptr<spdlog::sinks::sink> m_sink;
    std::uint64_t m_pushed = 0;
    std::uint64_t m_written = 0;
    int m_flushesWaiting = 0;
    bool m_writerRunning = false;
    bool m_writing = false;
    bool m_writerAsleep = false;
};

} // namespace zemaker
