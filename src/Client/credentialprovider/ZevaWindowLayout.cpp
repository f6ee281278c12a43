/*
 * Window placement helpers for the provider's dialogs: one centers a window on the primary screen,
 * makes it topmost and gives it the foreground; the other resizes a dialog's banner control from
 * the dialog's current outer rectangle.
 */
#include "ZevaWindowLayout.h"

#include "Platform/Ui.h"

using namespace plat::ui;

void CenterWindow(HWND hwnd) {
    RECT rect{};
    if (!GetWindowRect(hwnd, &rect))
        return;
    const int width = rect.right - rect.left;
    const int height = rect.bottom - rect.top;
    // Half of the leftover space goes on each side. For example, a screen 1920 wide and a window
    // 600 wide give x = 660. A window wider than the screen gives a negative x, which is clamped
    // to 0 so the left edge stays on screen.
    const int x = (GetSystemMetrics(SM_CXSCREEN) - width) / 2;
    const int y = (GetSystemMetrics(SM_CYSCREEN) - height) / 2;
    SetWindowPos(hwnd, HWND_TOPMOST, x < 0 ? 0 : x, y < 0 ? 0 : y, 0, 0, SWP_NOSIZE | SWP_SHOWWINDOW);
    SetForegroundWindow(hwnd);
}

void StretchBanner(HWND dialog, int bannerId, double heightShare) {
    HWND banner = GetDlgItem(dialog, bannerId);
    RECT dialogRect{}, bannerRect{};
    if (!banner || !GetWindowRect(dialog, &dialogRect) || !GetWindowRect(banner, &bannerRect))
        return;
    const int inset = bannerRect.left - dialogRect.left;
    const int width = (dialogRect.right - dialogRect.left) - 2 * inset;
    // The height is truncated toward zero: a 401-pixel dialog with heightShare 0.25 gives 100.
    const int height = static_cast<int>((dialogRect.bottom - dialogRect.top) * heightShare);
    SetWindowPos(banner, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER);
}
