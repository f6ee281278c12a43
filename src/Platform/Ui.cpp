/*
 * Provides window, dialog, message, timer and hook calls in the platform's style and forwards most
 * of them to the process-wide WindowManager. The terminal calls go to TerminalScreen instead.
 * MessageBox lays out a dialog template from its text, caption and style, creates it with
 * MessageBoxProc as its procedure and runs it modally. Dialog code reaches controls only through
 * handles and ids, and a modal result travels from EndDialog back out of RunModal.
 */
#include "Ui.h"

#include <algorithm>
#include <vector>

#include "LastError.h"
#include "UiTerminal.h"
#include "UiWindowManager.h"

namespace plat::ui {

namespace {

// Fetches the WindowManager singleton on each call; nothing is cached in this file.
WindowManager& Wm() { return WindowManager::Instance(); }

// The message box's own controls.
constexpr int kMessageBoxIconId = 20;
constexpr int kMessageBoxTextId = 0xFFFF;
constexpr int kMessageBoxTemplateId = 0;

// Only the icon bits of the style count. Any other value gives 0, which means no icon control is
// added.
int IconForStyle(UINT type) {
    switch (type & MB_ICONMASK) {
    case MB_ICONHAND: return IDI_HAND;
    case MB_ICONQUESTION: return IDI_QUESTION;
    case MB_ICONEXCLAMATION: return IDI_EXCLAMATION;
    case MB_ICONINFORMATION: return IDI_ASTERISK;
    default: return 0;
    }
}

// The creation parameter is the box's style.
INT_PTR MessageBoxProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    // lParam carries the style that MessageBox passed as the init parameter, so the icon is chosen
    // again here and sent to the icon control.
    if (message == WM_INITDIALOG) {
        if (int icon = IconForStyle(static_cast<UINT>(lParam)))
            SendDlgItemMessage(hwnd, kMessageBoxIconId, STM_SETICON, static_cast<WPARAM>(icon), 0);
        return TRUE;
    }
    if (message != WM_COMMAND)
        return FALSE;
    const int id = LOWORD(wParam);
    // Any visible control with a matching id ends the box with that id; pressing No in a Yes/No
    // box returns IDNO.
    if (GetDlgItem(hwnd, id) && IsWindowVisible(GetDlgItem(hwnd, id))) {
        EndDialog(hwnd, id);
        return TRUE;
    }
    // Escape or close without a Cancel button: a box with one OK button answers OK;
    // a Yes/No question has to be answered.
    if (id == IDCANCEL && GetDlgItem(hwnd, IDOK) && !GetDlgItem(hwnd, IDNO)) {
        EndDialog(hwnd, IDOK);
        return TRUE;
    }
    // Other commands are consumed and the box stays open.
    return TRUE;
}

// Counts UTF-16 units per line, and lines is the number of newlines plus one, so empty text gives
// 0 and 1.
std::size_t LongestLine(std::u16string_view text, std::size_t& lines) {
    std::size_t longest = 0, current = 0;
    lines = 1;
    for (char16_t ch : text) {
        if (ch == u'\n') {
            ++lines;
            current = 0;
            continue;
        }
        longest = std::max(longest, ++current);
    }
    return longest;
}

} // namespace

void UseBackend(Backend backend) { Wm().SetBackend(backend); }
Backend CurrentBackend() { return Wm().GetBackend(); }
bool StartTerminal(std::function<void()> onInterrupt, std::string& error) {
    return TerminalScreen::Instance().Start(std::move(onInterrupt), error);
}
void StopTerminal() { TerminalScreen::Instance().Stop(); }
void SetUnattendedOutput(std::function<void(const std::string&)> output) {
    Wm().SetUnattendedOutput(std::move(output));
}

INT_PTR DialogBoxParam(const DialogTemplate& dialog, HWND owner, DLGPROC proc, LPARAM initParam) {
    // Returns -1 if creation fails; otherwise returns what RunModal yields once EndDialog is
    // called.
    HWND hwnd = Wm().Create(dialog, owner, proc, initParam, true, false);
    if (!hwnd)
        return -1;
    return Wm().RunModal(hwnd);
}

HWND CreateDialogParam(const DialogTemplate& dialog, HWND owner, DLGPROC proc, LPARAM initParam) {
    return Wm().Create(dialog, owner, proc, initParam, false, false);
}

BOOL EndDialog(HWND dialog, INT_PTR result) { return Wm().EndDialog(dialog, result); }
BOOL DestroyWindow(HWND hwnd) { return Wm().Destroy(hwnd); }
BOOL IsWindow(HWND hwnd) { return Wm().IsWindow(hwnd) ? TRUE : FALSE; }

int MessageBox(HWND owner, std::u16string_view text, std::u16string_view caption, UINT type) {
    struct Button {
        int id;
        std::u16string_view label;
    };
    std::vector<Button> buttons;
    switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL: buttons = {{IDOK, u"OK"}, {IDCANCEL, u"Cancel"}}; break;
    case MB_YESNO: buttons = {{IDYES, u"Yes"}, {IDNO, u"No"}}; break;
    case MB_YESNOCANCEL: buttons = {{IDYES, u"Yes"}, {IDNO, u"No"}, {IDCANCEL, u"Cancel"}}; break;
    default: buttons = {{IDOK, u"OK"}}; break;
    }
    // The default button is chosen by bit tests, with DEFBUTTON3 tested first. An index past the
    // buttons, such as a third default on a Yes/No box, falls back to the first button.
    std::size_t defaultIndex = (type & MB_DEFBUTTON3) ? 2 : (type & MB_DEFBUTTON2) ? 1 : 0;
    if (defaultIndex >= buttons.size())
        defaultIndex = 0;

    // Laid out in dialog units: icon, text, then the buttons at the bottom right.
    std::size_t lines = 1;
    // Sizes below are in dialog units. With an icon and text "Hello\nWorld!!" (longest 7, 2
    // lines): textWidth is clamp(36, 60, 280) = 60 and textHeight is 20. With one button, width is
    // max(43+60+11, 56+22) = 114 and height is 20+40 = 60.
    const std::size_t longest = LongestLine(text, lines);
    const int icon = IconForStyle(type);
    const short textX = icon ? 43 : 11;
    // About four units per character plus a margin, kept between 60 and 280; height allows eight
    // units per line for at most 40 lines.
    const short textWidth = static_cast<short>(std::clamp<std::size_t>(longest * 4 + 8, 60, 280));
    const short textHeight = static_cast<short>(std::min<std::size_t>(lines, 40) * 8 + 4);
    const short buttonsWidth = static_cast<short>(buttons.size() * 56);
    const short width = static_cast<short>(std::max<int>(textX + textWidth + 11, buttonsWidth + 22));
    const short height = static_cast<short>(std::max<int>(textHeight, 20) + 12 + 14 + 14);

    std::vector<ControlTemplate> controls;
    if (icon)
        controls.push_back(ControlTemplate{kMessageBoxIconId, ControlKind::Icon, {}, 11, 12, 21, 20});
    controls.push_back(ControlTemplate{kMessageBoxTextId, ControlKind::Static, text, textX, 12, textWidth, textHeight});
    // Buttons are aligned to the right: the first x is width minus 56 per button minus 5, stepping
    // 56 (50 wide plus a 6 gap), with y at height - 21. In the example, x is 53 and y is 39.
    short x = static_cast<short>(width - buttonsWidth - 5);
    for (std::size_t i = 0; i < buttons.size(); ++i, x = static_cast<short>(x + 56))
        controls.push_back(ControlTemplate{buttons[i].id, ControlKind::Button, buttons[i].label, x,
                                           static_cast<short>(height - 21), 50, 14, i == defaultIndex});
    const DialogTemplate dialog{kMessageBoxTemplateId, caption, width, height, controls};

    // The last flag is set only here; the style travels as the init parameter for MessageBoxProc.
    HWND hwnd = Wm().Create(dialog, owner, MessageBoxProc, static_cast<LPARAM>(type), true, true);
    // Returns 0 when creation fails, unlike DialogBoxParam's -1.
    if (!hwnd)
        return 0;
    return static_cast<int>(Wm().RunModal(hwnd));
}

HWND GetDlgItem(HWND dialog, int id) { return Wm().GetDlgItem(dialog, id); }
int GetDlgCtrlID(HWND control) { return Wm().GetDlgCtrlID(control); }
HWND GetParent(HWND hwnd) { return Wm().GetParent(hwnd); }

BOOL SetDlgItemText(HWND dialog, int id, std::u16string_view text) {
    HWND control = Wm().GetDlgItem(dialog, id);
    // Returns FALSE when the dialog has no control with that id.
    return control ? Wm().SetText(control, text) : FALSE;
}

std::u16string GetDlgItemText(HWND dialog, int id) {
    std::u16string text;
    if (HWND control = Wm().GetDlgItem(dialog, id))
        Wm().GetText(control, text);
    return text;
}

UINT GetDlgItemText(HWND dialog, int id, LPWSTR buffer, int max) {
    if (!buffer || max <= 0)
        return 0;
    std::u16string text = GetDlgItemText(dialog, id);
    // Copies at most max-1 units and always terminates the buffer: max 5 with "abcdefg" gives
    // "abcd" and returns 4.
    const std::size_t n = std::min<std::size_t>(text.size(), static_cast<std::size_t>(max - 1));
    std::copy_n(text.data(), n, buffer);
    buffer[n] = u'\0';
    return static_cast<UINT>(n);
}

BOOL SetWindowText(HWND hwnd, std::u16string_view text) { return Wm().SetText(hwnd, text); }

std::u16string GetWindowText(HWND hwnd) {
    std::u16string text;
    Wm().GetText(hwnd, text);
    return text;
}

BOOL EnableWindow(HWND hwnd, BOOL enable) { return Wm().Enable(hwnd, enable != FALSE); }
BOOL IsWindowEnabled(HWND hwnd) { return Wm().IsEnabled(hwnd); }
// Any command other than SW_HIDE shows the window.
BOOL ShowWindow(HWND hwnd, int command) { return Wm().Show(hwnd, command != SW_HIDE); }
BOOL IsWindowVisible(HWND hwnd) { return Wm().IsVisible(hwnd); }
HWND SetFocus(HWND control) { return Wm().SetFocus(control); }
HWND GetFocus() { return Wm().GetFocus(); }

BOOL SetWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags) {
    return Wm().SetPos(hwnd, insertAfter, x, y, cx, cy, flags);
}

// Raises the window to the top; SWP_NOMOVE and SWP_NOSIZE make the zero position and size ignored.
BOOL SetForegroundWindow(HWND hwnd) { return Wm().SetPos(hwnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE); }
HWND GetForegroundWindow() { return Wm().Foreground(); }
BOOL GetWindowRect(HWND hwnd, RECT* rect) { return Wm().GetRect(hwnd, rect); }

LPARAM SetWindowLongPtr(HWND hwnd, int index, LPARAM value) {
    // Only the DWLP_USER slot exists. Any other index sets ERROR_INVALID_PARAMETER and returns 0,
    // which only the last error tells apart from a stored 0.
    if (index != DWLP_USER) {
        plat::SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return Wm().SetUserData(hwnd, value);
}

LPARAM GetWindowLongPtr(HWND hwnd, int index) {
    if (index != DWLP_USER) {
        plat::SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return Wm().GetUserData(hwnd);
}

int GetSystemMetrics(int index) {
    switch (index) {
    // Only the screen width and height are known; every other index gives 0.
    case SM_CXSCREEN: return Wm().ScreenWidth();
    case SM_CYSCREEN: return Wm().ScreenHeight();
    default: return 0;
    }
}

LRESULT SendDlgItemMessage(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam) {
    return Wm().ControlMessage(dialog, id, message, wParam, lParam);
}

BOOL PostMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    return Wm().Post(hwnd, message, wParam, lParam);
}

LRESULT SendMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    return Wm().Send(hwnd, message, wParam, lParam);
}

// The message filter range is ignored.
BOOL GetMessage(MSG* msg, HWND hwnd, UINT, UINT) { return Wm().GetMessage(msg, hwnd); }
LRESULT DispatchMessage(const MSG* msg) { return msg ? Wm().Dispatch(*msg) : 0; }

BOOL IsDialogMessage(HWND dialog, MSG* msg) {
    if (!msg || !dialog)
        return FALSE;
    // Accepts messages for the dialog itself or its direct children only. The copy is retargeted
    // to the dialog and dispatched, and TRUE reports the message as consumed.
    if (msg->hwnd != dialog && Wm().GetParent(msg->hwnd) != dialog)
        return FALSE;
    MSG forDialog = *msg;
    forDialog.hwnd = dialog;
    Wm().Dispatch(forDialog);
    return TRUE;
}

void PostQuitMessage(int exitCode) { Wm().PostQuit(exitCode); }

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapseMs, void*) { return Wm().SetTimer(hwnd, id, elapseMs); }
BOOL KillTimer(HWND hwnd, UINT_PTR id) { return Wm().KillTimer(hwnd, id); }

HHOOK SetWindowsHookEx(int idHook, HOOKPROC proc, void*, DWORD) { return Wm().AddHook(idHook, proc); }
BOOL UnhookWindowsHookEx(HHOOK hook) { return Wm().RemoveHook(hook); }
// There is no chain to pass along; the arguments are ignored and the result is always 0.
LRESULT CallNextHookEx(HHOOK, int, WPARAM, LPARAM) { return 0; }

// The handle is the id itself, cast to a pointer. The module argument is ignored and nothing is
// loaded.
HCURSOR LoadCursor(void*, int id) { return reinterpret_cast<HCURSOR>(static_cast<std::uintptr_t>(id)); }
HCURSOR SetCursor(HCURSOR cursor) { return Wm().SetCursor(cursor); }

} // namespace plat::ui
