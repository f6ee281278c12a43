// The product password change (resource 9, modal): the product user changes
// the password that the agent reported as expired. The site (ZevaDialogSite*)
// is the creation parameter. Results: 1 changed (the new password is in the
// site's auth record and the tile is asked to authenticate again) or locked
// out, 2 cancelled, 32000 timed out or screen saver.
#pragma once

#include "Platform/Types.h"
#include "Platform/Ui.h"

class ZevaDialogSite;

plat::ui::INT_PTR RunPasswordDialog(HWND owner, ZevaDialogSite* site);

plat::ui::INT_PTR PasswordProc(HWND hwnd, UINT message, plat::ui::WPARAM wParam, plat::ui::LPARAM lParam);
