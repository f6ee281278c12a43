// The patch program: checks that it may run on this machine, writes the
// modules it carries next to the installed ones and schedules their
// replacement at the next restart, records the patch in the registry, logs
// every outcome and, when told to, restarts the machine.
#pragma once

#include <string>
#include <vector>

#include "CZevPatchLog.h"
#include "CZevPatchUi.h"
#include "ZevPatchModuleTable.h"

class CZevPatch14306 {
public:
    static constexpr int kExitApplied = 0;
    static constexpr int kExitFailed = 1;

    CZevPatch14306(CZevPatchUi& ui, CZevPatchLog& log) : m_ui(ui), m_log(log) {}

    // Runs the whole patch with the program's arguments (without the program
    // name); the process's exit code.
    int Run(const std::vector<std::u16string>& args);

private:
    bool ParseArguments(const std::vector<std::u16string>& args);
    int ConfirmApply();
    bool CheckAdministrator();
    bool CheckSystem();
    bool CheckProductVersion();
    bool ReadInstallDirPath();
    bool ReadSystemDirectory();
    bool CheckModules();
    bool CheckModule(const ZEVPATCH_MODULE& module);
    bool WriteModules();
    bool WriteModule(const ZEVPATCH_MODULE& module);
    bool RecordPatch();
    void ShowResult();
    bool RequestRestart();

    bool Applies(const ZEVPATCH_MODULE& module) const;
    std::u16string ModuleDirectory(const ZEVPATCH_MODULE& module) const;
    // Reports the first error of the run (log, and a message box unless
    // silent); later calls only return false.
    bool ReportError(std::u16string_view message, int place, DWORD winError);

    CZevPatchUi& m_ui;
    CZevPatchLog& m_log;
    bool m_bSilent = false;
    bool m_bReboot = false;
    ZEVPATCH_OS m_os = ZEVPATCH_OS_7;
    bool m_bAlreadyApplied = true;
    bool m_bErrorReported = false;
    std::u16string m_szBinDir;
    std::u16string m_szSystemDir;
};
