// The trace log: one rotating file per process in the folder DebugPath, named
// after the module that writes the first line.
//
// The calling thread formats its line (time and thread are the caller's; the
// time text is kept per thread and millisecond) and copies it into the queue of
// the process's writer thread, which escapes line breaks, writes what has queued
// up every few milliseconds, rotates and flushes the file; so a trace line costs
// the caller neither an allocation, a file operation nor a wake-up of another
// thread, and other processes see it a moment later. An error line, and
// ZEVDbgLog_Flush, wait until everything handed over is in the file.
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

#include <spdlog/sinks/rotating_file_sink.h>

#include <unistd.h>

#include <atomic>
#include <charconv>
#include <cstdarg>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "Platform/Fs.h"
#include "Platform/Registry.h"
#include "Platform/Sync.h"
#include "Platform/Text.h"
#include "TraceLineQueue.h"
#include "TraceTimeText.h"
#include "WideFormat.h"

namespace {

constexpr char16_t kSettingsKey[] = u"SOFTWARE\\VRO\\ZEZODIVIZ\\Zeva\\Client\\Log";
constexpr char16_t kDefaultFolder[] = u"C:\\ProgramData\\VRO\\ZEZODIVIZ\\Log";
constexpr DWORD kDefaultMaxSize = 10u * 1024u * 1024u;
constexpr std::size_t kBackupFiles = 3;

// Which lines a call may write, read without a lock on every line.
enum Gate : int { kGateClosed = 0, kGateNoDebug = 1, kGateAll = 2 };

struct DbgLogState {
    std::mutex mutex; // guards the members below the atomics
    std::atomic<int> gate{kGateClosed};
    std::atomic<bool> sinkOpen{false};
    bool initialized = false;
    bool isDebug = false;
    DWORD maxSize = kDefaultMaxSize;
    std::string folder; // where the folder is stored on this system
    bool sinkFailed = false;
    std::shared_ptr<spdlog::sinks::sink> sink;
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
std::string LogFileName(std::string_view moduleName) {
    std::string name = plat::fs::FileNamePart(moduleName);
    const std::size_t dot = name.rfind('.');
    if (dot != std::string::npos)
        name.resize(dot);
    if (name.empty() || name == "..")
        name = "zeva";
    return name + ".log";
}

// The level's word with what surrounds it in the line.
std::string_view LevelWord(int level) {
    switch (level) {
    case CCommLog::ZEV_ERR:
        return "] ERROR ";
    case CCommLog::ZEV_WARNING:
        return "] WARN ";
    case CCommLog::ZEV_INFO:
        return "] INFO ";
    default:
        return "] DEBUG ";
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

// Opens the process's log on its first line; false when it cannot open or the
// log is not initialized.
bool OpenSink(DbgLogState& state, std::string_view moduleName) {
    std::lock_guard<std::mutex> lock(state.mutex);
    if (!state.initialized)
        return false;
    if (!state.sink && !state.sinkFailed) {
        try {
            // The writer flushes after each batch.
            auto sink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(
                state.folder + "/" + LogFileName(moduleName), state.maxSize, kBackupFiles);
            sink->set_pattern("%v");
            state.sink = std::move(sink);
            zemaker::TraceLineQueue::Instance().SetSink(state.sink);
            state.sinkOpen.store(true, std::memory_order_release);
        } catch (const std::exception&) {
            state.sinkFailed = true;
        }
    }
    return state.sink != nullptr;
}

void DropLogger(DbgLogState& state) {
    state.gate.store(kGateClosed, std::memory_order_release);
    state.sinkOpen.store(false, std::memory_order_release);
    zemaker::TraceLineQueue::Instance().Flush();
    zemaker::TraceLineQueue::Instance().SetSink(nullptr);
    state.sink.reset();
    state.sinkFailed = false;
    state.initialized = false;
}

// Appends the decimal digits of value at out; returns the end.
template <class Integer> char* AppendNumber(char* out, char* end, Integer value) {
    return std::to_chars(out, end, value).ptr;
}

// One line: "<time> [<thread>] [<module id>:<module>] <LEVEL> <text>". The caller
// puts the pieces together in the queue's buffer; line breaks in the module
// name or the text are escaped by the writer.
void PutLine(int moduleId, std::string_view moduleName, int level, std::string_view text) {
    DbgLogState& state = State();
    const int gate = state.gate.load(std::memory_order_acquire);
    if (gate == kGateClosed || (SinkLevel(level) == spdlog::level::debug && gate != kGateAll))
        return;
    if (!state.sinkOpen.load(std::memory_order_acquire) && !OpenSink(state, moduleName))
        return;

    const std::string_view time = zemaker::TraceTimeText::Now();
    char numbers[64];
    char* const end = numbers + sizeof numbers;
    char* at = numbers;
    *at++ = ' ';
    *at++ = '[';
    at = AppendNumber(at, end, plat::GetCurrentThreadId());
    *at++ = ']';
    *at++ = ' ';
    *at++ = '[';
    at = AppendNumber(at, end, moduleId);
    *at++ = ':';
    const std::string_view levelWord = LevelWord(level);
    const std::string_view pieces[] = {
        time, std::string_view(numbers, static_cast<std::size_t>(at - numbers)), moduleName, levelWord, text};
    zemaker::TraceLineQueue::Instance().Push(SinkLevel(level), pieces, std::size(pieces));
    // An error line is in the file before the caller goes on, with everything before it,
    // so that a process that dies right after a failure leaves its trace behind.
    if (level == CCommLog::ZEV_ERR)
        zemaker::TraceLineQueue::Instance().Flush();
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
    state.gate.store(isDebug ? kGateAll : kGateNoDebug, std::memory_order_release);
    return 0;
}

void ZEVDbgLog_PutLog(int moduleId, const WCHAR* moduleName, int level, const WCHAR* format, ...) {
    DbgLogState& state = State();
    const int gate = state.gate.load(std::memory_order_acquire);
    if (gate == kGateClosed || (SinkLevel(level) == spdlog::level::debug && gate != kGateAll))
        return;
    va_list args;
    va_start(args, format);
    const std::u16string message = zemaker::FormatWide(format, args);
    va_end(args);
    PutLine(moduleId, moduleName ? plat::text::ToUtf8(moduleName) : std::string(), level,
            plat::text::ToUtf8(message));
}

void ZEVDbgLog_PutLogText(int moduleId, const char* moduleName, int level, const char* text,
                          std::size_t length) {
    PutLine(moduleId, moduleName ? std::string_view(moduleName) : std::string_view(), level,
            text ? std::string_view(text, length) : std::string_view());
}

void ZEVDbgLog_Flush() {
    zemaker::TraceLineQueue::Instance().Flush();
}

void ZEVDbgLog_Terminate() {
    DbgLogState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    DropLogger(state);
}

} // extern "C"
