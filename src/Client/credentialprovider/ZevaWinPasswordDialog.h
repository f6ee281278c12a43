// The Windows password change (resource 108, modal): the Windows user whose
// password expired or must change chooses a new one. The site
// (ZevaDialogSite*) is the creation parameter. Results: 1 changed (the new
// password is the site's Windows password), 2 cancelled, 32000 timed out or
// screen saver.
#pragma once

#include "Platform/Types.h"
#include "Platform/Ui.h"

class ZevaDialogSite;

plat::ui::INT_PTR RunWinPasswordDialog(HWND owner, ZevaDialogSite* site);

plat::ui::INT_PTR WinPasswordProc(HWND hwnd, UINT message, plat::ui::WPARAM wParam, plat::ui::LPARAM lParam);
