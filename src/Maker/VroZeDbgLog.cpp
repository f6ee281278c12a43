// The trace log: one rotating file per process in the folder DebugPath, named
// after the module that writes the first line.
//
// The calling thread formats its line (time and thread are the caller's) and
// hands it to the process's writer thread, which writes what has queued up
// every few milliseconds and flushes it to the file; so a trace line costs the
// caller neither a file operation nor a wake-up of another thread, and other
// processes see it a moment later. An error line, and ZEVDbgLog_Flush, wait
// until everything handed over is in the file.
//
// Settings (HKLM\SOFTWARE\VRO\ZEZODIVIZ\Zeva\Client\Log, read by Initialize):
//   IsDebug    DWORD  1 writes debug lines; anything else drops them
//   MaxSize    DWORD  bytes per file before it rotates (10 MiB when missing or 0)
//   DebugPath  REG_SZ the folder (C:\ProgramData\VRO\ZEZODIVIZ\Log when missing or empty)
//
// A line reads "2024-05-01 09:30:12.345 [1234] [200:zevaClientAgent] INFO text";
// line breaks inside the text are written as "\r" and "\n" so that every line
// of the file is one call.
#include "VroZeDbgLog.h"

#include <spdlog/logger.h>
#include <spdlog/sinks/rotating_file_sink.h>

#include <unistd.h>

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "Platform/Fs.h"
#include "Platform/Registry.h"
#include "Platform/Sync.h"
#include "Platform/Text.h"
#include "Platform/Time.h"
#include "WideFormat.h"

namespace {

constexpr char16_t kSettingsKey[] = u"SOFTWARE\\VRO\\ZEZODIVIZ\\Zeva\\Client\\Log";
constexpr char16_t kDefaultFolder[] = u"C:\\ProgramData\\VRO\\ZEZODIVIZ\\Log";
constexpr DWORD kDefaultMaxSize = 10u * 1024u * 1024u;
constexpr std::size_t kBackupFiles = 3;
// Lines waiting for the writer beyond which a caller waits instead of queueing more.
constexpr std::size_t kMaxQueuedLines = 65536;
// The writer writes what has queued up this often while lines keep coming...
constexpr int kWriteIntervalMs = 2;
// ...sleeps until woken after this many rounds without a line...
constexpr int kQuietRoundsBeforeSleep = 250;
// ...and is woken at once by this many waiting lines.
constexpr std::size_t kWakeAtLines = 1024;

// The lines handed over and the thread that writes them.
class LineQueue {
public:
    static LineQueue& Instance() {
        static LineQueue* queue = [] {
            auto* created = new LineQueue(); // lives until the process ends, as threads may still log
            pthread_atfork([] { Instance().BeforeFork(); }, [] { Instance().m_mutex.unlock(); },
                           [] { Instance().AfterForkInChild(); });
            return created;
        }();
        return *queue;
    }

    void Push(std::shared_ptr<spdlog::logger> logger, spdlog::level::level_enum level, std::string line) {
        std::unique_lock lock(m_mutex);
        m_space.wait(lock, [this] { return m_lines.size() < kMaxQueuedLines; });
        m_lines.push_back(Entry{std::move(logger), level, std::move(line)});
        ++m_pushed;
        if (!m_writerRunning) {
            m_writerRunning = true;
            std::thread([this] { Write(); }).detach();
        }
        // A busy writer comes round by itself within kWriteIntervalMs; only a writer
        // asleep after a quiet spell, or a long queue, is woken.
        if (m_writerAsleep || m_lines.size() >= kWakeAtLines)
            m_work.notify_one();
    }

    // Waits until every line pushed so far is written and flushed.
    void Flush() {
        std::unique_lock lock(m_mutex);
        const std::uint64_t target = m_pushed;
        m_work.notify_one();
        m_done.wait(lock, [this, target] { return m_written >= target || !m_writerRunning; });
    }

private:
    struct Entry {
        std::shared_ptr<spdlog::logger> logger;
        spdlog::level::level_enum level;
        std::string line;
    };

    void Write() {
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
            std::deque<Entry> batch;
            batch.swap(m_lines);
            const std::size_t count = batch.size();
            m_space.notify_all();
            m_writing = true;
            lock.unlock();
            std::shared_ptr<spdlog::logger> last;
            for (Entry& entry : batch) {
                if (last && last != entry.logger)
                    last->flush();
                entry.logger->log(entry.level, spdlog::string_view_t(entry.line));
                last = entry.logger;
            }
            if (last)
                last->flush();
            batch.clear();
            lock.lock();
            m_writing = false;
            m_written += count;
            m_done.notify_all();
        }
    }

    // A fork waits until the writer is not inside the file's locks, which the
    // child would otherwise inherit held.
    void BeforeFork() {
        m_mutex.lock();
        while (m_writing) {
            m_mutex.unlock();
            std::this_thread::yield();
            m_mutex.lock();
        }
    }

    // The writer does not exist in a forked child; the parent's pending lines are the parent's.
    void AfterForkInChild() {
        m_lines.clear();
        m_written = m_pushed;
        m_writerRunning = false;
        m_writerAsleep = false;
        m_writing = false;
        m_mutex.unlock();
    }

    std::mutex m_mutex;
    std::condition_variable m_work;
    std::condition_variable m_space;
    std::condition_variable m_done;
    std::deque<Entry> m_lines;
    std::uint64_t m_pushed = 0;
    std::uint64_t m_written = 0;
    bool m_writerRunning = false;
    bool m_writing = false;
    bool m_writerAsleep = false;
};

struct DbgLogState {
    std::mutex mutex;
    bool initialized = false;
    bool isDebug = false;
    DWORD maxSize = kDefaultMaxSize;
    std::string folder; // where the folder is stored on this system
    bool sinkFailed = false;
    std::shared_ptr<spdlog::logger> logger;
};

DbgLogState& State() {
    static DbgLogState state;
    return state;
}

void ReadSettings(bool& isDebug, DWORD& maxSize, std::u16string& folder) {
    isDebug = false;
    maxSize = kDefaultMaxSize;
    folder = kDefaultFolder;
    plat::reg::Key key;
    if (key.Open(plat::reg::Hive::LocalMachine, kSettingsKey) != ERROR_SUCCESS)
        return;
    DWORD value = 0;
    if (key.QueryDword(u"IsDebug", value) == ERROR_SUCCESS)
        isDebug = (value == 1);
    if (key.QueryDword(u"MaxSize", value) == ERROR_SUCCESS && value != 0)
        maxSize = value;
    std::u16string path;
    if (key.QueryString(u"DebugPath", path) == ERROR_SUCCESS && !path.empty())
        folder = path;
}

// "zevaClientAgent.exe" -> "zevaClientAgent.log"; "zeva.log" without a usable name.
std::string LogFileName(const WCHAR* moduleName) {
    std::string name = moduleName ? plat::fs::FileNamePart(plat::text::ToUtf8(moduleName)) : std::string();
    const std::size_t dot = name.rfind('.');
    if (dot != std::string::npos)
        name.resize(dot);
    if (name.empty() || name == "..")
        name = "zeva";
    return name + ".log";
}

const char* LevelName(int level) {
    switch (level) {
    case CCommLog::ZEV_ERR:
        return "ERROR";
    case CCommLog::ZEV_WARNING:
        return "WARN";
    case CCommLog::ZEV_INFO:
        return "INFO";
    default:
        return "DEBUG";
    }
}

spdlog::level::level_enum SinkLevel(int level) {
    switch (level) {
    case CCommLog::ZEV_ERR:
        return spdlog::level::err;
    case CCommLog::ZEV_WARNING:
        return spdlog::level::warn;
    case CCommLog::ZEV_INFO:
        return spdlog::level::info;
    default:
        return spdlog::level::debug;
    }
}

std::string EscapeLineBreaks(std::string text) {
    if (text.find_first_of("\r\n") == std::string::npos)
        return text;
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else
            out += c;
    }
    return out;
}

std::string FormatLine(int moduleId, const WCHAR* moduleName, int level, const std::u16string& message) {
    SYSTEMTIME now{};
    plat::time::GetLocalTime(now);
    return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:03} [{}] [{}:{}] {} {}", now.wYear, now.wMonth,
                       now.wDay, now.wHour, now.wMinute, now.wSecond, now.wMilliseconds,
                       plat::GetCurrentThreadId(), moduleId,
                       EscapeLineBreaks(moduleName ? plat::text::ToUtf8(moduleName) : std::string()),
                       LevelName(level), EscapeLineBreaks(plat::text::ToUtf8(message)));
}

// The process's logger, opened on the first line; null when it cannot open.
std::shared_ptr<spdlog::logger> Logger(DbgLogState& state, const WCHAR* moduleName) {
    if (!state.logger && !state.sinkFailed) {
        try {
            auto sink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(
                state.folder + "/" + LogFileName(moduleName), state.maxSize, kBackupFiles);
            auto logger = std::make_shared<spdlog::logger>("zevadbg", std::move(sink));
            logger->set_pattern("%v");
            logger->set_level(spdlog::level::trace);
            logger->flush_on(spdlog::level::off); // the writer flushes after each batch
            state.logger = std::move(logger);
        } catch (const std::exception&) {
            state.sinkFailed = true;
        }
    }
    return state.logger;
}

void DropLogger(DbgLogState& state) {
    LineQueue::Instance().Flush();
    state.logger.reset();
    state.sinkFailed = false;
    state.initialized = false;
}

} // namespace

extern "C" {

int ZEVDbgLog_Initialize() {
    bool isDebug = false;
    DWORD maxSize = 0;
    std::u16string folder;
    ReadSettings(isDebug, maxSize, folder);

    DbgLogState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    DropLogger(state);
    if (!plat::fs::CreateDirectories(folder))
        return 1;
    state.folder = plat::fs::MapPath(folder);
    if (::access(state.folder.c_str(), W_OK | X_OK) != 0)
        return 1;
    state.isDebug = isDebug;
    state.maxSize = maxSize;
    state.initialized = true;
    return 0;
}

void ZEVDbgLog_PutLog(int moduleId, const WCHAR* moduleName, int level, const WCHAR* format, ...) {
    DbgLogState& state = State();
    std::shared_ptr<spdlog::logger> logger;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        if (!state.initialized || (SinkLevel(level) == spdlog::level::debug && !state.isDebug))
            return;
        logger = Logger(state, moduleName);
    }
    if (!logger)
        return;

    va_list args;
    va_start(args, format);
    const std::u16string message = zemaker::FormatWide(format, args);
    va_end(args);
    LineQueue::Instance().Push(std::move(logger), SinkLevel(level), FormatLine(moduleId, moduleName, level, message));
    // An error line is in the file before the caller goes on, with everything before it,
    // so that a process that dies right after a failure leaves its trace behind.
    if (level == CCommLog::ZEV_ERR)
        LineQueue::Instance().Flush();
}

void ZEVDbgLog_Flush() { LineQueue::Instance().Flush(); }

void ZEVDbgLog_Terminate() {
    DbgLogState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    DropLogger(state);
}

} // extern "C"
