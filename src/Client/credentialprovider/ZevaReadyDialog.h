// The ready window (resource 110, modal on its own thread): shows the text set
// with SetWaitDialogText while the tile prepares the logon. Its handle is in
// g_hReadyDlg while it is open; the tile closes it by posting WM_CLOSE. When it
// times out or the screen saver starts it ends by itself and clears g_hReadyDlg,
// which tells the tile to give up.
#pragma once

#include "Platform/Types.h"
#include "Platform/Ui.h"

// The thread procedure: shows the window until it ends; its result (1 closed,
// 32000 timed out or screen saver, -1 not shown).
plat::ui::INT_PTR ReadyDlgCreate(HWND owner);

plat::ui::INT_PTR PrepareDlgProc(HWND hwnd, UINT message, plat::ui::WPARAM wParam, plat::ui::LPARAM lParam);
