// Windows, dialogs and message boxes. The model is the familiar one: every
// window belongs to the thread that created it and that thread's message queue
// receives its messages (timers, close, commands from its buttons, the screen
// saver); controls are addressed by id inside their dialog; a modal dialog
// runs a loop that pumps its thread's queue until EndDialog; a modeless dialog
// lives on the thread that created it, which runs GetMessage/DispatchMessage.
//
// What the user sees and does comes from the back end the program chooses
// before it opens a window (UseBackend): nothing drawn and every dialog
// answered with its default button (unattended, the default), nothing drawn
// and a test or script acting through plat::ui::Driver (headless), or a
// terminal (ncurses) that a person works in.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "Types.h"
#include "UiTemplate.h"

struct HHOOK__;
using HHOOK = HHOOK__*;
struct HCURSOR__;
using HCURSOR = HCURSOR__*;

namespace plat::ui {

using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;
using INT_PTR = std::intptr_t;
using UINT_PTR = std::uintptr_t;

// A dialog procedure: TRUE when it handled the message.
using DLGPROC = INT_PTR (*)(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// A low-level input hook: nCode HC_ACTION, wParam the message (WM_KEYDOWN,
// WM_MOUSEMOVE, ...), lParam a KBDLLHOOKSTRUCT* or MSLLHOOKSTRUCT*. Non-zero
// swallows the input.
using HOOKPROC = LRESULT (*)(int nCode, WPARAM wParam, LPARAM lParam);

struct MSG {
    HWND hwnd = nullptr;
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    DWORD time = 0;
};

struct KBDLLHOOKSTRUCT {
    DWORD vkCode = 0;
    DWORD scanCode = 0;
    DWORD flags = 0;
    DWORD time = 0;
    std::uintptr_t dwExtraInfo = 0;
};

struct POINT {
    LONG x = 0;
    LONG y = 0;
};

struct RECT {
    LONG left = 0;
    LONG top = 0;
    LONG right = 0;
    LONG bottom = 0;
};

struct MSLLHOOKSTRUCT {
    POINT pt;
    DWORD mouseData = 0;
    DWORD flags = 0;
    DWORD time = 0;
    std::uintptr_t dwExtraInfo = 0;
};

constexpr WORD LOWORD(std::uintptr_t v) { return static_cast<WORD>(v & 0xFFFF); }
constexpr WORD HIWORD(std::uintptr_t v) { return static_cast<WORD>((v >> 16) & 0xFFFF); }
constexpr WPARAM MAKEWPARAM(WORD low, WORD high) {
    return static_cast<WPARAM>(low) | (static_cast<WPARAM>(high) << 16);
}

// ---- messages ------------------------------------------------------------------
constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_SETTEXT = 0x000C;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_KEYDOWN = 0x0100;
constexpr UINT WM_KEYUP = 0x0101;
constexpr UINT WM_SYSKEYDOWN = 0x0104;
constexpr UINT WM_SYSKEYUP = 0x0105;
constexpr UINT WM_INITDIALOG = 0x0110;
constexpr UINT WM_COMMAND = 0x0111;
constexpr UINT WM_SYSCOMMAND = 0x0112;
constexpr UINT WM_TIMER = 0x0113;
constexpr UINT WM_MOUSEMOVE = 0x0200;
constexpr UINT WM_LBUTTONDOWN = 0x0201;
constexpr UINT WM_LBUTTONUP = 0x0202;
constexpr UINT WM_RBUTTONDOWN = 0x0204;
constexpr UINT WM_RBUTTONUP = 0x0205;
constexpr UINT WM_MOUSEWHEEL = 0x020A;
constexpr UINT WM_USER = 0x0400;
constexpr UINT DM_SETDEFID = WM_USER + 1;
constexpr UINT EM_LIMITTEXT = 0x00C5;
constexpr UINT STM_SETICON = 0x0170;

// WM_SYSCOMMAND codes.
constexpr WPARAM SC_CLOSE = 0xF060;
constexpr WPARAM SC_SCREENSAVE = 0xF140;

// WM_COMMAND notification codes (high word of wParam).
constexpr WORD BN_CLICKED = 0;
constexpr WORD EN_CHANGE = 0x0300;

// ---- message boxes ---------------------------------------------------------------
constexpr UINT MB_OK = 0x0;
constexpr UINT MB_OKCANCEL = 0x1;
constexpr UINT MB_YESNOCANCEL = 0x3;
constexpr UINT MB_YESNO = 0x4;
constexpr UINT MB_ICONHAND = 0x10;
constexpr UINT MB_ICONSTOP = 0x10;
constexpr UINT MB_ICONERROR = 0x10;
constexpr UINT MB_ICONQUESTION = 0x20;
constexpr UINT MB_ICONEXCLAMATION = 0x30;
constexpr UINT MB_ICONWARNING = 0x30;
constexpr UINT MB_ICONINFORMATION = 0x40;
constexpr UINT MB_DEFBUTTON2 = 0x100;
constexpr UINT MB_DEFBUTTON3 = 0x200;
constexpr UINT MB_TYPEMASK = 0xF;
constexpr UINT MB_ICONMASK = 0xF0;

constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

// Ids of the system icons (LoadIcon(nullptr, id), STM_SETICON's wParam).
constexpr int IDI_HAND = 32513;
constexpr int IDI_ERROR = IDI_HAND;
constexpr int IDI_QUESTION = 32514;
constexpr int IDI_EXCLAMATION = 32515;
constexpr int IDI_WARNING = IDI_EXCLAMATION;
constexpr int IDI_ASTERISK = 32516;
constexpr int IDI_INFORMATION = IDI_ASTERISK;

// Cursors.
constexpr int IDC_ARROW = 32512;
constexpr int IDC_WAIT = 32514;

// ShowWindow.
constexpr int SW_HIDE = 0;
constexpr int SW_SHOWNORMAL = 1;
constexpr int SW_SHOW = 5;

// SetWindowPos.
inline const HWND HWND_TOP = nullptr;
inline const HWND HWND_TOPMOST = reinterpret_cast<HWND>(static_cast<std::intptr_t>(-1));
inline const HWND HWND_NOTOPMOST = reinterpret_cast<HWND>(static_cast<std::intptr_t>(-2));
constexpr UINT SWP_NOSIZE = 0x0001;
constexpr UINT SWP_NOMOVE = 0x0002;
constexpr UINT SWP_NOZORDER = 0x0004;
constexpr UINT SWP_SHOWWINDOW = 0x0040;

// GetSystemMetrics.
constexpr int SM_CXSCREEN = 0;
constexpr int SM_CYSCREEN = 1;

// Hooks.
constexpr int WH_KEYBOARD_LL = 13;
constexpr int WH_MOUSE_LL = 14;
constexpr int HC_ACTION = 0;

// Error numbers of this facility.
constexpr DWORD ERROR_INVALID_WINDOW_HANDLE = 1400;
constexpr DWORD ERROR_CONTROL_ID_NOT_FOUND = 1421;
constexpr DWORD ERROR_INVALID_HOOK_HANDLE = 1404;
constexpr DWORD ERROR_INVALID_HOOK_FILTER = 1426;

// ---- back ends ----------------------------------------------------------------
enum class Backend {
    Unattended, // nothing drawn; a dialog is written to the output and answered with its default button
    Headless,   // nothing drawn; plat::ui::Driver acts as the user
};

// Chooses the back end for the windows opened from now on.
void UseBackend(Backend backend);
Backend CurrentBackend();
// Shows the windows on the process's terminal and takes the keys from it (the
// model is driven as in the headless back end); false with error when standard
// input and output are not a terminal. Ctrl+C calls onInterrupt.
bool StartTerminal(std::function<void()> onInterrupt, std::string& error);
// Gives the terminal back.
void StopTerminal();
// Where the unattended back end writes (standard error unless set; a null
// function restores it). One call per line, without the line end.
void SetUnattendedOutput(std::function<void(const std::string&)> output);

// ---- dialogs ------------------------------------------------------------------
// Runs the dialog modally on the calling thread; the result given to EndDialog,
// or -1 when the dialog could not be created.
INT_PTR DialogBoxParam(const DialogTemplate& dialog, HWND owner, DLGPROC proc, LPARAM initParam);
// Creates the dialog modeless on the calling thread (which then runs a message
// loop); null on failure.
HWND CreateDialogParam(const DialogTemplate& dialog, HWND owner, DLGPROC proc, LPARAM initParam);
BOOL EndDialog(HWND dialog, INT_PTR result);
BOOL DestroyWindow(HWND hwnd);
BOOL IsWindow(HWND hwnd);

// Buttons by style (MB_OK, MB_OKCANCEL, MB_YESNO, MB_YESNOCANCEL) with an icon
// (MB_ICON*): IDOK, IDCANCEL, IDYES or IDNO; 0 when it could not be shown.
int MessageBox(HWND owner, std::u16string_view text, std::u16string_view caption, UINT type);

// ---- controls -----------------------------------------------------------------
HWND GetDlgItem(HWND dialog, int id);
int GetDlgCtrlID(HWND control);
HWND GetParent(HWND hwnd);
BOOL SetDlgItemText(HWND dialog, int id, std::u16string_view text);
std::u16string GetDlgItemText(HWND dialog, int id);
// Copies at most max - 1 units and a terminator; the number of units copied.
UINT GetDlgItemText(HWND dialog, int id, LPWSTR buffer, int max);
// A dialog's caption or a control's text.
BOOL SetWindowText(HWND hwnd, std::u16string_view text);
std::u16string GetWindowText(HWND hwnd);
BOOL EnableWindow(HWND hwnd, BOOL enable); // TRUE if it was disabled before
BOOL IsWindowEnabled(HWND hwnd);
BOOL ShowWindow(HWND hwnd, int command); // TRUE if it was visible before
BOOL IsWindowVisible(HWND hwnd);
HWND SetFocus(HWND control); // the control that had the focus
HWND GetFocus();
BOOL SetWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags);
BOOL SetForegroundWindow(HWND hwnd);
HWND GetForegroundWindow();
BOOL GetWindowRect(HWND hwnd, RECT* rect);
// A value the program keeps with a dialog (DWLP_USER): the previous value.
constexpr int DWLP_USER = 16;
LPARAM SetWindowLongPtr(HWND hwnd, int index, LPARAM value);
LPARAM GetWindowLongPtr(HWND hwnd, int index);
int GetSystemMetrics(int index);
LRESULT SendDlgItemMessage(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam);

// ---- messages -----------------------------------------------------------------
BOOL PostMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// Calls the window's procedure; from another thread the call waits until the
// window's thread has handled it (0 if the window goes away first).
LRESULT SendMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// 1 for a message, 0 for WM_QUIT, -1 for an invalid filter window. hwnd null:
// any message of the calling thread.
BOOL GetMessage(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax);
LRESULT DispatchMessage(const MSG* msg);
// TRUE (and handled) when the message is for the dialog or one of its controls.
BOOL IsDialogMessage(HWND dialog, MSG* msg);
void PostQuitMessage(int exitCode);

// ---- timers -------------------------------------------------------------------
// The period is scaled by the process's time scale. Setting an existing timer
// again restarts it. The timer's id, or 0 for an invalid window.
UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapseMs, void* timerProc);
BOOL KillTimer(HWND hwnd, UINT_PTR id);

// ---- input hooks and cursor ---------------------------------------------------
HHOOK SetWindowsHookEx(int idHook, HOOKPROC proc, void* module, DWORD threadId);
BOOL UnhookWindowsHookEx(HHOOK hook);
LRESULT CallNextHookEx(HHOOK hook, int nCode, WPARAM wParam, LPARAM lParam);
HCURSOR LoadCursor(void* instance, int id);
HCURSOR SetCursor(HCURSOR cursor); // the previous cursor

} // namespace plat::ui
