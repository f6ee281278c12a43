// The staff-number prompt (resource 111, modal, no parent): after a Windows
// logon with the staff-number option, the user types a staff number that
// passes the check digit; it is stored for the log service. The site
// (ZevaDialogSite*) is the creation parameter. Results: 1 stored, 1002 too many
// wrong numbers (the caller shuts down). No time-out, no Cancel.
#pragma once

#include "Platform/Types.h"
#include "Platform/Ui.h"

class ZevaDialogSite;

// The six-digit check-digit test of a staff number.
BOOL IsStaff(LPCWSTR number);

plat::ui::INT_PTR RunStaffNumberDialog(HWND owner, ZevaDialogSite* site);

plat::ui::INT_PTR StaffNumProc(HWND hwnd, UINT message, plat::ui::WPARAM wParam, plat::ui::LPARAM lParam);
