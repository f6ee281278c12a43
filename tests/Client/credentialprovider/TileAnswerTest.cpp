// What the logon dialog answers to each refusal of the agent: an agent that
// answers as the table says stands in for the real one, so every errId is
// reached, and the dialog is driven headless as a person would.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <string>
#include <vector>

#include "Interface/ZevaAgentComForwarder.h"
#include "Platform/Lsa.h"
#include "Platform/Registry.h"
#include "Platform/Ui.h"
#include "Platform/UiDriver.h"
#include "ProviderTestSupport.h"
#include "ZevaCredential.h"
#include "ZevaDialogResources.h"
#include "support/MachineRoot.h"

namespace {

using namespace plat::credui;
using namespace std::chrono_literals;
using cptest::ProviderRef;

// Zero-fills the whole array first and then copies at most N-1 characters, so the field always
// ends in a zero. With N = 6, "1b8zz" fills five slots and the last stays 0; a ten-character text
// keeps only its first five.
template <std::size_t N> void Put(WCHAR (&field)[N], std::u16string_view text) {
    std::fill(std::begin(field), std::end(field), u'\0');
    std::copy(text.begin(), text.begin() + std::min(text.size(), N - 1), field);
}

// The agent as the table wants it: a typed user is refused with errId and
// code (errId 6 and 0 authenticate); the automatic attempts find nobody.
class TableAgent final : public ZevaAgentComForwarder {
public:
    // Every typed authentication reports this errId. The values 0 and 6 make the call return S_OK,
    // and any other value makes it return S_FALSE.
    std::int32_t errId = 1;
    // Copied into agentErrCode on each typed call; the cases below expect it in parentheses at the
    // end of the box text.
    std::u16string code = u"1b8zz";
    // Atomic because the tile's thread increments it while the test thread reads it.
    std::atomic<int> typedCalls{0};
    bool gone = false; // the agent went away: calls fail as a broken connection does
    std::u16string lastPassword;
    // Returned by ZEVAGetLoginInfomation; a logout sets it to 0.
    std::int32_t loginSeq = 1;
    // Each logout request is recorded as a (sessionId, keepAuth) pair, so a test can check both
    // how many were made and with what arguments.
    std::vector<std::pair<std::int32_t, std::int32_t>> logouts;
    std::u16string changedTo;

    // Switching errId to 0 here is what lets the second typed attempt after the logout succeed,
    // giving exactly two typed calls in that test.
    HRESULT ZEVAMakeUserLogout(std::int32_t sessionId, std::int32_t keepAuth) override {
        logouts.emplace_back(sessionId, keepAuth);
        loginSeq = 0;
        errId = 0; // the other login is gone: Taro is let in
        return S_OK;
    }
    // These two counters are atomic because ReportResult may run on a thread of its own, as in the
    // staff number test.
    std::atomic<int> cancels{0};
    std::atomic<int> loginNotices{0};
    std::vector<std::int32_t> unlockNotices;
    HRESULT ZEVALoginCancelNotify() override {
        ++cancels;
        return S_OK;
    }
    HRESULT ZEVALoginNotify(const ZEVAAUTHINFO*, const ZEVALOGININFO*) override {
        ++loginNotices;
        return S_OK;
    }
    // Records only the notice kind and always succeeds. The vector is not guarded, so only one
    // thread may call this at a time.
    HRESULT ZEVAUserAuthenticateUnlock(ZEVAAUTHINFO* pInfo, std::int32_t* pErrId) override {
        unlockNotices.push_back(pInfo->notice);
        *pErrId = 0;
        return S_OK;
    }
    // The whole structure is reset first, so loginSeq is the only field that carries a value.
    HRESULT ZEVAGetLoginInfomation(ZEVALOGININFO* pLoginInfo) override {
        *pLoginInfo = ZEVALOGININFO{};
        pLoginInfo->loginSeq = loginSeq;
        return S_OK;
    }
    // Keeps the new password and sets errId to 0, so the next typed authentication with that
    // password is accepted.
    HRESULT ZEVAPasswordChange(const ZEVACHANGEPASSINFO* pInfo, std::int32_t* pErrId) override {
        changedTo = pInfo->newPasswd;
        *pErrId = 0;
        errId = 0; // the new password is accepted
        return S_OK;
    }

    // An empty userId marks one of the automatic attempts. It gets its own refusal and returns
    // before typedCalls is incremented, so typedCalls counts only the dialog's attempts.
    HRESULT ZEVAUserAuthenticate(ZEVAAUTHINFO* pInfo, ZEVALOGININFO*, ZEVAERRORINFO* errInfo) override {
        if (pInfo->userId[0] == 0) {
            errInfo->errId = 1;
            Put(errInfo->agentErrCode, u"1b5zz");
            return S_FALSE;
        }
        ++typedCalls;
        // Checked after the increment, so attempts against a vanished agent are still counted.
        if (gone)
            return RPC_E_DISCONNECTED;
        lastPassword = pInfo->passwd;
        // For errId 5 the agent writes another user name into the caller's userId. The dialog then
        // names that user in its question.
        if (errId == 5)
            Put(pInfo->userId, u"Hanako"); // the product user logged in now
        errInfo->errId = errId;
        Put(errInfo->agentErrCode, code);
        // For example, errId 6 with code "00000" gives S_OK, and errId 1 gives S_FALSE.
        return errId == 0 || errId == 6 ? S_OK : S_FALSE;
    }
    HRESULT ZEVAGetAgentInfo(ZEVAAGENTINFO* pAgentInfo) override {
        *pAgentInfo = ZEVAAGENTINFO{};
        pAgentInfo->lockcount = 3;
        return S_OK;
    }
    // Returning S_FALSE and E_NOTIMPL here keeps the tile away from any real interface lookup or
    // event connection.
    HRESULT ZEVAGetInterfaceID(BSTR*) override { return S_FALSE; }
    HRESULT Advise(const std::shared_ptr<IZevaAgentComEvents>&, DWORD*) override { return E_NOTIMPL; }
    HRESULT Unadvise(DWORD) override { return E_NOTIMPL; }

protected:
    // Every method not overridden above is answered with S_OK, and its arguments are left as they
    // came. The forwarder therefore never reaches a real agent.
    HRESULT Forward(const ZevaMethodEntry&, ZevaArgs&, bool& answered) override {
        answered = true;
        return S_OK;
    }
};

class TileAnswerTest : public ::testing::Test {
protected:
    // The order matters. The sealed client key and the registry values exist before the provider
    // reads them, and the headless backend is chosen before any dialog can open. The credential is
    // made under the logon scenario, and only then is the table agent put in.
    void SetUp() override {
        // The test types as a person does: once the dialog has answered the last input.
        driver.SetInputIdleWait(std::chrono::seconds(30));
        // No machine runs: the tile's waits for services pass at once.
        setenv("ZEVA_TIME_SCALE", "0.001", 1);
        cptest::InstallClientKey();
        // Install is set to 0 before the tile is made.
        cptest::SetInstall(0);
        plat::reg::Key config;
        ASSERT_EQ(config.Create(plat::reg::Hive::LocalMachine, REG_CP_CONFIG_KEY), ERROR_SUCCESS);
        // The lock-out count starts at 0, so the first test can expect exactly 1 after its single
        // wrong-password case.
        ASSERT_EQ(config.SetDword(u"LockOutCount", 0), ERROR_SUCCESS);
        plat::ui::UseBackend(plat::ui::Backend::Headless);
        ASSERT_EQ(provider->SetUsageScenario(CPUS_LOGON, 0), S_OK);
        ICredentialProviderCredential* credential = nullptr;
        ASSERT_EQ(provider->GetCredentialAt(0, &credential), S_OK);
        m_credential = credential;
        // Put in after GetCredentialAt, so every later call from the tile goes to the table agent.
        provider->m_pAgent = agent;
        provider->m_bInit = TRUE;
    }
    // A future from std::async blocks in its destructor until the task ends. This loop keeps
    // pressing the default button and shutdown every 10 ms until SetSelected returns, so a test
    // that stopped mid-dialog cannot hang.
    void TearDown() override {
        // Whatever is still open is answered, so that the tile's thread ends.
        std::string error;
        while (m_selected.valid() && m_selected.wait_for(10ms) != std::future_status::ready) {
            driver.PressDefault(&error);
            driver.Press(zeva_dialogs::IDC_SHUTDOWN, &error);
        }
        if (m_credential)
            m_credential->Release();
        // Put back after the tile has finished, so later tests use the unattended backend at
        // normal time.
        plat::ui::UseBackend(plat::ui::Backend::Unattended);
        unsetenv("ZEVA_TIME_SCALE");
    }

    // SetSelected blocks while the dialog is open, so it runs on its own thread while the test
    // thread drives the screen.
    void Select() {
        m_selected = std::async(std::launch::async, [this] {
            BOOL autoLogon = FALSE;
            return m_credential->SetSelected(&autoLogon);
        });
    }

    // True only when the logon dialog is the front window and is enabled, so typing reaches it.
    bool LogonDialogOnTop() const {
        const plat::ui::ScreenState screen = driver.Screen();
        return !screen.windows.empty() && screen.windows.front().templateId == zeva_dialogs::IDD_LOGON &&
               screen.windows.front().enabled;
    }

    // The text of the box on top; empty when none is open within the bound.
    std::u16string BoxText() const {
        // Polls every 5 ms for up to 20 s. A message window without an IDC_MSG_TEXT control keeps
        // the polling going. On timeout the result is empty, which fails the caller's comparison
        // and prints the screen.
        std::u16string text;
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < deadline) {
            const plat::ui::ScreenState screen = driver.Screen();
            if (!screen.windows.empty() && screen.windows.front().templateId == zeva_dialogs::IDD_MESSAGE) {
                for (const auto& control : screen.windows.front().controls)
                    if (control.id == zeva_dialogs::IDC_MSG_TEXT)
                        return control.text;
            }
            std::this_thread::sleep_for(5ms);
        }
        return text;
    }

    // If the dialog never comes up within 20 s, the first Type call fails its ASSERT. That ends
    // only this helper, which is why callers check HasFatalFailure afterwards.
    void TypeAndOk() {
        std::string error;
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (!LogonDialogOnTop() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(5ms);
        ASSERT_TRUE(driver.Type(zeva_dialogs::IDC_EDIT_USERID, u"Taro", true, &error)) << error;
        ASSERT_TRUE(driver.Type(zeva_dialogs::IDC_EDIT_PASSWORD, u"taro-pw", true, &error)) << error;
        ASSERT_TRUE(driver.Press(zeva_dialogs::IDC_OK, &error)) << error;
    }

    std::string Describe() const { return plat::ui::Driver::Describe(driver.Screen()); }

    // Members are built in declaration order, so the machine root exists before the provider is
    // created and is destroyed after it is released.
    zevatest::MachineRoot root;
    ProviderRef provider;
    std::shared_ptr<TableAgent> agent = std::make_shared<TableAgent>();
    plat::ui::Driver driver;
    // Invalid until Select runs; TearDown checks valid() before waiting on it.
    std::future<HRESULT> m_selected;
    ICredentialProviderCredential* m_credential = nullptr;
};

TEST_F(TileAnswerTest, EachRefusalShowsItsTextAndLeavesTheDialogForAnotherTry) {
    const struct {
        std::int32_t errId;
        std::u16string code;
        std::u16string text;
    } cases[] = {
        {1, u"1b8aa",
         u"Quillmarユーザ名またはパスワードが正しくありません。再度入力してください。パスワードを入力するとき"
         u"は大文字と小"
         u"文字に注意してください。(1b8aa)"},
        {2, u"1c2bb", u"ログオフ処理中の為、ログインできません。(1c2bb)"},
        {7, u"1d7cc",
         u"既に別のPCでQuillmarユーザがWindows認証待ちの為、ログインできません。\n別のPCのWindows認証を終了さ"
         u"せてか"
         u"ら、再度ログインしてください。(1d7cc)"},
        {10, u"1bcdd",
         u"鍵サーバとの認証に失敗しました。ネットワークの状態を確認し、再度ログインしてください。(1bcdd)"},
        {9, u"1k2ee",
         u"Quillmarの動作準備が完了していないため、ログインできません。\nしばらく待ってから再度ログインしてく"
         u"ださい。("
         u"1k2ee)"},
        {11, u"1z9ff",
         u"クライアントエージェントでエラーが発生したため、ログインできません。PCを再起動してください。("
         u"1z9ff)"},
        {8, u"   gg",
         u"クライアントエージェントでエラーが発生したため、ログインできません。PCを再起動してください。(   "
         u"gg)"},
    };
    // A single selection serves every case, because each refusal here returns to the same dialog
    // rather than ending SetSelected.
    Select();
    for (const auto& c : cases) {
        agent->errId = c.errId;
        agent->code = c.code;
        TypeAndOk();
        // Stops the loop when TypeAndOk failed inside itself, since its ASSERT could not stop the
        // test.
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_EQ(BoxText(), c.text) << c.errId << "\n" << Describe();
        std::string error;
        // Closing the box returns control to the logon dialog for the next case.
        ASSERT_TRUE(driver.Press(plat::ui::IDOK, &error)) << error;
        // Back in the dialog: the password is cleared for the next try.
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (!LogonDialogOnTop() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(5ms);
        ASSERT_TRUE(LogonDialogOnTop()) << c.errId << "\n" << Describe();
        EXPECT_EQ(
            plat::ui::GetDlgItemText(driver.Screen().windows.front().handle, zeva_dialogs::IDC_EDIT_PASSWORD),
            u"")
            << c.errId;
        // The selection is still running after each refusal.
        EXPECT_EQ(m_selected.wait_for(0ms), std::future_status::timeout) << c.errId;
    }
    // Only the wrong password counts towards the lock-out.
    DWORD count = 0;
    // Seven refusals were shown but only errId 1 is the wrong password, so the count is 1.
    ASSERT_TRUE(provider->GetRegLockOutCount(&count));
    EXPECT_EQ(count, 1u);

    // An existing login of the same product user goes on like a success.
    agent->errId = 6;
    agent->code = u"00000";
    TypeAndOk();
    ASSERT_EQ(m_selected.wait_for(20s), std::future_status::ready) << Describe();
    EXPECT_EQ(m_selected.get(), S_OK);
    EXPECT_TRUE(provider->m_LoginComp);
    ASSERT_TRUE(provider->GetRegLockOutCount(&count));
    EXPECT_EQ(count, 0u);
}

TEST_F(TileAnswerTest, AnAgentThatStaysNotReadyIsAskedTwentyOneMoreTimesThenTheUserIsTold) {
    // The first typed call plus 21 retries gives the 22 typed calls checked below. Automatic
    // attempts are not counted, because their userId is empty.
    agent->errId = 4;
    agent->code = u"1a4hh";
    Select();
    TypeAndOk();
    EXPECT_EQ(BoxText(), u"Quillmarの動作準備が完了していないため、ログインできません。\nしばらく待ってから再"
                         u"度ログインしてください。"
                         u"(1a4hh)")
        << Describe();
    EXPECT_EQ(agent->typedCalls.load(), 22);
}

TEST_F(TileAnswerTest, AnotherProductUsersLoginIsLoggedOffOnRequestAndTheLogonGoesOn) {
    // The first call writes the other user's name into the request, and the box must show it
    // twice.
    agent->errId = 5;
    agent->code = u"1e5ii";
    Select();
    TypeAndOk();
    EXPECT_EQ(BoxText(),
              u"既に別のQuillmarユーザ:Hanakoでログインしています。このまま継続してログインするには、ログ"
              u"イン中のユーザをログオフする必要があります。\n現在ログイン中のユーザ:Hanakoをログオフします"
              u"か？")
        << Describe();
    std::string error;
    // IDOK answers the question with yes.
    ASSERT_TRUE(driver.Press(plat::ui::IDOK, &error)) << error; // はい
    ASSERT_EQ(m_selected.wait_for(20s), std::future_status::ready) << Describe();
    EXPECT_EQ(m_selected.get(), S_OK);
    ASSERT_EQ(agent->logouts.size(), 1u);
    // The logout asks for session -1 with keepAuth 0.
    EXPECT_EQ(agent->logouts[0], std::make_pair(-1, 0)); // the product login ends too
    // The first call is refused with errId 5. The logout sets errId to 0, so the second typed call
    // succeeds.
    EXPECT_EQ(agent->typedCalls.load(), 2);              // and Taro is authenticated again
    // The provider holds the typed user id again, not the name the agent wrote in during the first
    // call.
    EXPECT_EQ(std::u16string(provider->m_AuthInfo.userId), u"Taro");
}

TEST_F(TileAnswerTest, AnExpiredProductPasswordIsChangedInTheDialogAndTheLogonGoesOnWithTheNewOne) {
    agent->errId = 3;
    agent->code = u"1b9jj";
    Select();
    TypeAndOk();
    EXPECT_EQ(BoxText(), u"パスワードの有効期限が切れています。パスワードを変更してください。(1b9jj)")
        << Describe();
    std::string error;
    ASSERT_TRUE(driver.Press(plat::ui::IDOK, &error)) << error;
    // The change dialog is found by its window title.
    ASSERT_TRUE(driver.WaitForWindow(u"Quillmarパスワードの変更", 20s)) << Describe();
    ASSERT_TRUE(driver.Type(zeva_dialogs::IDC_EDIT_PASSWORD, u"taro-pw", true, &error)) << error;
    ASSERT_TRUE(driver.Type(zeva_dialogs::IDC_EDIT_NEWPASSWORD, u"taro-new", true, &error)) << error;
    ASSERT_TRUE(driver.Type(zeva_dialogs::IDC_EDIT_CONFIRM, u"taro-new", true, &error)) << error;
    ASSERT_TRUE(driver.Press(zeva_dialogs::IDC_OK, &error)) << error;
    EXPECT_EQ(BoxText(), u"パスワードは変更されました。") << Describe();
    ASSERT_TRUE(driver.Press(plat::ui::IDOK, &error)) << error;
    ASSERT_EQ(m_selected.wait_for(20s), std::future_status::ready) << Describe();
    EXPECT_EQ(m_selected.get(), S_OK);
    EXPECT_EQ(agent->changedTo, u"taro-new");
    // The re-authentication after the change carried the new password, not the one typed first.
    EXPECT_EQ(agent->lastPassword, u"taro-new"); // authenticated again with the new password
    EXPECT_EQ(agent->typedCalls.load(), 2);
}

TEST_F(TileAnswerTest, AWindowsRefusalIsShownUnderTheTileAndCancelsOnlyATypedLogon) {
    const struct {
        NTSTATUS status;
        std::u16string text;
    } cases[] = {
        {plat::lsa::STATUS_LOGON_FAILURE, u"ユーザ名またはパスワードが正しくありません。"},
        {plat::lsa::STATUS_ACCOUNT_LOCKED_OUT,
         u"参照されたアカウントは現在ロックアウトされているため、ログオンできない可能性があります。"},
        {static_cast<NTSTATUS>(0xC000005Eu), u"現在、ログオン要求を処理できるログオンサーバはありません。"},
        {plat::lsa::STATUS_LOGON_TYPE_NOT_GRANTED,
         u"ログオン失敗:要求された種類のログオンは、このコンピュータではユーザーに許可されていません。"},
        {static_cast<NTSTATUS>(0xC0000072u), u"Windowsログオンに失敗しました。(C0000072)"},
    };
    // Accumulates across all iterations, because the agent's counters are never reset between
    // cases.
    int expectedCancels = 0;
    for (const auto& c : cases) {
        for (const BOOL autoLogon : {FALSE, TRUE}) {
            // Set again before every call, because ReportResult clears m_AutoWinLogon and
            // m_WinLogonFlg, and clears m_LoginComp for typed credentials.
            provider->m_LoginComp = TRUE;
            provider->m_AutoWinLogon = autoLogon;
            provider->m_ErrorInfo.errId = 6;
            LPWSTR text = nullptr;
            CREDENTIAL_PROVIDER_STATUS_ICON icon = CPSI_NONE;
            ASSERT_EQ(m_credential->ReportResult(c.status, 0, &text, &icon), S_OK);
            ASSERT_NE(text, nullptr);
            EXPECT_EQ(std::u16string(text), c.text);
            CoTaskMemFree(text);
            EXPECT_EQ(icon, CPSI_ERROR);
            EXPECT_FALSE(provider->m_AutoWinLogon);
            EXPECT_FALSE(provider->m_WinLogonFlg);
            // Typed Windows credentials: the product login is given up at the agent.
            if (!autoLogon)
                ++expectedCancels;
            EXPECT_EQ(agent->cancels.load(), expectedCancels) << std::hex << c.status;
            // Only an automatic Windows logon keeps the product login complete after a refusal.
            EXPECT_EQ(provider->m_LoginComp, autoLogon) << std::hex << c.status;
            // Of these statuses, only STATUS_LOGON_TYPE_NOT_GRANTED clears the stored errId.
            EXPECT_EQ(provider->m_ErrorInfo.errId,
                      c.status == plat::lsa::STATUS_LOGON_TYPE_NOT_GRANTED ? 0 : 6);
        }
    }
}

TEST_F(TileAnswerTest, AnAcceptedLogonIsRecordedAndTheAgentIsToldOnce) {
    provider->m_LoginComp = TRUE;
    provider->m_AutoWinLogon = FALSE;
    // Status 0 is success here, and null text and icon pointers are accepted.
    ASSERT_EQ(m_credential->ReportResult(0, 0, nullptr, nullptr), S_OK);
    EXPECT_TRUE(provider->m_WinLogonFlg); // the provider's UnAdvise tells the agent again
    EXPECT_EQ(agent->loginNotices.load(), 1);
    EXPECT_EQ(agent->cancels.load(), 0);
    EXPECT_FALSE(provider->m_UnlockCompFlg);
}

TEST_F(TileAnswerTest, AnAcceptedUnlockWithTypedWindowsCredentialsHandsTheAgentThePasswordInUse) {
    provider->m_LogonState = ZEVA_LOGONSTATE_UNLOCK;
    provider->m_LoginComp = TRUE;
    provider->m_AutoWinLogon = FALSE;
    // Already true, because GetCredentialAt in SetUp made the tile.
    ASSERT_TRUE(provider->m_CredentialMade);
    ASSERT_EQ(m_credential->ReportResult(0, 0, nullptr, nullptr), S_OK);
    ASSERT_EQ(agent->unlockNotices.size(), 1u);
    EXPECT_EQ(agent->unlockNotices[0], ZEVACOM_NOTIFY_SAVEPASSWD);
    EXPECT_TRUE(provider->m_UnlockCompFlg);
    EXPECT_FALSE(provider->m_CredentialMade); // the next selection makes a new tile
    EXPECT_FALSE(provider->m_WinLogonFlg);
    EXPECT_EQ(agent->loginNotices.load(), 0);

    // With the Windows credentials taken from the product, the agent has them already.
    provider->m_AutoWinLogon = TRUE;
    // The second report with AutoWinLogon set adds no unlock notice.
    ASSERT_EQ(m_credential->ReportResult(0, 0, nullptr, nullptr), S_OK);
    EXPECT_EQ(agent->unlockNotices.size(), 1u);
}

TEST_F(TileAnswerTest, WhereCtrlAltDelIsRequiredTheDialogEndsAfterTwoMinutesWithoutInput) {
    plat::reg::Key policies;
    ASSERT_EQ(policies.Create(plat::reg::Hive::LocalMachine,
                              u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System"),
              ERROR_SUCCESS);
    ASSERT_EQ(policies.SetDword(u"DisableCAD", 0), ERROR_SUCCESS);
    // Overrides SetUp's 0.001, so the two-minute limit is 120 s × 0.005 = 600 ms.
    setenv("ZEVA_TIME_SCALE", "0.005", 1);
    Select();
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!LogonDialogOnTop() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(LogonDialogOnTop()) << Describe();
    // Two minutes are 600 ms here: input keeps the dialog open well beyond that.
    for (int i = 0; i < 60; ++i) {
        if (i % 2 == 0)
            driver.MouseMove();
        else
            driver.Key(0x41);
        std::this_thread::sleep_for(30ms);
    }
    EXPECT_EQ(m_selected.wait_for(0ms), std::future_status::timeout) << Describe();
    // Without input it ends, and the tile gives up.
    ASSERT_EQ(m_selected.wait_for(20s), std::future_status::ready) << Describe();
    // The ended dialog makes SetSelected return S_FALSE and leaves the logon incomplete.
    EXPECT_EQ(m_selected.get(), S_FALSE);
    EXPECT_FALSE(provider->m_LoginComp);
}

TEST_F(TileAnswerTest, WithoutACtrlAltDelRequirementTheDialogWaits) {
    Select();
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!LogonDialogOnTop() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(LogonDialogOnTop()) << Describe();
    // At scale 0.001 this real second stands for 1000 s of the tile's time, well past two minutes,
    // and the dialog still waits because DisableCAD is not set.
    EXPECT_EQ(m_selected.wait_for(1s), std::future_status::timeout); // 1000 of its two minutes
    std::string error;
    ASSERT_TRUE(driver.StartScreenSaver(&error)) << error; // the screen saver always ends it
    ASSERT_EQ(m_selected.wait_for(20s), std::future_status::ready) << Describe();
    EXPECT_EQ(m_selected.get(), S_FALSE);
}

TEST_F(TileAnswerTest, APolicyThatNeedsARestartRebootsAfterTheLogon) {
    plat::reg::Key products;
    ASSERT_EQ(products.Create(plat::reg::Hive::LocalMachine,
                              u"SOFTWARE\\VRO\\ZEZODIVIZ\\Zeva\\Client\\Application\\Products\\800"),
              ERROR_SUCCESS);
    // Set before the selection, so the reboot box follows the successful authentication with errId
    // 0.
    ASSERT_EQ(products.SetDword(u"NeedReboot", 1), ERROR_SUCCESS);
    agent->errId = 0;
    Select();
    TypeAndOk();
    EXPECT_EQ(BoxText(),
              u"デバイス／ポートに対してポリシーを適用しました。\nポリシーを有効にするためには、Windowsを再起"
              u"動する必要があります。OKボタンを押すとWindowsを再起動します。")
        << Describe();
    std::string error;
    ASSERT_TRUE(driver.Press(plat::ui::IDOK, &error)) << error;
    ASSERT_EQ(m_selected.wait_for(20s), std::future_status::ready) << Describe();
    // Pressing OK ends the dialog for the restart instead of completing the logon.
    EXPECT_EQ(m_selected.get(), S_FALSE); // the dialog ended for the restart
    EXPECT_FALSE(provider->m_LoginComp);
}

TEST_F(TileAnswerTest, WithTheStaffNumberOptionTheWindowsUserGivesOneBeforeTheAgentIsTold) {
    plat::reg::Key patch, logService;
    ASSERT_EQ(patch.Create(plat::reg::Hive::LocalMachine, u"SOFTWARE\\VRO\\ZEZODIVIZ\\PATCH"), ERROR_SUCCESS);
    // This value turns on the staff number option.
    ASSERT_EQ(patch.SetBinary(u"noitidda", std::vector<std::uint8_t>{2}), ERROR_SUCCESS);
    ASSERT_EQ(logService.Create(plat::reg::Hive::LocalMachine, REG_CP_LOGSERVICE_KEY), ERROR_SUCCESS);
    Put(provider->m_AuthInfo.winUserName, u"hanako"); // not a staff number itself
    provider->m_LoginComp = TRUE;
    // ReportResult blocks while the staff number dialog is open, so it runs on its own thread.
    auto reported =
        std::async(std::launch::async, [this] { return m_credential->ReportResult(0, 0, nullptr, nullptr); });
    ASSERT_TRUE(driver.WaitForWindow(u"職員番号入力", 20s)) << Describe();
    // The agent has not been told of the logon while the number is still being asked for.
    EXPECT_EQ(agent->loginNotices.load(), 0);
    std::string error;
    ASSERT_TRUE(driver.Type(zeva_dialogs::IDC_EDIT_STAFFNUM, u"100005", true, &error)) << error;
    ASSERT_TRUE(driver.Press(zeva_dialogs::IDC_OK, &error)) << error;
    ASSERT_EQ(reported.wait_for(20s), std::future_status::ready) << Describe();
    EXPECT_EQ(reported.get(), S_OK);
    std::u16string stored;
    ASSERT_EQ(logService.QueryString(u"$WINUSER", stored), ERROR_SUCCESS);
    // The typed number, not the Windows user name, goes to the log service's key.
    EXPECT_EQ(stored, u"100005");
    EXPECT_EQ(agent->loginNotices.load(), 1);
}

TEST_F(TileAnswerTest, AnAgentThatCannotBeReachedEndsTheLogonWithAShutdown) {
    // From now on every typed call fails with RPC_E_DISCONNECTED, but is still counted.
    agent->gone = true;
    Select();
    TypeAndOk();
    EXPECT_EQ(BoxText(),
              u"クライアントエージェントを開始できないため、ログインできません。シャットダウンします。")
        << Describe();
    std::string error;
    ASSERT_TRUE(driver.Press(plat::ui::IDOK, &error)) << error;
    ASSERT_EQ(m_selected.wait_for(20s), std::future_status::ready) << Describe();
    // After the shutdown box the selection ends with S_FALSE, and the logon stays incomplete.
    EXPECT_EQ(m_selected.get(), S_FALSE);
    EXPECT_FALSE(provider->m_LoginComp);
}

TEST_F(TileAnswerTest, WithTheBluetoothOptionAMissingBluetoothServiceEndsTheSelection) {
    plat::reg::Key patch;
    ASSERT_EQ(patch.Create(plat::reg::Hive::LocalMachine, u"SOFTWARE\\VRO\\ZEZODIVIZ\\PATCH"), ERROR_SUCCESS);
    // This value turns on the Bluetooth option.
    ASSERT_EQ(patch.SetBinary(u"noitidda", std::vector<std::uint8_t>{7}), ERROR_SUCCESS);
    Select();
    // The service is polled once a second for its wait time and five more seconds, then the PC shuts down.
    ASSERT_EQ(m_selected.wait_for(20s), std::future_status::ready) << Describe();
    EXPECT_EQ(m_selected.get(), S_FALSE);
    // The selection ends before the dialog takes any input, so no typed authentication happens.
    EXPECT_EQ(agent->typedCalls.load(), 0);
    EXPECT_FALSE(driver.WaitForWindow(u"Quillmarセキュリティ認証", 0ms)) << Describe(); // nothing left open
}

} // namespace
