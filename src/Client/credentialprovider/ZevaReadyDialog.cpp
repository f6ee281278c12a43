/*
 * Runs the modal ready window. WM_INITDIALOG fills in the text and caption and starts the
 * inactivity timer only when IsCADRequired() is true. It then stores the handle in g_hReadyDlg,
 * centres the window and shows it. The window ends only through EndReady: with OK on WM_CLOSE, or
 * with a time-out when the screen saver starts or the timer fires. Commands, including Escape, are
 * swallowed.
 */
#include "ZevaReadyDialog.h"

#include "Common/ZevaUtil.h"
#include "Platform/LastError.h"
#include "ZevaDialogResources.h"
#include "ZevaDialogState.h"
#include "ZevaWindowLayout.h"

using namespace plat::ui;
using namespace zeva_dialogs;

namespace {

// Every path that ends the ready window goes through here, so the timer is always killed and the
// shared handle is dropped together.
void EndReady(HWND hwnd, INT_PTR result) {
    KillTimer(hwnd, ID_TIMER_CPTIMEOUT);
    EndDialog(hwnd, result);
    HWND self = hwnd;
    // The compare-exchange clears g_hReadyDlg only while it still holds this window's handle; a
    // different handle stored there is left alone.
    g_hReadyDlg.compare_exchange_strong(self, nullptr);
}

} // namespace

INT_PTR PrepareDlgProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM) {
    switch (message) {
    case WM_INITDIALOG:
        SetDlgItemText(hwnd, IDC_STATIC_MESSAGE, GetWaitDialogMessage());
        SetWindowText(hwnd, GetWaitDialogCaption());
        if (IsCADRequired()) {
            StartInactivityTimer(hwnd);
            ZTRACE(ZEVA_LOG_NORMAL, "PrepareDlgProc() Set ID_TIMER_CPTIMEOUT");
        }
        g_hReadyDlg = hwnd;
        CenterWindow(hwnd);
        ShowWindow(hwnd, SW_SHOW);
        return TRUE;
    case WM_CLOSE:
        EndReady(hwnd, ZEVA_DLG_OK);
        return TRUE;
    case WM_SYSCOMMAND:
        // The low four bits of an SC_ code are used by the system, so they are masked off before
        // comparing.
        if ((wParam & 0xFFF0) == SC_SCREENSAVE) {
            ZTRACE(ZEVA_LOG_NORMAL, "PrepareDlgProc() ScreenSave");
            EndReady(hwnd, ZEVA_DLG_TIMEOUT);
            return TRUE;
        }
        return FALSE;
    case WM_TIMER:
        if (wParam == ID_TIMER_CPTIMEOUT) {
            ZTRACE(ZEVA_LOG_NORMAL, "PrepareDlgProc() CPTimeOut");
            EndReady(hwnd, ZEVA_DLG_TIMEOUT);
            return TRUE;
        }
        return FALSE;
    case WM_COMMAND:
        // No buttons: Escape does not take the window away from the tile.
        return TRUE;
    }
    return FALSE;
}

INT_PTR ReadyDlgCreate(HWND owner) {
    ZTRACE(ZEVA_LOG_NORMAL, ">>> ReadyDlgCreate()");
    const INT_PTR result = DialogBoxParam(kReadyDialog, owner, PrepareDlgProc, 0);
    // DialogBoxParam returns -1 when the dialog could not be created; in that case nothing was
    // shown and g_hReadyDlg was never set.
    if (result == -1)
        ZTRACE(ZEVA_LOG_ERROR, "DialogBox() is failed :%d", plat::GetLastError());
    ZTRACE(ZEVA_LOG_NORMAL, "<<< ReadyDlgCreate() return = %d", static_cast<int>(result));
    return result;
}
