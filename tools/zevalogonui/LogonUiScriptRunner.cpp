/*
 * Plays parsed script steps in order against the headless windows through the driver, or checks
 * the screen, and stops at the first step that fails. Run optionally sleeps m_pace before each
 * step, then hands it to Step, which dispatches on the verb. Actions go through Retry, which
 * repeats them until m_bound runs out, trying again whenever the window manager reports a change.
 * Lookups by label go through PressLabelled and FillLabelled, which read the driver's current
 * screen. The tile comes from the LogonUiScreen, and a "timeout" step changes m_bound for every
 * later step.
 */
#include "LogonUiScriptRunner.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <thread>

#include "Platform/Fs.h"
#include "Platform/LastError.h"
#include "Platform/Media.h"
#include "Platform/Text.h"
#include "Platform/UiWindowManager.h"

using namespace plat::ui;

namespace {

// Reads a decimal number of seconds with strtod and rounds it to milliseconds: "1.5" gives 1500
// ms. Text that is not a number gives 0 ms, because strtod then returns 0.
std::chrono::milliseconds SecondsOf(const std::string& word) {
    return std::chrono::milliseconds(static_cast<long long>(std::llround(std::strtod(word.c_str(), nullptr) * 1000.0)));
}

// Trims trailing zeros from to_string's fixed form. 1500 ms becomes "1.500000", then "1.5", then
// "1.5 s". 10000 ms becomes "10.000000", then "10.", then "10 s".
std::string Seconds(std::chrono::milliseconds ms) {
    const double s = static_cast<double>(ms.count()) / 1000.0;
    std::string text = std::to_string(s);
    text.erase(text.find_last_not_of('0') + 1);
    if (!text.empty() && text.back() == '.')
        text.pop_back();
    return text + " s";
}

// A label as a person reads it: without its keyboard mnemonic, "(&U)" or "&"
// ("&&" is an ampersand).
std::u16string WithoutMnemonic(std::u16string text) {
    // Only the exact form "(&" plus one character plus ")" is erased, as four characters, so "Save
    // (&S)" becomes "Save " with its space kept.
    const auto open = text.find(u"(&");
    if (open != std::u16string::npos && open + 3 < text.size() && text[open + 3] == u')')
        text.erase(open, 4);
    std::u16string plain;
    // Each '&' before another character is skipped and that character kept, so "&&" gives one '&'
    // and "&Save" gives "Save". A lone '&' at the very end is kept.
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == u'&' && i + 1 < text.size())
            ++i;
        plain += text[i];
    }
    return plain;
}

} // namespace

LogonUiScriptRunner::LogonUiScriptRunner(LogonUiScreen& screen, std::string scriptName,
                                         std::function<void(const std::string&)> out)
    : m_screen(screen), m_scriptName(std::move(scriptName)), m_out(std::move(out)) {}

bool LogonUiScriptRunner::Run(const std::vector<LogonUiScriptStep>& steps, std::string& failure) {
    for (const auto& step : steps) {
        // The pace sleep comes before every step, the first one included.
        if (m_pace.count() > 0)
            std::this_thread::sleep_for(m_pace);
        std::string what;
        if (!Step(step, what)) {
            // Combines the step's line and source text, the error Step left in what, and a
            // description of every window as it stood right after the failure.
            failure = m_scriptName + ":" + std::to_string(step.line) + ": " + step.source + "\n  " + what +
                      "\nThe screen:\n" + Driver::Describe(m_driver.Screen());
            return false;
        }
    }
    return true;
}

bool LogonUiScriptRunner::Retry(const std::function<bool(std::string*)>& act, std::string& what) {
    const auto end = std::chrono::steady_clock::now() + m_bound;
    auto& wm = WindowManager::Instance();
    for (;;) {
        // The window manager's version is read before acting, and that value is what WaitForChange
        // below is given. The idle wait is set to the time left, but never less than 1 ms.
        const std::uint64_t seen = wm.Snapshot().version;
        // A person acts on a window once it has answered the last input: the
        // window's thread is back waiting for messages with none queued.
        m_driver.SetInputIdleWait(std::max(std::chrono::duration_cast<std::chrono::milliseconds>(
                                               end - std::chrono::steady_clock::now()),
                                           std::chrono::milliseconds(1)));
        // act overwrites what on each try, so on time-out what holds the error of the last
        // attempt.
        if (act(&what))
            return true;
        const auto now = std::chrono::steady_clock::now();
        // The deadline is checked only after an attempt, so act runs at least once even when
        // m_bound is zero.
        if (now >= end) {
            // With the default bound of 10000 ms this appends " (waited 10 s)".
            what += " (waited " + Seconds(m_bound) + ")";
            return false;
        }
        // Try again when the windows change, and at least every 100 ms.
        wm.WaitForChange(seen, std::min(std::chrono::duration_cast<std::chrono::milliseconds>(end - now),
                                        std::chrono::milliseconds(100)));
    }
}

bool LogonUiScriptRunner::PressLabelled(const std::string& label, std::string* error) {
    // A label of one to nine digits is taken as a control id: "2003" presses control 2003
    // directly. Nine digits at most keeps stoi within int range.
    if (!label.empty() && label.size() < 10 && label.find_first_not_of("0123456789") == std::string::npos)
        return m_driver.Press(std::stoi(label), error);
    const std::u16string wanted = plat::text::FromUtf8(label);
    // Windows are searched in the driver's order. The first visible button whose text equals the
    // label exactly, mnemonic ampersands included, is pressed.
    for (const auto& w : m_driver.Screen().windows)
        for (const auto& c : w.controls)
            if (c.kind == ControlKind::Button && c.visible && c.text == wanted)
                return m_driver.Press(c.id, error);
    if (error)
        *error = "no open window has a button \"" + label + "\"";
    return false;
}

bool LogonUiScriptRunner::FillLabelled(const std::string& label, const std::u16string& text, std::string* error) {
    // One snapshot serves the whole search, so the control id passed to Type comes from the same
    // state the positions were read from.
    const ScreenState screen = m_driver.Screen();
    if (screen.windows.empty()) {
        if (error)
            *error = "no window is open";
        return false;
    }
    // The person types into the window on top: the field to the right of the
    // label, on its line, nearest to it.
    const WindowState& top = screen.windows.front();
    const std::u16string wanted = WithoutMnemonic(plat::text::FromUtf8(label));
    // Every visible static text that matches after mnemonic removal is a candidate label. If one
    // has no field beside it, the next matching label is tried.
    for (const auto& l : top.controls) {
        if (l.kind != ControlKind::Static || !l.visible || WithoutMnemonic(l.text) != wanted)
            continue;
        const ControlState* field = nullptr;
        for (const auto& c : top.controls) {
            const bool editable = c.kind == ControlKind::Edit || c.kind == ControlKind::Password;
            // This is a vertical overlap test. A label at y 9, height 8, and a field at y 7,
            // height 12, overlap because 7 < 17 and 9 < 19.
            const bool sameLine = c.y < l.y + l.cy && l.y < c.y + c.cy;
            // Among editable fields on the label's line that start to its right, the one with the
            // smallest x is kept.
            if (editable && c.visible && sameLine && c.x > l.x && (!field || c.x < field->x))
                field = &c;
        }
        if (field)
            return m_driver.Type(field->id, text, true, error);
    }
    if (error)
        *error = "the window \"" + plat::text::ToUtf8(top.caption) + "\" has no field labelled \"" + label + "\"";
    return false;
}

bool LogonUiScriptRunner::Step(const LogonUiScriptStep& step, std::string& what) {
    // args is indexed without bounds checks, so the script parser must supply as many arguments as
    // each verb reads.
    const std::string& verb = step.verb;
    const auto& args = step.args;
    // Waits up to m_bound for the tile. If none comes, what tells apart a finished screen from a
    // tile that is simply not shown.
    auto tile = [&]() -> LogonUiTile* {
        LogonUiTile* t = m_screen.WaitForTile(m_bound);
        if (!t)
            what = m_screen.Finished() ? "the logon screen has ended" : "the tile is not shown";
        return t;
    };

    if (verb == "type") {
        LogonUiTile* t = tile();
        if (!t)
            return false;
        // The control id is resolved once, outside Retry; only the typing itself is repeated.
        const int control = t->ControlOfField(args[0]);
        if (!control) {
            what = "the tile has no field \"" + args[0] + "\"";
            return false;
        }
        const std::u16string text = plat::text::FromUtf8(args[1]);
        return Retry([&](std::string* e) { return m_driver.Type(control, text, true, e); }, what);
    }
    if (verb == "type-control") {
        // The argument is a raw control id, read by stoi.
        const int control = std::stoi(args[0]);
        const std::u16string text = plat::text::FromUtf8(args[1]);
        return Retry([&](std::string* e) { return m_driver.Type(control, text, true, e); }, what);
    }
    if (verb == "fill") {
        const std::u16string text = plat::text::FromUtf8(args[1]);
        return Retry([&](std::string* e) { return FillLabelled(args[0], text, e); }, what);
    }
    if (verb == "press")
        return Retry([&](std::string* e) { return PressLabelled(args[0], e); }, what);
    if (verb == "submit") {
        LogonUiTile* t = tile();
        if (!t)
            return false;
        const int control = t->SubmitControl();
        if (!control) {
            what = "the tile has no submit button";
            return false;
        }
        return Retry([&](std::string* e) { return m_driver.Press(control, e); }, what);
    }
    if (verb == "enter")
        return Retry([&](std::string* e) { return m_driver.PressDefault(e); }, what);
    if (verb == "escape")
        return Retry([&](std::string* e) { return m_driver.Cancel(e); }, what);
    if (verb == "close")
        return Retry([&](std::string* e) { return m_driver.Close(e); }, what);
    if (verb == "timer") {
        // The timer id is read as an unsigned long and passed to FireTimer unchanged.
        const auto id = static_cast<UINT_PTR>(std::stoul(args[0]));
        return Retry([&](std::string* e) { return m_driver.FireTimer(id, e); }, what);
    }
    if (verb == "screensaver")
        return Retry([&](std::string* e) { return m_driver.StartScreenSaver(e); }, what);
    if (verb == "move-mouse") {
        // This step is not retried, because MouseMove reports no result.
        m_driver.MouseMove();
        return true;
    }
    if (verb == "wait") {
        // A fixed sleep that ignores both m_bound and window changes.
        std::this_thread::sleep_for(SecondsOf(args[0]));
        return true;
    }
    if (verb == "timeout") {
        // Only later steps see the new bound: tile waits, retries and expectations.
        m_bound = SecondsOf(args[0]);
        return true;
    }
    if (verb == "card-on") {
        plat::media::MediumId id{};
        // Two hex digits make each byte of the id, so "0a1b…" gives bytes 0x0a and 0x1b. The
        // argument must hold two digits for every byte.
        for (std::size_t i = 0; i < id.size(); ++i)
            id[i] = static_cast<BYTE>(std::stoul(args[0].substr(2 * i, 2), nullptr, 16));
        if (plat::media::InsertMedium(plat::media::Reader::IcCard, 0, id, plat::media::kDefaultIcCardType))
            return true;
        what = "the card could not be put on the reader (error " + std::to_string(plat::GetLastError()) + ")";
        return false;
    }
    if (verb == "card-off") {
        plat::media::MediumInfo removed;
        if (plat::media::RemoveMedium(plat::media::Reader::IcCard, 0, removed))
            return true;
        what = "no card could be taken from the reader (error " + std::to_string(plat::GetLastError()) + ")";
        return false;
    }
    if (verb == "hold") {
        std::string file = args[1];
        // A path that does not start with '/' is taken relative to the machine root. front() needs
        // a non-empty argument.
        if (file.front() != '/')
            file = plat::fs::MachineRoot() + "/" + file;
        // Any first argument other than "submission" selects the serialization hold point.
        m_screen.Hold(args[0] == "submission" ? LogonUiScreen::HoldPoint::Submission
                                              : LogonUiScreen::HoldPoint::Serialization,
                      file, m_bound);
        return true;
    }
    if (verb == "show") {
        // Prints the current screen through the output callback, if one was given.
        if (m_out)
            m_out(Driver::Describe(m_driver.Screen()));
        return true;
    }
    if (verb == "expect") {
        // WaitForText waits by itself up to m_bound, so this step is not wrapped in Retry.
        if (m_driver.WaitForText(plat::text::FromUtf8(args[0]), m_bound))
            return true;
        what = "\"" + args[0] + "\" was not shown within " + Seconds(m_bound);
        return false;
    }
    if (verb == "expect-no") {
        const std::u16string text = plat::text::FromUtf8(args[0]);
        const bool gone = Retry(
            [&](std::string* e) {
                // Each try polls with a zero wait and succeeds once the text is absent. Retry
                // keeps polling on window changes until the bound runs out.
                if (!m_driver.WaitForText(text, std::chrono::milliseconds(0)))
                    return true;
                *e = "\"" + args[0] + "\" is still shown";
                return false;
            },
            what);
        return gone;
    }
    if (verb == "expect-window") {
        if (m_driver.WaitForWindow(plat::text::FromUtf8(args[0]), m_bound))
            return true;
        what = "no window \"" + args[0] + "\" opened within " + Seconds(m_bound);
        return false;
    }
    if (verb == "expect-no-window") {
        if (m_driver.WaitForWindowGone(plat::text::FromUtf8(args[0]), m_bound))
            return true;
        what = "the window \"" + args[0] + "\" is still open after " + Seconds(m_bound);
        return false;
    }
    if (verb == "expect-logon" || verb == "expect-unlock") {
        // Both verbs are handled alike, by waiting for the screen's logon.
        if (m_screen.WaitForLogon(m_bound))
            return true;
        what = m_screen.Finished() ? "the logon screen ended without a logon"
                                   : "no logon within " + Seconds(m_bound);
        return false;
    }
    if (verb == "expect-no-logon") {
        // Checked once without waiting, so it holds only at the moment of the step.
        if (!m_screen.LoggedOn())
            return true;
        what = "a logon took place";
        return false;
    }
    // Any verb not matched above ends the story here.
    what = "unknown action";
    return false;
}
