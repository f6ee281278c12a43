// What the provider's windows share across the process: the window whose
// inactivity timer the input hooks restart, the Ctrl+Alt+Del decision, the
// ready and wait windows' handles and texts, and the results and timers every
// dialog uses.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>
#include <string_view>

#include "Platform/Types.h"
#include "Platform/Ui.h"

// Dialog results.
constexpr plat::ui::INT_PTR ZEVA_DLG_OK = 1;         // OK / Yes / done
constexpr plat::ui::INT_PTR ZEVA_DLG_CANCEL = 2;     // Cancel / No
constexpr plat::ui::INT_PTR ZEVA_DLG_SHUTDOWN = 1002; // shutdown chosen, the caller shuts down
constexpr plat::ui::INT_PTR ZEVA_DLG_TIMEOUT = 32000; // timed out or the screen saver started

// Timers.
constexpr plat::ui::UINT_PTR ID_TIMER_LOCKOUT = 1;
constexpr plat::ui::UINT_PTR ID_TIMER_AUTOAUTH = 2;
constexpr plat::ui::UINT_PTR ID_TIMER_CPTIMEOUT = 3;
constexpr plat::ui::UINT_PTR ID_TIMER_LOGOFFWAIT = 4;
constexpr UINT ZEVA_CPTIMEOUT_MS = 120000;

// The window whose ID_TIMER_CPTIMEOUT the input hooks restart.
extern std::atomic<HWND> g_hWnd;
// The ready window and the wait window while they are open.
extern std::atomic<HWND> g_hReadyDlg;
extern std::atomic<HWND> g_hWaitDlg;
// The result of the tile's Ctrl+Alt+Del decision: 0 means Ctrl+Alt+Del is
// required, and only then do the dialogs time out. Until the tile has decided,
// nothing times out.
extern std::atomic<DWORD> g_dwDecideCAD;

inline bool IsCADRequired() { return g_dwDecideCAD.load() == 0; }

// The texts of the ready window and of the wait window (message and caption,
// at most 128 characters each), set by the caller right before it starts the
// window and read when the window opens.
void SetWaitDialogText(std::u16string_view message, std::u16string_view caption);
std::u16string GetWaitDialogMessage();
std::u16string GetWaitDialogCaption();

// The text of a fixed-size record field: up to its first zero, never past
// its end.
template <std::size_t N>
std::u16string FieldText(const WCHAR (&field)[N]) {
    std::size_t n = 0;
    while (n < N && field[n] != 0)
        ++n;
    return std::u16string(field, n);
}

// Restarts a window's inactivity timer and makes it g_hWnd (only when
// Ctrl+Alt+Del is required).
void StartInactivityTimer(HWND hwnd);
// Stops a window's inactivity timer and ends the dialog with result.
void EndInactiveDialog(HWND hwnd, plat::ui::INT_PTR result);
