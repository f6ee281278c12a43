/*
 * Runs the patch as one chain of steps started by Run: parse the arguments, ask before applying
 * unless silent, check rights, system and product version, read the bin and system directories,
 * check each module that applies, then write the carried modules, record the patch in the
 * registry, show the outcome and, for /sr, restart. Each step returns false after ReportError has
 * logged and shown the first failure, and Run turns that into kExitFailed. The steps share member
 * state: m_os decides which table entries apply, m_szBinDir and m_szSystemDir must be set before
 * any module path is built, and m_bAlreadyApplied, cleared by CheckModule, decides whether modules
 * are written and which result is shown. Both the check loop and the write loop walk the module
 * table up to its ZEVPATCH_KIND_END entry.
 */
#include "CZevPatch14306.h"

#include <cstdio>

#include "Platform/FileHandle.h"
#include "Platform/Fs.h"
#include "Platform/LastError.h"
#include "Platform/OsVersion.h"
#include "Platform/Registry.h"
#include "Platform/Resources.h"
#include "Platform/Sessions.h"
#include "Platform/SystemMessageText.h"
#include "Platform/Text.h"
#include "Platform/UserRights.h"
#include "ZevPatchMessages.h"
#include "ZevPatchVersion.h"

namespace {

using plat::reg::Hive;

// "Version" is read into 20 bytes: nine characters and the zero.
constexpr DWORD kVersionBufferSize = 20;
// "InstallDirPath" is read into 520 bytes.
constexpr DWORD kInstallDirBufferSize = 520;
// The replaced modules are dated 2011-12-22 03:00:00.000 (a Thursday).
constexpr SYSTEMTIME kModuleLastWriteTime = {2011, 12, 4, 22, 3, 0, 0, 0};
// The restart is planned, for a software installation.
constexpr DWORD kRestartReason = 0x80030002;

// Reads a REG_SZ value into a buffer of the given size, as the platform's
// query does: ERROR_MORE_DATA when it does not fit, the text up to its zero.
LONG QueryStringValue(const plat::reg::Key& key, std::u16string_view name, DWORD bufferSize,
                      std::u16string& value) {
    // One slot more than bufferSize bytes hold, so a zero still fits after data that fills the
    // buffer: 20 bytes give 11 slots, the data can use 10, and slot 10 is left for the zero.
    std::vector<char16_t> buffer(bufferSize / sizeof(char16_t) + 1, u'\0');
    DWORD type = 0;
    DWORD size = bufferSize;
    const LONG lRet = key.QueryValue(name, &type, buffer.data(), &size);
    if (lRet != ERROR_SUCCESS)
        return lRet;
    if (type != plat::reg::REG_SZ)
        return ERROR_UNSUPPORTED_TYPE;
    // size is the byte count the query wrote, so halving it puts the zero right after the data,
    // with an odd byte rounded off; the string then ends at its first zero, so a stored terminator
    // or an embedded zero cuts it there.
    buffer[size / sizeof(char16_t)] = u'\0';
    value = std::u16string(buffer.data());
    return ERROR_SUCCESS;
}

// Options match without regard to case, so "/SR" counts as "/sr".
bool IsOption(std::u16string_view arg, std::u16string_view option) {
    return plat::text::EqualsNoCase(arg, option);
}

} // namespace

// Returns at the first failing step. The order matters: ModuleDirectory needs both directories
// read before CheckModules runs, and CheckModules sets m_bAlreadyApplied before WriteModules is
// run or skipped.
int CZevPatch14306::Run(const std::vector<std::u16string>& args) {
    if (!ParseArguments(args))
        return kExitFailed;
    // The question comes before every check, so a cancelled run touches nothing; ConfirmApply
    // returns kExitApplied to mean go on, and anything else is the exit code.
    if (!m_bSilent) {
        const int confirmed = ConfirmApply();
        if (confirmed != kExitApplied)
            return confirmed;
    }
    if (!CheckAdministrator() || !CheckSystem() || !CheckProductVersion() || !ReadInstallDirPath() ||
        !ReadSystemDirectory() || !CheckModules())
        return kExitFailed;
    // When everything is already patched nothing is written, but the patch is still recorded and,
    // with /sr, the machine still restarts.
    if (!m_bAlreadyApplied) {
        m_log.Write(ZEVPATCH_LOG_STARTED);
        if (!WriteModules())
            return kExitFailed;
    }
    if (!RecordPatch())
        return kExitFailed;
    if (!m_bSilent)
        ShowResult();
    if (m_bReboot && !RequestRestart())
        return kExitFailed;
    return kExitApplied;
}

// Accepted forms are: no argument; /s or /sr alone or followed by /d; /d alone. For example "/SR
// /d" sets both flags, while "/d /s" and any third argument are refused.
bool CZevPatch14306::ParseArguments(const std::vector<std::u16string>& args) {
    bool valid = false;
    if (args.empty()) {
        valid = true;
    } else {
        const std::u16string& first = args[0];
        if (IsOption(first, u"/s") || IsOption(first, u"/sr")) {
            m_bSilent = true;
            m_bReboot = IsOption(first, u"/sr");
            valid = args.size() == 1 || (args.size() == 2 && IsOption(args[1], u"/d"));
        } else if (IsOption(first, u"/d")) {
            valid = args.size() == 1;
        }
    }
    if (!valid) {
        // "/s" or "/sr" before a wrong second argument keeps the run silent.
        m_bReboot = false;
        return ReportError(ZEVPATCH_MSG_BAD_ARGUMENT, __LINE__, 0);
    }
    return true;
}

int CZevPatch14306::ConfirmApply() {
    const int answer = m_ui.MessageBox(ZEVPATCH_MSG_CONFIRM, CZevPatchUi::kOkCancel | CZevPatchUi::kIconInformation);
    if (answer == CZevPatchUi::kIdOk)
        return kExitApplied;
    if (answer == CZevPatchUi::kIdCancel) {
        m_log.Write(ZEVPATCH_LOG_CANCELLED);
        return kExitFailed;
    }
    // Any other answer, such as 0 when the box could not be shown, is reported as an internal
    // error with the last error.
    ReportError(ZEVPATCH_MSG_INTERNAL, __LINE__, plat::GetLastError());
    return kExitFailed;
}

bool CZevPatch14306::CheckAdministrator() {
    if (!plat::rights::IsUserAnAdmin())
        return ReportError(ZEVPATCH_MSG_NOT_ADMIN, __LINE__, plat::GetLastError());
    return true;
}

bool CZevPatch14306::CheckSystem() {
    // Every system this machine plays is of the NT platform.
    const plat::os::Version version = plat::os::GetVersion();
    // m_os later indexes each module's bSkip, so only major.minor 5.0, 5.1, 6.0 and 6.1 get a
    // value; any other version, such as 6.2, stops the run.
    if (version.major == 5 && version.minor == 0)
        m_os = ZEVPATCH_OS_2000;
    else if (version.major == 5 && version.minor == 1)
        m_os = ZEVPATCH_OS_XP;
    else if (version.major == 6 && version.minor == 0)
        m_os = ZEVPATCH_OS_VISTA;
    else if (version.major == 6 && version.minor == 1)
        m_os = ZEVPATCH_OS_7;
    else
        return ReportError(ZEVPATCH_MSG_BAD_OS, __LINE__, 0);
    return true;
}

// Accepts product versions 1.3.3 and 1.4.0 to 1.4.3 from the Version value. Any other version is
// logged as too new or too old and, unless silent, shown as a bad version; this path does not go
// through ReportError.
bool CZevPatch14306::CheckProductVersion() {
    plat::reg::Key key;
    LONG lRet = key.Open(Hive::LocalMachine, ZEVPATCH_REG_PRODUCT_KEY);
    if (lRet != ERROR_SUCCESS)
        return ReportError(ZEVPATCH_MSG_INTERNAL, __LINE__, static_cast<DWORD>(lRet));
    std::u16string szVersion;
    lRet = QueryStringValue(key, u"Version", kVersionBufferSize, szVersion);
    if (lRet != ERROR_SUCCESS)
        return ReportError(ZEVPATCH_MSG_INTERNAL, __LINE__, static_cast<DWORD>(lRet));
    ZevPatchVersion version;
    if (!ZevPatchVersion::Parse(szVersion, version))
        return ReportError(ZEVPATCH_MSG_INTERNAL, __LINE__, 0);

    const int major = version.parts[0];
    const int minor = version.parts[1];
    const int build = version.parts[2];
    bool tooNew = false;
    if (major == 1 && minor == 3 && build == 3)
        return true;
    if (major == 1 && minor == 4 && build >= 0 && build <= 3)
        return true;
    // The rest is sorted only for the log: 2.0.0, 1.5.0, 1.3.4 and 1.4.4 are too new; 1.3.2, 1.2.9
    // and 0.9.9 are too old.
    if (major > 1)
        tooNew = true;
    else if (major == 1 && minor > 4)
        tooNew = true;
    else if (major == 1 && minor >= 3 && build > 3)
        tooNew = true;
    m_log.Write(tooNew ? ZEVPATCH_LOG_VERSION_TOO_NEW : ZEVPATCH_LOG_VERSION_TOO_OLD);
    if (!m_bSilent)
        m_ui.MessageBox(ZEVPATCH_MSG_BAD_VERSION, CZevPatchUi::kOk | CZevPatchUi::kIconInformation);
    return false;
}

bool CZevPatch14306::ReadInstallDirPath() {
    plat::reg::Key key;
    LONG lRet = key.Open(Hive::LocalMachine, ZEVPATCH_REG_CLIENT_KEY);
    if (lRet != ERROR_SUCCESS)
        return ReportError(ZEVPATCH_MSG_INTERNAL, __LINE__, static_cast<DWORD>(lRet));
    std::u16string szInstallDirPath;
    lRet = QueryStringValue(key, u"InstallDirPath", kInstallDirBufferSize, szInstallDirPath);
    if (lRet != ERROR_SUCCESS)
        return ReportError(ZEVPATCH_MSG_INTERNAL, __LINE__, static_cast<DWORD>(lRet));
    // Module paths are this directory plus the file name, so it ends in a backslash: an
    // InstallDirPath of C:\Prod gives C:\Prod\bin\.
    m_szBinDir = szInstallDirPath + u"\\bin\\";
    return true;
}

bool CZevPatch14306::ReadSystemDirectory() {
    const std::u16string szSystemDir = plat::fs::GetSystemDirectory();
    // An empty result is the failure case, reported with its last error.
    if (szSystemDir.empty())
        return ReportError(ZEVPATCH_MSG_INTERNAL, __LINE__, plat::GetLastError());
    m_szSystemDir = szSystemDir + u"\\";
    return true;
}

bool CZevPatch14306::CheckModules() {
    // Stops at the first ZEVPATCH_KIND_END entry; entries that do not apply to m_os are not
    // checked.
    for (const ZEVPATCH_MODULE& module : g_ZevPatchModules) {
        if (module.dwKind == ZEVPATCH_KIND_END)
            break;
        if (Applies(module) && !CheckModule(module))
            return false;
    }
    return true;
}

// A file already at its new version leaves m_bAlreadyApplied unchanged. A file at or below its
// base version clears the flag, so the run writes. A file above its base version stops the run.
// With an empty base version, only the file's existence is checked and the flag is not touched.
bool CZevPatch14306::CheckModule(const ZEVPATCH_MODULE& module) {
    const std::u16string szPath = ModuleDirectory(module) + module.szFileName;
    if (!plat::fs::FileExists(szPath))
        return ReportError(ZEVPATCH_MSG_NO_MODULE, __LINE__, plat::GetLastError());
    if (module.szBaseVersion[0] == u'\0')
        return true;

    const DWORD dwSize = plat::res::GetFileVersionInfoSize(szPath);
    // A size of 0 is the failure case, reported with its last error before the block is read.
    if (dwSize == 0)
        return ReportError(ZEVPATCH_MSG_INTERNAL, __LINE__, plat::GetLastError());
    std::vector<BYTE> block;
    if (!plat::res::GetFileVersionInfo(szPath, block))
        return ReportError(ZEVPATCH_MSG_INTERNAL, __LINE__, plat::GetLastError());
    std::u16string szFileVersion;
    if (!plat::res::VerQueryValue(block, ZEVPATCH_FILE_VERSION, szFileVersion))
        return ReportError(ZEVPATCH_MSG_INTERNAL, __LINE__, plat::GetLastError());
    ZevPatchVersion fileVersion, newVersion, baseVersion;
    if (!ZevPatchVersion::Parse(szFileVersion, fileVersion))
        return ReportError(ZEVPATCH_MSG_INTERNAL, __LINE__, 0);
    if (!ZevPatchVersion::Parse(module.szNewVersion, newVersion) ||
        !ZevPatchVersion::Parse(module.szBaseVersion, baseVersion))
        return ReportError(ZEVPATCH_MSG_INTERNAL, __LINE__, 0);

    // Equal means every part matches.
    if (fileVersion.parts == newVersion.parts)
        return true; // already patched
    if (fileVersion.CompareUnsigned(baseVersion) > 0) {
        m_log.Write(ZEVPATCH_LOG_MODULE_TOO_NEW);
        return ReportError(ZEVPATCH_MSG_BAD_VERSION, __LINE__, 0);
    }
    m_bAlreadyApplied = false;
    return true;
}

bool CZevPatch14306::WriteModules() {
    for (const ZEVPATCH_MODULE& module : g_ZevPatchModules) {
        if (module.dwKind == ZEVPATCH_KIND_END)
            break;
        if (Applies(module) && !WriteModule(module))
            return false;
    }
    return true;
}

// The bytes come from the program's own resource of type "MODULE" with wResourceId. They are
// written to the target name plus ".tmp" (x.dll gives x.dll.tmp), and that file is then scheduled
// to replace the target.
bool CZevPatch14306::WriteModule(const ZEVPATCH_MODULE& module) {
    const std::u16string szTarget = ModuleDirectory(module) + module.szFileName;
    const std::u16string szTemp = szTarget + u".tmp";

    // The time is converted before anything is written, so a failed conversion leaves no file.
    plat::fs::FILETIME ftLastWrite{};
    if (!plat::fs::SystemTimeToFileTime(kModuleLastWriteTime, ftLastWrite))
        return ReportError(ZEVPATCH_MSG_INTERNAL, __LINE__, plat::GetLastError());

    // A null module handle searches the running program's own file.
    plat::res::HRSRC hResource = plat::res::FindResource(nullptr, module.wResourceId, u"MODULE");
    if (!hResource)
        return ReportError(ZEVPATCH_MSG_INTERNAL, __LINE__, plat::GetLastError());
    const DWORD dwSize = plat::res::SizeofResource(nullptr, hResource);
    if (dwSize == 0)
        return ReportError(ZEVPATCH_MSG_INTERNAL, __LINE__, plat::GetLastError());
    plat::res::HGLOBAL hData = plat::res::LoadResource(nullptr, hResource);
    if (!hData)
        return ReportError(ZEVPATCH_MSG_INTERNAL, __LINE__, plat::GetLastError());
    const void* pData = plat::res::LockResource(hData);
    if (!pData)
        return ReportError(ZEVPATCH_MSG_INTERNAL, __LINE__, plat::GetLastError());

    plat::fs::FileHandle file;
    // CreateAlways truncates a temporary file that a previous run left behind.
    if (!file.Open(szTemp, plat::fs::FileHandle::Disposition::CreateAlways))
        return ReportError(ZEVPATCH_MSG_INTERNAL, __LINE__, plat::GetLastError());
    if (!file.Write(pData, dwSize))
        return ReportError(ZEVPATCH_MSG_INTERNAL, __LINE__, plat::GetLastError());
    // Every written module gets the same fixed last-write time, set on the handle and so before
    // Close.
    if (!file.SetLastWriteTime(ftLastWrite))
        return ReportError(ZEVPATCH_MSG_INTERNAL, __LINE__, plat::GetLastError());
    if (!file.Close())
        return ReportError(ZEVPATCH_MSG_INTERNAL, __LINE__, plat::GetLastError());

    // MOVEFILE_DELAY_UNTIL_REBOOT only registers the move: the target is replaced at the next
    // restart, which is why the result message asks for one.
    if (!plat::fs::MoveFileEx(szTemp, szTarget,
                              plat::fs::MOVEFILE_REPLACE_EXISTING | plat::fs::MOVEFILE_DELAY_UNTIL_REBOOT)) {
        // Read first, so the report carries the move's error.
        const DWORD dwError = plat::GetLastError();
        ReportError(ZEVPATCH_MSG_INTERNAL, __LINE__, dwError);
        // The result of the deletion is ignored; the move's error stays the one reported.
        plat::fs::DeleteFile(szTemp);
        return false;
    }
    return true;
}

// Creates or opens the Patch key and stores an empty REG_SZ named after the patch; this also runs
// when every module was already patched.
bool CZevPatch14306::RecordPatch() {
    plat::reg::Key key;
    bool created = false;
    LONG lRet = key.Create(Hive::LocalMachine, ZEVPATCH_REG_PATCH_KEY, &created);
    if (lRet != ERROR_SUCCESS)
        return ReportError(ZEVPATCH_MSG_RECORD_FAILED, __LINE__, static_cast<DWORD>(lRet));
    // Two bytes, the zero alone: the stored form of an empty REG_SZ.
    const char16_t empty[1] = {u'\0'};
    lRet = key.SetValue(ZEVPATCH_NAME, plat::reg::REG_SZ, empty, sizeof empty);
    if (lRet == ERROR_SUCCESS)
        return true;
    // A key this run created goes again, so that a failed run leaves no record.
    // A failed rollback is the error reported: it is the one that leaves something behind.
    if (created) {
        // The key is closed before it is deleted.
        key.Close();
        const LONG lDelete = plat::reg::DeleteKey(Hive::LocalMachine, ZEVPATCH_REG_PATCH_KEY);
        if (lDelete != ERROR_SUCCESS)
            return ReportError(ZEVPATCH_MSG_ROLLBACK_FAILED, __LINE__, static_cast<DWORD>(lDelete));
    }
    return ReportError(ZEVPATCH_MSG_RECORD_FAILED, __LINE__, static_cast<DWORD>(lRet));
}

void CZevPatch14306::ShowResult() {
    if (!m_bAlreadyApplied) {
        m_log.Write(ZEVPATCH_LOG_APPLIED);
        m_ui.MessageBox(ZEVPATCH_MSG_APPLIED, CZevPatchUi::kOk | CZevPatchUi::kIconInformation);
    } else {
        m_log.Write(ZEVPATCH_LOG_ALREADY_APPLIED);
        m_ui.MessageBox(ZEVPATCH_MSG_ALREADY_APPLIED, CZevPatchUi::kOk | CZevPatchUi::kIconInformation);
    }
}

bool CZevPatch14306::RequestRestart() {
    // EWX_REBOOT needs SeShutdownPrivilege, so the privilege is enabled first.
    if (!plat::rights::EnablePrivilege(u"SeShutdownPrivilege"))
        return ReportError(ZEVPATCH_MSG_INTERNAL, __LINE__, plat::GetLastError());
    if (!plat::wts::ExitWindowsEx(plat::wts::EWX_REBOOT, kRestartReason))
        return ReportError(ZEVPATCH_MSG_INTERNAL, __LINE__, plat::GetLastError());
    return true;
}

bool CZevPatch14306::Applies(const ZEVPATCH_MODULE& module) const {
    // Any bSkip value other than 1 for this system means the module applies.
    return module.bSkip[m_os] != 1;
}

std::u16string CZevPatch14306::ModuleDirectory(const ZEVPATCH_MODULE& module) const {
    // ZEVPATCH_KIND_BIN entries are in the product's bin directory; every other kind is in the
    // system directory.
    return module.dwKind == ZEVPATCH_KIND_BIN ? m_szBinDir : m_szSystemDir;
}

// Always returns false, so a step can end with return ReportError(...). The text is the message,
// then place in parentheses and a line break, then the system's text for winError when it is not
// 0: place 42 with error 0 gives "message (42)\n".
bool CZevPatch14306::ReportError(std::u16string_view message, int place, DWORD winError) {
    if (m_bErrorReported)
        return false;
    m_bErrorReported = true;
    std::u16string text(message);
    char number[32];
    std::snprintf(number, sizeof number, " (%d)\n", place);
    text += plat::text::FromUtf8(number);
    if (winError != 0)
        text += plat::FormatSystemMessage(winError);
    m_log.Write(std::u16string(ZEVPATCH_LOG_FAILED) + text);
    if (!m_bSilent)
        m_ui.MessageBox(text, CZevPatchUi::kOk | CZevPatchUi::kIconError);
    return false;
}
