// The provider's message box and its windows without input: the ready window,
// the wait window and the log-off wait.
#include <thread>

#include "DialogTestSupport.h"
#include "ZevaDialogResources.h"
#include "ZevaLogoffWaitDialog.h"
#include "ZevaMessageDialog.h"
#include "ZevaReadyDialog.h"
#include "ZevaWaitDialog.h"

using namespace dialogtest;
using namespace plat::ui;

namespace {

// This dialog procedure accepts WM_INITDIALOG, returning TRUE so the system sets the default
// focus, and leaves every other message unhandled. The window using it reacts to nothing.
INT_PTR QuietProc(HWND, UINT message, WPARAM, LPARAM) { return message == WM_INITDIALOG ? TRUE : FALSE; }

// True when the window's list of running timers holds the given id.
bool HasTimer(const WindowState& w, UINT_PTR id) {
    return std::find(w.timers.begin(), w.timers.end(), id) != w.timers.end();
}

class MessageBoxTest : public DialogTest {};

// Each case pairs a style with the expected button captions, whether button 2 is visible, and the
// icon in control 1008. The body goes to control 1009, and the caption becomes the title that Open
// waits for.
TEST_F(MessageBoxTest, StyleChoosesButtonsAndIcon) {
    struct Case {
        const char* what;
        UINT style;
        std::u16string ok, cancel;
        bool cancelShown;
        int icon;
    };
    // Yes/No keeps the button ids 1 and 2 but relabels them. An OK-only box keeps a hidden second
    // button, and a question style shows no icon (0).
    const Case cases[] = {
        {"yes/no information", MB_YESNO | MB_ICONINFORMATION, u"はい", u"いいえ", true, IDI_INFORMATION},
        {"ok exclamation", MB_OK | MB_ICONEXCLAMATION, u"OK", u"キャンセル", false, IDI_EXCLAMATION},
        {"ok/cancel stop", MB_OKCANCEL | MB_ICONSTOP, u"OK", u"キャンセル", true, IDI_ERROR},
        {"question shows no icon", MB_OKCANCEL | MB_ICONQUESTION, u"OK", u"キャンセル", true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto result = Open([&] { return static_cast<INT_PTR>(MessageDialogBox(nullptr, u"本文", u"見出し", c.style)); },
                           u"見出し");
        const WindowState* box = Window(zeva_dialogs::IDD_MESSAGE);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(ControlText(*box, 1009), u"本文");
        EXPECT_EQ(ControlText(*box, 1), c.ok);
        EXPECT_EQ(ControlText(*box, 2), c.cancel);
        EXPECT_EQ(Control(*box, 2)->visible, c.cancelShown);
        EXPECT_EQ(Control(*box, 1008)->icon, c.icon);
        EXPECT_TRUE(box->timers.empty()); // Ctrl+Alt+Del not required: no time-out
        // Escape answers No / Cancel where there is one; an OK-only box takes OK.
        std::string error;
        if (c.cancelShown) {
            // Escape on a box with a visible second button ends it with 2.
            ASSERT_TRUE(m_driver.Cancel(&error)) << error;
        } else {
            // Pressing the hidden button 2 fails in the driver, so the box stays open and button 1
            // closes it.
            EXPECT_FALSE(m_driver.Press(2, &error));
            Press(1);
        }
        EXPECT_EQ(Result(result), c.cancelShown ? 2 : 1);
    }
    // Yes on a Yes/No box is id 1, so the call returns 1 just as OK does.
    auto yes = Open([] { return static_cast<INT_PTR>(MessageDialogBox(nullptr, u"q", u"Q", MB_YESNO)); }, u"Q");
    Press(1);
    EXPECT_EQ(Result(yes), 1);
}

TEST_F(MessageBoxTest, WithCtrlAltDelTheBoxTakesTheTimeOutAndGivesItBack) {
    // With this value at zero, the box arms timer 3 and takes over g_hWnd, as checked below.
    g_dwDecideCAD = 0;
    // A ready window created with no modal loop serves as the window under the box, and QuietProc
    // keeps it passive.
    HWND under = CreateDialogParam(zeva_dialogs::kReadyDialog, nullptr, QuietProc, 0);
    ASSERT_NE(under, nullptr);
    g_hWnd = under;
    for (int button : {1, 2}) {
        SCOPED_TRACE(button);
        // Timer 3 is killed on each pass, so the timer found at the end of the pass was set afresh
        // when the box closed, not left over from before.
        KillTimer(under, 3);
        auto result =
            Open([] { return static_cast<INT_PTR>(MessageDialogBox(nullptr, u"t", u"Box", MB_OKCANCEL)); }, u"Box");
        const WindowState* box = Window(zeva_dialogs::IDD_MESSAGE);
        ASSERT_NE(box, nullptr);
        // While the box is open g_hWnd names it, so a time-out reaches the box. After either
        // button, g_hWnd goes back to the window under it.
        EXPECT_EQ(g_hWnd.load(), box->handle);
        EXPECT_TRUE(HasTimer(*box, 3));
        Press(button);
        EXPECT_EQ(Result(result), button);
        EXPECT_EQ(g_hWnd.load(), under);
        const WindowState* back = Window(zeva_dialogs::IDD_READY);
        ASSERT_NE(back, nullptr);
        EXPECT_TRUE(HasTimer(*back, 3)); // a fresh time-out for the window under the box
    }
    // The time-out and the screen saver end it with 32000.
    auto timedOut = Open([] { return static_cast<INT_PTR>(MessageDialogBox(nullptr, u"t", u"Box", MB_OK)); }, u"Box");
    std::string error;
    // Firing timer 3 on the open box ends the call with 32000 instead of a button id, and so does
    // starting the screen saver.
    ASSERT_TRUE(m_driver.FireTimer(3, &error)) << error;
    EXPECT_EQ(Result(timedOut), 32000);
    auto saver = Open([] { return static_cast<INT_PTR>(MessageDialogBox(nullptr, u"t", u"Box", MB_OK)); }, u"Box");
    ASSERT_TRUE(m_driver.StartScreenSaver(&error)) << error;
    EXPECT_EQ(Result(saver), 32000);
    DestroyWindow(under);
}

TEST_F(MessageBoxTest, UntimedBoxIgnoresTheScreenSaverAndNeverTimesOut) {
    // Even with time-outs on, the untimed box arms no timer and leaves g_hWnd unset.
    g_dwDecideCAD = 0;
    auto result = Open([] { return static_cast<INT_PTR>(UnTimerMessageDialogBox(nullptr, u"t", u"Box", MB_OK)); },
                       u"Box");
    const WindowState* box = Window(zeva_dialogs::IDD_MESSAGE);
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->timers.empty());
    EXPECT_EQ(g_hWnd.load(), nullptr);
    std::string error;
    ASSERT_TRUE(m_driver.StartScreenSaver(&error)) << error;
    // Still pending after 50 ms shows the screen saver did not end it; only the button does.
    EXPECT_EQ(result.wait_for(50ms), std::future_status::timeout);
    Press(1);
    EXPECT_EQ(Result(result), 1);
}

class ReadyWindowTest : public DialogTest {};

TEST_F(ReadyWindowTest, ShowsTheTextAndEndsOnCloseTimeOutOrScreenSaver) {
    struct Case {
        const char* what;
        DWORD cad;
        std::function<void(Driver&, HWND)> act;
        INT_PTR expected;
    };
    // With cad 1 no timer is armed, so only WM_CLOSE or the screen saver ends the window. With cad
    // 0, timer 3 is armed and g_hWnd points at the window.
    const Case cases[] = {
        {"closed by the tile", 1, [](Driver&, HWND h) { PostMessage(h, WM_CLOSE, 0, 0); }, 1},
        {"time-out", 0, [](Driver& d, HWND) { std::string e; EXPECT_TRUE(d.FireTimer(3, &e)) << e; }, 32000},
        {"screen saver", 1, [](Driver& d, HWND) { std::string e; EXPECT_TRUE(d.StartScreenSaver(&e)) << e; }, 32000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        g_dwDecideCAD = c.cad;
        // The texts set here are read when the window is created. Control 1101 shows the message,
        // and the caption names the window that Open waits for.
        SetWaitDialogText(u"Quillmarセキュリティ認証の準備中です...", u"Quillmarセキュリティ認証");
        auto result = Open([] { return ReadyDlgCreate(nullptr); }, u"Quillmarセキュリティ認証");
        const WindowState* ready = Window(zeva_dialogs::IDD_READY);
        ASSERT_NE(ready, nullptr);
        EXPECT_EQ(ControlText(*ready, 1101), u"Quillmarセキュリティ認証の準備中です...");
        // g_hReadyDlg holds the handle while the window is open and is null again once it ends,
        // whichever way it ends.
        EXPECT_EQ(g_hReadyDlg.load(), ready->handle);
        EXPECT_EQ(HasTimer(*ready, 3), c.cad == 0);
        if (c.cad == 0) {
            EXPECT_EQ(g_hWnd.load(), ready->handle);
        }
        // Escape does not take it away.
        std::string error;
        // The return value is ignored. What matters is that the window stays open, which the 20 ms
        // wait shows.
        m_driver.Cancel(&error);
        EXPECT_EQ(result.wait_for(20ms), std::future_status::timeout);
        // The action gets the live handle, so WM_CLOSE goes to this very window. Closing yields 1;
        // the time-out and the screen saver yield 32000.
        c.act(m_driver, ready->handle);
        EXPECT_EQ(Result(result), c.expected);
        EXPECT_EQ(g_hReadyDlg.load(), nullptr);
    }
}

TEST_F(ReadyWindowTest, WaitWindowRunsItsOwnLoopUntilClosed) {
    SetWaitDialogText(u"Windows認証中です...", u"Windows認証");
    // LogonWaitDlgCreate blocks in its own message loop until the window is closed. It therefore
    // runs on a separate thread, and the test finds its window by caption.
    std::thread waiter([] { LogonWaitDlgCreate(nullptr); });
    ASSERT_TRUE(m_driver.WaitForWindow(u"Windows認証", kBound));
    const WindowState* wait = Window(zeva_dialogs::IDD_READY);
    ASSERT_NE(wait, nullptr);
    EXPECT_EQ(ControlText(*wait, 1101), u"Windows認証中です...");
    // The wait window puts its handle in g_hWaitDlg and arms no timers, unlike the ready window
    // with cad 0.
    EXPECT_EQ(g_hWaitDlg.load(), wait->handle);
    EXPECT_TRUE(wait->timers.empty());
    std::string error;
    m_driver.Cancel(&error);
    // Escape leaves it open; only WM_CLOSE ends the loop and lets the thread finish.
    EXPECT_TRUE(IsWindow(wait->handle));
    PostMessage(wait->handle, WM_CLOSE, 0, 0);
    waiter.join();
    // After the join, the handle in g_hWaitDlg is no longer a window and the screen holds none.
    EXPECT_FALSE(IsWindow(g_hWaitDlg.load()));
    EXPECT_TRUE(m_driver.Screen().windows.empty());
}

TEST_F(ReadyWindowTest, LogoffWaitEndsWhenTheWindowsUserIsGoneOrAfterThreeMinutes) {
    FakeSite site;
    // The fake answers each poll according to its call number. If calls count from zero, call 5 is
    // the first with sequence 1 and no Windows user, which matches the six calls checked below.
    site.loginInfo = [](int call) {
        ZEVALOGININFO info{};
        info.loginSeq = call < 3 ? 2 : 1;
        if (call < 5) // the sequence goes back first, the Windows user leaves later
            std::copy_n(u"bob", 3, info.winUserName);
        return info;
    };
    // The scale shrinks the dialog's waits, so 0.01 turns the 180 s limit into 1.8 s.
    setenv("ZEVA_TIME_SCALE", "0.01", 1);
    auto result = Open([&] { return static_cast<INT_PTR>(RunLogoffWaitDialog(nullptr, &site)); },
                       u"Quillmarセキュリティ認証");
    EXPECT_EQ(Result(result), TRUE);
    ASSERT_EQ(site.logoffs.size(), 1u);
    // Exactly one log-off was requested, with the arguments -1 and 1.
    EXPECT_EQ(site.logoffs[0], std::make_pair(-1, 1));
    EXPECT_EQ(site.loginInfoCalls, 6);

    // The log-off never completes: FALSE after 180 s (scaled), about 1800 polls.
    setenv("ZEVA_TIME_SCALE", "0.0001", 1);
    FakeSite stuck;
    stuck.loginInfo = [](int) {
        ZEVALOGININFO info{};
        info.loginSeq = 2;
        return info;
    };
    // The call blocks until the limit, so it runs through std::async and the future carries its
    // BOOL result.
    auto timedOut = std::async(std::launch::async, [&] { return RunLogoffWaitDialog(nullptr, &stuck); });
    // At this scale the window may be gone before the driver sees its text, so a call that has
    // already finished counts as well.
    EXPECT_TRUE(m_driver.WaitForText(u"ログオフ中です。しばらくお待ちください...", kBound) ||
                timedOut.wait_for(0ms) == std::future_status::ready);
    ASSERT_EQ(timedOut.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(timedOut.get(), FALSE);
    // The loop kept polling through answers that never let the wait end.
    EXPECT_GE(stuck.loginInfoCalls, 1800);
}

} // namespace
