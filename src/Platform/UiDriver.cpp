/*
 * Implements the Driver on top of the process's WindowManager: every read takes a fresh snapshot,
 * whose windows come topmost first, and every action hands a window handle and control id to one
 * of the manager's Input* calls, which report refusals through the error string. Before most
 * actions, IdleTarget picks the window and, with an idle wait set, waits for that window's thread
 * and picks again. The Wait* methods block on the snapshot's version rather than sleeping in a
 * loop. Describe turns a snapshot into readable lines.
 */
#include "UiDriver.h"

#include <functional>

#include "Text.h"
#include "UiWindowManager.h"

namespace plat::ui {

namespace {

WindowManager& Wm() { return WindowManager::Instance(); }

// Writes the error only when the caller passed a place for it, and always returns false so a
// caller can return the call itself.
bool Fail(std::string* error, std::string text) {
    if (error)
        *error = std::move(text);
    return false;
}

// Captions are searched in every window, but control text only in visible, non-password controls,
// so a typed password never satisfies WaitForText. An empty text matches as soon as any window is
// open.
bool Shows(const ScreenState& screen, std::u16string_view text) {
    for (const auto& w : screen.windows) {
        if (w.caption.find(text) != std::u16string::npos)
            return true;
        for (const auto& c : w.controls)
            if (c.visible && c.kind != ControlKind::Password && c.text.find(text) != std::u16string::npos)
                return true;
    }
    return false;
}

// The predicate is checked before the deadline, so a state that already holds returns true even
// with a zero bound. Each later check waits in WaitForChange with the version last seen and only
// the time that is left.
bool WaitUntil(const std::function<bool(const ScreenState&)>& done, std::chrono::milliseconds bound) {
    const auto end = std::chrono::steady_clock::now() + bound;
    ScreenState screen = Wm().Snapshot();
    for (;;) {
        if (done(screen))
            return true;
        const auto now = std::chrono::steady_clock::now();
        if (now >= end)
            return false;
        screen = Wm().WaitForChange(screen.version,
                                    std::chrono::duration_cast<std::chrono::milliseconds>(end - now));
    }
}

// The final return covers a value outside the listed enumerators.
const char* KindName(ControlKind kind) {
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

} // namespace

ScreenState Driver::Screen() const { return Wm().Snapshot(); }

std::string Driver::Describe(const ScreenState& screen) {
    std::string out;
    if (screen.windows.empty())
        return "(no window is open)\n";
    for (const auto& w : screen.windows) {
        out += "window \"" + plat::text::ToUtf8(w.caption) + "\" (dialog " + std::to_string(w.templateId) + ")";
        if (!w.enabled)
            out += " [not taking input]";
        out += "\n";
        for (const auto& c : w.controls) {
            if (!c.visible)
                continue;
            // For example, a default, focused button with id 1 and text OK prints as `  1 button
            // "OK" [default] [focus]`. A password "abc" prints as three asterisks, so only its
            // length shows, and icons and bitmaps print no text.
            out += "  " + std::to_string(c.id) + " " + KindName(c.kind);
            if (c.kind == ControlKind::Password)
                out += " \"" + std::string(c.text.size(), '*') + "\"";
            else if (c.kind != ControlKind::Icon && c.kind != ControlKind::Bitmap)
                out += " \"" + plat::text::ToUtf8(c.text) + "\"";
            if (!c.enabled)
                out += " [disabled]";
            if (c.isDefault)
                out += " [default]";
            if (c.focused)
                out += " [focus]";
            out += "\n";
        }
    }
    return out;
}

// The first window in topmost-first order that has a visible control with this id wins, and
// IDC_STATIC takes the topmost window. Being disabled does not exclude a window, so the manager is
// the one that refuses it.
HWND Driver::Target(int controlId, std::string* error) const {
    ScreenState screen = Wm().Snapshot();
    for (const auto& w : screen.windows) {
        if (controlId == IDC_STATIC)
            return w.handle;
        for (const auto& c : w.controls)
            if (c.id == controlId && c.visible)
                return w.handle;
    }
    Fail(error, controlId == IDC_STATIC ? "no window is open"
                                        : "no open window has control " + std::to_string(controlId));
    return nullptr;
}

HWND Driver::Topmost(std::string* error) const {
    ScreenState screen = Wm().Snapshot();
    if (screen.windows.empty()) {
        Fail(error, "no window is open");
        return nullptr;
    }
    return screen.windows.front().handle;
}

bool Driver::WaitForInputIdle(HWND window, std::chrono::milliseconds bound) const {
    return Wm().WaitForInputIdle(window, bound);
}

// With no window, no positive wait, or a window that takes no input, the pick is returned
// unchanged. Otherwise the loop waits, picks again, and repeats on the new window until the pick
// is stable or the deadline passes.
HWND Driver::IdleTarget(const std::function<HWND(std::string*)>& pick, std::string* error) const {
    HWND window = pick(error);
    // A window that takes no input (disabled, or a dialog open over it) is not
    // waited for: acting on it fails at once and says why.
    if (!window || m_idleWait.count() <= 0 || !Wm().IsEnabled(window))
        return window;
    const auto end = std::chrono::steady_clock::now() + m_idleWait;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        // When no time is left the wait is skipped and counts as not idle, so a window that still
        // exists fails as busy.
        const bool idle = left.count() > 0 && Wm().WaitForInputIdle(window, left);
        // A window that closed during the wait is not an error: the new pick below decides.
        if (!idle && Wm().IsWindow(window)) {
            std::u16string caption;
            Wm().GetText(window, caption);
            Fail(error, "the window \"" + plat::text::ToUtf8(caption) + "\" is still busy after " +
                            std::to_string(m_idleWait.count()) + " ms");
            return nullptr;
        }
        // The screen may have changed while its thread was busy: the window
        // to act on is the one chosen now.
        HWND now = pick(error);
        if (!now || now == window || !Wm().IsEnabled(now))
            return now;
        window = now;
        if (std::chrono::steady_clock::now() >= end) {
            Fail(error, "the windows kept changing for " + std::to_string(m_idleWait.count()) + " ms");
            return nullptr;
        }
    }
}

bool Driver::Type(int controlId, std::u16string_view text, bool replace, std::string* error) {
    HWND w = IdleTarget([&](std::string* e) { return Target(controlId, e); }, error);
    return w && Wm().InputType(w, controlId, text, replace, error);
}

bool Driver::Press(int controlId, std::string* error) {
    HWND w = IdleTarget([&](std::string* e) { return Target(controlId, e); }, error);
    return w && Wm().InputPress(w, controlId, error);
}

bool Driver::Cancel(std::string* error) {
    HWND w = IdleTarget([&](std::string* e) { return Topmost(e); }, error);
    // Escape goes to the input hooks before the command and even when no window was found.
    Key(0x1B);
    return w && Wm().InputCommand(w, IDCANCEL, error);
}

bool Driver::PressDefault(std::string* error) {
    HWND w = IdleTarget([&](std::string* e) { return Topmost(e); }, error);
    if (!w)
        return false;
    // Enter is sent only once a window was found.
    Key(0x0D);
    // With no default button the command is IDOK; if several controls are marked default, the last
    // in the list wins. If the window closed since the pick, the id stays IDOK and InputCommand
    // reports the failure.
    int id = IDOK;
    for (const auto& window : Wm().Snapshot().windows)
        if (window.handle == w)
            for (const auto& c : window.controls)
                if (c.isDefault)
                    id = c.id;
    return Wm().InputCommand(w, id, error);
}

bool Driver::Close(std::string* error) {
    HWND w = IdleTarget([&](std::string* e) { return Topmost(e); }, error);
    return w && Wm().InputClose(w, error);
}

// Timers and the screen saver bypass IdleTarget, so the idle wait does not apply to them.
bool Driver::FireTimer(UINT_PTR timerId, std::string* error) { return Wm().InputFireTimer(timerId, error); }
bool Driver::StartScreenSaver(std::string* error) { return Wm().InputScreenSaver(error); }
void Driver::Key(DWORD vk) { Wm().InputKey(vk); }
void Driver::MouseMove() { Wm().InputMouse(WM_MOUSEMOVE); }

bool Driver::WaitForText(std::u16string_view text, std::chrono::milliseconds bound) const {
    return WaitUntil([&](const ScreenState& s) { return Shows(s, text); }, bound);
}

bool Driver::WaitForWindow(std::u16string_view caption, std::chrono::milliseconds bound) const {
    return WaitUntil(
        [&](const ScreenState& s) {
            for (const auto& w : s.windows)
                if (w.caption == caption)
                    return true;
            return false;
        },
        bound);
}

// Caption comparison is exact, so this is true at once when no window has that caption.
bool Driver::WaitForWindowGone(std::u16string_view caption, std::chrono::milliseconds bound) const {
    return WaitUntil(
        [&](const ScreenState& s) {
            for (const auto& w : s.windows)
                if (w.caption == caption)
                    return false;
            return true;
        },
        bound);
}

bool Driver::WaitForWindowCount(std::size_t count, std::chrono::milliseconds bound) const {
    // A count of 0 holds at once.
    return WaitUntil([&](const ScreenState& s) { return s.windows.size() >= count; }, bound);
}

} // namespace plat::ui
