// The product password change: its checks, each answer of the agent, the
// lock-out it counts towards, and the ways out of it.
#include "DialogTestSupport.h"
#include "ZevaDialogResources.h"
#include "ZevaPasswordDialog.h"

using namespace dialogtest;
using namespace plat::ui;

namespace {

// The window title Open waits for before the test interacts with the dialog.
constexpr std::u16string_view kCaption = u"Quillmarパスワードの変更";
constexpr std::u16string_view kWrongOld =
    u"古いパスワードが正しくありません。再度入力してください。パスワードを入力するときは大文字と小文字に注意してください。";
constexpr std::u16string_view kNotReady =
    u"Quillmarの動作準備が完了していないため、パスワードの変更ができません。PCを再起動してください。";
constexpr std::u16string_view kMismatch =
    u"パスワードが一致しません。新しいパスワードを両方のテキストボックスに入力してください。";

class PasswordDialogTest : public DialogTest {
protected:
    // Each test starts with a user id and product password set on the fake site. The dialog shows
    // the user id in control 111.
    void SetUp() override {
        DialogTest::SetUp();
        SetField(m_site.auth.userId, u"taro");
        SetField(m_site.auth.passwd, u"old-product");
    }
    // The future yields the dialog's return value once it ends.
    std::future<INT_PTR> OpenDialog() {
        return Open([this] { return RunPasswordDialog(nullptr, &m_site); }, kCaption);
    }
    // Fields 112, 113 and 114 take the old password, the new one and its confirmation.
    void Fill(std::u16string_view oldPw, std::u16string_view newPw, std::u16string_view confirm) {
        Type(112, oldPw);
        Type(113, newPw);
        Type(114, confirm);
    }
    // Text and focus are read from the password window as it stands. Focused is false when the
    // control is missing.
    std::u16string Field(int id) { return ControlText(*Window(zeva_dialogs::IDD_PASSWORD), id); }
    bool Focused(int id) {
        const auto* c = Control(*Window(zeva_dialogs::IDD_PASSWORD), id);
        return c && c->focused;
    }
    FakeSite m_site;
};

TEST_F(PasswordDialogTest, ChangeSucceedsAndTheTileAuthenticatesAgain) {
    auto result = OpenDialog();
    const WindowState* dlg = Window(zeva_dialogs::IDD_PASSWORD);
    ASSERT_NE(dlg, nullptr);
    EXPECT_EQ(ControlText(*dlg, 111), u"taro");
    // The user id is shown but disabled, so only the three password fields can be edited.
    EXPECT_FALSE(Control(*dlg, 111)->enabled);
    // The banner fills the width and 0.22 of the height.
    EXPECT_EQ(Control(*dlg, 1010)->cx, 236);
    // The banner's height is 0.22 of 153, which is 33.66, cut to 33 by the cast; its width is the
    // full 236.
    EXPECT_EQ(Control(*dlg, 1010)->cy, static_cast<short>(153 * 0.22));
    Fill(u"old-product", u"New-pass2", u"New-pass2");
    Press(1);
    // Answer waits for the box with this text and dismisses it. Only then does the dialog end with
    // 1.
    Answer(u"パスワードは変更されました。");
    EXPECT_EQ(Result(result), 1);
    ASSERT_EQ(m_site.changes.size(), 1u);
    const ZEVACHANGEPASSINFO& sent = m_site.changes[0];
    EXPECT_EQ(FieldText(sent.userId), u"taro");
    EXPECT_EQ(FieldText(sent.oldPasswd), u"old-product");
    EXPECT_EQ(FieldText(sent.newPasswd), u"New-pass2");
    // The request carries the user id, both passwords and checkFlag 1.
    EXPECT_EQ(sent.checkFlag, 1);
    // On success, the site's stored product password becomes the new one and retryAuth is set so
    // the tile authenticates again.
    EXPECT_EQ(FieldText(m_site.auth.passwd), u"New-pass2");
    EXPECT_TRUE(m_site.retryAuth);
}

TEST_F(PasswordDialogTest, ChecksBeforeTheAgentIsAsked) {
    auto result = OpenDialog();
    // New and confirmation differ (case counts).
    Fill(u"old", u"New-pass2", u"new-pass2");
    Press(1);
    Answer(kMismatch);
    EXPECT_EQ(Field(112), u"old");
    EXPECT_EQ(Field(113), u"");
    EXPECT_EQ(Field(114), u"");
    EXPECT_TRUE(Focused(113));
    // 128 characters in any password.
    const std::u16string longText(128, u'x');
    for (int id : {112, 113, 114}) {
        SCOPED_TRACE(id);
        Fill(u"old", u"New-pass2", u"New-pass2");
        Type(id, longText);
        // For 113 and 114 the other new field gets the same long text, so the pair still matches
        // and only the length rule can fail.
        if (id != 112)
            Type(id == 113 ? 114 : 113, longText);
        Press(1);
        Answer(u"パスワードは127文字以内で入力してください。");
    }
    // None of the refused attempts reached the agent.
    EXPECT_TRUE(m_site.changes.empty());
    // 127 characters go through.
    const std::u16string maxText(127, u'y');
    Fill(maxText, maxText, maxText);
    // The fake agent answers result 1 with an errId the dialog treats like none of the listed
    // ones, which brings the not-ready message.
    m_site.changeResult = 1;
    m_site.changeErrId = 99;
    Press(1);
    Answer(kNotReady);
    ASSERT_EQ(m_site.changes.size(), 1u);
    EXPECT_EQ(FieldText(m_site.changes[0].newPasswd), maxText);
    // Any other errId leaves the fields as they were.
    EXPECT_EQ(Field(113), maxText);
    Press(2);
    EXPECT_EQ(Result(result), 2);
    // A cancelled dialog returns 2 and leaves retryAuth unset.
    EXPECT_FALSE(m_site.retryAuth);
}

TEST_F(PasswordDialogTest, AgentAnswersClearTheRightFields) {
    struct Case {
        const char* what;
        int result;
        std::int32_t errId;
        std::u16string message;
        std::vector<int> cleared;
        int focus;
    };
    // Result -1 clears all three fields. errId 8 with minLength 8 clears only the new pair. errId
    // 1 clears all three and puts focus back on the old password.
    const Case cases[] = {
        {"agent unreachable", -1, 0, std::u16string(kNotReady), {112, 113, 114}, 112},
        {"too short", 1, 8,
         u"パスワードは少なくとも8文字必要です。両方のテキストボックスに、8文字以上のパスワードを入力してください。",
         {113, 114}, 113},
        {"old password wrong", 1, 1, std::u16string(kWrongOld), {112, 113, 114}, 112},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh site per case keeps changes, counts and flags from carrying over; the product
        // password is left unset here.
        m_site = FakeSite{};
        SetField(m_site.auth.userId, u"taro");
        m_site.changeResult = c.result;
        m_site.changeErrId = c.errId;
        m_site.minLength = 8;
        auto result = OpenDialog();
        Fill(u"old", u"New-pass2", u"New-pass2");
        Press(1);
        Answer(c.message);
        for (int id : {112, 113, 114}) {
            const bool cleared = std::find(c.cleared.begin(), c.cleared.end(), id) != c.cleared.end();
            EXPECT_EQ(Field(id).empty(), cleared) << id;
        }
        // Focus goes to the first field that was cleared.
        EXPECT_TRUE(Focused(c.focus));
        EXPECT_FALSE(m_site.lockedOut);
        Press(2);
        EXPECT_EQ(Result(result), 2);
    }
}

TEST_F(PasswordDialogTest, WrongOldPasswordCountsTowardsTheLockOut) {
    struct Case {
        const char* what;
        int lockCount;
        bool readable;
        DWORD count;
        bool locksOut;
        std::vector<DWORD> stored;
    };
    // lockCount is the limit and count is the stored number of failures. stored lists what the
    // dialog writes back after this failure, which is one more than it read when the count is
    // readable.
    const Case cases[] = {
        {"below the limit", 3, true, 1, false, {2}},
        {"reaches the limit", 3, true, 3, false, {4}}, // 4 > 3: locked out
        {"unreadable count", 3, false, 0, true, {5}},
        {"no lock-out at all", 0, true, 7, false, {}},
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.what);
        // The table marks "reaches the limit" as not locking out. This line turns it on for count
        // 3, so that case expects the lock-out, in line with 4 > 3.
        if (c.count == 3)
            c.locksOut = true;
        m_site = FakeSite{};
        SetField(m_site.auth.userId, u"taro");
        m_site.lockCount = c.lockCount;
        m_site.lockOutCountReadable = c.readable;
        m_site.lockOutCount = c.count;
        m_site.changeResult = 1;
        m_site.changeErrId = 1;
        auto result = OpenDialog();
        Fill(u"old", u"New-pass2", u"New-pass2");
        Press(1);
        if (c.locksOut) {
            // On lock-out the box shows the lock-out message and the dialog ends by itself with 1,
            // no Cancel needed.
            Answer(u"ロックアウトされているため、パスワードを変更できません。");
            EXPECT_EQ(Result(result), 1);
        } else {
            Answer(kWrongOld);
            Press(2);
            EXPECT_EQ(Result(result), 2);
        }
        EXPECT_EQ(m_site.lockedOut, c.locksOut);
        // With lockCount 0 nothing is written back, even though a count of 7 is readable.
        EXPECT_EQ(m_site.storedCounts, c.stored);
    }
}

TEST_F(PasswordDialogTest, TimeOutsAndTheScreenSaver) {
    // Zero turns on the time-outs: the dialog arms timer 3 and takes g_hWnd while it is open.
    g_dwDecideCAD = 0;
    // The lambda turns the comparison into INT_PTR, accepting WM_INITDIALOG and nothing else, so
    // this window stays passive under the dialog.
    HWND under = CreateDialogParam(zeva_dialogs::kReadyDialog, nullptr,
                                   [](HWND, UINT m, WPARAM, LPARAM) -> INT_PTR { return m == WM_INITDIALOG; }, 0);
    ASSERT_NE(under, nullptr);
    std::string error;
    // Cancel gives the time-out back to the window under the dialog.
    g_hWnd = under;
    auto cancelled = OpenDialog();
    EXPECT_EQ(g_hWnd.load(), Window(zeva_dialogs::IDD_PASSWORD)->handle);
    Press(2);
    EXPECT_EQ(Result(cancelled), 2);
    EXPECT_EQ(g_hWnd.load(), under);
    // The dialog's own time-out, the screen saver, and a box that timed out.
    auto timedOut = OpenDialog();
    ASSERT_TRUE(m_driver.FireTimer(3, &error)) << error;
    EXPECT_EQ(Result(timedOut), 32000);
    auto saver = OpenDialog();
    ASSERT_TRUE(m_driver.StartScreenSaver(&error)) << error;
    EXPECT_EQ(Result(saver), 32000);
    // A mismatch opens a box over the dialog. Firing timer 3 then reaches the box, and its 32000
    // carries through to end the dialog as well.
    auto boxTimedOut = OpenDialog();
    Fill(u"a", u"b", u"c");
    Press(1);
    ASSERT_TRUE(m_driver.WaitForText(kMismatch, kBound));
    ASSERT_TRUE(m_driver.FireTimer(3, &error)) << error;
    EXPECT_EQ(Result(boxTimedOut), 32000);
    DestroyWindow(under);
}

} // namespace
