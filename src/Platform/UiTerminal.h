// The terminal back end: one render thread owns the terminal (ncurses). It
// draws the stack of open windows as framed boxes, the topmost last, and feeds
// the keys to the topmost window: Tab and the arrow keys move between its
// controls, typing goes into the focused text field, Enter presses the focused
// button or else the default one, Escape cancels, Ctrl+C calls the program's
// interrupt. A resized terminal is drawn again; keys that mean nothing are
// ignored.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>

namespace plat::ui {

class TerminalScreen {
public:
    static TerminalScreen& Instance();

    // Takes the terminal (standard input and output must be one) and starts
    // the render thread; false with error when there is no terminal.
    bool Start(std::function<void()> onInterrupt, std::string& error);
    // Gives the terminal back as it was.
    void Stop();
    bool Running() const { return m_running; }

private:
    TerminalScreen() = default;
    void Loop();

    std::thread m_thread;
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_stop{false};
    std::function<void()> m_onInterrupt;
};

} // namespace plat::ui
