/*
 * Draws the window manager's snapshot of open dialogs in an ncurses terminal and turns the keys
 * typed there into the manager's input calls. Start runs the whole ncurses session on one thread.
 * That thread sets up the terminal, and Loop then repeats two steps: redraw when the snapshot
 * version or the terminal size changed, then wait up to 50 ms for one key. Drawing converts dialog
 * units to cells, frames each window centered on the screen with the front window drawn last, and
 * lays out controls by kind. Keys reach the front window only while it takes input. Stop sets a
 * flag, wakes watchers and joins the thread, which calls endwin before clearing m_running.
 */
#include "UiTerminal.h"

#include <clocale>
#include <cstdio>
#include <cwchar>
#include <unistd.h>

#ifndef NCURSES_WIDECHAR
#define NCURSES_WIDECHAR 1
#endif
#include <ncursesw/curses.h>

#include "Text.h"
#include "UiWindowManager.h"

namespace plat::ui {

namespace {

// Shorthand for the process-wide window manager that every helper here reads from or drives.
WindowManager& Wm() { return WindowManager::Instance(); }

// A dialog unit is a quarter of a cell's width and an eighth of its height.
int Cols(int du) { return (du + 3) / 4; }
int Rows(int du) { return (du + 7) / 8; }

// wcwidth returns -1 for characters it cannot classify; those count as one column so layout still
// advances past them.
int Width(char32_t c) {
    int w = ::wcwidth(static_cast<wchar_t>(c));
    return w < 0 ? 1 : w;
}

// A high surrogate followed by a low one becomes one code point, any other lone surrogate becomes
// '?', and control characters below 0x20 become spaces so they cannot move the cursor. Example:
// 0xD83D, 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
std::u32string ToU32(std::u16string_view text) {
    std::u32string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = U'?';
        }
        out.push_back(c < 0x20 ? U' ' : c);
    }
    return out;
}

// Writes at most width columns of text at (y, x), clipped to the screen.
void Put(int y, int x, std::u32string_view text, int width) {
    // Rows outside the screen are skipped whole; the last row is also used by Draw for the help
    // line.
    if (y < 0 || y >= LINES)
        return;
    int col = x;
    for (char32_t c : text) {
        const int w = Width(c);
        // Stops before a character would cross the given width or the right edge, so a two-column
        // character at the last free column is dropped, not split.
        if (col + w > x + width || col + w > COLS)
            break;
        // Columns left of the screen are counted but not drawn, so text that starts at a negative
        // x shows only its visible tail.
        if (col >= 0) {
            wchar_t wc[2] = {static_cast<wchar_t>(c), L'\0'};
            mvaddnwstr(y, col, wc, 1);
        }
        col += w;
    }
}

// Splits text into lines of at most width columns (at line breaks and where full).
std::vector<std::u32string> Wrap(std::u16string_view text, int width) {
    // Starts with one empty line, so empty text yields one line and a lone "\n" yields two.
    std::vector<std::u32string> lines(1);
    int used = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == u'\n') {
            lines.emplace_back();
            used = 0;
            continue;
        }
        // A high surrogate takes its partner along so ToU32 can join the pair, and i then skips
        // the partner; a high surrogate at the very end becomes '?'.
        std::u32string one = ToU32(text.substr(i, (text[i] >= 0xD800 && text[i] <= 0xDBFF) ? 2 : 1));
        if (text[i] >= 0xD800 && text[i] <= 0xDBFF)
            ++i;
        for (char32_t c : one) {
            // Lines break at any character, not at words, and a width of 0 or less turns wrapping
            // off.
            if (used + Width(c) > width && width > 0) {
                lines.emplace_back();
                used = 0;
            }
            lines.back().push_back(c);
            used += Width(c);
        }
    }
    return lines;
}

// A label's "&" marks its access key on the real screen; here it is left out ("&&" shows one "&").
std::u16string WithoutAccessMarks(std::u16string_view text) {
    std::u16string shown;
    shown.reserve(text.size());
    // A trailing "&" is kept because nothing follows it; "&Save" shows "Save".
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == u'&' && i + 1 < text.size())
            ++i;
        shown.push_back(text[i]);
    }
    return shown;
}

// Icons become three-character tags; any other icon value draws nothing.
const char32_t* IconText(int icon) {
    switch (icon) {
    case IDI_HAND: return U"(x)";
    case IDI_QUESTION: return U"(?)";
    case IDI_EXCLAMATION: return U"(!)";
    case IDI_ASTERISK: return U"(i)";
    default: return U"";
    }
}

// The same test decides which control Tab and the arrows can reach and which focused control Enter
// and typing act on.
bool Focusable(const ControlState& c) {
    return c.visible && c.enabled &&
           (c.kind == ControlKind::Edit || c.kind == ControlKind::Password || c.kind == ControlKind::Button);
}

void DrawWindow(const WindowState& w, bool top) {
    // Controls' width plus two border columns, but at least the caption plus six, capped at the
    // terminal width. Example: cx 200 gives 50 + 2 = 52 columns; with a 10-character caption the
    // minimum is 16, so an 80-column screen uses 52.
    const int width = std::min(COLS, std::max(Cols(w.cx) + 2, static_cast<int>(w.caption.size()) + 6));
    // The last screen row is kept for the help line, hence LINES - 1.
    const int height = std::min(LINES - 1, Rows(w.cy) + 2);
    const int left = std::max(0, (COLS - width) / 2);
    const int topRow = std::max(0, (LINES - 1 - height) / 2);
    // Every window but the front one is dimmed.
    attrset(top ? A_NORMAL : A_DIM);
    if (width < 4 || height < 3) { // too small a terminal for a frame: the caption alone
        Put(topRow, left, ToU32(w.caption), width);
        attrset(A_NORMAL);
        return;
    }
    // Blanks the box first so windows drawn earlier do not show through it.
    for (int y = 0; y < height; ++y)
        mvhline(topRow + y, left, ' ', width);
    mvaddch(topRow, left, ACS_ULCORNER);
    mvhline(topRow, left + 1, ACS_HLINE, width - 2);
    mvaddch(topRow, left + width - 1, ACS_URCORNER);
    mvvline(topRow + 1, left, ACS_VLINE, height - 2);
    mvvline(topRow + 1, left + width - 1, ACS_VLINE, height - 2);
    mvaddch(topRow + height - 1, left, ACS_LLCORNER);
    mvhline(topRow + height - 1, left + 1, ACS_HLINE, width - 2);
    mvaddch(topRow + height - 1, left + width - 1, ACS_LRCORNER);
    attron(A_BOLD);
    // The caption, padded with a space on each side, starts two columns in so the corner and one
    // line of the frame stay visible.
    Put(topRow, left + 2, U" " + ToU32(w.caption) + U" ", width - 4);
    attroff(A_BOLD);

    const int innerLeft = left + 1, innerTop = topRow + 1, innerWidth = width - 2;
    for (const auto& c : w.controls) {
        if (!c.visible)
            continue;
        const int x = innerLeft + Cols(c.x);
        const int y = innerTop + Rows(c.y);
        // The control's own width clipped to the window's inner right edge, but never below one
        // column.
        const int room = std::max(1, std::min(Cols(c.cx), innerLeft + innerWidth - x));
        // Each control starts from its window's attribute; disabled adds dim, and only the focused
        // control of the front window is reversed.
        attr_t attr = top ? A_NORMAL : A_DIM;
        if (!c.enabled)
            attr |= A_DIM;
        if (c.focused && top)
            attr |= A_REVERSE;
        attrset(attr);
        switch (c.kind) {
        case ControlKind::Static: {
            const int rows = std::max(1, Rows(c.cy));
            auto lines = Wrap(WithoutAccessMarks(c.text), room);
            // Up to the control's rows plus two more lines are shown, so wrapped text can run
            // below its box.
            for (int i = 0; i < static_cast<int>(lines.size()) && i < rows + 2; ++i)
                Put(y + i, x, lines[i], room);
            break;
        }
        case ControlKind::Edit:
        case ControlKind::Password: {
            // One '*' per UTF-16 unit, so a character outside the basic plane shows two stars.
            std::u32string shown = c.kind == ControlKind::Password ? std::u32string(c.text.size(), U'*') : ToU32(c.text);
            int used = 0;
            for (char32_t ch : shown)
                used += Width(ch);
            // The end of a long text stays visible.
            while (used > room - 1 && !shown.empty()) {
                // Characters are dropped from the front until one column stays free after the
                // text.
                used -= Width(shown.front());
                shown.erase(shown.begin());
            }
            // The room to type in is drawn, so an empty field shows where it is.
            attron(A_UNDERLINE);
            mvhline(y, x, '_', room);
            Put(y, x, shown, room);
            attroff(A_UNDERLINE);
            break;
        }
        case ControlKind::Button: {
            // The default button is drawn in angle brackets and bold, others in square brackets,
            // e.g. "<OK>" and "[Cancel]".
            std::u32string label =
                (c.isDefault ? U"<" : U"[") + ToU32(WithoutAccessMarks(c.text)) + (c.isDefault ? U">" : U"]");
            if (c.isDefault)
                attr |= A_BOLD;
            attrset(attr);
            // The width grows to the label's length so a narrow control does not cut off its
            // brackets.
            Put(y, x, label, std::max(room, static_cast<int>(label.size())));
            break;
        }
        case ControlKind::Icon: Put(y, x, IconText(c.icon), room); break;
        case ControlKind::Bitmap:
            attrset(A_DIM);
            // A bitmap shows only its size, e.g. "[32x32]".
            Put(y, x, ToU32(u"[" + plat::text::IntToText(c.bitmapWidth) + u"x" + plat::text::IntToText(c.bitmapHeight) + u"]"),
                room);
            break;
        }
    }
    attrset(A_NORMAL);
}

void Draw(const ScreenState& s) {
    erase();
    // Snapshot lists windows front first, so reverse order paints the bottom one first; the last
    // one painted is the front one and is marked top.
    for (auto it = s.windows.rbegin(); it != s.windows.rend(); ++it)
        DrawWindow(*it, it + 1 == s.windows.rend());
    attrset(A_DIM);
    Put(LINES - 1, 0, U"Tab/arrows: move  Enter: press  Esc: cancel  Ctrl+C: leave", COLS);
    // The wait cursor appears as a label at the right end of the help line.
    if (s.waitCursor) {
        attrset(A_BOLD);
        Put(LINES - 1, std::max(0, COLS - 16), U"Please wait...", 16);
    }
    attrset(A_NORMAL);
    refresh();
}

// Moves the focus of the topmost window by step among its focusable controls.
void MoveFocus(const WindowState& w, int step) {
    // Collects the focusable controls in template order and remembers where the focused one sits
    // among them.
    std::vector<const ControlState*> list;
    int current = -1;
    for (const auto& c : w.controls)
        if (Focusable(c)) {
            if (c.focused)
                current = static_cast<int>(list.size());
            list.push_back(&c);
        }
    if (list.empty())
        return;
    const int n = static_cast<int>(list.size());
    // With no focus, forward starts at the first and backward at the last; otherwise the index
    // wraps both ways: with 3 controls and focus at 0, step -1 gives ((0 - 1) % 3 + 3) % 3 = 2.
    const int next = current < 0 ? (step > 0 ? 0 : n - 1) : ((current + step) % n + n) % n;
    // Focus goes through the manager, which checks that the window still takes input and bumps the
    // version so the next pass redraws.
    Wm().InputFocus(w.handle, list[next]->id, nullptr);
}

// A control still marked focused after being disabled or hidden counts as no focus.
const ControlState* Focused(const WindowState& w) {
    for (const auto& c : w.controls)
        if (c.focused && Focusable(c))
            return &c;
    return nullptr;
}

} // namespace

TerminalScreen& TerminalScreen::Instance() {
    // Allocated once and never destroyed, so Stop can still run late in the program's exit.
    static TerminalScreen* screen = new TerminalScreen();
    return *screen;
}

bool TerminalScreen::Start(std::function<void()> onInterrupt, std::string& error) {
    // A second Start while running succeeds without change and keeps the first interrupt callback.
    if (m_running)
        return true;
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
        error = "standard input and output are not a terminal";
        return false;
    }
    // Under the "C" locale ncursesw cannot read or write non-ASCII characters, so the
    // environment's locale is taken; a locale already chosen is left alone.
    if (std::string(std::setlocale(LC_CTYPE, nullptr)) == "C")
        std::setlocale(LC_CTYPE, "");
    m_onInterrupt = std::move(onInterrupt);
    m_stop = false;
    // The terminal is set up on the render thread, which alone touches it.
    std::atomic<int> started{0};
    m_thread = std::thread([this, &started] {
        if (!newterm(nullptr, stdout, stdin)) {
            started = -1;
            return;
        }
        // raw makes Ctrl+C arrive as key 3 instead of a signal, keypad turns arrows into KEY_
        // codes, the short escape delay makes Esc answer quickly, and the 50 ms timeout lets the
        // loop check m_stop and redraw between keys.
        raw();
        noecho();
        keypad(stdscr, TRUE);
        set_escdelay(25);
        curs_set(0);
        timeout(50);
        // Set before started so Running() is already true when Start returns.
        m_running = true;
        started = 1;
        Loop();
        endwin();
        m_running = false;
    });
    while (started == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (started < 0) {
        m_thread.join();
        error = "the terminal cannot be used (TERM is unknown?)";
        return false;
    }
    Wm().SetBackend(Backend::Headless); // the model is driven by the keys below
    return true;
}

void TerminalScreen::Stop() {
    // Nothing happens without a thread, and a second Stop after the join does nothing.
    if (!m_thread.joinable())
        return;
    m_stop = true;
    // The loop itself notices m_stop within its 50 ms key timeout; this wakes anyone waiting on
    // the manager's changes.
    Wm().WakeWatchers();
    m_thread.join();
}

void TerminalScreen::Loop() {
    // drawn holds the version last painted, and lastCols and lastLines the size it was painted at.
    std::uint64_t drawn = 0;
    int lastCols = COLS, lastLines = LINES;
    while (!m_stop) {
        ScreenState s = Wm().Snapshot();
        // Each cell counts as 8 by 16 screen units, so 80 by 24 cells is 640 by 384; the manager
        // bumps its version only when this differs from what it already holds.
        Wm().SetScreenSize(COLS * 8, LINES * 16);
        if (s.version != drawn || COLS != lastCols || LINES != lastLines) {
            // Taken again because SetScreenSize may just have bumped the version; painting the
            // newer state avoids a second redraw on the next pass.
            s = Wm().Snapshot();
            Draw(s);
            drawn = s.version;
            lastCols = COLS;
            lastLines = LINES;
        }
        wint_t key = 0;
        // ERR means the timeout passed with no key, KEY_CODE_YES a function key with key set to a
        // KEY_ code, and OK an ordinary character.
        const int kind = get_wch(&key);
        if (kind == ERR)
            continue;
        if (kind == KEY_CODE_YES && key == KEY_RESIZE) {
            clearok(curscr, TRUE); // the whole screen is painted again
            // drawn = 0 together with clearok makes the next pass repaint every cell.
            drawn = 0;
            continue;
        }
        if (kind == OK && key == 3) { // Ctrl+C
            if (m_onInterrupt)
                m_onInterrupt();
            continue;
        }
        // A fresh snapshot after the wait, so keys act on the current state; enabled here is the
        // manager's "takes input" test, so a front window with a modal dialog over it or one
        // already ended gets no keys.
        s = Wm().Snapshot();
        if (s.windows.empty() || !s.windows.front().enabled)
            continue;
        const WindowState& top = s.windows.front();
        const ControlState* focus = Focused(top);
        if (kind == KEY_CODE_YES) {
            switch (key) {
            case KEY_DOWN:
            // The hooks see the key first, then the focus moves.
            case KEY_RIGHT: Wm().InputKey(0x28); MoveFocus(top, 1); break;
            case KEY_UP:
            case KEY_LEFT:
            case KEY_BTAB: Wm().InputKey(0x26); MoveFocus(top, -1); break;
            case KEY_BACKSPACE:
                if (focus)
                    Wm().InputBackspace(top.handle, focus->id, nullptr);
                break;
            case KEY_ENTER:
                // Keypad Enter presses the focused button, or else posts a command for each
                // control marked default, and nothing when none is marked.
                Wm().InputKey(0x0D);
                if (focus && focus->kind == ControlKind::Button)
                    Wm().InputPress(top.handle, focus->id, nullptr);
                else
                    for (const auto& c : top.controls)
                        if (c.isDefault)
                            Wm().InputCommand(top.handle, c.id, nullptr);
                break;
            default: Wm().InputKey(static_cast<DWORD>(key)); break; // other keys only reach the hooks
            }
            continue;
        }
        switch (key) {
        case L'\t': Wm().InputKey(0x09); MoveFocus(top, 1); break;
        case L'\r':
        case L'\n': {
            Wm().InputKey(0x0D);
            if (focus && focus->kind == ControlKind::Button) {
                Wm().InputPress(top.handle, focus->id, nullptr);
            } else {
                // Return without a focused button sends the default button's id, or IDOK when no
                // button is marked default.
                int id = IDOK;
                for (const auto& c : top.controls)
                    if (c.isDefault)
                        id = c.id;
                Wm().InputCommand(top.handle, id, nullptr);
            }
            break;
        }
        // Escape first reaches the hooks, then cancels the front window with an IDCANCEL command.
        case 27: Wm().InputKey(0x1B); Wm().InputCommand(top.handle, IDCANCEL, nullptr); break;
        case 127:
        case 8:
            if (focus)
                Wm().InputBackspace(top.handle, focus->id, nullptr);
            break;
        default:
            // Printable characters go into a focused edit or password field; anything else,
            // including typing while a button has the focus, only reaches the hooks.
            if (key >= 0x20 && focus && (focus->kind == ControlKind::Edit || focus->kind == ControlKind::Password)) {
                std::u16string text;
                // A code point above the basic plane is sent as a surrogate pair: 0x1F600 gives v
                // = 0xF600, so 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
                if (key >= 0x10000) {
                    const char32_t v = static_cast<char32_t>(key) - 0x10000;
                    text.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
                    text.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
                } else {
                    text.push_back(static_cast<char16_t>(key));
                }
                Wm().InputType(top.handle, focus->id, text, false, nullptr);
            } else {
                Wm().InputKey(static_cast<DWORD>(key));
            }
            break;
        }
    }
}

} // namespace plat::ui
