// The Windows password change against a booted machine's accounts, and the
// staff-number prompt with its check digit.
#include "DialogTestSupport.h"
#include "Host/HostTestMachine.h"
#include "Platform/Lsa.h"
#include "Platform/LsaAdmin.h"
#include "ZevaDialogResources.h"
#include "ZevaStaffNumberDialog.h"
#include "ZevaWinPasswordDialog.h"

using namespace dialogtest;
using namespace plat::ui;

namespace {

// The caption that OpenDialog hands the helper, so it can find the password change window.
constexpr std::u16string_view kCaption = u"Windowsパスワード変更";
// The one message for a new password that is too short or breaks the account rules; the loop at
// 567 expects it for both cases.
constexpr std::u16string_view kRestriction =
    u"パスワードを変更できませんでした。\n新しいパスワードとして指定された値は、パスワードの長さ、\n"
    u"複雑さ、または履歴に関するドメインの要件を満たしていません。";

// Runs the password dialog against a host test machine; Boot() is called only in tests that need
// real accounts. Each test brackets its UI work with Begin and End, and FakeSite collects what the
// dialog hands back.
class WinPasswordDialogTest : public zevatest::HostTestMachine {
protected:
    using Ui = DialogHelper;
    void SetUp() override { m_ui.Begin(); }
    void TearDown() override { m_ui.End(); }

    std::future<INT_PTR> OpenDialog() {
        return m_ui.Open([this] { return RunWinPasswordDialog(nullptr, &m_site); }, kCaption);
    }
    // Both helpers look up the dialog window again on each call, so they see the current screen
    // state.
    std::u16string Field(int id) { return m_ui.ControlText(*m_ui.Window(zeva_dialogs::IDD_WINPASSWORD), id); }
    bool Focused(int id) { return m_ui.Control(*m_ui.Window(zeva_dialogs::IDD_WINPASSWORD), id)->focused; }

    Ui m_ui;
    FakeSite m_site;
};

TEST_F(WinPasswordDialogTest, EachAnswerOfThePasswordChange) {
    Boot();
    ASSERT_EQ(plat::lsa::AddAccount(u"carol", u"", u"Old-pass1", 0), ERROR_SUCCESS);
    auto result = OpenDialog();
    const WindowState* dlg = m_ui.Window(zeva_dialogs::IDD_WINPASSWORD);
    ASSERT_NE(dlg, nullptr);
    EXPECT_EQ(m_ui.ControlText(*dlg, 111), u"carol");
    EXPECT_FALSE(m_ui.Control(*dlg, 111)->enabled);
    EXPECT_EQ(m_ui.ControlText(*dlg, 112), u"Old-pass1"); // the password that failed
    EXPECT_TRUE(Focused(112));

    // The new password takes 63 characters at most.
    m_ui.Type(113, std::u16string(70, u'n'));
    // Seventy characters are typed but only 63 are kept, so the field stops at 63.
    EXPECT_EQ(Field(113).size(), 63u);

    // Different confirmation: nothing is asked.
    m_ui.Type(113, u"New-pass2");
    m_ui.Type(114, u"New-pass3");
    m_ui.Press(1);
    m_ui.Answer(u"パスワードが一致しません。新しいパスワードを両方のテキストボックスに入力してください。");
    // After a mismatch the new password field is emptied and gets focus again, ready for the next
    // try.
    EXPECT_EQ(Field(113), u"");
    EXPECT_TRUE(Focused(113));

    // Wrong old password (86).
    m_ui.Type(112, u"old-pass1");
    m_ui.Type(113, u"New-pass2");
    m_ui.Type(114, u"New-pass2");
    m_ui.Press(1);
    m_ui.Answer(u"古いパスワードが間違っています。");
    EXPECT_TRUE(Focused(112));

    // Too short (2245) and against the rules (1325).
    for (std::u16string bad : {std::u16string(), std::u16string(u"xxCAROLxx")}) {
        m_ui.Type(112, u"Old-pass1");
        m_ui.Type(113, bad);
        m_ui.Type(114, bad);
        m_ui.Press(1);
        m_ui.Answer(kRestriction);
        EXPECT_TRUE(Focused(113));
    }

    // Accepted: the new password is the one the tile logs on with.
    m_ui.Type(113, u"New-pass2");
    m_ui.Type(114, u"New-pass2");
    m_ui.Press(1);
    m_ui.Answer(u"パスワードは変更されました。");
    // Result 1 is the OK result. The site now holds the new password, and a real interactive logon
    // with it shows the account itself was changed.
    EXPECT_EQ(m_ui.Result(result), 1);
    EXPECT_EQ(m_site.winPassword, u"New-pass2");
    EXPECT_TRUE(plat::lsa::LogonUser(u"carol", u"", u"New-pass2", plat::lsa::LOGON32_LOGON_INTERACTIVE,
                                     plat::lsa::LOGON32_PROVIDER_DEFAULT));
}

// Without Boot() no accounts exist, so the change fails with a code other than 0. The site keeps
// the old password, and button 2 closes the dialog with 2.
TEST_F(WinPasswordDialogTest, OtherErrorsQuoteTheCodeAndTheWaysOut) {
    // No machine running: the change cannot reach the LSA.
    auto result = OpenDialog();
    m_ui.Type(113, u"New-pass2");
    m_ui.Type(114, u"New-pass2");
    m_ui.Press(1);
    ASSERT_TRUE(m_ui.m_driver.WaitForText(u"パスワードを変更できませんでした。(", kBound));
    const WindowState* box = m_ui.Window(zeva_dialogs::IDD_MESSAGE);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->caption, u"Windowsパスワード変更エラー");
    const std::u16string text = m_ui.ControlText(*box, 1009);
    EXPECT_NE(text, u"パスワードを変更できませんでした。(0)");
    m_ui.Answer(text);
    EXPECT_EQ(m_site.winPassword, u"Old-pass1");
    m_ui.Press(2);
    EXPECT_EQ(m_ui.Result(result), 2);

    // g_dwDecideCAD is cleared before the next two dialogs. While a dialog is open, g_hWnd holds
    // its window handle.
    g_dwDecideCAD = 0;
    std::string error;
    auto timedOut = OpenDialog();
    EXPECT_EQ(g_hWnd.load(), m_ui.Window(zeva_dialogs::IDD_WINPASSWORD)->handle);
    // Firing timer 3 ends the dialog with 32000, and starting the screen saver ends it with the
    // same value.
    ASSERT_TRUE(m_ui.m_driver.FireTimer(3, &error)) << error;
    EXPECT_EQ(m_ui.Result(timedOut), 32000);
    auto saver = OpenDialog();
    ASSERT_TRUE(m_ui.m_driver.StartScreenSaver(&error)) << error;
    EXPECT_EQ(m_ui.Result(saver), 32000);
}

TEST(StaffNumberCheck, CheckDigit) {
    struct Case {
        const char16_t* number;
        BOOL valid;
    };
    // The expected results show that only six digits pass, and not every six: 123455 passes but
    // 123456 fails. Seven or five digits, a letter, the empty string and null are all refused.
    const Case cases[] = {
        {u"100005", TRUE},  {u"100004", FALSE}, {u"000051", TRUE}, {u"000001", TRUE},
        {u"000000", FALSE}, {u"000060", TRUE},  {u"123456", FALSE}, {u"123455", TRUE},
        {u"1000050", FALSE}, {u"10000", FALSE}, {u"12a455", FALSE}, {u"", FALSE},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsStaff(c.number), c.valid) << plat::text::ToUtf8(c.number);
    EXPECT_EQ(IsStaff(nullptr), FALSE);
}

class StaffNumberDialogTest : public DialogTest {
protected:
    std::future<INT_PTR> OpenDialog() {
        return Open([this] { return RunStaffNumberDialog(nullptr, &m_site); }, u"職員番号入力");
    }
    FakeSite m_site;
};

TEST_F(StaffNumberDialogTest, ValidNumberIsStored) {
    auto result = OpenDialog();
    const WindowState* dlg = Window(zeva_dialogs::IDD_STAFFNUM);
    ASSERT_NE(dlg, nullptr);
    EXPECT_TRUE(Control(*dlg, 1012)->focused);
    // Forty characters are typed and the field keeps 32.
    Type(1012, std::u16string(40, u'1'));
    EXPECT_EQ(ControlText(*Window(zeva_dialogs::IDD_STAFFNUM), 1012).size(), 32u);
    // No Cancel, and the screen saver does not end it.
    std::string error;
    m_driver.Cancel(&error);
    m_driver.StartScreenSaver(&error);
    // Neither Cancel nor the screen saver closes the dialog, so after 20 ms the future is still
    // pending.
    EXPECT_EQ(result.wait_for(20ms), std::future_status::timeout);
    Type(1012, u"123455");
    Press(1);
    EXPECT_EQ(Result(result), 1);
    EXPECT_EQ(m_site.staffNumbers, std::vector<std::u16string>{u"123455"});
}

TEST_F(StaffNumberDialogTest, TooManyWrongNumbersEndInShutdown) {
    // With lockCount 3, three wrong numbers each get the retry box and clear the field, and the
    // fourth try ends the dialog with 1002. With 0, the first failure ends it at once, and nothing
    // is stored in either case.
    for (int lockCount : {3, 0}) {
        SCOPED_TRACE(lockCount);
        m_site = FakeSite{};
        m_site.lockCount = lockCount;
        auto result = OpenDialog();
        for (int attempt = 1; attempt <= lockCount; ++attempt) {
            Type(1012, u"123456");
            Press(1);
            Answer(u"職員番号が正しくありません。再度職員番号を入力してください。");
            EXPECT_EQ(ControlText(*Window(zeva_dialogs::IDD_STAFFNUM), 1012), u"");
        }
        Type(1012, u"12345");
        Press(1);
        Answer(u"規定回数以上、職員番号の入力に失敗しました。\nシャットダウンします。");
        EXPECT_EQ(Result(result), 1002);
        EXPECT_TRUE(m_site.staffNumbers.empty());
    }
}

} // namespace
