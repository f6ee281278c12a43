/*
 * Drives the headless UI back end through a Driver on the test thread while dialogs and message
 * boxes run their modal loops on other threads, started with std::async or std::thread. Dialog
 * procedures record what they saw through globals such as g_log, g_keys or g_finalPassword, which
 * tests point at local objects and reset afterwards. The driver waits for windows or text, types,
 * presses buttons, fires timers and reads a ScreenState snapshot, reporting refusals in an error
 * string. TearDown switches back to the unattended back end, whose message boxes answer by
 * themselves and write to an output sink.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Ui.h"
#include "Platform/UiDriver.h"

using namespace plat::ui;
using namespace std::chrono_literals;

namespace {

// Upper limit for every wait on another thread, so a hung dialog fails the test instead of
// blocking it forever.
constexpr auto kBound = 20s;

// A dialog like the product's logon prompt: a label, a user id, a password,
// OK (default), Cancel and a button that starts disabled.
constexpr ControlTemplate kPromptControls[] = {
    {IDC_STATIC, ControlKind::Static, u"User", 7, 7, 40, 8},
    {111, ControlKind::Edit, u"", 50, 5, 100, 12},
    {112, ControlKind::Password, u"", 50, 20, 100, 12},
    {1101, ControlKind::Static, u"", 7, 35, 150, 8},
    {IDOK, ControlKind::Button, u"OK", 50, 50, 50, 14, true},
    {IDCANCEL, ControlKind::Button, u"Cancel", 105, 50, 50, 14},
    {1002, ControlKind::Button, u"Shutdown", 160, 50, 50, 14},
    {101, ControlKind::Bitmap, u"", 0, 0, 65, 65, false, 130, 130},
};
// Template id 9 is what ScreenState reports as templateId for this dialog.
constexpr DialogTemplate kPrompt{9, u"Prompt", 220, 70, kPromptControls};

// What the prompt's procedure saw.
struct PromptLog {
    std::u16string user;
    std::u16string password;
    // Atomic because the dialog thread increments it while the test thread reads it.
    std::atomic<int> timers{0};
    LPARAM initParam = 0;
};
// Set in SetUp and cleared in TearDown; the procedures dereference it without a check, so they
// must only run inside a UiTest.
PromptLog* g_log = nullptr;

// Ends the dialog with 1 on OK, 2 on Cancel, 1002 on the Shutdown button and 32000 when timer 3
// fires or a screen saver starts; these are the results the tests expect from DialogBoxParam.
INT_PTR PromptProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_INITDIALOG:
        g_log->initParam = lParam;
        SetDlgItemText(hwnd, 1101, u"Type your user id");
        EnableWindow(GetDlgItem(hwnd, 1002), FALSE);
        // Caps the user id field at 5 characters, so typing "alice-long" keeps "alice".
        SendDlgItemMessage(hwnd, 111, EM_LIMITTEXT, 5, 0);
        // Unscaled, timer 3 fires within a test only when the driver fires it; with a time scale
        // of 0.001 it fires after 120 ms.
        SetTimer(hwnd, 3, 120000, nullptr);
        return TRUE;
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDOK:
            g_log->user = GetDlgItemText(hwnd, 111);
            g_log->password = GetDlgItemText(hwnd, 112);
            EndDialog(hwnd, 1);
            return TRUE;
        case IDCANCEL: EndDialog(hwnd, 2); return TRUE;
        case 1002: EndDialog(hwnd, 1002); return TRUE;
        }
        return FALSE;
    case WM_TIMER:
        ++g_log->timers;
        // Every tick is counted, but only timer 3 ends the dialog, and killing it first stops
        // further ticks.
        if (wParam == 3) {
            KillTimer(hwnd, 3);
            EndDialog(hwnd, 32000);
        }
        return TRUE;
    case WM_SYSCOMMAND:
        if (wParam == SC_SCREENSAVE) {
            EndDialog(hwnd, 32000);
            return TRUE;
        }
        return FALSE;
    }
    return FALSE;
}

class UiTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Headless windows exist for the driver to see and act on; g_log must point at this test's
        // log before any dialog starts.
        UseBackend(Backend::Headless);
        g_log = &m_log;
    }
    void TearDown() override {
        // Restores the unattended back end and drops any output sink a test installed, so the next
        // test starts from the same state.
        UseBackend(Backend::Unattended);
        SetUnattendedOutput(nullptr);
        g_log = nullptr;
    }

    std::future<INT_PTR> OpenPrompt() {
        // DialogBoxParam blocks until the dialog ends, so it runs on its own thread; 77 becomes
        // the WM_INITDIALOG lParam checked later.
        auto result = std::async(std::launch::async, [] { return DialogBoxParam(kPrompt, nullptr, PromptProc, 77); });
        // Waits until the window is on screen, so the caller can act on it at once.
        EXPECT_TRUE(m_driver.WaitForWindow(u"Prompt", kBound));
        return result;
    }

    // Waits up to kBound for the dialog thread, then returns its result.
    static INT_PTR Result(std::future<INT_PTR>& f) {
        EXPECT_EQ(f.wait_for(kBound), std::future_status::ready);
        return f.get();
    }

    PromptLog m_log;
    Driver m_driver;
};

TEST_F(UiTest, ModalDialogTakesTypedTextAndEndsWithTheButtonsResult) {
    auto result = OpenPrompt();
    std::string error;
    EXPECT_TRUE(m_driver.WaitForText(u"Type your user id", kBound));
    ASSERT_TRUE(m_driver.Type(111, u"alice-long", true, &error)) << error;
    ASSERT_TRUE(m_driver.Type(112, u"Secret", true, &error)) << error;

    // Labels and pictures are not typed into; a disabled button does not press.
    EXPECT_FALSE(m_driver.Type(1101, u"x", true, &error));
    // Refusals are checked by a phrase in the error message.
    EXPECT_NE(error.find("not a text field"), std::string::npos) << error;
    EXPECT_FALSE(m_driver.Press(1002, &error));
    EXPECT_NE(error.find("disabled"), std::string::npos) << error;
    // An id with no control fails too.
    EXPECT_FALSE(m_driver.Press(999, &error));

    // What the screen shows: the password masked, the picture's size kept.
    ScreenState screen = m_driver.Screen();
    ASSERT_EQ(screen.windows.size(), 1u);
    EXPECT_EQ(screen.windows[0].templateId, 9);
    // Neither the screen description nor a text search shows the typed password.
    EXPECT_EQ(Driver::Describe(screen).find("Secret"), std::string::npos);
    EXPECT_FALSE(m_driver.WaitForText(u"Secret", 0ms));
    for (const auto& c : screen.windows[0].controls)
        if (c.id == 101) {
            EXPECT_EQ(c.bitmapWidth, 130);
            EXPECT_EQ(c.bitmapHeight, 130);
        }

    // PressDefault presses the button the template marks as default, OK here.
    ASSERT_TRUE(m_driver.PressDefault(&error)) << error;
    EXPECT_EQ(Result(result), 1);
    EXPECT_EQ(m_log.user, u"alice"); // limited to 5 characters
    EXPECT_EQ(m_log.password, u"Secret");
    EXPECT_EQ(m_log.initParam, 77);
    // Once the dialog has ended it is gone from the screen.
    EXPECT_TRUE(m_driver.Screen().windows.empty());
}

TEST_F(UiTest, EveryWayOutOfTheDialogGivesItsResult) {
    struct Case {
        const char* name;
        std::function<bool(Driver&, std::string*)> act;
        INT_PTR expected;
    };
    // Each way out runs on a fresh dialog. Escape, the close box and the Cancel button give 2,
    // while timer 3 and the screen saver reach PromptProc's 32000 paths.
    const std::vector<Case> cases = {
        {"escape", [](Driver& d, std::string* e) { return d.Cancel(e); }, 2},
        {"close box", [](Driver& d, std::string* e) { return d.Close(e); }, 2},
        {"timer 3", [](Driver& d, std::string* e) { return d.FireTimer(3, e); }, 32000},
        {"screen saver", [](Driver& d, std::string* e) { return d.StartScreenSaver(e); }, 32000},
        {"cancel button", [](Driver& d, std::string* e) { return d.Press(IDCANCEL, e); }, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = OpenPrompt();
        std::string error;
        EXPECT_TRUE(c.act(m_driver, &error)) << error;
        EXPECT_EQ(Result(result), c.expected);
    }
    std::string error;
    EXPECT_FALSE(m_driver.FireTimer(3, &error)); // nothing open has the timer any more
}

TEST_F(UiTest, TimersRunOnTheScaledClockAndStopWhenKilled) {
    // Set before the dialog starts so the SetTimer in WM_INITDIALOG already uses the scaled clock;
    // it is unset once the result is in.
    setenv("ZEVA_TIME_SCALE", "0.001", 1);
    // 120000 ms at a thousandth fires after 120 ms: the dialog times out by itself.
    auto result = std::async(std::launch::async, [] { return DialogBoxParam(kPrompt, nullptr, PromptProc, 0); });
    const INT_PTR r = Result(result);
    unsetenv("ZEVA_TIME_SCALE");
    EXPECT_EQ(r, 32000);
    // Exactly one tick arrives because PromptProc kills timer 3 on its first tick.
    EXPECT_EQ(m_log.timers.load(), 1);
}

// A dialog that kills its timer on OK but stays open: a tick already queued
// must not arrive after KillTimer.
INT_PTR KillOnOkProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM) {
    // OK only kills timer 7 and keeps the dialog open, so a tick arriving after it would end the
    // dialog with 32000 instead of Cancel's 2.
    if (message == WM_INITDIALOG) {
        SetTimer(hwnd, 7, 120000, nullptr);
        return TRUE;
    }
    if (message == WM_TIMER) {
        EndDialog(hwnd, 32000);
        return TRUE;
    }
    if (message == WM_COMMAND && LOWORD(wParam) == IDOK) {
        KillTimer(hwnd, 7);
        return TRUE;
    }
    if (message == WM_COMMAND && LOWORD(wParam) == IDCANCEL) {
        EndDialog(hwnd, 2);
        return TRUE;
    }
    return FALSE;
}

TEST_F(UiTest, KilledTimerLosesItsQueuedTick) {
    // The dialog's thread is held inside the OK handling while the test queues a tick.
    auto result = std::async(std::launch::async, [] { return DialogBoxParam(kPrompt, nullptr, KillOnOkProc, 0); });
    ASSERT_TRUE(m_driver.WaitForWindow(u"Prompt", kBound));
    std::string error;
    // Tick and OK queued back to back: the OK's KillTimer runs first only if
    // OK is queued first, so queue OK, then the tick, before the loop wakes.
    ASSERT_TRUE(m_driver.Press(IDOK, &error)) << error;
    m_driver.FireTimer(7, &error); // may already be gone, which is what we want
    // Cancel ends the dialog, and a result of 2 shows no tick was delivered after KillTimer.
    ASSERT_TRUE(m_driver.Press(IDCANCEL, &error)) << error;
    EXPECT_EQ(Result(result), 2);
}

TEST_F(UiTest, MessageBoxButtonsAndIconsFollowTheStyle) {
    struct Case {
        UINT style;
        std::vector<int> buttons;
        int icon;
        int press; // 0: Escape
        int expected;
    };
    // Buttons are listed in screen order, and the icon id follows the MB_ICON flag, 0 for none.
    // Escape gives IDOK in an OK box and IDCANCEL in an OK/Cancel box.
    const std::vector<Case> cases = {
        {MB_OK, {IDOK}, 0, IDOK, IDOK},
        {MB_OK | MB_ICONEXCLAMATION, {IDOK}, IDI_EXCLAMATION, 0, IDOK},
        {MB_OKCANCEL | MB_ICONINFORMATION, {IDOK, IDCANCEL}, IDI_INFORMATION, IDCANCEL, IDCANCEL},
        {MB_OKCANCEL | MB_ICONSTOP, {IDOK, IDCANCEL}, IDI_ERROR, 0, IDCANCEL},
        {MB_YESNO | MB_ICONQUESTION, {IDYES, IDNO}, IDI_QUESTION, IDYES, IDYES},
        {MB_YESNO, {IDYES, IDNO}, 0, IDNO, IDNO},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.style);
        // The lambda captures c by reference; the future is waited for before the loop moves on,
        // so c is still alive while it runs.
        auto result = std::async(std::launch::async,
                                 [&] { return MessageBox(nullptr, u"Line one\nLine two", u"Question", c.style); });
        // The embedded newline is kept in the text the driver matches.
        ASSERT_TRUE(m_driver.WaitForText(u"Line one\nLine two", kBound));
        ScreenState screen = m_driver.Screen();
        ASSERT_EQ(screen.windows.size(), 1u);
        const WindowState& box = screen.windows[0];
        EXPECT_TRUE(box.messageBox);
        EXPECT_EQ(box.caption, u"Question");
        std::vector<int> buttons;
        int icon = 0;
        for (const auto& ctl : box.controls) {
            if (ctl.kind == ControlKind::Button)
                buttons.push_back(ctl.id);
            if (ctl.kind == ControlKind::Icon)
                icon = ctl.icon;
        }
        EXPECT_EQ(buttons, c.buttons);
        EXPECT_EQ(icon, c.icon);
        std::string error;
        if (c.press)
            ASSERT_TRUE(m_driver.Press(c.press, &error)) << error;
        else
            ASSERT_TRUE(m_driver.Cancel(&error)) << error;
        // wait_for rather than get bounds the wait on the box's thread.
        ASSERT_EQ(result.wait_for(kBound), std::future_status::ready);
        EXPECT_EQ(result.get(), c.expected);
    }
}

TEST_F(UiTest, YesNoQuestionIgnoresEscape) {
    auto result = std::async(std::launch::async, [] { return MessageBox(nullptr, u"Sure?", u"Q", MB_YESNO); });
    ASSERT_TRUE(m_driver.WaitForWindow(u"Q", kBound));
    std::string error;
    ASSERT_TRUE(m_driver.Cancel(&error)) << error;
    // A Yes/No box has no cancel answer, so the driver's Escape succeeds but the box stays open,
    // and the 200 ms timeout shows it did not end.
    EXPECT_EQ(result.wait_for(200ms), std::future_status::timeout);
    ASSERT_TRUE(m_driver.Press(IDNO, &error)) << error;
    EXPECT_EQ(result.get(), IDNO);
}

TEST_F(UiTest, UnattendedBackEndWritesTheBoxAndAnswersItsDefaultButton) {
    UseBackend(Backend::Unattended);
    std::vector<std::string> lines;
    // The sink collects each line: one with the caption and text of the box, then one with the
    // chosen answer.
    SetUnattendedOutput([&](const std::string& line) { lines.push_back(line); });
    EXPECT_EQ(MessageBox(nullptr, u"Patch applied.", u"Patch", MB_OK | MB_ICONINFORMATION), IDOK);
    // MB_DEFBUTTON2 makes Cancel the default, so the unattended answer is IDCANCEL.
    EXPECT_EQ(MessageBox(nullptr, u"Reboot now?", u"Patch", MB_OKCANCEL | MB_DEFBUTTON2), IDCANCEL);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "[Patch] Patch applied.");
    EXPECT_EQ(lines[1], "  -> OK");
    EXPECT_EQ(lines[2], "[Patch] Reboot now?");
    EXPECT_EQ(lines[3], "  -> Cancel");
}

// The prompt shows a message box over itself when OK is pressed with an empty user.
INT_PTR PromptWithBoxProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM) {
    if (message == WM_COMMAND && LOWORD(wParam) == IDOK) {
        // The box's modal loop runs on the dialog's thread inside the OK handler; the dialog ends
        // only if the box returns something other than IDOK.
        int answer = MessageBox(hwnd, u"Enter a user id.", u"Error", MB_OK | MB_ICONEXCLAMATION);
        if (answer != IDOK)
            EndDialog(hwnd, 32000);
        return TRUE;
    }
    if (message == WM_COMMAND && LOWORD(wParam) == IDCANCEL) {
        EndDialog(hwnd, 2);
        return TRUE;
    }
    if (message == WM_TIMER) {
        ++g_log->timers;
        return TRUE;
    }
    if (message == WM_INITDIALOG) {
        // Timer 5 lets the test check that the box's loop still delivers the dialog's messages.
        SetTimer(hwnd, 5, 120000, nullptr);
        return TRUE;
    }
    return FALSE;
}

TEST_F(UiTest, AMessageBoxOverADialogTakesTheInputAndTheDialogsQueueKeepsRunning) {
    auto result = std::async(std::launch::async, [] { return DialogBoxParam(kPrompt, nullptr, PromptWithBoxProc, 0); });
    ASSERT_TRUE(m_driver.WaitForWindow(u"Prompt", kBound));
    std::string error;
    ASSERT_TRUE(m_driver.Press(IDOK, &error)) << error;
    ASSERT_TRUE(m_driver.WaitForWindow(u"Error", kBound));

    ScreenState screen = m_driver.Screen();
    ASSERT_EQ(screen.windows.size(), 2u);
    EXPECT_EQ(screen.windows[0].caption, u"Error"); // topmost first
    // The dialog under the box is disabled, so typing into it is refused.
    EXPECT_FALSE(screen.windows[1].enabled);
    EXPECT_FALSE(m_driver.Type(111, u"bob", true, &error));
    EXPECT_NE(error.find("a dialog is open over it"), std::string::npos) << error;

    // The box's loop delivers the dialog's timer too.
    ASSERT_TRUE(m_driver.FireTimer(5, &error)) << error;
    // Polls up to 200 × 10 ms = 2 s for the tick, which arrives on the dialog's thread.
    for (int i = 0; i < 200 && m_log.timers.load() == 0; ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(m_log.timers.load(), 1);

    ASSERT_TRUE(m_driver.PressDefault(&error)) << error; // OK of the box
    // Waiting for the box to go makes sure the dialog is enabled again before typing.
    ASSERT_TRUE(m_driver.WaitForWindowGone(u"Error", kBound));
    ASSERT_TRUE(m_driver.Type(111, u"bob", true, &error)) << error;
    ASSERT_TRUE(m_driver.Cancel(&error)) << error;
    EXPECT_EQ(Result(result), 2);
}

// A modeless window on its own thread, closed by posting WM_CLOSE from another.
INT_PTR WaitWindowProc(HWND hwnd, UINT message, WPARAM, LPARAM lParam) {
    switch (message) {
    case WM_INITDIALOG:
        // lParam carries the label text pointer passed to CreateDialogParam; the literal lives as
        // long as the program.
        SetDlgItemText(hwnd, 1101, reinterpret_cast<const char16_t*>(lParam));
        return TRUE;
    // WM_CLOSE destroys the window, and WM_DESTROY posts the quit message that ends the thread's
    // GetMessage loop.
    case WM_CLOSE: DestroyWindow(hwnd); return TRUE;
    case WM_DESTROY: PostQuitMessage(0); return TRUE;
    // Answers with the label length, returned to SendMessage's caller: "Please wait" is 11
    // characters.
    case WM_USER: return static_cast<INT_PTR>(GetDlgItemText(hwnd, 1101).size());
    }
    return FALSE;
}

TEST_F(UiTest, ModelessWindowLivesOnItsThreadUntilClosed) {
    std::promise<HWND> created;
    std::thread waiter([&] {
        HWND hwnd = CreateDialogParam(kPrompt, nullptr, WaitWindowProc, reinterpret_cast<LPARAM>(u"Please wait"));
        // The handle is published before the loop starts, and a null handle ends the thread.
        created.set_value(hwnd);
        if (!hwnd)
            return;
        MSG msg;
        // IsDialogMessage takes the dialog's keyboard messages, and the rest are dispatched to the
        // window.
        while (GetMessage(&msg, nullptr, 0, 0) > 0)
            if (!IsDialogMessage(hwnd, &msg))
                DispatchMessage(&msg);
    });
    HWND hwnd = created.get_future().get();
    ASSERT_NE(hwnd, nullptr);
    EXPECT_TRUE(m_driver.WaitForText(u"Please wait", kBound));
    // A call from this thread runs on the window's thread and returns its answer.
    EXPECT_EQ(SendMessage(hwnd, WM_USER, 0, 0), 11);
    EXPECT_TRUE(PostMessage(hwnd, WM_CLOSE, 0, 0));
    waiter.join();
    // After destruction the handle no longer names a window: posting to it fails and SetTimer
    // returns 0.
    EXPECT_FALSE(IsWindow(hwnd));
    EXPECT_FALSE(PostMessage(hwnd, WM_CLOSE, 0, 0));
    EXPECT_EQ(SetTimer(hwnd, 1, 10, nullptr), 0u);
}

// Hook state lives in globals because the hook procedures receive no context pointer.
std::vector<DWORD>* g_keys = nullptr;
std::atomic<int> g_mouse{0};
// Records the virtual-key code of each key-down event, then passes the event on down the hook
// chain.
LRESULT KeyHook(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HC_ACTION && wParam == WM_KEYDOWN)
        g_keys->push_back(reinterpret_cast<KBDLLHOOKSTRUCT*>(lParam)->vkCode);
    return CallNextHookEx(nullptr, code, wParam, lParam);
}
LRESULT MouseHook(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HC_ACTION && (wParam == WM_MOUSEMOVE || wParam == WM_LBUTTONDOWN))
        ++g_mouse;
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

TEST_F(UiTest, InputHooksSeeEveryKeyAndMouseEventUntilRemoved) {
    std::vector<DWORD> keys;
    g_keys = &keys;
    g_mouse = 0;
    HHOOK key = SetWindowsHookEx(WH_KEYBOARD_LL, KeyHook, nullptr, 0);
    HHOOK mouse = SetWindowsHookEx(WH_MOUSE_LL, MouseHook, nullptr, 0);
    ASSERT_NE(key, nullptr);
    ASSERT_NE(mouse, nullptr);
    // Hook type 3 is refused and returns null.
    EXPECT_EQ(SetWindowsHookEx(3, KeyHook, nullptr, 0), nullptr);

    auto result = OpenPrompt();
    std::string error;
    ASSERT_TRUE(m_driver.Type(111, u"ab", true, &error)) << error;
    m_driver.MouseMove();
    ASSERT_TRUE(m_driver.Press(IDCANCEL, &error)) << error;
    EXPECT_EQ(Result(result), 2);
    // Typing "ab" shows up as the key codes 'A' and 'B', in upper case.
    EXPECT_EQ(keys, (std::vector<DWORD>{'A', 'B'}));
    EXPECT_EQ(g_mouse.load(), 2); // the move and the click

    EXPECT_TRUE(UnhookWindowsHookEx(key));
    EXPECT_TRUE(UnhookWindowsHookEx(mouse));
    // Unhooking the same handle a second time fails.
    EXPECT_FALSE(UnhookWindowsHookEx(key));
    // A key after removal is no longer recorded; g_keys is reset afterwards so no later hook call
    // writes into this test's vector.
    m_driver.Key('C');
    EXPECT_EQ(keys.size(), 2u);
    g_keys = nullptr;
}

TEST_F(UiTest, ControlsByIdOnABadHandleOrIdFailCleanly) {
    // 0x42 is not a handle the back end created, so each call below takes its failure path.
    HWND bogus = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(0x42));
    EXPECT_FALSE(SetDlgItemText(bogus, 111, u"x"));
    EXPECT_EQ(GetDlgItemText(bogus, 111), u"");
    EXPECT_EQ(GetDlgItem(bogus, 111), nullptr);
    EXPECT_FALSE(EndDialog(bogus, 1));
    EXPECT_EQ(DialogBoxParam(kPrompt, bogus, PromptProc, 0), -1); // owner is not a window
    WCHAR buffer[4];
    // The buffered form of GetDlgItemText also returns 0 on a bad handle.
    EXPECT_EQ(GetDlgItemText(bogus, 111, buffer, 4), 0u);
    // SetCursor returns the previous cursor, the arrow, and the screen then reports a wait cursor;
    // the arrow is put back afterwards.
    EXPECT_EQ(SetCursor(LoadCursor(nullptr, IDC_WAIT)), LoadCursor(nullptr, IDC_ARROW));
    EXPECT_TRUE(m_driver.Screen().waitCursor);
    SetCursor(LoadCursor(nullptr, IDC_ARROW));
}

// A dialog whose notice the template creates hidden.
constexpr ControlTemplate kNoticeControls[] = {
    {1101, ControlKind::Static, u"Locked out", 7, 7, 150, 8, false, 0, 0, true},
    {IDOK, ControlKind::Button, u"OK", 50, 20, 50, 14, true},
};
constexpr DialogTemplate kNotice{10, u"Notice", 160, 40, kNoticeControls};
// Atomic because the dialog thread stores the handle and the test thread reads it.
std::atomic<HWND> g_notice{nullptr};

INT_PTR NoticeProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM) {
    if (message == WM_INITDIALOG) {
        g_notice = hwnd;
        return TRUE;
    }
    if (message == WM_COMMAND && LOWORD(wParam) == IDOK) {
        EndDialog(hwnd, 1);
        return TRUE;
    }
    return FALSE;
}

TEST_F(UiTest, AControlTheTemplateHidesIsOutOfSightUntilShown) {
    g_notice = nullptr;
    auto result = std::async(std::launch::async, [] { return DialogBoxParam(kNotice, nullptr, NoticeProc, 0); });
    ASSERT_TRUE(m_driver.WaitForWindow(u"Notice", kBound));
    HWND notice = GetDlgItem(g_notice, 1101);
    ASSERT_NE(notice, nullptr);
    EXPECT_FALSE(IsWindowVisible(notice));
    // A hidden control's text is neither found by the driver nor included in the description.
    EXPECT_FALSE(m_driver.WaitForText(u"Locked out", 0ms));
    EXPECT_EQ(Driver::Describe(m_driver.Screen()).find("Locked out"), std::string::npos);

    EXPECT_FALSE(ShowWindow(notice, SW_SHOW)); // it was hidden before
    EXPECT_TRUE(IsWindowVisible(notice));
    EXPECT_TRUE(m_driver.WaitForText(u"Locked out", kBound));

    std::string error;
    ASSERT_TRUE(m_driver.PressDefault(&error)) << error;
    EXPECT_EQ(Result(result), 1);
}

// A dialog that answers OK as the product's password dialogs answer a refused
// password: after some work (the check) it clears the password field, either
// through a message it posts itself or after the user closes a message box.
// Cancel ends it with what the password field holds then.
constexpr UINT kClearPassword = WM_USER + 7;
// Reuses the template's Shutdown button id for a button whose handler blocks until g_release is
// fulfilled.
constexpr int kBusyButton = 1002;
// Chooses between the two ways RefusingProc clears the password after OK.
std::atomic<bool> g_boxFirst{false};
std::promise<void>* g_release = nullptr;
std::u16string* g_finalPassword = nullptr;

INT_PTR RefusingProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM) {
    switch (message) {
    case WM_INITDIALOG: return TRUE;
    case kClearPassword: SetDlgItemText(hwnd, 112, u""); return TRUE;
    case WM_USER: {
        // Asked on the window's own thread: nothing else could make it idle.
        Driver self;
        return self.WaitForInputIdle(hwnd, 0ms) ? 1 : 0;
    }
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDOK:
            std::this_thread::sleep_for(50ms); // the check
            if (g_boxFirst) {
                // The box's own loop runs here, and the field is cleared only after it closes and
                // another 50 ms pass.
                MessageBox(hwnd, u"The password is wrong.", u"Refused", MB_OK);
                std::this_thread::sleep_for(50ms);
                SetDlgItemText(hwnd, 112, u"");
            } else {
                // The clear is queued instead, so it runs after this handler returns.
                PostMessage(hwnd, kClearPassword, 0, 0);
            }
            return TRUE;
        // Blocks the dialog's thread inside a handler until the test fulfils the promise.
        case kBusyButton: g_release->get_future().wait(); return TRUE;
        case IDCANCEL:
            *g_finalPassword = GetDlgItemText(hwnd, 112);
            EndDialog(hwnd, 2);
            return TRUE;
        }
        return FALSE;
    }
    return FALSE;
}

// Tries an action as a story does: again whenever it is refused, up to the bound.
template <typename Act> bool Eventually(Act act, std::string& error) {
    // Retries every 1 ms until the action succeeds or kBound passes, leaving the last refusal in
    // error.
    const auto end = std::chrono::steady_clock::now() + kBound;
    while (!act(&error))
        if (std::chrono::steady_clock::now() >= end)
            return false;
        else
            std::this_thread::sleep_for(1ms);
    return true;
}

TEST_F(UiTest, TypingAfterTheIdleWaitLandsAfterTheDialogHasClearedTheField) {
    for (const bool boxFirst : {false, true}) {
        SCOPED_TRACE(boxFirst ? "cleared after a message box" : "cleared by a posted message");
        g_boxFirst = boxFirst;
        std::u16string finalPassword = u"(not ended)";
        g_finalPassword = &finalPassword;
        auto result =
            std::async(std::launch::async, [] { return DialogBoxParam(kPrompt, nullptr, RefusingProc, 0); });
        ASSERT_TRUE(m_driver.WaitForWindow(u"Prompt", kBound));
        Driver person;
        // With an idle wait set, person's actions first wait for the dialog's thread to go idle.
        person.SetInputIdleWait(kBound);
        std::string error;
        ASSERT_TRUE(person.Type(112, u"wrong", true, &error)) << error;
        ASSERT_TRUE(person.Press(IDOK, &error)) << error;
        if (boxFirst) {
            ASSERT_TRUE(m_driver.WaitForWindow(u"Refused", kBound));
            ASSERT_TRUE(person.PressDefault(&error)) << error;
        }
        // Retried until accepted; the final password must be "right" rather than empty, which
        // shows the clear ran before this typing.
        ASSERT_TRUE(Eventually([&](std::string* e) { return person.Type(112, u"right", true, e); }, error))
            << error;
        // Ended once the dialog has done all it had to: the field as it stays.
        Driver settled;
        settled.SetInputIdleWait(kBound);
        ASSERT_TRUE(settled.Cancel(&error)) << error;
        EXPECT_EQ(Result(result), 2);
        EXPECT_EQ(finalPassword, u"right");
        // Reset so no later procedure writes into this loop's ended local string.
        g_finalPassword = nullptr;
    }
}

TEST_F(UiTest, WaitForInputIdleHoldsWhileTheThreadWorksOrHasMessagesQueued) {
    std::u16string finalPassword;
    g_finalPassword = &finalPassword;
    std::promise<void> release;
    g_release = &release;
    auto result = std::async(std::launch::async, [] { return DialogBoxParam(kPrompt, nullptr, RefusingProc, 0); });
    ASSERT_TRUE(m_driver.WaitForWindow(u"Prompt", kBound));
    // The prompt is the only window on screen, and its handle feeds the idle checks.
    const HWND prompt = m_driver.Screen().windows.front().handle;
    // Waiting in its modal loop: idle, and so is a control of it.
    EXPECT_TRUE(m_driver.WaitForInputIdle(prompt, kBound));
    EXPECT_TRUE(m_driver.WaitForInputIdle(GetDlgItem(prompt, 112), kBound));
    // The dialog asks about itself from its own thread and gets 1, idle.
    EXPECT_EQ(SendMessage(prompt, WM_USER, 0, 0), 1);

    // Busy in a handler, and with a message queued behind it.
    std::string error;
    ASSERT_TRUE(m_driver.Press(kBusyButton, &error)) << error;
    // The post queues behind the blocked handler, so the thread has work pending as well.
    EXPECT_TRUE(PostMessage(prompt, kClearPassword, 0, 0));
    // 50 ms is too short while the handler blocks, so the wait returns false.
    EXPECT_FALSE(m_driver.WaitForInputIdle(prompt, 50ms));
    Driver person;
    person.SetInputIdleWait(50ms);
    EXPECT_FALSE(person.Type(111, u"x", true, &error));
    EXPECT_NE(error.find("still busy"), std::string::npos) << error;
    // Releasing the handler lets the thread process the queued clear and go idle.
    release.set_value();
    EXPECT_TRUE(m_driver.WaitForInputIdle(prompt, kBound));

    ASSERT_TRUE(m_driver.Cancel(&error)) << error;
    EXPECT_EQ(Result(result), 2);
    EXPECT_FALSE(m_driver.WaitForInputIdle(prompt, 0ms)); // gone
    // Both pointers refer to locals of this test and are cleared before those go out of scope.
    g_release = nullptr;
    g_finalPassword = nullptr;
}

} // namespace
