// The windows of the process: their controls, message queues, timers, the
// input hooks and the cursor. The functions of Ui.h act on the one instance;
// the back ends read it (Snapshot, WaitForChange) and feed the user's input
// into it (the Input* functions), as a person at the screen would.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Ui.h"
#include "UiScreenState.h"

namespace plat::ui {

class WindowManager {
public:
    static WindowManager& Instance();

    // Windows.
    HWND Create(const DialogTemplate& dialog, HWND owner, DLGPROC proc, LPARAM initParam, bool modal,
                bool messageBox);
    INT_PTR RunModal(HWND dialog);
    BOOL EndDialog(HWND dialog, INT_PTR result);
    BOOL Destroy(HWND hwnd);
    bool IsWindow(HWND hwnd);

    // Controls and window attributes.
    HWND GetDlgItem(HWND dialog, int id);
    int GetDlgCtrlID(HWND control);
    HWND GetParent(HWND hwnd);
    BOOL SetText(HWND hwnd, std::u16string_view text);
    bool GetText(HWND hwnd, std::u16string& text);
    BOOL Enable(HWND hwnd, bool enable);
    BOOL IsEnabled(HWND hwnd);
    BOOL Show(HWND hwnd, bool show);
    BOOL IsVisible(HWND hwnd);
    HWND SetFocus(HWND control);
    HWND GetFocus();
    BOOL SetPos(HWND hwnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags);
    HWND Foreground();
    BOOL GetRect(HWND hwnd, RECT* rect);
    void SetScreenSize(int width, int height);
    int ScreenWidth();
    int ScreenHeight();
    LRESULT ControlMessage(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam);
    bool SetDefaultId(HWND dialog, int id);
    LPARAM SetUserData(HWND dialog, LPARAM value);
    LPARAM GetUserData(HWND dialog);

    // Messages.
    BOOL Post(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT Send(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    BOOL GetMessage(MSG* msg, HWND filter);
    LRESULT Dispatch(const MSG& msg);
    void PostQuit(int exitCode);
    // Waits until the thread of the window (or of the control's dialog) is idle:
    // waiting in a message loop (GetMessage, a modal dialog's or a message box's)
    // with nothing in its queue that the loop would take. True at once when the
    // caller is that thread; false when the bound passes first or there is no
    // such window.
    bool WaitForInputIdle(HWND hwnd, std::chrono::milliseconds bound);

    // Timers.
    UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapseMs);
    BOOL KillTimer(HWND hwnd, UINT_PTR id);

    // Hooks and cursor.
    HHOOK AddHook(int type, HOOKPROC proc);
    BOOL RemoveHook(HHOOK hook);
    HCURSOR SetCursor(HCURSOR cursor);

    // Back end.
    void SetBackend(Backend backend);
    Backend GetBackend();
    void SetUnattendedOutput(std::function<void(const std::string&)> output);

    // What the back ends read.
    ScreenState Snapshot();
    // Waits until the version differs from seen or the bound passes (real
    // time, not scaled); the state at that moment.
    ScreenState WaitForChange(std::uint64_t seen, std::chrono::milliseconds bound);
    // Wakes every WaitForChange (a back end shutting down).
    void WakeWatchers();

    // The user's input. A window that is disabled (or under a modal window)
    // refuses it with a message in error.
    // replace: the field is emptied first (select all, then type).
    bool InputType(HWND window, int controlId, std::u16string_view text, bool replace, std::string* error);
    bool InputBackspace(HWND window, int controlId, std::string* error);
    bool InputPress(HWND window, int controlId, std::string* error);
    bool InputCommand(HWND window, int commandId, std::string* error);
    bool InputFireTimer(UINT_PTR timerId, std::string* error);
    bool InputScreenSaver(std::string* error);
    bool InputClose(HWND window, std::string* error);
    bool InputFocus(HWND window, int controlId, std::string* error);
    void InputKey(DWORD vk);
    void InputMouse(UINT message);

private:
    struct Control {
        HWND handle = nullptr;
        int id = IDC_STATIC;
        ControlKind kind = ControlKind::Static;
        std::u16string text;
        bool enabled = true;
        bool visible = true;
        bool isDefault = false;
        short x = 0, y = 0, cx = 0, cy = 0;
        short bitmapWidth = 0, bitmapHeight = 0;
        int icon = 0;
        std::size_t limit = 32767;
    };
    struct Timer {
        UINT_PTR id = 0;
        std::chrono::steady_clock::duration period{};
        std::chrono::steady_clock::time_point due{};
    };
    struct Window {
        HWND handle = nullptr;
        int templateId = 0;
        std::u16string caption;
        bool messageBox = false;
        HWND owner = nullptr;
        std::thread::id thread;
        DLGPROC proc = nullptr;
        std::vector<Control> controls;
        bool initialized = false;
        bool visible = true;
        bool enabled = true;
        bool topmost = false;
        bool modal = false;
        bool ended = false;
        bool ownerReleased = false; // the owner takes input again
        INT_PTR result = 0;
        int modalChildren = 0;
        HWND focus = nullptr;
        int defaultId = IDOK;
        LPARAM userData = 0;
        std::vector<Timer> timers;
        std::uint64_t z = 0;
        int x = 0, y = 0;
        short cx = 0, cy = 0;
    };
    struct SentCall {
        MSG msg;
        LRESULT result = 0;
        bool done = false;
    };
    struct Queue {
        std::deque<MSG> posted;
        std::deque<std::shared_ptr<SentCall>> sent;
        bool quit = false;
        int quitCode = 0;
        // The thread is in NextMessage, waiting; with the loop's filter window
        // and, in a modal loop, its dialog.
        bool waiting = false;
        HWND waitFilter = nullptr;
        HWND waitModal = nullptr;
    };
    struct Hook {
        HHOOK handle = nullptr;
        int type = 0;
        HOOKPROC proc = nullptr;
    };

    WindowManager() = default;

    // Lock held by the caller.
    HWND NewHandle();
    Window* FindWindow(HWND hwnd);
    Control* FindControl(HWND control, Window** parent = nullptr);
    Control* FindControl(Window& window, int id);
    bool IsWindowLocked(HWND hwnd);
    bool Usable(const Window& window) const;
    bool CheckInputTarget(HWND window, int controlId, Window*& w, Control*& c, std::string* error);
    void Changed();
    std::vector<Window*> Ordered();
    // 1 message, 0 quit, 2 the modal dialog ended.
    int NextMessage(MSG* msg, HWND filter, HWND modal, std::unique_lock<std::mutex>& lock);
    // Waiting for a message with nothing to take: what WaitForInputIdle waits for.
    bool Idle(const Queue& queue);
    void CallHooks(int type, WPARAM message, LPARAM data);
    void AnswerUnattended(HWND dialog);
    // A modal window that ends or goes away gives its owner back the input.
    void ReleaseOwner(Window& window);

    std::mutex m_mutex;
    std::condition_variable m_changed;
    // Woken when a message loop starts to wait, for WaitForInputIdle (kept apart
    // from m_changed so that idle loops do not wake one another).
    std::condition_variable m_idle;
    int m_idleWatchers = 0;
    std::map<std::uintptr_t, Window> m_windows;
    std::map<std::uintptr_t, std::uintptr_t> m_controlParent;
    std::map<std::thread::id, Queue> m_queues;
    std::vector<Hook> m_hooks;
    std::uintptr_t m_nextHandle = 0x1000;
    std::uint64_t m_z = 0;
    std::uint64_t m_version = 1;
    int m_cursor = IDC_ARROW;
    int m_screenWidth = 1024;
    int m_screenHeight = 768;
    Backend m_backend = Backend::Unattended;
    std::function<void(const std::string&)> m_output;
};

} // namespace plat::ui
