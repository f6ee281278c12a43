/*
 * Runs the modal Windows password change. WM_INITDIALOG takes the site from lParam into
 * g_pWinSite, shows the user name read-only and the current password, caps the field lengths and
 * starts the inactivity timer. OK runs OnOk, which reads the three fields and compares the new
 * password with its confirmation. It then calls NetUserChangePassword with the site's domain and
 * user and maps the result to a message. Only success ends the dialog normally; other results
 * leave it open unless a message box times out. Cancel, the screen saver and the timer end it
 * through EndInactiveDialog.
 */
#include "ZevaWinPasswordDialog.h"

#include <algorithm>
#include <string>

#include <fmt/printf.h>

#include "Common/ZevaUtil.h"
#include "Platform/LastError.h"
#include "Platform/Lsa.h"
#include "Platform/Text.h"
#include "ZevaDialogResources.h"
#include "ZevaDialogSite.h"
#include "ZevaDialogState.h"
#include "ZevaMessageDialog.h"
#include "ZevaWindowLayout.h"

using namespace plat::ui;
using namespace zeva_dialogs;

namespace {

// Both caps are below the 255 characters ReadField can hold, so a full field is never cut short
// when read.
constexpr WPARAM kOldPasswordLimit = 127;
constexpr WPARAM kNewPasswordLimit = 63;
constexpr int kReadChars = 256; // up to 255 characters and the terminator

constexpr std::u16string_view kErrorCaption = u"Windowsパスワード変更エラー";

ZevaDialogSite* g_pWinSite = nullptr;

// The characters are overwritten with zeros before clear, so the password text is not just dropped
// but replaced.
void Wipe(std::u16string& s) {
    std::fill(s.begin(), s.end(), u'\0');
    s.clear();
}

std::u16string ReadField(HWND hwnd, int id) {
    WCHAR buffer[kReadChars] = {};
    // GetDlgItemText returns the number of characters copied without the terminator, at most
    // kReadChars - 1.
    const UINT n = GetDlgItemText(hwnd, id, buffer, kReadChars);
    std::u16string text(buffer, n);
    // The stack copy is zeroed so that only the returned string holds the text.
    std::fill(std::begin(buffer), std::end(buffer), u'\0');
    return text;
}

// Shows a box; true when the dialog must end because the box timed out.
bool Box(HWND hwnd, std::u16string_view text, UINT style = MB_OK | MB_ICONEXCLAMATION,
         std::u16string_view caption = kErrorCaption) {
    // Any other result of the box returns false, and the caller goes on with its own handling.
    if (MessageDialogBox(hwnd, text, caption, style) == ZEVA_DLG_TIMEOUT) {
        EndDialog(hwnd, ZEVA_DLG_TIMEOUT);
        return true;
    }
    return false;
}

void OnOk(HWND hwnd, ZevaDialogSite& site) {
    // The timer is stopped so it cannot fire during the message boxes and the network call; OnOk
    // does not start it again.
    KillTimer(hwnd, ID_TIMER_CPTIMEOUT);
    std::u16string oldPassword = ReadField(hwnd, IDC_EDIT_PASSWORD);
    std::u16string newPassword = ReadField(hwnd, IDC_EDIT_NEWPASSWORD);
    std::u16string confirm = ReadField(hwnd, IDC_EDIT_CONFIRM);
    // The guard's destructor wipes all three strings on every return path below, including the
    // early ones.
    struct WipeOnExit {
        std::u16string& a;
        std::u16string& b;
        std::u16string& c;
        ~WipeOnExit() {
            Wipe(a);
            Wipe(b);
            Wipe(c);
        }
    } wipe{oldPassword, newPassword, confirm};

    // The mismatch is caught before any network call; only the new and confirmation fields are
    // cleared, and the old password stays.
    if (newPassword != confirm) {
        if (Box(hwnd, u"パスワードが一致しません。新しいパスワードを両方のテキストボックスに入力してください。"))
            return;
        SetDlgItemText(hwnd, IDC_EDIT_NEWPASSWORD, u"");
        SetDlgItemText(hwnd, IDC_EDIT_CONFIRM, u"");
        SetFocus(GetDlgItem(hwnd, IDC_EDIT_NEWPASSWORD));
        return;
    }
    // The wait cursor covers the blocking call, and the previous cursor is restored right after
    // it.
    HCURSOR previousCursor = SetCursor(LoadCursor(nullptr, IDC_WAIT));
    const DWORD result =
        plat::lsa::NetUserChangePassword(site.WinDomain(), site.WinUserName(), oldPassword, newPassword);
    SetCursor(previousCursor);
    ZTRACE(ZEVA_LOG_NORMAL, "NetUserChangePassword()\u3000iResult = %d", result);

    switch (result) {
    case 0: {
        const int r = MessageDialogBox(hwnd, u"パスワードは変更されました。", u"Windowsパスワード変更",
                                       MB_OK | MB_ICONINFORMATION);
        // The new password is stored in the site even when the success box timed out; the dialog
        // then ends with the time-out result instead of OK.
        site.SetWinPassword(newPassword);
        EndDialog(hwnd, r == ZEVA_DLG_TIMEOUT ? ZEVA_DLG_TIMEOUT : ZEVA_DLG_OK);
        return;
    }
    // The old password was rejected, so focus goes back to that field with its text kept.
    case ERROR_INVALID_PASSWORD:
        if (Box(hwnd, u"古いパスワードが間違っています。"))
            return;
        SetFocus(GetDlgItem(hwnd, IDC_EDIT_PASSWORD));
        return;
    case ERROR_PASSWORD_RESTRICTION:
    case NERR_PasswordTooShort:
        if (Box(hwnd, u"パスワードを変更できませんでした。\n新しいパスワードとして指定された値は、パスワードの長さ、\n"
                      u"複雑さ、または履歴に関するドメインの要件を満たしていません。"))
            return;
        SetFocus(GetDlgItem(hwnd, IDC_EDIT_NEWPASSWORD));
        return;
    default:
        // The numeric result is shown in the text, for example "(5)". Box's return value is not
        // needed here: on a time-out it has already ended the dialog, and otherwise the dialog
        // stays open.
        Box(hwnd, plat::text::FromUtf8(fmt::sprintf("パスワードを変更できませんでした。(%d)", result)));
        return;
    }
}

} // namespace

INT_PTR WinPasswordProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_INITDIALOG: {
        // With a null site the fields stay empty and OK is ignored; only Cancel, the screen saver
        // or the timer can end the dialog.
        g_pWinSite = reinterpret_cast<ZevaDialogSite*>(lParam);
        if (g_pWinSite) {
            SetDlgItemText(hwnd, IDC_EDIT_USERID, g_pWinSite->WinUserName());
            std::u16string password = g_pWinSite->WinPassword();
            // The local copy is wiped as soon as it has been placed in the edit box.
            SetDlgItemText(hwnd, IDC_EDIT_PASSWORD, password);
            Wipe(password);
        }
        // The user name is shown but cannot be edited, because the change always targets the
        // site's Windows user.
        EnableWindow(GetDlgItem(hwnd, IDC_EDIT_USERID), FALSE);
        SendDlgItemMessage(hwnd, IDC_EDIT_PASSWORD, EM_LIMITTEXT, kOldPasswordLimit, 0);
        SendDlgItemMessage(hwnd, IDC_EDIT_NEWPASSWORD, EM_LIMITTEXT, kNewPasswordLimit, 0);
        SendDlgItemMessage(hwnd, IDC_EDIT_CONFIRM, EM_LIMITTEXT, kNewPasswordLimit, 0);
        StartInactivityTimer(hwnd);
        CenterWindow(hwnd);
        SetFocus(GetDlgItem(hwnd, IDC_EDIT_PASSWORD));
        return TRUE;
    }
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDC_OK:
            if (g_pWinSite)
                OnOk(hwnd, *g_pWinSite);
            return TRUE;
        case IDC_CANCEL:
            EndInactiveDialog(hwnd, ZEVA_DLG_CANCEL);
            return TRUE;
        }
        return FALSE;
    case WM_SYSCOMMAND:
        if ((wParam & 0xFFF0) == SC_SCREENSAVE) {
            EndInactiveDialog(hwnd, ZEVA_DLG_TIMEOUT);
            return TRUE;
        }
        return FALSE;
    case WM_TIMER:
        if (wParam == ID_TIMER_CPTIMEOUT) {
            ZTRACE(ZEVA_LOG_NORMAL, "WinPasswordProc() CP Time Out");
            EndInactiveDialog(hwnd, ZEVA_DLG_TIMEOUT);
            return TRUE;
        }
        return FALSE;
    }
    return FALSE;
}

INT_PTR RunWinPasswordDialog(HWND owner, ZevaDialogSite* site) {
    ZTRACE(ZEVA_LOG_NORMAL, ">>> WinPasswordProc()");
    const INT_PTR result = DialogBoxParam(kWinPasswordDialog, owner, WinPasswordProc, reinterpret_cast<LPARAM>(site));
    if (result == -1)
        ZTRACE(ZEVA_LOG_ERROR, "DialogBoxParam(IDD_WINPASSWORD) is failed :%d", plat::GetLastError());
    ZTRACE(ZEVA_LOG_NORMAL, "<<< WinPasswordProc() return = %d", static_cast<int>(result));
    return result;
}
