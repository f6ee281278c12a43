/*
 * Runs the modeless wait window on the calling thread's own message loop. LogonWaitDlgCreate
 * creates the dialog, records its handle in g_hWaitDlg and pumps messages until GetMessage returns
 * 0 or -1. Posting WM_CLOSE destroys the window, and WM_DESTROY posts the quit message that ends
 * the loop. g_hWaitDlg is not cleared here.
 */
#include "ZevaWaitDialog.h"

#include "Common/ZevaUtil.h"
#include "Platform/LastError.h"
#include "ZevaDialogResources.h"
#include "ZevaDialogState.h"
#include "ZevaWindowLayout.h"

using namespace plat::ui;
using namespace zeva_dialogs;

INT_PTR WaitDlgProc(HWND hwnd, UINT message, WPARAM, LPARAM) {
    switch (message) {
    case WM_INITDIALOG:
        // WM_INITDIALOG runs before CreateDialogParam returns, so the handle is published before
        // the text is set.
        g_hWaitDlg = hwnd;
        SetDlgItemText(hwnd, IDC_STATIC_MESSAGE, GetWaitDialogMessage());
        SetWindowText(hwnd, GetWaitDialogCaption());
        CenterWindow(hwnd);
        ShowWindow(hwnd, SW_SHOW);
        return TRUE;
    case WM_CLOSE:
        DestroyWindow(hwnd);
        return TRUE;
    case WM_DESTROY:
        // The quit message makes GetMessage return 0 and ends the loop in LogonWaitDlgCreate.
        PostQuitMessage(0);
        return TRUE;
    case WM_COMMAND:
        // No buttons: Escape does not take the window away.
        return TRUE;
    }
    return FALSE;
}

void LogonWaitDlgCreate(HWND owner) {
    ZTRACE(ZEVA_LOG_NORMAL, ">>> LogonWaitDlgCreate()");
    HWND hwnd = CreateDialogParam(kReadyDialog, owner, WaitDlgProc, 0);
    if (!hwnd) {
        ZTRACE(ZEVA_LOG_ERROR, "CreateDialog() is failed :%d", plat::GetLastError());
        return;
    }
    g_hWaitDlg = hwnd;
    MSG msg;
    for (;;) {
        const BOOL got = GetMessage(&msg, nullptr, 0, 0);
        if (got == 0)
            break;
        if (got == -1) {
            ZTRACE(ZEVA_LOG_ERROR, "GetMessage() is failed.");
            break;
        }
        // IsDialogMessage handles dialog keyboard input while the window exists. Once the window
        // is gone, messages are dispatched directly.
        if (!IsWindow(hwnd) || !IsDialogMessage(hwnd, &msg))
            DispatchMessage(&msg);
    }
    // A loop that ended early leaves no window behind.
    if (IsWindow(hwnd))
        DestroyWindow(hwnd);
    ZTRACE(ZEVA_LOG_NORMAL, "<<< LogonWaitDlgCreate()");
}
