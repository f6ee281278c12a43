/*
 * The product's password-change dialog. It shows the product user's id from the site's auth
 * record. It reads the old, new and confirm passwords and checks their lengths and that the new
 * two match. It then sends them to the agent through ComPasswordChange. On success it writes the
 * new password into the auth record and asks the tile to authenticate again. A wrong old password
 * counts towards the registry lock-out, and a too-short one shows the minimum the agent reported.
 * g_pSite and g_hPrevWnd are set at WM_INITDIALOG and used until the dialog ends. Any box that
 * times out ends the dialog with 32000.
 */
#include "ZevaPasswordDialog.h"

#include <algorithm>
#include <string>

#include <fmt/format.h>
#include <fmt/printf.h>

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

// 127 characters plus a terminator fill the 128-character record fields.
constexpr std::size_t kMaxChars = 127;
constexpr double kBannerHeightShare = 0.22;

constexpr std::u16string_view kErrorCaption = u"Quillmarパスワード変更エラー";
constexpr std::u16string_view kNotReady =
    u"Quillmarの動作準備が完了していないため、パスワードの変更ができません。PCを再起動してください。";
// Agent error ids this dialog tells apart. Any other refusal shows the not-ready message.
constexpr std::int32_t kErrWrongPassword = 1;
constexpr std::int32_t kErrTooShort = 8;

// The dialog runs modally on LogonUI's thread, one at a time.
ZevaDialogSite* g_pSite = nullptr;
HWND g_hPrevWnd = nullptr; // the g_hWnd the dialog took over

// The characters are overwritten before clear, because clear only sets the length and leaves the
// old text in the buffer.
void Wipe(std::u16string& s) {
    std::fill(s.begin(), s.end(), u'\0');
    s.clear();
}

// The whole field is zeroed first, so nothing of earlier content stays past the new text. At most
// 127 characters are copied, so the last slot stays 0.
void CopyField(WCHAR (&target)[128], const std::u16string& text) {
    std::fill(std::begin(target), std::end(target), u'\0');
    std::copy_n(text.begin(), std::min(text.size(), std::size(target) - 1), target);
}

void ClearAndFocus(HWND hwnd, std::initializer_list<int> ids, int focus) {
    for (int id : ids)
        SetDlgItemText(hwnd, id, u"");
    SetFocus(GetDlgItem(hwnd, focus));
}

// Shows a box; true when the dialog must end because the box timed out.
bool Box(HWND hwnd, std::u16string_view text, std::u16string_view caption, UINT style) {
    if (MessageDialogBox(hwnd, text, caption, style) == ZEVA_DLG_TIMEOUT) {
        EndDialog(hwnd, ZEVA_DLG_TIMEOUT);
        return true;
    }
    return false;
}

// errId 1: the old password was wrong; counts towards the lock-out.
void OldPasswordWrong(HWND hwnd, ZevaDialogSite& site) {
    const int limit = site.LockCount();
    if (limit != 0) {
        DWORD count = 0;
        if (!site.GetRegLockOutCount(&count)) {
            ZTRACE(ZEVA_LOG_WARNING, "GetRegLockOutCount() is failed.");
            // A failed read is treated as already past the limit: with a limit of 3, count becomes
            // 4 and then 5, so this try locks out.
            count = static_cast<DWORD>(limit) + 1;
        }
        // With a limit of 3, a stored count of 2 becomes 3 and the user may retry. A stored count
        // of 3 becomes 4, which is over 3 and locks out.
        ++count;
        if (!site.SetRegLockOutCount(count))
            ZTRACE(ZEVA_LOG_WARNING, "SetRegLockOutCount() is failed.");
        if (count > static_cast<DWORD>(limit)) {
            site.SetLockOut(true);
            ZTRACE(ZEVA_LOG_NORMAL, "Entered lockout state. [PasswordProc]");
            const std::u16string winUser = site.WinUserName();
            g_ZevaUtil.StoreSecurityLog(2, 202, site.AuthInfo().userId, u"", winUser.c_str(), 20200, u"", u"");
            const int r = MessageDialogBox(hwnd, u"ロックアウトされているため、パスワードを変更できません。", kErrorCaption,
                                           MB_OK | MB_ICONEXCLAMATION);
            // The lock-out box ends the password dialog with OK, unless that box timed out.
            EndDialog(hwnd, r == ZEVA_DLG_TIMEOUT ? ZEVA_DLG_TIMEOUT : ZEVA_DLG_OK);
            return;
        }
    }
    if (Box(hwnd,
            u"古いパスワードが正しくありません。再度入力してください。パスワードを入力するときは大文字と小文字に注意してください。",
            kErrorCaption, MB_OK | MB_ICONEXCLAMATION))
        return;
    ClearAndFocus(hwnd, {IDC_EDIT_PASSWORD, IDC_EDIT_NEWPASSWORD, IDC_EDIT_CONFIRM}, IDC_EDIT_PASSWORD);
}

void OnOk(HWND hwnd, ZevaDialogSite& site) {
    // The timer is stopped while the agent call and the boxes run. A timed box sets it running
    // again on this dialog when it is closed with a button.
    KillTimer(hwnd, ID_TIMER_CPTIMEOUT);
    const std::u16string userId = GetDlgItemText(hwnd, IDC_EDIT_USERID);
    std::u16string oldPassword = GetDlgItemText(hwnd, IDC_EDIT_PASSWORD);
    std::u16string newPassword = GetDlgItemText(hwnd, IDC_EDIT_NEWPASSWORD);
    std::u16string confirm = GetDlgItemText(hwnd, IDC_EDIT_CONFIRM);
    // The destructor runs on every return below, so the three passwords are zeroed whichever
    // branch ends the handler.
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

    if (userId.size() > kMaxChars) {
        Box(hwnd, u"Quillmarユーザ名は127文字以内で入力してください。", kErrorCaption, MB_OK | MB_ICONEXCLAMATION);
        return;
    }
    if (oldPassword.size() > kMaxChars || newPassword.size() > kMaxChars || confirm.size() > kMaxChars) {
        Box(hwnd, u"パスワードは127文字以内で入力してください。", kErrorCaption, MB_OK | MB_ICONEXCLAMATION);
        return;
    }
    // Only the new password and its confirmation are cleared; the old password stays in its field.
    if (newPassword != confirm) {
        if (Box(hwnd, u"パスワードが一致しません。新しいパスワードを両方のテキストボックスに入力してください。", kErrorCaption,
                MB_OK | MB_ICONEXCLAMATION))
            return;
        ClearAndFocus(hwnd, {IDC_EDIT_NEWPASSWORD, IDC_EDIT_CONFIRM}, IDC_EDIT_NEWPASSWORD);
        return;
    }

    ZEVACHANGEPASSINFO change{};
    CopyField(change.userId, userId);
    CopyField(change.oldPasswd, oldPassword);
    CopyField(change.newPasswd, newPassword);
    change.checkFlag = 1;
    std::int32_t errId = 0;
    // The agent call blocks LogonUI's thread, so the wait cursor shows until it returns.
    HCURSOR previousCursor = SetCursor(LoadCursor(nullptr, IDC_WAIT));
    const int result = site.ComPasswordChange(&change, &errId);
    SetCursor(previousCursor);
    // minLength is read from the record the agent filled, before the record's password fields are
    // zeroed. It feeds the too-short message.
    const std::int32_t minLength = change.minLength;
    std::fill(std::begin(change.oldPasswd), std::end(change.oldPasswd), u'\0');
    std::fill(std::begin(change.newPasswd), std::end(change.newPasswd), u'\0');
    ZTRACE(ZEVA_LOG_NORMAL, "ComPasswordChange()\u3000iResult = %d, ierr = %d", result, errId);

    // The auth record and the retry flag are updated even when the success box times out. The
    // dialog then ends with 32000 rather than 1.
    if (result == 0) {
        const int r = MessageDialogBox(hwnd, u"パスワードは変更されました。", u"Quillmarパスワードの変更",
                                       MB_OK | MB_ICONINFORMATION);
        // The agent has the new password: the tile authenticates with it.
        ZEVAAUTHINFO& auth = site.AuthInfo();
        CopyField(auth.passwd, newPassword);
        site.SetRetryAuth(true);
        EndDialog(hwnd, r == ZEVA_DLG_TIMEOUT ? ZEVA_DLG_TIMEOUT : ZEVA_DLG_OK);
        return;
    }
    // -1 means the agent could not be reached. The password fields are cleared for another try.
    if (result == -1) {
        if (Box(hwnd, kNotReady, kErrorCaption, MB_OK | MB_ICONSTOP))
            return;
        ClearAndFocus(hwnd, {IDC_EDIT_PASSWORD, IDC_EDIT_NEWPASSWORD, IDC_EDIT_CONFIRM}, IDC_EDIT_PASSWORD);
        return;
    }
    switch (errId) {
    case kErrWrongPassword: OldPasswordWrong(hwnd, site); return;
    case kErrTooShort: {
        // Both %d take minLength, so with 8 the message names 8 twice. The UTF-8 result is
        // converted for the box.
        const std::string text = fmt::sprintf(
            "パスワードは少なくとも%d文字必要です。両方のテキストボックスに、%d文字以上のパスワードを入力してください。",
            minLength, minLength);
        if (Box(hwnd, plat::text::FromUtf8(text), kErrorCaption, MB_OK | MB_ICONEXCLAMATION))
            return;
        ClearAndFocus(hwnd, {IDC_EDIT_NEWPASSWORD, IDC_EDIT_CONFIRM}, IDC_EDIT_NEWPASSWORD);
        return;
    }
    default: Box(hwnd, kNotReady, kErrorCaption, MB_OK | MB_ICONSTOP); return;
    }
}

// Ends with 2. When Ctrl+Alt+Del is required, it hands g_hWnd back to the window the dialog took
// it from and gives that window a fresh 120 s timer.
void OnCancel(HWND hwnd) {
    EndInactiveDialog(hwnd, ZEVA_DLG_CANCEL);
    if (IsCADRequired()) {
        g_hWnd = g_hPrevWnd;
        if (g_hPrevWnd)
            SetTimer(g_hPrevWnd, ID_TIMER_CPTIMEOUT, ZEVA_CPTIMEOUT_MS, nullptr);
    }
}

} // namespace

INT_PTR PasswordProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_INITDIALOG: {
        // With a null site the user id stays empty and OK does nothing.
        g_pSite = reinterpret_cast<ZevaDialogSite*>(lParam);
        if (g_pSite) {
            const ZEVAAUTHINFO& auth = g_pSite->AuthInfo();
            SetDlgItemText(hwnd, IDC_EDIT_USERID, FieldText(auth.userId));
        }
        EnableWindow(GetDlgItem(hwnd, IDC_EDIT_USERID), FALSE);
        // Reset on each opening, so a previous run's window is never handed back.
        g_hPrevWnd = nullptr;
        if (IsCADRequired()) {
            g_hPrevWnd = g_hWnd.load();
            StartInactivityTimer(hwnd);
        }
        CenterWindow(hwnd);
        StretchBanner(hwnd, IDC_BANNER, kBannerHeightShare);
        SetFocus(GetDlgItem(hwnd, IDC_EDIT_PASSWORD));
        return TRUE;
    }
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDC_OK:
            if (g_pSite)
                OnOk(hwnd, *g_pSite);
            return TRUE;
        case IDC_CANCEL: OnCancel(hwnd); return TRUE;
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
            ZTRACE(ZEVA_LOG_NORMAL, "PasswordProc() CP Time Out");
            EndInactiveDialog(hwnd, ZEVA_DLG_TIMEOUT);
            return TRUE;
        }
        return FALSE;
    }
    return FALSE;
}

// Returns -1 when the dialog could not be created, otherwise 1, 2 or 32000.
INT_PTR RunPasswordDialog(HWND owner, ZevaDialogSite* site) {
    ZTRACE(ZEVA_LOG_NORMAL, ">>> PasswordProc()");
    const INT_PTR result = DialogBoxParam(kPasswordDialog, owner, PasswordProc, reinterpret_cast<LPARAM>(site));
    if (result == -1)
        ZTRACE(ZEVA_LOG_ERROR, "DialogBoxParam(IDD_PASSWORD) is failed :%d", plat::GetLastError());
    ZTRACE(ZEVA_LOG_NORMAL, "<<< PasswordProc() return = %d", static_cast<int>(result));
    return result;
}
