#include "ZevaLogoffWaitDialog.h"

#include "Common/ZevaUtil.h"
#include "Platform/LastError.h"
#include "Platform/Time.h"
#include "ZevaDialogResources.h"
#include "ZevaDialogSite.h"
#include "ZevaDialogState.h"
#include "ZevaWindowLayout.h"

using namespace plat::ui;
using namespace zeva_dialogs;

namespace {

constexpr DWORD kPollMs = 100;
constexpr DWORD kLogoffWaitMs = 180000;

// The agent's login is back in authentication with no Windows user.
bool LogoffDone(const ZEVALOGININFO& info) {
    return info.loginSeq == 1 && info.winUserName[0] == 0 && info.winDomainName[0] == 0;
}

BOOL WaitForLogoff(ZevaDialogSite& site) {
    site.ComUserLogoff(-1, 1);
    // The wait is counted in polls, so that a scaled clock scales it too.
    for (DWORD waited = 0;; waited += kPollMs) {
        ZEVALOGININFO info{};
        if (site.ComGetLoginInfomation(&info) && LogoffDone(info))
            return TRUE;
        if (waited > kLogoffWaitMs) {
            ZTRACE(ZEVA_LOG_ERROR, "Three Minutes Over");
            return FALSE;
        }
        plat::time::Sleep(kPollMs);
    }
}

} // namespace

INT_PTR DlgProcLogoffCaption(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_INITDIALOG:
        SetWindowLongPtr(hwnd, DWLP_USER, lParam);
        SetDlgItemText(hwnd, IDC_STATIC_MESSAGE, u"ログオフ中です。しばらくお待ちください...");
        CenterWindow(hwnd);
        SetTimer(hwnd, ID_TIMER_LOGOFFWAIT, 0, nullptr);
        return TRUE;
    case WM_TIMER: {
        if (wParam != ID_TIMER_LOGOFFWAIT)
            return FALSE;
        // One round only: the timer only starts the wait once the window shows.
        KillTimer(hwnd, ID_TIMER_LOGOFFWAIT);
        auto* site = reinterpret_cast<ZevaDialogSite*>(GetWindowLongPtr(hwnd, DWLP_USER));
        EndDialog(hwnd, site ? WaitForLogoff(*site) : FALSE);
        return TRUE;
    }
    case WM_COMMAND:
        // No buttons: the log-off cannot be abandoned halfway.
        return TRUE;
    }
    return FALSE;
}

BOOL RunLogoffWaitDialog(HWND owner, ZevaDialogSite* site) {
    ZTRACE(ZEVA_LOG_NORMAL, ">>> DlgProcLogoffCaption()");
    const INT_PTR result = DialogBoxParam(kReadyDialog, owner, DlgProcLogoffCaption, reinterpret_cast<LPARAM>(site));
    if (result == -1)
        ZTRACE(ZEVA_LOG_ERROR, "DialogBoxParam(DlgProcLogoffCaption) is failed :%d", plat::GetLastError());
    const BOOL done = result == TRUE ? TRUE : FALSE;
    ZTRACE(ZEVA_LOG_NORMAL, "<<< DlgProcLogoffCaption() return = %d", done);
    return done;
}
