// The process-wide utility object: trace and security log, sealed files,
// digests, time and text helpers, and a few questions about the machine.
#pragma once

#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <fmt/printf.h>

#include "Platform/Registry.h"
#include "Platform/Text.h"
#include "Platform/Types.h"
#include "TraceScratch.h"

// Receives the records of a failed seal sequence: (function number, sub number, record).
using SecurityReportCallback = void (*)(int funcNo, int subNo, LPCWSTR message);

// Trace levels of WriteLog.
constexpr int ZEVA_LOG_NORMAL = 0;
constexpr int ZEVA_LOG_ERROR = 1;
constexpr int ZEVA_LOG_WARNING = 2;
constexpr int ZEVA_LOG_DEBUG = 3;

// Result codes of the seal wrappers.
constexpr DWORD ZEVA_SEAL_OK = 0;
constexpr DWORD ZEVA_SEAL_FAILED = 1;
constexpr DWORD ZEVA_SEAL_NOT_FOUND = 2;
constexpr DWORD ZEVA_SEAL_WRONG_KEY = 6;

constexpr DWORD ZEVA_KEY_SIZE = 32;
constexpr DWORD ZEVA_HASH_SIZE = 32;

namespace zeva_detail {
// Trace arguments: wide text goes into the printf format as UTF-8, converted
// into the line's scratch.
inline std::string_view TraceArg(TraceScratch& scratch, const std::u16string& s) {
    return scratch.Utf8Of(s);
}
inline std::string_view TraceArg(TraceScratch& scratch, std::u16string_view s) {
    return scratch.Utf8Of(s);
}
inline std::string_view TraceArg(TraceScratch& scratch, const char16_t* s) {
    return s ? scratch.Utf8Of(s) : std::string_view("(null)");
}
inline std::string_view TraceArg(TraceScratch& scratch, char16_t* s) {
    return TraceArg(scratch, static_cast<const char16_t*>(s));
}
inline const char* TraceArg(TraceScratch&, const char* s) {
    return s ? s : "(null)";
}
inline const std::string& TraceArg(TraceScratch&, const std::string& s) {
    return s;
}
template <class T>
    requires std::is_arithmetic_v<T> || std::is_enum_v<T> || std::is_pointer_v<T>
inline T TraceArg(TraceScratch&, T v) {
    return v;
}
} // namespace zeva_detail

class CZevaUtil {
public:
    CZevaUtil();
    ~CZevaUtil();
    CZevaUtil(const CZevaUtil&) = delete;
    CZevaUtil& operator=(const CZevaUtil&) = delete;

    // --- Trace and security log -------------------------------------------------

    // Formats the printf-style format (UTF-8) with the arguments (wide texts are
    // converted to UTF-8) and writes one trace line "file,line,message". Returns
    // whether output is on.
    template <class... Args>
    BOOL WriteLog(int level, int /*reserved*/, const char* sourceFile, int line, const char* format,
                  const Args&... args) {
        if (!m_outputOn)
            return FALSE;
        // A debug line that the log would drop is not formatted at all.
        if (IsDebugLevel(level) && !m_isDebug)
            return TRUE;
        zeva_detail::TraceScratch::Lease lease;
        zeva_detail::TraceScratch& scratch = lease.Get();
        const std::size_t messageStart = BeginTraceText(scratch.text, sourceFile, line);
        FormatTraceMessage(scratch.text, messageStart, format,
                           fmt::make_printf_args(zeva_detail::TraceArg(scratch, args)...));
        return PutTraceText(level, scratch.text, messageStart);
    }
    // Writes an already formatted message (UTF-8).
    BOOL WriteLogText(int level, int reserved, const char* sourceFile, int line, std::string_view message);

    void StoreSecurityLog(int level, int eventId, LPCWSTR userId, LPCWSTR text1, LPCWSTR winUser, int messageId,
                          LPCWSTR extra, LPCWSTR text2);
    void SetModuleId(int id) { m_moduleId = id; }
    int GetModuleId() const { return m_moduleId; }

    // Rereads the trace settings and reopens the trace log, for a process whose
    // machine root or settings changed after start (tests, the installer).
    void ReopenLog();
    // Waits until every trace line written so far is in the trace file.
    void FlushLog();

    bool IsOutputOn() const { return m_outputOn; }
    bool IsDebugOn() const { return m_isDebug; }
    DWORD GetMaxSize() const { return m_maxSize; }
    const std::u16string& GetDebugPath() const { return m_debugPath; }

    // --- Sealed files and buffers -------------------------------------------------

    DWORD CZESeal(const BYTE* key, const std::u16string& text, const std::u16string& fileName,
                  SecurityReportCallback callback);
    DWORD CZEUnseal(const BYTE* key, const std::u16string& fileName, std::u16string& text);
    // The out buffer is sized input length + 16 before the call and holds exactly
    // the library's output afterwards.
    DWORD CZESealData(const BYTE* key, const BYTE* input, DWORD inLength, std::vector<BYTE>& output);
    DWORD CZEUnsealData(const BYTE* key, const BYTE* input, DWORD inLength, std::vector<BYTE>& output);

    // --- Digests -------------------------------------------------------------------

    DWORD CZEHash(const std::u16string& text, BYTE digest[ZEVA_HASH_SIZE]);
    DWORD CZEHashA(const std::string& text, BYTE digest[ZEVA_HASH_SIZE]);
    DWORD CZEKeyedHash(const std::u16string& text, const BYTE key[ZEVA_KEY_SIZE], BYTE digest[ZEVA_HASH_SIZE]);

    // --- Time and text ---------------------------------------------------------------

    std::u16string GetTime(const char* format);
    std::u16string MbcsToWstr(std::string_view text, UINT codePage);
    std::string WstrToMbcs(std::u16string_view text, UINT codePage);
    void WstrToBstr(const std::u16string& text, BSTR& out) { out = text; }
    std::u16string IntToWstr(long long value) { return plat::text::IntToText(value); }
    std::vector<std::u16string> SplitWstr(const std::u16string& text, const std::u16string& separator);
    std::u16string JoinWstr(const std::vector<std::u16string>& pieces, const std::u16string& separator);

    // --- The machine -------------------------------------------------------------------

    BOOL IsFingerAuthEnable();
    BOOL IsWindows2000();
    BOOL IsWindowsXP();
    BOOL IsWindowsVista();
    BOOL IsWindows7();

    // --- Operations of the credential provider's build ---------------------------------

    DWORD ReadUtf8TextFile(const std::u16string& path, std::u16string& text);
    DWORD WriteUtf8TextFile(const std::u16string& text, const std::u16string& path);
    BOOL IsFpuRuntimeEnable();
    BOOL GetRegDWORD(plat::reg::Hive hive, const std::u16string& subKey, const std::u16string& valueName,
                     DWORD& value);
    BOOL IsStaff(LPCWSTR number);

    // The 16-byte marker that the fingerprint runtime's installation writes as
    // "FngKeyData"; built at run time.
    static std::vector<BYTE> FingerRegistryMarker();

private:
    static bool IsDebugLevel(int level) {
        return level != ZEVA_LOG_NORMAL && level != ZEVA_LOG_ERROR && level != ZEVA_LOG_WARNING;
    }
    // Writes "file,line," (the file without its folders) into text; returns where the message starts.
    static std::size_t BeginTraceText(fmt::memory_buffer& text, const char* sourceFile, int line);
    // Appends the message; a format that fmt's printf refuses is written as
    // "(bad trace format) " and the format.
    static void FormatTraceMessage(fmt::memory_buffer& text, std::size_t messageStart, const char* format,
                                   fmt::printf_args args);
    // Writes the line of a text begun by BeginTraceText.
    BOOL PutTraceText(int level, fmt::memory_buffer& text, std::size_t messageStart);
    void OpenLog();
    void CloseLog();
    // Sizes a buffer wrapper's output to the input length + 16 bytes, zero-filled.
    BOOL AllocateSealBuffer(DWORD inLength, std::vector<BYTE>& output);
    BOOL VerifySealedFile(const BYTE* key, const std::u16string& fileName, DWORD& result);

    bool m_outputOn = false;
    bool m_isDebug = false;
    DWORD m_maxSize = 0;
    std::u16string m_debugPath;
    std::u16string m_moduleName;
    std::string m_moduleNameUtf8;
    int m_moduleId = 0;
};

// Constructed before every other static object of the program.
extern CZevaUtil g_ZevaUtil;

// A program that defines this as false opens its trace itself (ReopenLog) once
// it knows its command line is good, so that a refused one writes nothing into
// the machine. Programs that do not define it open the trace at start.
extern const bool g_ZevaOpenLogAtStart;

// One trace line with the calling file and line.
#define ZTRACE(level, ...) g_ZevaUtil.WriteLog((level), 0, __FILE__, __LINE__, __VA_ARGS__)
