// The trace log: one rotating file per process in the folder DebugPath, named
// after the module that writes the first line, flushed after every line.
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

#include <cstdarg>
#include <memory>
#include <mutex>
#include <string>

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

std::string EscapeLineBreaks(const std::string& text) {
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
            logger->flush_on(spdlog::level::trace);
            state.logger = std::move(logger);
        } catch (const std::exception&) {
            state.sinkFailed = true;
        }
    }
    return state.logger;
}

void DropLogger(DbgLogState& state) {
    if (state.logger)
        state.logger->flush();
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
    logger->log(SinkLevel(level), spdlog::string_view_t(FormatLine(moduleId, moduleName, level, message)));
}

void ZEVDbgLog_Terminate() {
    DbgLogState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    DropLogger(state);
}

} // extern "C"
