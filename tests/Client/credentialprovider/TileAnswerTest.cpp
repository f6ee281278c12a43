// What the logon dialog answers to each refusal of the agent: an agent that
// answers as the table says stands in for the real one, so every errId is
// reached, and the dialog is driven headless as a person would.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <string>

#include "Interface/ZevaAgentComForwarder.h"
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

template <std::size_t N> void Put(WCHAR (&field)[N], std::u16string_view text) {
    std::fill(std::begin(field), std::end(field), u'\0');
    std::copy(text.begin(), text.begin() + std::min(text.size(), N - 1), field);
}

// The agent as the table wants it: a typed user is refused with errId and
// code (errId 6 and 0 authenticate); the automatic attempts find nobody.
class TableAgent final : public ZevaAgentComForwarder {
public:
    std::int32_t errId = 1;
    std::u16string code = u"1b8zz";
    std::atomic<int> typedCalls{0};

    HRESULT ZEVAUserAuthenticate(ZEVAAUTHINFO* pInfo, ZEVALOGININFO*, ZEVAERRORINFO* errInfo) override {
        if (pInfo->userId[0] == 0) {
            errInfo->errId = 1;
            Put(errInfo->agentErrCode, u"1b5zz");
            return S_FALSE;
        }
        ++typedCalls;
        errInfo->errId = errId;
        Put(errInfo->agentErrCode, code);
        return errId == 0 || errId == 6 ? S_OK : S_FALSE;
    }
    HRESULT ZEVAGetAgentInfo(ZEVAAGENTINFO* pAgentInfo) override {
        *pAgentInfo = ZEVAAGENTINFO{};
        pAgentInfo->lockcount = 3;
        return S_OK;
    }
    HRESULT ZEVAGetInterfaceID(BSTR*) override { return S_FALSE; }
    HRESULT Advise(const std::shared_ptr<IZevaAgentComEvents>&, DWORD*) override { return E_NOTIMPL; }
    HRESULT Unadvise(DWORD) override { return E_NOTIMPL; }

protected:
    HRESULT Forward(const ZevaMethodEntry&, ZevaArgs&, bool& answered) override {
        answered = true;
        return S_OK;
    }
};

class TileAnswerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // No machine runs: the tile's waits for services pass at once.
        setenv("ZEVA_TIME_SCALE", "0.001", 1);
        cptest::InstallClientKey();
        cptest::SetInstall(0);
        plat::reg::Key config;
        ASSERT_EQ(config.Create(plat::reg::Hive::LocalMachine, REG_CP_CONFIG_KEY), ERROR_SUCCESS);
        ASSERT_EQ(config.SetDword(u"LockOutCount", 0), ERROR_SUCCESS);
        plat::ui::UseBackend(plat::ui::Backend::Headless);
        ASSERT_EQ(provider->SetUsageScenario(CPUS_LOGON, 0), S_OK);
        ICredentialProviderCredential* credential = nullptr;
        ASSERT_EQ(provider->GetCredentialAt(0, &credential), S_OK);
        m_credential = credential;
        provider->m_pAgent = agent;
        provider->m_bInit = TRUE;
    }
    void TearDown() override {
        // Whatever is still open is answered, so that the tile's thread ends.
        std::string error;
        while (m_selected.valid() && m_selected.wait_for(10ms) != std::future_status::ready) {
            driver.PressDefault(&error);
            driver.Press(zeva_dialogs::IDC_SHUTDOWN, &error);
        }
        if (m_credential)
            m_credential->Release();
        plat::ui::UseBackend(plat::ui::Backend::Unattended);
        unsetenv("ZEVA_TIME_SCALE");
    }

    void Select() {
        m_selected = std::async(std::launch::async, [this] {
            BOOL autoLogon = FALSE;
            return m_credential->SetSelected(&autoLogon);
        });
    }

    bool LogonDialogOnTop() const {
        const plat::ui::ScreenState screen = driver.Screen();
        return !screen.windows.empty() && screen.windows.front().templateId == zeva_dialogs::IDD_LOGON &&
               screen.windows.front().enabled;
    }

    // The text of the box on top; empty when none is open within the bound.
    std::u16string BoxText() const {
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

    zevatest::MachineRoot root;
    ProviderRef provider;
    std::shared_ptr<TableAgent> agent = std::make_shared<TableAgent>();
    plat::ui::Driver driver;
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
    Select();
    for (const auto& c : cases) {
        agent->errId = c.errId;
        agent->code = c.code;
        TypeAndOk();
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_EQ(BoxText(), c.text) << c.errId << "\n" << Describe();
        std::string error;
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
        EXPECT_EQ(m_selected.wait_for(0ms), std::future_status::timeout) << c.errId;
    }
    // Only the wrong password counts towards the lock-out.
    DWORD count = 0;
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

} // namespace
