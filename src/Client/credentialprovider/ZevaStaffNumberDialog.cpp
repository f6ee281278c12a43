/*
 * Runs the staff-number prompt. WM_INITDIALOG keeps the site pointer from lParam in g_pStaffSite
 * and resets the wrong-number count g_iNum. OK hands over to OnOk, which checks the typed number
 * with IsStaff. A valid number is stored through the site and the dialog ends with OK. Each
 * invalid one is counted; past the site's LockCount the prompt ends with the shutdown result, and
 * otherwise the field is cleared for another try. Because these module globals are shared, only
 * one prompt can run at a time.
 */
#include "ZevaStaffNumberDialog.h"

#include "Common/ZevaUtil.h"
#include "Platform/LastError.h"
#include "Platform/Text.h"
#include "ZevaDialogResources.h"
#include "ZevaDialogSite.h"
#include "ZevaDialogState.h"
#include "ZevaMessageDialog.h"
#include "ZevaWindowLayout.h"

using namespace plat::ui;
using namespace zeva_dialogs;

namespace {

// This is the EM_LIMITTEXT cap in characters for the edit box.
constexpr WPARAM kStaffNumLimit = 32;
constexpr std::u16string_view kErrorCaption = u"職員番号入力エラー";

ZevaDialogSite* g_pStaffSite = nullptr;
// Wrong staff numbers typed since the dialog opened.
int g_iNum = 0;

void OnOk(HWND hwnd, ZevaDialogSite& site) {
    const std::u16string number = GetDlgItemText(hwnd, IDC_EDIT_STAFFNUM);
    ZTRACE(ZEVA_LOG_NORMAL, "tmpStaffNum=%s", number);
    if (IsStaff(number.c_str())) {
        ZTRACE(ZEVA_LOG_NORMAL, "IsStaff() is success.");
        // If storing the number fails, the failure is only logged; the dialog still ends with OK.
        if (!site.SetRegStaffNumber(number.c_str()))
            ZTRACE(ZEVA_LOG_ERROR, "SetRegStaffNumber() is failed.");
        EndDialog(hwnd, ZEVA_DLG_OK);
        return;
    }
    ++g_iNum;
    // Example: with a LockCount of 3, the first three wrong numbers only clear the field. The
    // fourth makes g_iNum 4, which is greater than 3, and the prompt ends with the shutdown
    // result.
    if (g_iNum > site.LockCount()) {
        UnTimerMessageDialogBox(hwnd, u"規定回数以上、職員番号の入力に失敗しました。\nシャットダウンします。", kErrorCaption,
                                MB_OK | MB_ICONEXCLAMATION);
        EndDialog(hwnd, ZEVA_DLG_SHUTDOWN);
        return;
    }
    UnTimerMessageDialogBox(hwnd, u"職員番号が正しくありません。再度職員番号を入力してください。", kErrorCaption,
                            MB_OK | MB_ICONEXCLAMATION);
    // The field is cleared and focus set back on it only after the box is dismissed, so the user
    // retypes from empty.
    SetDlgItemText(hwnd, IDC_EDIT_STAFFNUM, u"");
    SetFocus(GetDlgItem(hwnd, IDC_EDIT_STAFFNUM));
}

} // namespace

BOOL IsStaff(LPCWSTR number) { return g_ZevaUtil.IsStaff(number); }

INT_PTR StaffNumProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_INITDIALOG:
        g_pStaffSite = reinterpret_cast<ZevaDialogSite*>(lParam);
        SendDlgItemMessage(hwnd, IDC_EDIT_STAFFNUM, EM_LIMITTEXT, kStaffNumLimit, 0);
        SetDlgItemText(hwnd, IDC_EDIT_STAFFNUM, u"");
        SetFocus(GetDlgItem(hwnd, IDC_EDIT_STAFFNUM));
        CenterWindow(hwnd);
        // The count is reset on every open, so earlier prompts do not carry failures over.
        g_iNum = 0;
        return TRUE;
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDC_OK:
            // If no site was passed, OK is ignored, and there is no other button that ends the
            // prompt.
            if (g_pStaffSite)
                OnOk(hwnd, *g_pStaffSite);
            return TRUE;
        case IDC_CANCEL:
            // No Cancel: Escape and the close box leave the prompt open.
            return TRUE;
        }
        return FALSE;
    case WM_SYSCOMMAND:
        // The screen saver does not take the prompt away either.
        return (wParam & 0xFFF0) == SC_SCREENSAVE ? TRUE : FALSE;
    }
    return FALSE;
}

INT_PTR RunStaffNumberDialog(HWND owner, ZevaDialogSite* site) {
    ZTRACE(ZEVA_LOG_NORMAL, ">>> StaffNumProc()");
    const INT_PTR result = DialogBoxParam(kStaffNumDialog, owner, StaffNumProc, reinterpret_cast<LPARAM>(site));
    if (result == -1)
        ZTRACE(ZEVA_LOG_ERROR, "DialogBoxParam(IDD_STAFFNUM) is failed :%d", plat::GetLastError());
    ZTRACE(ZEVA_LOG_NORMAL, "<<< StaffNumProc() return = %d", static_cast<int>(result));
    return result;
}
