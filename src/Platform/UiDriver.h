// Acting as the user on the windows of the process, for tests, scripts and the
// terminal back end: read what is open, type into a control, press a button,
// fire a timer, start the screen saver, wait (with a bound) until a text or a
// window appears. An action goes to the topmost open window that has the
// control it names; a window under a modal dialog refuses it.
#pragma once

#include <chrono>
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
};

} // namespace plat::ui
