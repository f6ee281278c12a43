#include "TraceLineQueue.h"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <utility>

namespace zemaker {

namespace {

// Lines waiting for the writer beyond which a caller waits instead of queueing more...
constexpr std::size_t kMaxQueuedLines = 65536;
// ...and bytes, so that a burst of long lines stays bounded too.
constexpr std::size_t kMaxQueuedBytes = 32u * 1024u * 1024u;
// The writer writes what has queued up this often while lines keep coming...
constexpr int kWriteIntervalMs = 2;
// ...sleeps until woken after this many rounds without a line...
constexpr int kQuietRoundsBeforeSleep = 250;
// ...and is woken at once by this many waiting lines.
constexpr std::size_t kWakeAtLines = 1024;
// How much lower than the process's threads the writer is scheduled.
constexpr int kWriterNice = 5;
// The writer's buffers keep their capacity between batches up to this size.
constexpr std::size_t kKeptBufferBytes = 1024u * 1024u;

// Line breaks inside a line are written as the two characters "\r" and "\n", so
// that every line of the file is one line of the trace.
std::string_view EscapeLineBreaks(std::string_view line, std::string& escaped) {
    if (!std::memchr(line.data(), '\n', line.size()) && !std::memchr(line.data(), '\r', line.size()))
        return line;
    escaped.clear();
    for (char c : line) {
        if (c == '\n')
            escaped += "\\n";
        else if (c == '\r')
            escaped += "\\r";
        else
            escaped += c;
    }
    return escaped;
}

} // namespace

TraceLineQueue& TraceLineQueue::Instance() {
    static TraceLineQueue* queue = [] {
        auto* created = new TraceLineQueue();
        pthread_atfork([] { Instance().BeforeFork(); }, [] { Instance().m_mutex.unlock(); },
                       [] { Instance().AfterForkInChild(); });
        return created;
    }();
    return *queue;
}

void TraceLineQueue::SetSink(std::shared_ptr<spdlog::sinks::sink> sink) {
    std::lock_guard lock(m_mutex);
    m_sink = std::move(sink);
}

void TraceLineQueue::Push(spdlog::level::level_enum level, const std::string_view* pieces,
                          std::size_t count) {
    std::size_t length = 0;
    for (std::size_t i = 0; i < count; ++i)
        length += pieces[i].size();
    std::unique_lock lock(m_mutex);
    // A line longer than the byte limit still goes in when the queue is empty.
    m_space.wait(lock, [this, length] {
        return m_lines.size() < kMaxQueuedLines &&
               (m_bytes.empty() || m_bytes.size() + length <= kMaxQueuedBytes);
    });
    for (std::size_t i = 0; i < count; ++i)
        m_bytes.append(pieces[i]);
    m_lines.push_back(Line{level, length});
    ++m_pushed;
    if (!m_writerRunning) {
        m_writerRunning = true;
        std::thread([this] { Write(); }).detach();
    }
    // A busy writer comes round by itself within kWriteIntervalMs; only a writer
    // asleep after a quiet spell, or a long queue, is woken.
    if (m_writerAsleep || m_lines.size() == kWakeAtLines)
        m_work.notify_one();
}

void TraceLineQueue::Flush() {
    std::unique_lock lock(m_mutex);
    const std::uint64_t target = m_pushed;
    ++m_flushesWaiting;
    m_work.notify_one();
    m_done.wait(lock, [this, target] { return m_written >= target || !m_writerRunning; });
    --m_flushesWaiting;
}

void TraceLineQueue::Write() {
    // The writer yields to the threads that trace: a moment's delay costs it
    // nothing, while it would cost the thread it preempts a whole round trip.
    const auto self = static_cast<id_t>(gettid());
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, self);
    if (errno == 0)
        setpriority(PRIO_PROCESS, self, nice + kWriterNice);
    std::string bytes;
    std::vector<Line> lines;
    std::unique_lock lock(m_mutex);
    int quietRounds = 0;
    for (;;) {
        if (m_lines.empty()) {
            if (quietRounds < kQuietRoundsBeforeSleep) {
                m_work.wait_for(lock, std::chrono::milliseconds(kWriteIntervalMs));
                ++quietRounds;
            } else {
                m_writerAsleep = true;
                m_work.wait(lock, [this] { return !m_lines.empty(); });
                m_writerAsleep = false;
            }
            continue;
        }
        quietRounds = 0;
        // The callers go on filling the buffers of the previous batch.
        bytes.swap(m_bytes);
        lines.swap(m_lines);
        const std::shared_ptr<spdlog::sinks::sink> sink = m_sink;
        const std::size_t count = lines.size();
        m_space.notify_all();
        m_writing = true;
        lock.unlock();
        if (sink)
            WriteBatch(*sink, bytes, lines);
        bytes.clear();
        lines.clear();
        if (bytes.capacity() > kKeptBufferBytes)
            std::string().swap(bytes);
        lock.lock();
        m_writing = false;
        m_written += count;
        m_done.notify_all();
        // While lines keep coming, the next batch is taken after the interval, so
        // that the callers rarely meet the writer at the lock; a flush or a long
        // queue does not wait for it.
        m_work.wait_for(lock, std::chrono::milliseconds(kWriteIntervalMs),
                        [this] { return m_flushesWaiting > 0 || m_lines.size() >= kWakeAtLines; });
    }
}

void TraceLineQueue::WriteBatch(spdlog::sinks::sink& sink, const std::string& bytes,
                                const std::vector<Line>& lines) {
    // The sink's pattern is the text alone: the message's time and source are not
    // written, so one message serves the whole batch.
    spdlog::details::log_msg message(spdlog::log_clock::time_point(), spdlog::source_loc(), "zevadbg",
                                     spdlog::level::info, spdlog::string_view_t());
    std::string escaped;
    std::size_t offset = 0;
    for (const Line& line : lines) {
        const std::string_view text =
            EscapeLineBreaks(std::string_view(bytes).substr(offset, line.length), escaped);
        message.level = line.level;
        message.payload = spdlog::string_view_t(text.data(), text.size());
        sink.log(message);
        offset += line.length;
    }
    sink.flush();
}

// A fork waits until the writer is not inside the file's locks, which the
// child would otherwise inherit held.
void TraceLineQueue::BeforeFork() {
    m_mutex.lock();
    while (m_writing) {
        m_mutex.unlock();
        std::this_thread::yield();
        m_mutex.lock();
    }
}

// The writer does not exist in a forked child; the parent's pending lines are the parent's.
void TraceLineQueue::AfterForkInChild() {
    m_bytes.clear();
    m_lines.clear();
    m_written = m_pushed;
    m_writerRunning = false;
    m_writerAsleep = false;
    m_writing = false;
    m_flushesWaiting = 0;
    m_mutex.unlock();
}

} // namespace zemaker
