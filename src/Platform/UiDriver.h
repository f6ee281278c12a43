// Acting as the user on the windows of the process, for tests, scripts and the
// terminal back end: read what is open, type into a control, press a button,
// fire a timer, start the screen saver, wait (with a bound) until a text or a
// window appears. An action goes to the topmost open window that has the
// control it names; a window under a modal dialog refuses it. With an idle
// wait set, an action first waits until the thread of its window is idle
// (waiting for a message with nothing queued), as a person's next key comes
// only after the screen has answered the last one.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "Ui.h"
#include "UiScreenState.h"

namespace plat::ui {

class Driver {
public:
    ScreenState Screen() const;
    // The screen as lines of text (windows topmost first, their controls by id).
    static std::string Describe(const ScreenState& screen);

    // Before each action (Type, Press, Cancel, PressDefault, Close), wait up to
    // bound until the target window's thread is idle; an action whose window
    // stays busy that long fails. 0 (the default): act at once.
    void SetInputIdleWait(std::chrono::milliseconds bound) { m_idleWait = bound; }
    // True once the thread of the window is idle (see above); false when the
    // bound passes first or the window is gone.
    bool WaitForInputIdle(HWND window, std::chrono::milliseconds bound) const;

    // Types into the edit control id (replace: empty it first).
    bool Type(int controlId, std::u16string_view text, bool replace, std::string* error);
    bool Press(int controlId, std::string* error);
    // Escape: the topmost window's Cancel command.
    bool Cancel(std::string* error);
    // Enter: the topmost window's default button.
    bool PressDefault(std::string* error);
    // Closes the topmost window (WM_CLOSE), as its close box would.
    bool Close(std::string* error);
    bool FireTimer(UINT_PTR timerId, std::string* error);
    bool StartScreenSaver(std::string* error);
    // A key or mouse movement that only the input hooks see.
    void Key(DWORD vk);
    void MouseMove();

    // True once any open window's caption or control text contains text;
    // false when the bound passes first.
    bool WaitForText(std::u16string_view text, std::chrono::milliseconds bound) const;
    // True once an open window's caption is caption.
    bool WaitForWindow(std::u16string_view caption, std::chrono::milliseconds bound) const;
    // True once no window with that caption is open.
    bool WaitForWindowGone(std::u16string_view caption, std::chrono::milliseconds bound) const;
    // True once at least count windows are open.
    bool WaitForWindowCount(std::size_t count, std::chrono::milliseconds bound) const;

private:
    // The topmost window with the control (any window for IDC_STATIC).
    HWND Target(int controlId, std::string* error) const;
    // The topmost window.
    HWND Topmost(std::string* error) const;
    // The window pick chooses, once its thread is idle (with an idle wait set):
    // picked again after the wait until the same window comes out.
    HWND IdleTarget(const std::function<HWND(std::string*)>& pick, std::string* error) const;

    std::chrono::milliseconds m_idleWait{0};
};

} // namespace plat::ui
