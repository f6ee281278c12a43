// The provider's message box (resource 109): a modal box on the owner with the
// buttons and the icon of a message-box style. MessageDialogBox times out with
// the logon screen when Ctrl+Alt+Del is required; UnTimerMessageDialogBox never
// times out and ignores the screen saver.
#pragma once

#include <string_view>

#include "Platform/Types.h"
#include "Platform/Ui.h"

// 1 (OK or Yes), 2 (Cancel or No) or 32000 (timed out or the screen saver).
int MessageDialogBox(HWND owner, std::u16string_view text, std::u16string_view caption, UINT style);
int UnTimerMessageDialogBox(HWND owner, std::u16string_view text, std::u16string_view caption, UINT style);

plat::ui::INT_PTR MessageDlgProc(HWND hwnd, UINT message, plat::ui::WPARAM wParam, plat::ui::LPARAM lParam);
plat::ui::INT_PTR UnTimerMessageDlgProc(HWND hwnd, UINT message, plat::ui::WPARAM wParam,
                                        plat::ui::LPARAM lParam);
