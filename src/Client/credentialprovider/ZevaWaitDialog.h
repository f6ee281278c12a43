// The wait window (resource 110, modeless on its own thread): shows the text
// set with SetWaitDialogText while the Windows logon is checked. Its handle is
// in g_hWaitDlg from creation on; the tile closes it by posting WM_CLOSE, which
// ends the thread's message loop. It has no time-out.
#pragma once

#include "Platform/Types.h"
#include "Platform/Ui.h"

// The thread procedure: creates the window and runs its message loop.
void LogonWaitDlgCreate(HWND owner);

plat::ui::INT_PTR WaitDlgProc(HWND hwnd, UINT message, plat::ui::WPARAM wParam, plat::ui::LPARAM lParam);
