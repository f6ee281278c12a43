/*
 * Runs the provider's message box on the message dialog resource. RunBox keeps each call's text,
 * caption and style on its own stack and passes them as the creation parameter. BoxProc stores
 * them in DWLP_USER and fills the caption, text, buttons and icon. The two dialog procs differ
 * only in the timed flag. A timed box takes over g_hWnd and its inactivity timer when Ctrl+Alt+Del
 * is required, and hands both back when a button closes it. The views must outlive the box, which
 * holds because DialogBoxParam returns only once the box has closed.
 */
#include "ZevaMessageDialog.h"

#include <string>

#include "Common/ZevaUtil.h"
#include "Platform/LastError.h"
#include "ZevaDialogResources.h"
#include "ZevaDialogState.h"
#include "ZevaWindowLayout.h"

using namespace plat::ui;
using namespace zeva_dialogs;

namespace {

// What one open box keeps (its DWLP_USER): the caller's text, caption and
// style travel with the box itself, so boxes opened on two threads at once
// never show each other's texts.
struct MessageBoxState {
    std::u16string_view text;
    std::u16string_view caption;
    UINT style = MB_OK;
    HWND previous = nullptr; // the g_hWnd the box took over
    bool timed = false;
};

constexpr UINT kButtonsYesNo = MB_YESNO;

// Any other icon style, such as a question mark, gives 0, and InitBox then hides the icon control.
int IconFor(UINT style) {
    switch (style & MB_ICONMASK) {
    case MB_ICONEXCLAMATION: return IDI_EXCLAMATION;
    case MB_ICONINFORMATION: return IDI_INFORMATION;
    case MB_ICONSTOP: return IDI_ERROR;
    default: return 0;
    }
}

void InitBox(HWND hwnd, MessageBoxState& state) {
    SetWindowText(hwnd, state.caption);
    SetDlgItemText(hwnd, IDC_MSG_TEXT, state.text);
    // Other button types, such as OK/Cancel, keep both buttons with the resource's own labels.
    const UINT buttons = state.style & MB_TYPEMASK;
    if (buttons == kButtonsYesNo) {
        SetDlgItemText(hwnd, IDC_OK, u"はい");
        SetDlgItemText(hwnd, IDC_CANCEL, u"いいえ");
    } else if (buttons == MB_OK) {
        ShowWindow(GetDlgItem(hwnd, IDC_CANCEL), SW_HIDE);
        EnableWindow(GetDlgItem(hwnd, IDC_CANCEL), FALSE);
    }
    if (int icon = IconFor(state.style))
        SendDlgItemMessage(hwnd, IDC_MSG_ICON, STM_SETICON, static_cast<WPARAM>(icon), 0);
    else
        ShowWindow(GetDlgItem(hwnd, IDC_MSG_ICON), SW_HIDE);
}

// The button's answer; Escape or the close box on an OK-only box answers OK,
// as there is nothing else to answer.
int Answer(const MessageBoxState& state, int id) {
    if (id == IDC_CANCEL && (state.style & MB_TYPEMASK) == MB_OK)
        return IDC_OK;
    return id;
}

INT_PTR BoxProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, bool timed) {
    // Before WM_INITDIALOG the slot holds 0, so state is null. WM_COMMAND then declines the
    // message.
    auto* state = reinterpret_cast<MessageBoxState*>(GetWindowLongPtr(hwnd, DWLP_USER));
    switch (message) {
    case WM_INITDIALOG: {
        state = reinterpret_cast<MessageBoxState*>(lParam);
        SetWindowLongPtr(hwnd, DWLP_USER, lParam);
        InitBox(hwnd, *state);
        if (timed && IsCADRequired()) {
            state->timed = true;
            // The window under the box stops being g_hWnd, so the input hooks restart the box's
            // timer instead.
            state->previous = g_hWnd.exchange(hwnd);
            SetTimer(hwnd, ID_TIMER_CPTIMEOUT, ZEVA_CPTIMEOUT_MS, nullptr);
        }
        CenterWindow(hwnd);
        return TRUE;
    }
    case WM_COMMAND: {
        const int id = LOWORD(wParam);
        if (!state || (id != IDC_OK && id != IDC_CANCEL))
            return FALSE;
        if (state->timed) {
            KillTimer(hwnd, ID_TIMER_CPTIMEOUT);
            // The window under the box gets the inactivity timer back.
            g_hWnd = state->previous;
            // The timer is restarted with a full 120 s on the window under the box. The password
            // dialog, for one, kills its own timer before it shows a box.
            if (state->previous)
                SetTimer(state->previous, ID_TIMER_CPTIMEOUT, ZEVA_CPTIMEOUT_MS, nullptr);
        }
        EndDialog(hwnd, Answer(*state, id));
        return TRUE;
    }
    case WM_SYSCOMMAND:
        // The low four bits of the system command are used by the system, so they are masked off
        // before the comparison.
        if (timed && (wParam & 0xFFF0) == SC_SCREENSAVE) {
            EndInactiveDialog(hwnd, ZEVA_DLG_TIMEOUT);
            return TRUE;
        }
        return FALSE;
    case WM_TIMER:
        if (!timed)
            return FALSE;
        ZTRACE(ZEVA_LOG_NORMAL, "MessageDlgProc() CP Time Out");
        // The timer is killed before the dialog ends, so it cannot fire again while the box
        // closes.
        KillTimer(hwnd, wParam);
        EndDialog(hwnd, ZEVA_DLG_TIMEOUT);
        return TRUE;
    }
    return FALSE;
}

int RunBox(HWND owner, std::u16string_view text, std::u16string_view caption, UINT style, DLGPROC proc) {
    MessageBoxState state;
    state.text = text;
    state.caption = caption;
    state.style = style;
    // A result of -1 means the box could not be created. It is logged and returned to the caller
    // as -1.
    const INT_PTR result = DialogBoxParam(kMessageDialog, owner, proc, reinterpret_cast<LPARAM>(&state));
    if (result == -1)
        ZTRACE(ZEVA_LOG_ERROR, "DialogBoxParam(IDD_MESSAGE) is failed :%d", plat::GetLastError());
    return static_cast<int>(result);
}

} // namespace

INT_PTR MessageDlgProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    return BoxProc(hwnd, message, wParam, lParam, true);
}

INT_PTR UnTimerMessageDlgProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    return BoxProc(hwnd, message, wParam, lParam, false);
}

int MessageDialogBox(HWND owner, std::u16string_view text, std::u16string_view caption, UINT style) {
    ZTRACE(ZEVA_LOG_NORMAL, ">>> MessageDialogBox()");
    const int result = RunBox(owner, text, caption, style, MessageDlgProc);
    ZTRACE(ZEVA_LOG_NORMAL, "<<< MessageDialogBox() return = %d", result);
    return result;
}

int UnTimerMessageDialogBox(HWND owner, std::u16string_view text, std::u16string_view caption, UINT style) {
    ZTRACE(ZEVA_LOG_NORMAL, ">>> UnTimerMessageDialogBox()");
    const int result = RunBox(owner, text, caption, style, UnTimerMessageDlgProc);
    ZTRACE(ZEVA_LOG_NORMAL, "<<< UnTimerMessageDialogBox() return = %d", result);
    return result;
}
