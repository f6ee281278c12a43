/*
 * Keeps an in-memory model of dialog windows, their controls, per-thread message queues, timers
 * and hooks, all guarded by the one mutex m_mutex. Create builds a window from a template and
 * calls its procedure with WM_INITDIALOG. RunModal then pumps NextMessage, which serves sent calls
 * first, then posted messages, a pending quit and the earliest due timer, and otherwise waits on
 * m_changed. Changed bumps m_version and wakes message loops, WaitForChange callers and input-idle
 * watchers. Back ends read Snapshot and drive the model through the Input functions, which run
 * hooks unlocked, check the target and post messages to the window's own thread. Dialog procedures
 * and hooks always run with the mutex released, so they can call back in.
 */
#include "UiWindowManager.h"

#include <algorithm>
#include <cstdio>

#include "LastError.h"
#include "Text.h"
#include "Time.h"

namespace plat::ui {

namespace {

using Clock = std::chrono::steady_clock;

// Windows and controls are kept in maps keyed by this integer value of their handle.
std::uintptr_t Key(HWND hwnd) { return reinterpret_cast<std::uintptr_t>(hwnd); }

// Timers shorter than this are raised to it, as the system does.
constexpr auto kMinimumTimerPeriod = std::chrono::milliseconds(10);

// These names appear only in the error texts of the Input functions.
std::string KindName(ControlKind kind) {
    switch (kind) {
    case ControlKind::Static: return "text";
    case ControlKind::Edit: return "edit";
    case ControlKind::Password: return "password";
    case ControlKind::Button: return "button";
    case ControlKind::Icon: return "icon";
    case ControlKind::Bitmap: return "bitmap";
    }
    return "control";
}

bool Typeable(ControlKind kind) { return kind == ControlKind::Edit || kind == ControlKind::Password; }

// The time stamp put on every message built here.
DWORD NowMs() { return static_cast<DWORD>(plat::time::GetTickCount()); }

} // namespace

WindowManager& WindowManager::Instance() {
    // Never destroyed: windows may be touched by threads that outlive main's statics.
    static WindowManager* instance = new WindowManager();
    return *instance;
}

// ---- lock held -------------------------------------------------------------------

HWND WindowManager::NewHandle() {
    // Windows, controls and hooks draw from this one counter, so no two of them share a value, and
    // a value is not handed out twice.
    m_nextHandle += 4;
    return reinterpret_cast<HWND>(m_nextHandle);
}

WindowManager::Window* WindowManager::FindWindow(HWND hwnd) {
    auto it = m_windows.find(Key(hwnd));
    return it == m_windows.end() ? nullptr : &it->second;
}

WindowManager::Control* WindowManager::FindControl(HWND control, Window** parent) {
    // A control is found through m_controlParent, which maps its handle to its window's, then by a
    // scan of that window's controls; parent is set only on success.
    auto it = m_controlParent.find(Key(control));
    if (it == m_controlParent.end())
        return nullptr;
    Window* w = FindWindow(reinterpret_cast<HWND>(it->second));
    if (!w)
        return nullptr;
    for (auto& c : w->controls)
        if (c.handle == control) {
            if (parent)
                *parent = w;
            return &c;
        }
    return nullptr;
}

WindowManager::Control* WindowManager::FindControl(Window& window, int id) {
    // The first control with that id in template order wins.
    for (auto& c : window.controls)
        if (c.id == id)
            return &c;
    return nullptr;
}

bool WindowManager::Usable(const Window& window) const {
    // A window takes input only once WM_INITDIALOG has returned, while it is visible and enabled,
    // with no modal dialog open over it and before EndDialog.
    return window.initialized && window.visible && window.enabled && window.modalChildren == 0 && !window.ended;
}

void WindowManager::Changed() {
    // The version lets Snapshot readers tell that something changed; m_idle is woken only while
    // some WaitForInputIdle caller waits.
    ++m_version;
    m_changed.notify_all();
    if (m_idleWatchers > 0)
        m_idle.notify_all();
}

std::vector<WindowManager::Window*> WindowManager::Ordered() {
    // Windows still inside Create, hidden ones and ended ones are left out.
    std::vector<Window*> list;
    for (auto& [key, w] : m_windows)
        if (w.initialized && w.visible && !w.ended)
            list.push_back(&w);
    // Front first: topmost windows before the rest, and within each group the higher z, that is
    // the one raised last.
    std::sort(list.begin(), list.end(), [](const Window* a, const Window* b) {
        if (a->topmost != b->topmost)
            return a->topmost;
        return a->z > b->z;
    });
    return list;
}

// ---- windows ---------------------------------------------------------------------

HWND WindowManager::Create(const DialogTemplate& dialog, HWND owner, DLGPROC proc, LPARAM initParam, bool modal,
                           bool messageBox) {
    HWND handle = nullptr;
    HWND firstControl = nullptr;
    {
        std::lock_guard lock(m_mutex);
        // A named owner must exist; a null owner is allowed.
        if (owner && !FindWindow(owner)) {
            plat::SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return nullptr;
        }
        handle = NewHandle();
        Window w;
        w.handle = handle;
        w.templateId = dialog.id;
        w.caption = std::u16string(dialog.caption);
        w.messageBox = messageBox;
        w.owner = owner;
        w.thread = std::this_thread::get_id();
        w.proc = proc;
        w.modal = modal;
        w.cx = dialog.cx;
        w.cy = dialog.cy;
        // Each new window goes above every existing one.
        w.z = ++m_z;
        for (const auto& t : dialog.controls) {
            Control c;
            c.handle = NewHandle();
            c.id = t.id;
            c.kind = t.kind;
            c.text = std::u16string(t.text);
            c.isDefault = t.isDefault;
            c.x = t.x;
            c.y = t.y;
            c.cx = t.cx;
            c.cy = t.cy;
            c.bitmapWidth = t.bitmapWidth;
            c.bitmapHeight = t.bitmapHeight;
            c.visible = !t.hidden;
            // When several controls are marked default, the last one in the template sets
            // defaultId.
            if (t.isDefault)
                w.defaultId = t.id;
            // Recorded so a control handle alone leads back to its window.
            m_controlParent[Key(c.handle)] = Key(handle);
            if (!firstControl)
                firstControl = c.handle;
            w.controls.push_back(std::move(c));
        }
        // Centered on the screen until the dialog moves itself.
        w.x = std::max(0, (m_screenWidth - w.cx * 2) / 2);
        w.y = std::max(0, (m_screenHeight - w.cy * 2) / 2);
        // The owner takes no input until ReleaseOwner runs at EndDialog or Destroy.
        if (modal && owner)
            ++FindWindow(owner)->modalChildren;
        m_windows.emplace(Key(handle), std::move(w));
        // Creates this thread's queue if it has none, so posts and waits find one.
        m_queues[std::this_thread::get_id()];
    }
    // The procedure runs without the lock so it can call back in (SetFocus, SetTimer and the
    // like); wParam is the first control, null when there is none, and with no procedure the
    // answer counts as TRUE.
    INT_PTR setFocus = proc ? proc(handle, WM_INITDIALOG, reinterpret_cast<WPARAM>(firstControl), initParam) : TRUE;
    {
        std::lock_guard lock(m_mutex);
        Window* w = FindWindow(handle);
        if (!w)
            return nullptr; // destroyed while opening
        // Only when the procedure returned nonzero and set no focus itself does the first visible,
        // enabled edit, password or button take it.
        if (setFocus && !w->focus)
            for (auto& c : w->controls)
                if ((Typeable(c.kind) || c.kind == ControlKind::Button) && c.enabled && c.visible) {
                    w->focus = c.handle;
                    break;
                }
        // From here on the window appears in Ordered and Snapshot and can take input.
        w->initialized = true;
        Changed();
    }
    return handle;
}

INT_PTR WindowManager::RunModal(HWND dialog) {
    // The default answer is posted before the loop starts, so the loop takes it as its first
    // message.
    if (GetBackend() == Backend::Unattended)
        AnswerUnattended(dialog);
    bool quit = false;
    int quitCode = 0;
    for (;;) {
        MSG msg;
        int r;
        {
            std::unique_lock lock(m_mutex);
            // NextMessage returns 2 when this dialog ended or vanished, 0 for WM_QUIT and 1 for
            // any other message.
            r = NextMessage(&msg, nullptr, dialog, lock);
        }
        if (r == 2)
            break;
        if (r == 0) {
            quit = true;
            quitCode = static_cast<int>(msg.wParam);
            break;
        }
        Dispatch(msg);
    }
    INT_PTR result = 0;
    {
        std::lock_guard lock(m_mutex);
        if (Window* w = FindWindow(dialog))
            result = w->ended ? w->result : 0;
    }
    // The dialog is destroyed however the loop ended, so WM_DESTROY reaches its procedure after
    // the loop.
    Destroy(dialog);
    if (quit)
        PostQuit(quitCode); // the loop outside ours ends too
    return result;
}

BOOL WindowManager::EndDialog(HWND dialog, INT_PTR result) {
    std::lock_guard lock(m_mutex);
    Window* w = FindWindow(dialog);
    if (!w) {
        plat::SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // Ended makes RunModal's next NextMessage return 2 and drops the window from Ordered, so
    // Snapshot stops showing it.
    w->ended = true;
    w->result = result;
    // The owner takes input again at once, before the dialog is destroyed.
    ReleaseOwner(*w);
    // The dialog disappears at once, even before its loop notices.
    w->timers.clear();
    Changed();
    return TRUE;
}

BOOL WindowManager::Destroy(HWND hwnd) {
    DLGPROC proc = nullptr;
    {
        std::lock_guard lock(m_mutex);
        Window* w = FindWindow(hwnd);
        if (!w) {
            plat::SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        proc = w->proc;
        w->timers.clear();
        // Hidden and without timers first, so the window leaves Snapshot and gets no more ticks
        // while WM_DESTROY runs.
        w->visible = false;
        Changed();
    }
    if (proc)
        proc(hwnd, WM_DESTROY, 0, 0);
    std::lock_guard lock(m_mutex);
    // Looked up again because the lock was released; if the procedure already removed the window
    // there is nothing left to do.
    Window* w = FindWindow(hwnd);
    if (!w)
        return TRUE;
    // ownerReleased makes this a no-op when EndDialog already released the owner.
    ReleaseOwner(*w);
    for (auto& c : w->controls)
        m_controlParent.erase(Key(c.handle));
    m_windows.erase(Key(hwnd));
    Changed();
    return TRUE;
}

void WindowManager::ReleaseOwner(Window& window) {
    // Only a modal window with an owner counts, at most once, and the owner's count never drops
    // below zero.
    if (!window.modal || !window.owner || window.ownerReleased)
        return;
    window.ownerReleased = true;
    if (Window* owner = FindWindow(window.owner); owner && owner->modalChildren > 0)
        --owner->modalChildren;
}

bool WindowManager::IsWindow(HWND hwnd) {
    std::lock_guard lock(m_mutex);
    return IsWindowLocked(hwnd);
}

// True for window handles and control handles alike.
bool WindowManager::IsWindowLocked(HWND hwnd) { return FindWindow(hwnd) || FindControl(hwnd); }

// ---- controls and attributes -------------------------------------------------------

HWND WindowManager::GetDlgItem(HWND dialog, int id) {
    std::lock_guard lock(m_mutex);
    Window* w = FindWindow(dialog);
    if (!w) {
        plat::SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    Control* c = FindControl(*w, id);
    if (!c) {
        plat::SetLastError(ERROR_CONTROL_ID_NOT_FOUND);
        return nullptr;
    }
    return c->handle;
}

int WindowManager::GetDlgCtrlID(HWND control) {
    std::lock_guard lock(m_mutex);
    Control* c = FindControl(control);
    // An unknown handle gives 0 without setting the last error.
    return c ? c->id : 0;
}

HWND WindowManager::GetParent(HWND hwnd) {
    // A control gives its dialog; a window gives its owner, which may be null.
    std::lock_guard lock(m_mutex);
    Window* parent = nullptr;
    if (FindControl(hwnd, &parent))
        return parent->handle;
    if (Window* w = FindWindow(hwnd))
        return w->owner;
    return nullptr;
}

BOOL WindowManager::SetText(HWND hwnd, std::u16string_view text) {
    std::lock_guard lock(m_mutex);
    // A window handle sets the caption, a control handle its text.
    if (Window* w = FindWindow(hwnd)) {
        w->caption = std::u16string(text);
        Changed();
        return TRUE;
    }
    if (Control* c = FindControl(hwnd)) {
        c->text = std::u16string(text);
        Changed();
        return TRUE;
    }
    plat::SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
}

bool WindowManager::GetText(HWND hwnd, std::u16string& text) {
    std::lock_guard lock(m_mutex);
    if (Window* w = FindWindow(hwnd)) {
        text = w->caption;
        return true;
    }
    if (Control* c = FindControl(hwnd)) {
        text = c->text;
        return true;
    }
    plat::SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    // Cleared on failure so the caller never keeps stale text.
    text.clear();
    return false;
}

BOOL WindowManager::Enable(HWND hwnd, bool enable) {
    std::lock_guard lock(m_mutex);
    // The return value says whether the window or control was disabled before, not whether the
    // call worked.
    bool wasDisabled = false;
    if (Window* w = FindWindow(hwnd)) {
        wasDisabled = !w->enabled;
        w->enabled = enable;
    } else if (Window* parent = nullptr; Control* c = FindControl(hwnd, &parent)) {
        wasDisabled = !c->enabled;
        c->enabled = enable;
        // Disabling the focused control clears its window's focus, so no key reaches it.
        if (!enable && parent->focus == hwnd)
            parent->focus = nullptr;
    } else {
        plat::SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    Changed();
    return wasDisabled ? TRUE : FALSE;
}

BOOL WindowManager::IsEnabled(HWND hwnd) {
    std::lock_guard lock(m_mutex);
    if (Window* w = FindWindow(hwnd))
        return w->enabled && w->modalChildren == 0;
    if (Control* c = FindControl(hwnd))
        return c->enabled;
    return FALSE;
}

BOOL WindowManager::Show(HWND hwnd, bool show) {
    std::lock_guard lock(m_mutex);
    // Returns the earlier visibility; hiding the focused control clears its window's focus.
    bool wasVisible = false;
    if (Window* w = FindWindow(hwnd)) {
        wasVisible = w->visible;
        w->visible = show;
    } else if (Window* parent = nullptr; Control* c = FindControl(hwnd, &parent)) {
        wasVisible = c->visible;
        c->visible = show;
        if (!show && parent->focus == hwnd)
            parent->focus = nullptr;
    } else {
        plat::SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    Changed();
    return wasVisible ? TRUE : FALSE;
}

BOOL WindowManager::IsVisible(HWND hwnd) {
    std::lock_guard lock(m_mutex);
    if (Window* w = FindWindow(hwnd))
        return w->visible;
    if (Window* parent = nullptr; Control* c = FindControl(hwnd, &parent))
        return c->visible && parent->visible;
    return FALSE;
}

HWND WindowManager::SetFocus(HWND control) {
    // Any control of any window can take the focus, enabled or not; the window is not raised and
    // the earlier focus, possibly null, is returned.
    std::lock_guard lock(m_mutex);
    Window* parent = nullptr;
    Control* c = FindControl(control, &parent);
    if (!c) {
        plat::SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    HWND previous = parent->focus;
    parent->focus = control;
    Changed();
    return previous;
}

HWND WindowManager::GetFocus() {
    // The focus of the front open window created by the calling thread, or null when that thread
    // has none.
    std::lock_guard lock(m_mutex);
    auto list = Ordered();
    for (Window* w : list)
        if (w->thread == std::this_thread::get_id())
            return w->focus;
    return nullptr;
}

BOOL WindowManager::SetPos(HWND hwnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags) {
    std::lock_guard lock(m_mutex);
    Window* w = FindWindow(hwnd);
    if (!w) {
        if (Control* c = FindControl(hwnd)) {
            // Controls move in dialog units here.
            if (!(flags & SWP_NOMOVE)) {
                c->x = static_cast<short>(x / 2);
                c->y = static_cast<short>(y / 2);
            }
            if (!(flags & SWP_NOSIZE)) {
                c->cx = static_cast<short>(cx / 2);
                c->cy = static_cast<short>(cy / 2);
            }
            Changed();
            return TRUE;
        }
        plat::SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    if (!(flags & SWP_NOMOVE)) {
        w->x = x;
        w->y = y;
    }
    if (!(flags & SWP_NOSIZE)) {
        w->cx = static_cast<short>(cx / 2);
        w->cy = static_cast<short>(cy / 2);
    }
    if (!(flags & SWP_NOZORDER)) {
        // TOPMOST and NOTOPMOST set the flag; those two and TOP raise z, and any other insertAfter
        // keeps the order.
        if (insertAfter == HWND_TOPMOST)
            w->topmost = true;
        else if (insertAfter == HWND_NOTOPMOST)
            w->topmost = false;
        if (insertAfter == HWND_TOP || insertAfter == HWND_TOPMOST || insertAfter == HWND_NOTOPMOST)
            w->z = ++m_z;
    }
    if (flags & SWP_SHOWWINDOW)
        w->visible = true;
    Changed();
    return TRUE;
}

HWND WindowManager::Foreground() {
    // The front of Ordered, which is where Ordered places a topmost window.
    std::lock_guard lock(m_mutex);
    auto list = Ordered();
    return list.empty() ? nullptr : list.front()->handle;
}

BOOL WindowManager::GetRect(HWND hwnd, RECT* rect) {
    std::lock_guard lock(m_mutex);
    // A null rect gives FALSE without setting the last error.
    if (!rect)
        return FALSE;
    if (Window* w = FindWindow(hwnd)) {
        *rect = RECT{w->x, w->y, w->x + w->cx * 2, w->y + w->cy * 2};
        return TRUE;
    }
    if (Window* parent = nullptr; Control* c = FindControl(hwnd, &parent)) {
        // Controls are offset from their window: window x 120 and control x 10 give left 120 + 20
        // = 140.
        LONG left = parent->x + c->x * 2, top = parent->y + c->y * 2;
        *rect = RECT{left, top, left + c->cx * 2, top + c->cy * 2};
        return TRUE;
    }
    plat::SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
}

void WindowManager::SetScreenSize(int width, int height) {
    std::lock_guard lock(m_mutex);
    // Sizes below 1 count as 1, and an unchanged size bumps no version, so polling each pass costs
    // no redraw.
    if (std::max(1, width) == m_screenWidth && std::max(1, height) == m_screenHeight)
        return;
    m_screenWidth = std::max(1, width);
    m_screenHeight = std::max(1, height);
    Changed();
}

int WindowManager::ScreenWidth() {
    std::lock_guard lock(m_mutex);
    return m_screenWidth;
}

int WindowManager::ScreenHeight() {
    std::lock_guard lock(m_mutex);
    return m_screenHeight;
}

LRESULT WindowManager::ControlMessage(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam) {
    std::lock_guard lock(m_mutex);
    Window* w = FindWindow(dialog);
    Control* c = w ? FindControl(*w, id) : nullptr;
    if (!c) {
        plat::SetLastError(w ? ERROR_CONTROL_ID_NOT_FOUND : ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    switch (message) {
    case EM_LIMITTEXT:
        // 0 means 32767; existing text longer than the new limit is cut to it.
        c->limit = wParam == 0 ? 32767 : static_cast<std::size_t>(wParam);
        if (c->text.size() > c->limit)
            c->text.resize(c->limit);
        Changed();
        return 0;
    case STM_SETICON: {
        int previous = c->icon;
        c->icon = static_cast<int>(wParam);
        Changed();
        // The earlier icon value is returned.
        return previous;
    }
    case WM_SETTEXT:
        // A null lParam clears the text.
        c->text = lParam ? std::u16string(reinterpret_cast<LPCWSTR>(lParam)) : std::u16string();
        Changed();
        return TRUE;
    // Any other message changes nothing and returns 0.
    default: return 0;
    }
}

bool WindowManager::SetDefaultId(HWND dialog, int id) {
    // defaultId is stored for any id, but only a button with that id is marked default; Snapshot
    // works it out again from defaultId.
    std::lock_guard lock(m_mutex);
    Window* w = FindWindow(dialog);
    if (!w)
        return false;
    w->defaultId = id;
    for (auto& c : w->controls)
        c.isDefault = c.kind == ControlKind::Button && c.id == id;
    Changed();
    return true;
}

LPARAM WindowManager::SetUserData(HWND dialog, LPARAM value) {
    std::lock_guard lock(m_mutex);
    Window* w = FindWindow(dialog);
    if (!w) {
        plat::SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    // The earlier value is returned; userData changes bump no version.
    LPARAM previous = w->userData;
    w->userData = value;
    return previous;
}

LPARAM WindowManager::GetUserData(HWND dialog) {
    std::lock_guard lock(m_mutex);
    Window* w = FindWindow(dialog);
    if (!w) {
        plat::SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    return w->userData;
}

// ---- messages --------------------------------------------------------------------

BOOL WindowManager::Post(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    std::lock_guard lock(m_mutex);
    Window* w = FindWindow(hwnd);
    if (!w) {
        plat::SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // The message goes to the queue of the thread that created the window, not the caller's.
    m_queues[w->thread].posted.push_back(MSG{hwnd, message, wParam, lParam, NowMs()});
    // Waking the loops without Changed leaves the version alone, so a post alone causes no redraw.
    m_changed.notify_all();
    return TRUE;
}

LRESULT WindowManager::Send(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    std::unique_lock lock(m_mutex);
    Window* w = FindWindow(hwnd);
    if (!w) {
        plat::SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    // Answered here without reaching the procedure.
    if (message == DM_SETDEFID) {
        lock.unlock();
        return SetDefaultId(hwnd, static_cast<int>(wParam)) ? TRUE : FALSE;
    }
    // On the window's own thread the procedure is called directly, like a function call.
    if (w->thread == std::this_thread::get_id()) {
        lock.unlock();
        return Dispatch(MSG{hwnd, message, wParam, lParam, NowMs()});
    }
    // From another thread the call is queued for the window's thread, and the caller blocks until
    // that thread's NextMessage runs it or the window goes; that thread must be pumping messages.
    // The shared_ptr keeps the call alive for both sides.
    auto call = std::make_shared<SentCall>();
    call->msg = MSG{hwnd, message, wParam, lParam, NowMs()};
    m_queues[w->thread].sent.push_back(call);
    m_changed.notify_all();
    m_changed.wait(lock, [&] { return call->done || !FindWindow(hwnd); });
    // 0 when the window was destroyed before the call ran.
    return call->done ? call->result : 0;
}

int WindowManager::NextMessage(MSG* msg, HWND filter, HWND modal, std::unique_lock<std::mutex>& lock) {
    // Runs with the lock held and returns 1 for a message, 0 for WM_QUIT, 2 when the modal dialog
    // ended. Order: sent calls, the modal check, posted messages, a pending quit, due timers, then
    // a wait.
    const auto self = std::this_thread::get_id();
    // Busy from the moment the loop takes something until it waits again.
    auto busy = [&](int result) {
        m_queues[self].waiting = false;
        return result;
    };
    for (;;) {
        Queue& q = m_queues[self];
        // Sent calls are served first, for any window of this thread, so a blocked sender never
        // waits behind posted messages; the lock is released while the procedure runs.
        if (!q.sent.empty()) {
            auto call = q.sent.front();
            q.sent.pop_front();
            q.waiting = false;
            lock.unlock();
            LRESULT result = Dispatch(call->msg);
            lock.lock();
            call->result = result;
            // done is set under the lock and every waiter is woken, so the sender's wait sees it.
            call->done = true;
            m_changed.notify_all();
            continue;
        }
        if (modal) {
            Window* w = FindWindow(modal);
            // Messages still queued for an ended dialog stay there when the loop leaves.
            if (!w || w->ended)
                return busy(2);
        }
        Queue& queue = m_queues[self];
        for (auto it = queue.posted.begin(); it != queue.posted.end(); ++it) {
            // With a filter only that window's messages are taken, though WM_QUIT always passes;
            // the rest keep their first-in, first-out order.
            if (filter && it->hwnd != filter && it->message != WM_QUIT)
                continue;
            *msg = *it;
            queue.posted.erase(it);
            return busy(msg->message == WM_QUIT ? 0 : 1);
        }
        // A quit from PostQuit is delivered once, after any matching posted message.
        if (queue.quit) {
            queue.quit = false;
            *msg = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(queue.quitCode), 0, NowMs()};
            return busy(0);
        }
        // Timers of this thread's windows: the earliest due one, if due.
        const auto now = Clock::now();
        Window* dueWindow = nullptr;
        Timer* dueTimer = nullptr;
        for (auto& [key, w] : m_windows) {
            if (w.thread != self || (filter && w.handle != filter))
                continue;
            for (auto& t : w.timers)
                if (!dueTimer || t.due < dueTimer->due) {
                    dueWindow = &w;
                    dueTimer = &t;
                }
        }
        if (dueTimer && dueTimer->due <= now) {
            *msg = MSG{dueWindow->handle, WM_TIMER, dueTimer->id, 0, NowMs()};
            // The next due time counts from now, not from the one missed, so a late loop gets one
            // tick, not a burst.
            dueTimer->due = now + dueTimer->period;
            return busy(1);
        }
        // What the loop waits for is recorded so Idle can judge from another thread whether it
        // would wake.
        queue.waiting = true;
        queue.waitFilter = filter;
        queue.waitModal = modal;
        if (m_idleWatchers > 0)
            m_idle.notify_all();
        // The wait ends at the earliest timer or at any notify, and the loop then checks
        // everything again.
        if (dueTimer)
            m_changed.wait_until(lock, dueTimer->due);
        else
            m_changed.wait(lock);
    }
}

bool WindowManager::Idle(const Queue& queue) {
    // Idle means waiting with no sent call, no quit, a modal dialog that is not ending, and no
    // posted message the waiting loop would take.
    if (!queue.waiting || !queue.sent.empty() || queue.quit)
        return false;
    if (queue.waitModal) {
        const Window* w = FindWindow(queue.waitModal);
        if (!w || w->ended)
            return false; // the modal loop is about to end
    }
    for (const MSG& m : queue.posted)
        if (!queue.waitFilter || m.hwnd == queue.waitFilter || m.message == WM_QUIT)
            return false;
    return true;
}

bool WindowManager::WaitForInputIdle(HWND hwnd, std::chrono::milliseconds bound) {
    std::unique_lock lock(m_mutex);
    const Window* w = FindWindow(hwnd);
    // A control handle is judged by its window's thread.
    if (Window* parent = nullptr; !w && FindControl(hwnd, &parent))
        w = parent;
    if (!w) {
        plat::SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return false;
    }
    const std::thread::id thread = w->thread;
    if (thread == std::this_thread::get_id())
        return true; // nothing else runs this thread's loop
    auto idle = [&] {
        auto it = m_queues.find(thread);
        return it != m_queues.end() && Idle(it->second);
    };
    // While this count is above zero, Changed and NextMessage also notify m_idle.
    ++m_idleWatchers;
    // Until the thread is idle or the window has gone with it.
    m_idle.wait_for(lock, bound, [&] { return idle() || !IsWindowLocked(hwnd); });
    --m_idleWatchers;
    // False on timeout and when the window is gone.
    return IsWindowLocked(hwnd) && idle();
}

BOOL WindowManager::GetMessage(MSG* msg, HWND filter) {
    // -1 for a null msg or an unknown filter window; otherwise 0 for WM_QUIT and 1 for any other
    // message, never 2 since no modal dialog is given.
    if (!msg)
        return -1;
    std::unique_lock lock(m_mutex);
    if (filter && !FindWindow(filter)) {
        plat::SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return -1;
    }
    return NextMessage(msg, filter, nullptr, lock);
}

LRESULT WindowManager::Dispatch(const MSG& msg) {
    DLGPROC proc = nullptr;
    {
        std::lock_guard lock(m_mutex);
        Window* w = FindWindow(msg.hwnd);
        if (!w)
            return 0;
        proc = w->proc;
    }
    // A nonzero answer from the procedure is returned as the result; with no procedure the default
    // handling below applies.
    INT_PTR handled = proc ? proc(msg.hwnd, msg.message, msg.wParam, msg.lParam) : FALSE;
    if (handled)
        return handled;
    // What a dialog does with what its procedure leaves alone.
    if (msg.message == WM_CLOSE)
        return Dispatch(MSG{msg.hwnd, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0, msg.time});
    if (msg.message == WM_SYSCOMMAND && (msg.wParam & 0xFFF0) == SC_CLOSE)
        return Dispatch(MSG{msg.hwnd, WM_CLOSE, 0, 0, msg.time});
    return 0;
}

void WindowManager::PostQuit(int exitCode) {
    std::lock_guard lock(m_mutex);
    // The quit is for the calling thread's queue; a second call before delivery replaces the code.
    Queue& q = m_queues[std::this_thread::get_id()];
    q.quit = true;
    q.quitCode = exitCode;
    m_changed.notify_all();
}

// ---- timers ----------------------------------------------------------------------

UINT_PTR WindowManager::SetTimer(HWND hwnd, UINT_PTR id, UINT elapseMs) {
    std::lock_guard lock(m_mutex);
    Window* w = FindWindow(hwnd);
    if (!w || w->ended) {
        plat::SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    // Id 0 becomes 1, and the id actually used is returned.
    if (id == 0)
        id = 1;
    // The period is scaled by ScaleMs and never below 10 ms; setting an existing id again replaces
    // that timer and restarts its period.
    auto period = std::max<Clock::duration>(std::chrono::milliseconds(plat::time::ScaleMs(elapseMs)),
                                            kMinimumTimerPeriod);
    std::erase_if(w->timers, [&](const Timer& t) { return t.id == id; });
    w->timers.push_back(Timer{id, period, Clock::now() + period});
    Changed();
    return id;
}

BOOL WindowManager::KillTimer(HWND hwnd, UINT_PTR id) {
    std::lock_guard lock(m_mutex);
    Window* w = FindWindow(hwnd);
    if (!w) {
        plat::SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // TRUE only when such a timer existed.
    auto removed = std::erase_if(w->timers, [&](const Timer& t) { return t.id == id; });
    // A tick already waiting in the queue goes with the timer.
    std::erase_if(m_queues[w->thread].posted, [&](const MSG& m) {
        return m.hwnd == hwnd && m.message == WM_TIMER && m.wParam == id;
    });
    Changed();
    return removed ? TRUE : FALSE;
}

// ---- hooks and cursor ------------------------------------------------------------

HHOOK WindowManager::AddHook(int type, HOOKPROC proc) {
    std::lock_guard lock(m_mutex);
    // Only the low-level keyboard and mouse hooks are kept.
    if ((type != WH_KEYBOARD_LL && type != WH_MOUSE_LL) || !proc) {
        plat::SetLastError(ERROR_INVALID_HOOK_FILTER);
        return nullptr;
    }
    // Hook handles come from the same counter as windows and controls.
    HHOOK handle = reinterpret_cast<HHOOK>(NewHandle());
    m_hooks.push_back(Hook{handle, type, proc});
    return handle;
}

BOOL WindowManager::RemoveHook(HHOOK hook) {
    std::lock_guard lock(m_mutex);
    auto removed = std::erase_if(m_hooks, [&](const Hook& h) { return h.handle == hook; });
    if (!removed) {
        plat::SetLastError(ERROR_INVALID_HOOK_HANDLE);
        return FALSE;
    }
    return TRUE;
}

void WindowManager::CallHooks(int type, WPARAM message, LPARAM data) {
    std::vector<HOOKPROC> procs;
    {
        std::lock_guard lock(m_mutex);
        // The newest hook first, as a chain.
        for (auto it = m_hooks.rbegin(); it != m_hooks.rend(); ++it)
            if (it->type == type)
                procs.push_back(it->proc);
    }
    // Procedures gathered under the lock are called without it; the first nonzero return stops the
    // chain.
    for (HOOKPROC proc : procs)
        if (proc(HC_ACTION, message, data) != 0)
            break;
}

HCURSOR WindowManager::SetCursor(HCURSOR cursor) {
    std::lock_guard lock(m_mutex);
    int previous = m_cursor;
    // The cursor is kept as the integer value of its handle, and Snapshot compares it with
    // IDC_WAIT; the earlier one is returned.
    m_cursor = static_cast<int>(reinterpret_cast<std::uintptr_t>(cursor));
    Changed();
    return reinterpret_cast<HCURSOR>(static_cast<std::uintptr_t>(previous));
}

// ---- back end --------------------------------------------------------------------

void WindowManager::SetBackend(Backend backend) {
    std::lock_guard lock(m_mutex);
    // The terminal sets Headless at Start, and Unattended makes RunModal answer dialogs by itself.
    m_backend = backend;
    Changed();
}

Backend WindowManager::GetBackend() {
    std::lock_guard lock(m_mutex);
    return m_backend;
}

void WindowManager::SetUnattendedOutput(std::function<void(const std::string&)> output) {
    std::lock_guard lock(m_mutex);
    m_output = std::move(output);
}

void WindowManager::AnswerUnattended(HWND dialog) {
    // Describes the dialog and posts a click of its default button, writing the lines only after
    // the lock is released.
    std::vector<std::string> lines;
    std::function<void(const std::string&)> output;
    int answer = IDOK;
    {
        std::lock_guard lock(m_mutex);
        Window* w = FindWindow(dialog);
        if (!w)
            return;
        output = m_output;
        std::string text;
        for (const auto& c : w->controls)
            if (c.kind == ControlKind::Static && c.visible && !c.text.empty())
                text += (text.empty() ? "" : " ") + plat::text::ToUtf8(c.text);
        // The default id becomes the answer; when no control has it, the number itself is printed.
        answer = w->defaultId;
        std::string button;
        if (Control* c = FindControl(*w, answer))
            button = plat::text::ToUtf8(c->text);
        lines.push_back("[" + plat::text::ToUtf8(w->caption) + "] " + text);
        lines.push_back("  -> " + (button.empty() ? std::to_string(answer) : button));
        m_queues[w->thread].posted.push_back(
            MSG{dialog, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(answer), BN_CLICKED), 0, NowMs()});
        m_changed.notify_all();
    }
    for (const auto& line : lines) {
        if (output)
            output(line);
        else
            std::fprintf(stderr, "%s\n", line.c_str());
    }
}

// ---- what the back ends read ---------------------------------------------------------

ScreenState WindowManager::Snapshot() {
    std::lock_guard lock(m_mutex);
    ScreenState s;
    // The version is read under the same lock as the state, so the two always match.
    s.version = m_version;
    s.waitCursor = m_cursor == IDC_WAIT;
    for (Window* w : Ordered()) {
        WindowState ws;
        ws.handle = w->handle;
        ws.templateId = w->templateId;
        ws.caption = w->caption;
        ws.messageBox = w->messageBox;
        // enabled here is the takes-input test, so the terminal dims and ignores a window with a
        // modal dialog over it.
        ws.enabled = Usable(*w);
        ws.topmost = w->topmost;
        ws.cx = w->cx;
        ws.cy = w->cy;
        ws.x = w->x;
        ws.y = w->y;
        for (const auto& c : w->controls) {
            ControlState cs;
            cs.handle = c.handle;
            cs.id = c.id;
            cs.kind = c.kind;
            cs.text = c.text;
            cs.enabled = c.enabled;
            cs.visible = c.visible;
            cs.focused = w->focus == c.handle;
            // Worked out again from defaultId, and only for buttons.
            cs.isDefault = c.kind == ControlKind::Button && c.id == w->defaultId;
            cs.x = c.x;
            cs.y = c.y;
            cs.cx = c.cx;
            cs.cy = c.cy;
            cs.bitmapWidth = c.bitmapWidth;
            cs.bitmapHeight = c.bitmapHeight;
            cs.icon = c.icon;
            ws.controls.push_back(std::move(cs));
        }
        for (const auto& t : w->timers)
            ws.timers.push_back(t.id);
        s.windows.push_back(std::move(ws));
    }
    return s;
}

ScreenState WindowManager::WaitForChange(std::uint64_t seen, std::chrono::milliseconds bound) {
    {
        std::unique_lock lock(m_mutex);
        // Returns after a change or after bound; the snapshot is taken after the lock is released,
        // so it may be newer than the change that woke it.
        m_changed.wait_for(lock, bound, [&] { return m_version != seen; });
    }
    return Snapshot();
}

void WindowManager::WakeWatchers() {
    // Bumps the version so every WaitForChange and message loop wakes and checks its condition
    // again.
    std::lock_guard lock(m_mutex);
    Changed();
}

// ---- the user's input ----------------------------------------------------------------

bool WindowManager::CheckInputTarget(HWND window, int controlId, Window*& w, Control*& c, std::string* error) {
    auto fail = [&](std::string text) {
        if (error)
            *error = std::move(text);
        return false;
    };
    // Checked in order (open, takes input, control exists, visible, enabled), and the error
    // describes the first failure.
    w = FindWindow(window);
    if (!w || !w->initialized || w->ended)
        return fail("the window is not open");
    if (!Usable(*w))
        return fail("the window \"" + plat::text::ToUtf8(w->caption) + "\" does not take input now" +
                    (w->modalChildren ? " (a dialog is open over it)" : ""));
    c = FindControl(*w, controlId);
    if (!c)
        return fail("the window \"" + plat::text::ToUtf8(w->caption) + "\" has no control " +
                    std::to_string(controlId));
    if (!c->visible)
        return fail("control " + std::to_string(controlId) + " is hidden");
    if (!c->enabled)
        return fail("control " + std::to_string(controlId) + " is disabled");
    return true;
}

bool WindowManager::InputType(HWND window, int controlId, std::u16string_view text, bool replace,
                              std::string* error) {
    {
        // Checked before the hooks run, so rejected input reaches no hook.
        std::lock_guard lock(m_mutex);
        Window* w = nullptr;
        Control* c = nullptr;
        if (!CheckInputTarget(window, controlId, w, c, error))
            return false;
        if (!Typeable(c->kind)) {
            if (error)
                *error = "control " + std::to_string(controlId) + " is a " + KindName(c->kind) + ", not a text field";
            return false;
        }
    }
    for (char16_t ch : text) {
        KBDLLHOOKSTRUCT key;
        // Each UTF-16 unit goes to the keyboard hooks as key down then key up; lowercase ASCII
        // letters are upper-cased, and any other unit passes as its own value.
        key.vkCode = (ch >= u'a' && ch <= u'z') ? static_cast<DWORD>(ch - u'a' + u'A') : static_cast<DWORD>(ch);
        key.time = NowMs();
        CallHooks(WH_KEYBOARD_LL, WM_KEYDOWN, reinterpret_cast<LPARAM>(&key));
        CallHooks(WH_KEYBOARD_LL, WM_KEYUP, reinterpret_cast<LPARAM>(&key));
    }
    // Checked again because the window may have changed while the hooks ran unlocked.
    std::lock_guard lock(m_mutex);
    Window* w = nullptr;
    Control* c = nullptr;
    if (!CheckInputTarget(window, controlId, w, c, error))
        return false;
    if (replace)
        c->text.clear();
    for (char16_t ch : text)
        if (c->text.size() < c->limit)
            c->text.push_back(ch);
    // Typing moves the focus to the field, and one EN_CHANGE is posted per call, not per
    // character.
    w->focus = c->handle;
    m_queues[w->thread].posted.push_back(
        MSG{window, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(controlId), EN_CHANGE),
            static_cast<LPARAM>(reinterpret_cast<std::uintptr_t>(c->handle)), NowMs()});
    Changed();
    return true;
}

bool WindowManager::InputBackspace(HWND window, int controlId, std::string* error) {
    // The key reaches the hooks even when the target then turns out invalid.
    InputKey(0x08);
    std::lock_guard lock(m_mutex);
    Window* w = nullptr;
    Control* c = nullptr;
    if (!CheckInputTarget(window, controlId, w, c, error))
        return false;
    // A non-text control or empty text returns true with nothing posted.
    if (!Typeable(c->kind) || c->text.empty())
        return true;
    // Removes one UTF-16 unit.
    c->text.pop_back();
    m_queues[w->thread].posted.push_back(
        MSG{window, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(controlId), EN_CHANGE),
            static_cast<LPARAM>(reinterpret_cast<std::uintptr_t>(c->handle)), NowMs()});
    Changed();
    return true;
}

bool WindowManager::InputPress(HWND window, int controlId, std::string* error) {
    // The mouse hooks see button down and up before the target is checked.
    InputMouse(WM_LBUTTONDOWN);
    InputMouse(WM_LBUTTONUP);
    std::lock_guard lock(m_mutex);
    Window* w = nullptr;
    Control* c = nullptr;
    if (!CheckInputTarget(window, controlId, w, c, error))
        return false;
    if (c->kind != ControlKind::Button) {
        if (error)
            *error = "control " + std::to_string(controlId) + " is a " + KindName(c->kind) + ", not a button";
        return false;
    }
    w->focus = c->handle;
    m_queues[w->thread].posted.push_back(MSG{window, WM_COMMAND,
                                             MAKEWPARAM(static_cast<WORD>(controlId), BN_CLICKED),
                                             static_cast<LPARAM>(reinterpret_cast<std::uintptr_t>(c->handle)),
                                             NowMs()});
    Changed();
    return true;
}

bool WindowManager::InputCommand(HWND window, int commandId, std::string* error) {
    std::lock_guard lock(m_mutex);
    Window* w = FindWindow(window);
    // Only the window's state is checked, so an id with no control, such as IDOK or IDCANCEL, is
    // still posted.
    if (!w || !Usable(*w)) {
        if (error)
            *error = "the window does not take input now";
        return false;
    }
    // A button of that id that is disabled does not answer (Enter on a greyed default button).
    if (Control* c = FindControl(*w, commandId); c && c->kind == ControlKind::Button && (!c->enabled || !c->visible)) {
        if (error)
            *error = "button " + std::to_string(commandId) + " is not available";
        return false;
    }
    m_queues[w->thread].posted.push_back(
        MSG{window, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(commandId), BN_CLICKED), 0, NowMs()});
    // Waking without Changed, since a posted command alters nothing shown.
    m_changed.notify_all();
    return true;
}

bool WindowManager::InputFireTimer(UINT_PTR timerId, std::string* error) {
    std::lock_guard lock(m_mutex);
    // The first window, front first, that has a timer with this id gets the tick.
    for (Window* w : Ordered())
        for (auto& t : w->timers)
            if (t.id == timerId) {
                t.due = Clock::now() + t.period; // this tick stands for the next one
                m_queues[w->thread].posted.push_back(MSG{w->handle, WM_TIMER, timerId, 0, NowMs()});
                m_changed.notify_all();
                return true;
            }
    if (error)
        *error = "no open window has timer " + std::to_string(timerId);
    return false;
}

bool WindowManager::InputScreenSaver(std::string* error) {
    std::lock_guard lock(m_mutex);
    // Goes to the front window that takes input.
    for (Window* w : Ordered())
        if (Usable(*w)) {
            m_queues[w->thread].posted.push_back(MSG{w->handle, WM_SYSCOMMAND, SC_SCREENSAVE, 0, NowMs()});
            m_changed.notify_all();
            return true;
        }
    if (error)
        *error = "no window is open to receive the screen saver";
    return false;
}

bool WindowManager::InputClose(HWND window, std::string* error) {
    std::lock_guard lock(m_mutex);
    Window* w = FindWindow(window);
    // A window blocked by a modal dialog can still be asked to close.
    if (!w || !w->initialized || w->ended) {
        if (error)
            *error = "the window is not open";
        return false;
    }
    m_queues[w->thread].posted.push_back(MSG{window, WM_CLOSE, 0, 0, NowMs()});
    m_changed.notify_all();
    return true;
}

bool WindowManager::InputFocus(HWND window, int controlId, std::string* error) {
    std::lock_guard lock(m_mutex);
    Window* w = nullptr;
    Control* c = nullptr;
    if (!CheckInputTarget(window, controlId, w, c, error))
        return false;
    // Only the focus changes; no message is posted.
    w->focus = c->handle;
    Changed();
    return true;
}

void WindowManager::InputKey(DWORD vk) {
    KBDLLHOOKSTRUCT key;
    key.vkCode = vk;
    key.time = NowMs();
    // The hooks see key down then key up with the same code.
    CallHooks(WH_KEYBOARD_LL, WM_KEYDOWN, reinterpret_cast<LPARAM>(&key));
    CallHooks(WH_KEYBOARD_LL, WM_KEYUP, reinterpret_cast<LPARAM>(&key));
}

void WindowManager::InputMouse(UINT message) {
    MSLLHOOKSTRUCT mouse;
    mouse.time = NowMs();
    // Only the time is set in the structure given to the mouse hooks.
    CallHooks(WH_MOUSE_LL, message, reinterpret_cast<LPARAM>(&mouse));
}

} // namespace plat::ui
