// The log-off wait (resource 110, modal on LogonUI's window): asks the agent to
// log the other Windows user off while keeping the product authentication, and
// waits until the agent's login shows no Windows user any more. The site
// (ZevaDialogSite*) is the creation parameter.
#pragma once

#include "Platform/Types.h"
#include "Platform/Ui.h"

class ZevaDialogSite;

// TRUE once the log-off finished, FALSE after three minutes.
BOOL RunLogoffWaitDialog(HWND owner, ZevaDialogSite* site);

plat::ui::INT_PTR DlgProcLogoffCaption(HWND hwnd, UINT message, plat::ui::WPARAM wParam, plat::ui::LPARAM lParam);
