/*
 * Holds the state the provider's dialogs share across the process. The wait and ready windows'
 * texts are guarded by one mutex because they are set by the caller and read when the window
 * opens. Window handles and the Ctrl+Alt+Del decision are atomics. The timer helpers tie a
 * dialog's inactivity timer to g_hWnd.
 */
#include "ZevaDialogState.h"

#include <mutex>
#include <string_view>

std::atomic<HWND> g_hWnd{nullptr};
std::atomic<HWND> g_hReadyDlg{nullptr};
std::atomic<HWND> g_hWaitDlg{nullptr};
std::atomic<DWORD> g_dwDecideCAD{1};

namespace {

// Clip keeps only the first 127 characters, so a 200-character message is stored as its first 127.
constexpr std::size_t kWaitTextChars = 127; // 128 with the terminator

std::mutex g_waitTextLock;
std::u16string g_szWaitMessage;
std::u16string g_szWaitCaption;

std::u16string Clip(std::u16string_view text) { return std::u16string(text.substr(0, kWaitTextChars)); }

} // namespace

void SetWaitDialogText(std::u16string_view message, std::u16string_view caption) {
    std::lock_guard lock(g_waitTextLock);
    g_szWaitMessage = Clip(message);
    g_szWaitCaption = Clip(caption);
}

std::u16string GetWaitDialogMessage() {
    std::lock_guard lock(g_waitTextLock);
    return g_szWaitMessage;
}

std::u16string GetWaitDialogCaption() {
    std::lock_guard lock(g_waitTextLock);
    return g_szWaitCaption;
}

// SetTimer with an id the window already uses replaces that timer, so the full 120 s count starts
// over.
void StartInactivityTimer(HWND hwnd) {
    if (!IsCADRequired())
        return;
    plat::ui::SetTimer(hwnd, ID_TIMER_CPTIMEOUT, ZEVA_CPTIMEOUT_MS, nullptr);
    // The input hooks restart the timer of this window from now on.
    g_hWnd = hwnd;
}

void EndInactiveDialog(HWND hwnd, plat::ui::INT_PTR result) {
    plat::ui::KillTimer(hwnd, ID_TIMER_CPTIMEOUT);
    plat::ui::EndDialog(hwnd, result);
}
