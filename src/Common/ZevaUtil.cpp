/*
 * The process-wide utility object. At start it reads logging settings from the registry and opens
 * the debug log. It then serves trace lines (built in a per-thread scratch buffer, settled, and
 * handed to the log library), security-log records, sealing and unsealing of files and buffers
 * through the crypto library, digests, text conversion and machine checks. Sealing a file goes
 * through a temporary file that must read back before it replaces the target. m_outputOn is set by
 * OpenLog and cleared by CloseLog, and it gates every trace write.
 */
#include "ZevaUtil.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <clocale>
#include <cstring>
#include <ctime>
#include <new>

#include "Maker/VroZeCrypt.h"
#include "Maker/VroZeDbgLog.h"
#include "Maker/VroZeSecLog.h"
#include "Platform/Fs.h"
#include "Platform/LastError.h"
#include "Platform/Modules.h"
#include "Platform/OsVersion.h"
#include "Platform/Time.h"
#include "TraceText.h"

// The log context of the process: built before every other static object,
// whose constructors already trace through it.
CZevaUtil g_ZevaUtil __attribute__((init_priority(101)));

// This is a weak declaration. When no other part of the program defines it, its address is null,
// and the constructor then opens the log.
extern const bool g_ZevaOpenLogAtStart __attribute__((weak));

namespace {

constexpr char16_t kLogKey[] = u"SOFTWARE\\VRO\\ZEZODIVIZ\\Zeva\\Client\\Log";
constexpr char16_t kFpuRegistryKey[] = u"SOFTWARE\\VRO\\Tactora\\Fpu Runtime";
// A trace message is limited to kLogBufferChars - 1 = 2047 UTF-16 code units.
constexpr std::size_t kLogBufferChars = 2048;
// Seal records are limited to kRecordBufferChars - 1 = 511 code units.
constexpr std::size_t kRecordBufferChars = 512;
constexpr DWORD kFngKeyDataMax = 2048;

// Any level other than the three named ones maps to the debug constant.
int LevelConstant(int level) {
    switch (level) {
    case ZEVA_LOG_NORMAL:
        return CCommLog::ZEV_INFO;
    case ZEVA_LOG_ERROR:
        return CCommLog::ZEV_ERR;
    case ZEVA_LOG_WARNING:
        return CCommLog::ZEV_WARNING;
    default:
        return CCommLog::ZEV_DEBUG;
    }
}

// Cuts a UTF-16 text to at most max code units without splitting a surrogate pair.
void CutText(std::u16string& text, std::size_t max) {
    if (text.size() <= max)
        return;
    std::size_t cut = max;
    // With max 3 and a text of "ab" plus a surrogate pair, text[2] is the high surrogate, so the
    // text is cut to 2 units.
    if (cut > 0 && text[cut - 1] >= 0xD800 && text[cut - 1] <= 0xDBFF)
        --cut;
    text.resize(cut);
}

// "(Location=..., ...)" records of the seal sequence, kept to the record buffer's size.
std::u16string SealRecord(int location, int errorCode, DWORD detail, const std::u16string& fileName) {
    std::string record = fmt::sprintf("(Location=%d, ErrorCode=%d, ErrorDetailCode=%u, FileName=%s)",
                                      location, errorCode, detail, plat::text::ToUtf8(fileName));
    std::u16string wide = plat::text::FromUtf8(record);
    CutText(wide, kRecordBufferChars - 1);
    return wide;
}

// The low byte comes first whatever the host's byte order, so "A" becomes 41 00.
std::vector<BYTE> Utf16LeBytes(const std::u16string& text) {
    std::vector<BYTE> bytes;
    bytes.reserve(text.size() * 2);
    for (char16_t c : text) {
        bytes.push_back(static_cast<BYTE>(c & 0xFF));
        bytes.push_back(static_cast<BYTE>(c >> 8));
    }
    return bytes;
}

std::u16string OrEmpty(LPCWSTR text) {
    return text ? std::u16string(text) : std::u16string();
}

} // namespace

CZevaUtil::CZevaUtil() {
    // Case-insensitive comparisons of ids and names fold by the system locale.
    std::setlocale(LC_CTYPE, "");
    m_moduleName = plat::fs::FileNamePart(plat::fs::GetModuleFileName());
    m_moduleNameUtf8 = plat::text::ToUtf8(m_moduleName);
    // The log opens when the weak flag is undefined or true.
    if (&g_ZevaOpenLogAtStart == nullptr || g_ZevaOpenLogAtStart) {
        OpenLog();
    } else {
        // Nothing is open yet, but the trace library's state must be made now,
        // as opening would, so that it outlives this object at exit.
        ZEVDbgLog_Terminate();
    }
}

CZevaUtil::~CZevaUtil() {
    CloseLog();
}

void CZevaUtil::ReopenLog() {
    // Closing first pairs the library's Terminate with the Initialize done by the earlier open.
    CloseLog();
    OpenLog();
}

void CZevaUtil::FlushLog() {
    if (m_outputOn)
        ZEVDbgLog_Flush();
}

void CZevaUtil::OpenLog() {
    // The defaults are reset on each open, so a value removed from the registry since the last
    // open no longer applies.
    m_isDebug = false;
    m_maxSize = 0;
    m_debugPath.clear();
    plat::reg::Key key;
    if (key.Open(plat::reg::Hive::LocalMachine, kLogKey) == ERROR_SUCCESS) {
        DWORD value = 0;
        if (key.QueryDword(u"IsDebug", value) == ERROR_SUCCESS)
            m_isDebug = (value == 1);
        if (key.QueryDword(u"MaxSize", value) == ERROR_SUCCESS)
            m_maxSize = value;
        std::u16string path;
        if (key.QueryString(u"DebugPath", path) == ERROR_SUCCESS) {
            // The path is kept to 260 UTF-16 units, without splitting a surrogate pair.
            CutText(path, 260);
            m_debugPath = path;
        }
    }
    // Tracing is on only when Initialize returns 0; any other result leaves every trace write
    // refused.
    m_outputOn = (ZEVDbgLog_Initialize() == 0);
}

void CZevaUtil::CloseLog() {
    // Terminate is called only when Initialize succeeded.
    if (m_outputOn)
        ZEVDbgLog_Terminate();
    m_outputOn = false;
}

// ---------------------------------------------------------------------------
// Trace and security log

std::size_t CZevaUtil::BeginTraceText(fmt::memory_buffer& text, const char* sourceFile, int line) {
    // The part after the last '/' or '\\'.
    const char* fileName = sourceFile ? sourceFile : "";
    // Both separators are stripped, so "src\\Common/ZevaUtil.cpp" yields "ZevaUtil.cpp".
    if (const char* slash = std::strrchr(fileName, '/'))
        fileName = slash + 1;
    if (const char* backslash = std::strrchr(fileName, '\\'))
        fileName = backslash + 1;
    text.append(std::string_view(fileName));
    text.push_back(',');
    char digits[16];
    // The largest 32-bit int takes 11 characters, so 16 always suffice.
    const auto end = std::to_chars(digits, digits + sizeof digits, line).ptr;
    text.append(digits, end);
    text.push_back(',');
    // The returned size is where the message begins, and later steps use it as messageStart.
    return text.size();
}

void CZevaUtil::FormatTraceMessage(fmt::memory_buffer& text, std::size_t messageStart, const char* format,
                                   fmt::printf_args args) {
    if (!format)
        format = "";
    try {
        // fmt's printf straight into the line's buffer; fmt::sprintf would return a new string.
        fmt::detail::vprintf(text, fmt::string_view(format), args);
    } catch (const std::exception&) {
        // On a formatting error, the partial message is dropped and replaced by a marker and the
        // raw format string; the head is kept.
        text.resize(messageStart);
        text.append(std::string_view("(bad trace format) "));
        text.append(std::string_view(format));
    }
}

BOOL CZevaUtil::PutTraceText(int level, fmt::memory_buffer& text, std::size_t messageStart) {
    // The message is cut to the trace buffer's size in UTF-16 code units.
    const std::size_t length = zeva_detail::SettleTraceText(text, messageStart, kLogBufferChars - 1);
    // Only length bytes are passed, so nothing after the message cut or the first zero byte is
    // written.
    ZEVDbgLog_PutLogText(m_moduleId, m_moduleNameUtf8.c_str(), LevelConstant(level), text.data(), length);
    return TRUE;
}

BOOL CZevaUtil::WriteLogText(int level, int /*reserved*/, const char* sourceFile, int line,
                             std::string_view message) {
    // With the log closed, the message is not even assembled.
    if (!m_outputOn)
        return FALSE;
    // The lease borrows the thread's scratch and returns it when this function returns, after
    // PutTraceText has used the text.
    zeva_detail::TraceScratch::Lease lease;
    fmt::memory_buffer& text = lease.Get().text;
    const std::size_t messageStart = BeginTraceText(text, sourceFile, line);
    text.append(message);
    return PutTraceText(level, text, messageStart);
}

void CZevaUtil::StoreSecurityLog(int level, int eventId, LPCWSTR userId, LPCWSTR text1, LPCWSTR winUser,
                                 int messageId, LPCWSTR extra, LPCWSTR text2) {
    SYSTEMTIME now{};
    plat::time::GetSystemTime(now);
    // Each null text is passed as an empty string, so the log library never receives a null
    // pointer.
    ZEStoreLogW(level, &now, m_moduleId, eventId, OrEmpty(userId).c_str(), OrEmpty(text1).c_str(),
                OrEmpty(winUser).c_str(), messageId, OrEmpty(extra).c_str(), OrEmpty(text2).c_str());
}

// ---------------------------------------------------------------------------
// Sealed files

BOOL CZevaUtil::VerifySealedFile(const BYTE* key, const std::u16string& fileName, DWORD& result) {
    std::u16string readBack;
    result = CZEUnseal(key, fileName, readBack);
    // An empty read-back counts as failure even when result is ZEVA_SEAL_OK.
    return (result == ZEVA_SEAL_OK && !readBack.empty()) ? TRUE : FALSE;
}

DWORD CZevaUtil::CZESeal(const BYTE* key, const std::u16string& text, const std::u16string& fileName,
                         SecurityReportCallback callback) {
    // 1. A temporary file left over from an earlier run goes first.
    const std::u16string tempName = fileName + u".tmp";
    // A stale temporary file is removed so the seal writes into a fresh file.
    if (plat::fs::FileExists(tempName))
        plat::fs::DeleteFile(tempName);

    // 2. The bytes that are sealed: the text as UTF-8.
    std::string bytes = WstrToMbcs(text, CP_UTF8);
    // WstrToMbcs returns an empty string on failure, so an empty result from non-empty text means
    // the conversion failed.
    if (!text.empty() && bytes.empty()) {
        ZTRACE(ZEVA_LOG_ERROR, "WCharToMbcs FALSE err=%d", plat::GetLastError());
        return ZEVA_SEAL_FAILED;
    }

    // 3. Seal into the temporary file.
    int libError = 0;
    if (ZESeal(key, reinterpret_cast<const BYTE*>(bytes.data()), static_cast<DWORD>(bytes.size()),
               tempName.c_str(), &libError) == -1) {
        const DWORD gls = plat::GetLastError();
        ZTRACE(ZEVA_LOG_ERROR, "ZESeal FALSE err=%d GLS=%u", libError, gls);
        if (callback)
            callback(0, 0, SealRecord(1, libError, gls, tempName).c_str());
        return ZEVA_SEAL_FAILED;
    }

    // 4. The temporary file must read back before it may replace anything.
    DWORD verifyResult = 0;
    if (!VerifySealedFile(key, tempName, verifyResult)) {
        const std::u16string record =
            SealRecord(2, static_cast<int>(verifyResult), plat::GetLastError(), tempName);
        if (callback)
            callback(0, 0, record.c_str());
        ZTRACE(ZEVA_LOG_ERROR, "ZESeal() verify error :%s", record);
        return ZEVA_SEAL_FAILED;
    }

    // 5. Replace the target.
    if (!plat::fs::MoveFileEx(tempName, fileName, plat::fs::MOVEFILE_REPLACE_EXISTING)) {
        const std::u16string record = SealRecord(3, 0, plat::GetLastError(), tempName);
        if (callback)
            callback(0, 0, record.c_str());
        ZTRACE(ZEVA_LOG_ERROR, "MoveFileEx() failed:%s", record);
        // After a failed move the temporary file is removed, and a failed removal is reported as
        // its own record.
        if (!plat::fs::DeleteFile(tempName)) {
            const std::u16string deleteRecord = SealRecord(4, 0, plat::GetLastError(), tempName);
            if (callback)
                callback(0, 0, deleteRecord.c_str());
            ZTRACE(ZEVA_LOG_ERROR, "DeleteFile() failed:%s", deleteRecord);
        }
        return ZEVA_SEAL_FAILED;
    }

    // 6. The target itself must read back.
    if (!VerifySealedFile(key, fileName, verifyResult)) {
        const std::u16string record =
            SealRecord(5, static_cast<int>(verifyResult), plat::GetLastError(), fileName);
        if (callback)
            callback(0, 0, record.c_str());
        ZTRACE(ZEVA_LOG_ERROR, "ZESeal() verify error :%s", record);
        return ZEVA_SEAL_FAILED;
    }
    return ZEVA_SEAL_OK;
}

DWORD CZevaUtil::CZEUnseal(const BYTE* key, const std::u16string& fileName, std::u16string& text) {
    if (!plat::fs::FileExists(fileName)) {
        ZTRACE(ZEVA_LOG_ERROR, "%s Not Found", fileName);
        return ZEVA_SEAL_NOT_FOUND;
    }
    std::uint64_t size = 0;
    if (!plat::fs::GetFileSize(fileName, size)) {
        ZTRACE(ZEVA_LOG_ERROR, "_stat FALSE err=%d", plat::GetLastError());
        return ZEVA_SEAL_FAILED;
    }
    // A zero-byte file unseals to an empty text with success.
    if (size == 0) {
        text.clear();
        ZTRACE(ZEVA_LOG_NORMAL, "filesize zero. ok");
        return ZEVA_SEAL_OK;
    }
    // The library's lengths are 32-bit; a file that large is no file of ours.
    if (size > 0xFFFFFFFFull - ZE_BLOCK_SIZE) {
        plat::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        ZTRACE(ZEVA_LOG_ERROR, "Memory Allocation Error(err=%d)", ERROR_NOT_ENOUGH_MEMORY);
        return ZEVA_SEAL_FAILED;
    }

    std::vector<BYTE> plain;
    try {
        // The buffer is one block larger than the file.
        plain.assign(static_cast<std::size_t>(size) + ZE_BLOCK_SIZE, 0);
    } catch (const std::bad_alloc&) {
        plat::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        ZTRACE(ZEVA_LOG_ERROR, "Memory Allocation Error(err=%d)", ERROR_NOT_ENOUGH_MEMORY);
        return ZEVA_SEAL_FAILED;
    }
    // length goes in as the buffer size and comes back as the byte count the library reports.
    DWORD length = static_cast<DWORD>(plain.size());
    int libError = 0;
    if (ZEUnseal(key, fileName.c_str(), plain.data(), &length, &libError) == -1) {
        const DWORD gls = plat::GetLastError();
        ZTRACE(ZEVA_LOG_ERROR, "ZEUnseal FALSE err=%d GLS=%u", libError, gls);
        // The error is saved before tracing and restored after, so the caller sees the library's
        // last error.
        plat::SetLastError(gls);
        // Only the two key errors map to ZEVA_SEAL_WRONG_KEY; every other failure is
        // ZEVA_SEAL_FAILED.
        return (libError == ZE_ERR_DATA_KEY || libError == ZE_ERR_FILE_KEY) ? ZEVA_SEAL_WRONG_KEY
                                                                            : ZEVA_SEAL_FAILED;
    }

    // The plain bytes end at the first zero byte.
    const std::size_t plainLength = std::min<std::size_t>(length, plain.size());
    const auto end = std::find(plain.begin(), plain.begin() + static_cast<long>(plainLength), 0);
    const std::string_view utf8(reinterpret_cast<const char*>(plain.data()),
                                static_cast<std::size_t>(end - plain.begin()));
    std::u16string converted = MbcsToWstr(utf8, CP_UTF8);
    // A non-zero reported length whose text converts to nothing, including plain bytes that begin
    // with a zero, is treated as failure.
    if (length != 0 && converted.empty()) {
        ZTRACE(ZEVA_LOG_ERROR, "WCharToMbcs FALSE err=%d", plat::GetLastError());
        return ZEVA_SEAL_FAILED;
    }
    text = std::move(converted);
    return ZEVA_SEAL_OK;
}

BOOL CZevaUtil::AllocateSealBuffer(DWORD inLength, std::vector<BYTE>& output) {
    try {
        // The output buffer is one block larger than the input.
        output.assign(static_cast<std::size_t>(inLength) + ZE_BLOCK_SIZE, 0);
    } catch (const std::bad_alloc&) {
        output.clear();
        ZTRACE(ZEVA_LOG_ERROR, "Memory Allocation Error(err=%d)", ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    return TRUE;
}

DWORD CZevaUtil::CZESealData(const BYTE* key, const BYTE* input, DWORD inLength, std::vector<BYTE>& output) {
    if (!AllocateSealBuffer(inLength, output))
        return ZEVA_SEAL_FAILED;
    DWORD length = static_cast<DWORD>(output.size());
    int libError = 0;
    if (ZESealData(key, input, inLength, output.data(), &length, &libError) == -1) {
        ZTRACE(ZEVA_LOG_ERROR, "ZESealData FALSE err=%d GLS=%d", libError, plat::GetLastError());
        return ZEVA_SEAL_FAILED;
    }
    // The buffer shrinks to the reported length, clamped to its allocated size.
    output.resize(std::min<std::size_t>(length, output.size()));
    return ZEVA_SEAL_OK;
}

DWORD CZevaUtil::CZEUnsealData(const BYTE* key, const BYTE* input, DWORD inLength,
                               std::vector<BYTE>& output) {
    // An input shorter than one block is refused before any allocation.
    if (inLength < ZE_BLOCK_SIZE) {
        ZTRACE(ZEVA_LOG_ERROR, "inLength(%d) < ZE_BLOCK_SIZE", inLength);
        return ZEVA_SEAL_FAILED;
    }
    if (!AllocateSealBuffer(inLength, output))
        return ZEVA_SEAL_FAILED;
    DWORD length = static_cast<DWORD>(output.size());
    int libError = 0;
    if (ZEUnsealData(key, input, inLength, output.data(), &length, &libError) == -1) {
        ZTRACE(ZEVA_LOG_ERROR, "ZEUnsealData FALSE err=%d GLS=%d", libError, plat::GetLastError());
        // Only the data-key error maps to ZEVA_SEAL_WRONG_KEY.
        return libError == ZE_ERR_DATA_KEY ? ZEVA_SEAL_WRONG_KEY : ZEVA_SEAL_FAILED;
    }
    output.resize(std::min<std::size_t>(length, output.size()));
    return ZEVA_SEAL_OK;
}

// ---------------------------------------------------------------------------
// Digests

DWORD CZevaUtil::CZEHash(const std::u16string& text, BYTE digest[ZEVA_HASH_SIZE]) {
    // The digest is taken over the text's UTF-16LE bytes. The function returns 0 on success and 1
    // on failure.
    const std::vector<BYTE> bytes = Utf16LeBytes(text);
    int libError = 0;
    if (ZEHash(bytes.data(), static_cast<DWORD>(bytes.size()), digest, &libError) == -1) {
        ZTRACE(ZEVA_LOG_ERROR, "ZEHash FALSE err=%d GLS=%u", libError, plat::GetLastError());
        return 1;
    }
    return 0;
}

DWORD CZevaUtil::CZEHashA(const std::string& text, BYTE digest[ZEVA_HASH_SIZE]) {
    int libError = 0;
    // The narrow form hashes the string's raw bytes, with no conversion.
    if (ZEHash(reinterpret_cast<const BYTE*>(text.data()), static_cast<DWORD>(text.size()), digest,
               &libError) == -1) {
        ZTRACE(ZEVA_LOG_ERROR, "ZEHash FALSE err=%d GLS=%u", libError, plat::GetLastError());
        return 1;
    }
    return 0;
}

DWORD CZevaUtil::CZEKeyedHash(const std::u16string& text, const BYTE key[ZEVA_KEY_SIZE],
                              BYTE digest[ZEVA_HASH_SIZE]) {
    std::vector<BYTE> bytes = Utf16LeBytes(text);
    // The key's ZEVA_KEY_SIZE bytes follow the text bytes, and the two are hashed as one input.
    bytes.insert(bytes.end(), key, key + ZEVA_KEY_SIZE);
    int libError = 0;
    if (ZEHash(bytes.data(), static_cast<DWORD>(bytes.size()), digest, &libError) == -1) {
        ZTRACE(ZEVA_LOG_ERROR, "ZEHash() FAILURE errcd=%d GLS=%u", libError, plat::GetLastError());
        return 1;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Time and text

std::u16string CZevaUtil::GetTime(const char* format) {
    const std::time_t now = plat::time::Now();
    std::tm parts{};
    // The time is broken down as UTC.
    gmtime_r(&now, &parts);
    char buffer[64] = {};
    const char* fmtText = format ? format : "";
    // strftime returning 0 is an error only for a non-empty format, which means the result did not
    // fit in 64 bytes or came out empty. An empty format returns an empty text.
    if (std::strftime(buffer, sizeof buffer, fmtText, &parts) == 0 && fmtText[0] != '\0') {
        ZTRACE(ZEVA_LOG_ERROR, "strftime FALSE err=%d", errno);
        return {};
    }
    return MbcsToWstr(buffer, CP_UTF8);
}

std::u16string CZevaUtil::MbcsToWstr(std::string_view text, UINT codePage) {
    // The input is taken up to its terminating zero.
    text = text.substr(0, text.find('\0'));
    std::u16string out;
    if (!plat::text::MultiByteToWide(codePage, text, out)) {
        ZTRACE(ZEVA_LOG_ERROR, "MultiByteToWideChar FALSE err=%d", plat::GetLastError());
        return {};
    }
    return out;
}

std::string CZevaUtil::WstrToMbcs(std::u16string_view text, UINT codePage) {
    // As in MbcsToWstr, the input is taken up to its first zero.
    text = text.substr(0, text.find(u'\0'));
    std::string out;
    if (!plat::text::WideToMultiByte(codePage, text, out)) {
        ZTRACE(ZEVA_LOG_ERROR, "WideCharToMultiByte FALSE err=%d", plat::GetLastError());
        return {};
    }
    return out;
}

std::vector<std::u16string> CZevaUtil::SplitWstr(const std::u16string& text,
                                                 const std::u16string& separator) {
    std::vector<std::u16string> pieces;
    // An empty separator returns the whole text as the only piece.
    if (separator.empty()) {
        pieces.push_back(text);
        return pieces;
    }
    std::size_t start = 0;
    // "a,,b" split on "," gives "a", "", "b". A trailing separator adds a final empty piece, and
    // an empty text gives one empty piece.
    for (std::size_t pos = text.find(separator); pos != std::u16string::npos;
         pos = text.find(separator, start)) {
        pieces.push_back(text.substr(start, pos - start));
        start = pos + separator.size();
    }
    pieces.push_back(text.substr(start));
    return pieces;
}

std::u16string CZevaUtil::JoinWstr(const std::vector<std::u16string>& pieces,
                                   const std::u16string& separator) {
    std::u16string joined;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        // The separator goes only between pieces, so joining the pieces of SplitWstr with the same
        // non-empty separator restores the text.
        if (i > 0)
            joined += separator;
        joined += pieces[i];
    }
    return joined;
}

// ---------------------------------------------------------------------------
// The machine

std::vector<BYTE> CZevaUtil::FingerRegistryMarker() {
    // Built from constants at run time so the marker never stands in the binary as one block.
    std::vector<BYTE> marker(16);
    // Each byte depends only on its index, so every call returns the same 16 bytes.
    for (std::size_t i = 0; i < marker.size(); ++i)
        marker[i] = static_cast<BYTE>((0xA7u ^ (i * 0x3Bu + 0x11u)) & 0xFFu);
    return marker;
}

BOOL CZevaUtil::IsFingerAuthEnable() {
    // 1. The runtime installed in the system folder?
    bool runtimeInstalled = false;
    const std::u16string systemDir = plat::fs::GetSystemDirectory();
    plat::HMODULE module = nullptr;
    if (systemDir.empty()) {
        ZTRACE(ZEVA_LOG_WARNING, "GetSystemDirectory() is failed.(%u)", plat::GetLastError());
        // Without a system directory the bare name is loaded, and the loader's search order
        // decides which file is found.
        module = plat::LoadLibrary(u"FpuRT11X.dll");
    } else {
        const std::u16string path = systemDir + u"\\FpuRT11X.dll";
        ZTRACE(ZEVA_LOG_NORMAL, "FpuRT11X.dll Path = [%s]", path);
        module = plat::LoadLibrary(path);
    }
    if (module) {
        // The library is loaded only to test that it is present, and it is freed at once.
        plat::FreeLibrary(module);
        runtimeInstalled = true;
        ZTRACE(ZEVA_LOG_NORMAL, "FingerRuntimeInstalled=TRUE");
    } else {
        ZTRACE(ZEVA_LOG_NORMAL, "FingerRuntimeInstalled=FALSE. LoadLibrary() failed.(%u)",
               plat::GetLastError());
    }

    // 2. The marker the runtime's installation writes.
    std::vector<BYTE> data{0, 0};
    DWORD type = plat::reg::REG_NONE;
    plat::reg::Key key;
    if (key.Open(plat::reg::Hive::LocalMachine, kFpuRegistryKey) == ERROR_SUCCESS) {
        std::vector<BYTE> value;
        // A value over kFngKeyDataMax bytes is ignored, so data stays {0,0} and reads as absent.
        if (key.QueryValue(u"FngKeyData", type, value) == ERROR_SUCCESS && value.size() <= kFngKeyDataMax)
            data = std::move(value);
        else
            type = plat::reg::REG_NONE;
    }
    bool registryMatch = false;
    if (data.size() == 2 && data[0] == 0 && data[1] == 0) {
        ZTRACE(ZEVA_LOG_NORMAL, "FingerRegistryExist = FALSE. not exist.");
    } else if (data.size() == 16 && type == plat::reg::REG_BINARY && data == FingerRegistryMarker()) {
        registryMatch = true;
        ZTRACE(ZEVA_LOG_NORMAL, "FingerRegistryExist = TRUE");
    } else {
        ZTRACE(ZEVA_LOG_NORMAL, "FingerRegistryExist = FALSE. no mach code");
    }

    // 3. Either is enough.
    if (runtimeInstalled || registryMatch) {
        ZTRACE(ZEVA_LOG_NORMAL, "FingerAuthEnable = TRUE");
        return TRUE;
    }
    ZTRACE(ZEVA_LOG_NORMAL, "FingerAuthEnable = FALSE");
    return FALSE;
}

BOOL CZevaUtil::IsWindows2000() {
    const auto v = plat::os::GetVersion();
    // Each version check compares both the major and minor numbers exactly.
    return (v.major == 5 && v.minor == 0) ? TRUE : FALSE;
}

BOOL CZevaUtil::IsWindowsXP() {
    const auto v = plat::os::GetVersion();
    return (v.major == 5 && v.minor == 1) ? TRUE : FALSE;
}

BOOL CZevaUtil::IsWindowsVista() {
    const auto v = plat::os::GetVersion();
    return (v.major == 6 && v.minor == 0) ? TRUE : FALSE;
}

BOOL CZevaUtil::IsWindows7() {
    const auto v = plat::os::GetVersion();
    return (v.major == 6 && v.minor == 1) ? TRUE : FALSE;
}

// ---------------------------------------------------------------------------
// Operations of the credential provider's build

DWORD CZevaUtil::ReadUtf8TextFile(const std::u16string& path, std::u16string& text) {
    std::string bytes;
    if (!plat::fs::ReadFile(path, bytes)) {
        ZTRACE(ZEVA_LOG_ERROR, "_wfopen FALSE err=%d", plat::GetLastError());
        return 1;
    }
    std::u16string converted;
    // An empty file gives an empty text with success. Return codes are 0 for success and 1 for
    // failure.
    if (!bytes.empty() && !plat::text::MultiByteToWide(CP_UTF8, bytes, converted)) {
        ZTRACE(ZEVA_LOG_ERROR, "MultiByteToWideChar FALSE err=%d", plat::GetLastError());
        return 1;
    }
    text = std::move(converted);
    return 0;
}

DWORD CZevaUtil::WriteUtf8TextFile(const std::u16string& text, const std::u16string& path) {
    std::string bytes;
    // An empty text writes an empty file.
    if (!text.empty() && !plat::text::WideToMultiByte(CP_UTF8, text, bytes)) {
        ZTRACE(ZEVA_LOG_ERROR, "fwrite FALSE err=%d", plat::GetLastError());
        return 1;
    }
    if (!plat::fs::WriteFile(path, bytes)) {
        const DWORD err = plat::GetLastError();
        // The message depends on whether the file exists after the failed write.
        if (plat::fs::FileExists(path))
            ZTRACE(ZEVA_LOG_ERROR, "fwrite FALSE err=%d", err);
        else
            ZTRACE(ZEVA_LOG_ERROR, "_wfopen FALSE err=%d", err);
        return 1;
    }
    return 0;
}

BOOL CZevaUtil::IsFpuRuntimeEnable() {
    ZTRACE(ZEVA_LOG_NORMAL, ">>> IsFpuRuntimeEnable()");
    // The bare name is loaded, so the loader's search order decides which file is found.
    plat::HMODULE module = plat::LoadLibrary(u"FpuRT11.dll");
    if (!module) {
        ZTRACE(ZEVA_LOG_ERROR, "FpuRuntime Is Not Installed. LoadLibrary() failed.(%u)",
               plat::GetLastError());
        ZTRACE(ZEVA_LOG_NORMAL, "<<< IsFpuRuntimeEnable() return = FALSE");
        return FALSE;
    }
    plat::FreeLibrary(module);
    ZTRACE(ZEVA_LOG_NORMAL, "<<< IsFpuRuntimeEnable() return = TRUE");
    return TRUE;
}

BOOL CZevaUtil::GetRegDWORD(plat::reg::Hive hive, const std::u16string& subKey,
                            const std::u16string& valueName, DWORD& value) {
    ZTRACE(ZEVA_LOG_NORMAL, ">>> GetRegDWORD");
    plat::reg::Key key;
    LONG ret = key.Open(hive, subKey);
    if (ret != ERROR_SUCCESS) {
        ZTRACE(ZEVA_LOG_ERROR, "RegOpenKeyExW() is failed : lRet = %d", ret);
        ZTRACE(ZEVA_LOG_NORMAL, "<<< GetRegDWORD()");
        return FALSE;
    }
    DWORD data = 0;
    // The query may write at most 4 bytes into data.
    DWORD size = sizeof data;
    DWORD type = 0;
    ZTRACE(ZEVA_LOG_NORMAL, "RegQueryValueExW() before dwSize = %d", size);
    ret = key.QueryValue(valueName, &type, &data, &size);
    if (ret != ERROR_SUCCESS) {
        ZTRACE(ZEVA_LOG_ERROR, "RegQueryValueExW() is failed : lRet = %d", ret);
        ZTRACE(ZEVA_LOG_NORMAL, "<<< GetRegDWORD()");
        return FALSE;
    }
    ZTRACE(ZEVA_LOG_NORMAL, "RegQueryValueExW() success after dwSize = %d", size);
    value = data;
    ZTRACE(ZEVA_LOG_NORMAL, "<<< GetRegDWORD()");
    return TRUE;
}

BOOL CZevaUtil::IsStaff(LPCWSTR number) {
    ZTRACE(ZEVA_LOG_NORMAL, ">>> IsStaff()");
    auto refuse = [](const char* reason) {
        ZTRACE(ZEVA_LOG_ERROR, "%s", reason);
        ZTRACE(ZEVA_LOG_NORMAL, "<<< IsStaff() return = FALSE");
        return FALSE;
    };
    if (!number)
        return refuse("Number is null.");
    const std::u16string digits(number);
    // Exactly six characters are accepted, and the loop below requires all of them to be ASCII
    // digits.
    if (digits.size() != 6)
        return refuse("Number is not correct.");
    for (char16_t c : digits) {
        if (c < u'0' || c > u'9')
            return refuse("Number Outside Range.");
    }
    int sum = 0;
    // The first five digits are weighted 6, 5, 4, 3 and 2.
    for (int i = 0; i < 5; ++i)
        sum += (6 - i) * (digits[static_cast<std::size_t>(i)] - u'0');
    // For "123455", sum = 6 + 10 + 12 + 12 + 10 = 50, 50 % 11 = 6 and 11 - 6 = 5, which matches
    // the last digit. A remainder of 0 gives 11, which becomes 1; a remainder of 1 gives 10, which
    // becomes 0.
    int check = 11 - (sum % 11);
    if (check >= 10)
        check %= 10;
    if (check != digits[5] - u'0')
        return refuse("Staff number is not correct.");
    ZTRACE(ZEVA_LOG_NORMAL, "<<< IsStaff() return = TRUE");
    return TRUE;
}
