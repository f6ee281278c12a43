// The tile's product logon as a person lives through it, on a real machine
// (host and agent running) with the logon dialog driven headless: the product
// user types an id and password, the agent answers, and the tile goes on to
// the Windows logon, refuses, counts failures or locks out.
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <map>
#include <string>
#include <thread>

#include "Common/ZevaUtil.h"
#include "Platform/Fs.h"
#include "Platform/Lsa.h"
#include "Platform/Registry.h"
#include "Platform/Sessions.h"
#include "Platform/Text.h"
#include "Platform/Time.h"
#include "Platform/Ui.h"
#include "Platform/UiDriver.h"
#include "ProviderTestSupport.h"
#include "Store/CZevaUserManager.h"
#include "ZevaCredential.h"
#include "ZevaDialogResources.h"
#include "integration/AgentInterfaceFixture.h"

namespace {

using namespace agentit;
using namespace plat::credui;
using namespace std::chrono_literals;
using cptest::ProviderRef;

constexpr char16_t kLogonCaption[] = u"Quillmarセキュリティ認証";
constexpr char16_t kWrongPassword[] = u"Quillmarユーザ名またはパスワードが正しくありません。再度入力してくだ"
                                      u"さい。パスワードを入力するときは大文字と"
                                      u"小文字に注意してください。";

// The logon screen's side of a credential's events.
class TileEvents final : public ICredentialProviderCredentialEvents {
public:
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    HRESULT SetFieldState(ICredentialProviderCredential*, DWORD, CREDENTIAL_PROVIDER_FIELD_STATE) override {
        return S_OK;
    }
    HRESULT SetFieldInteractiveState(ICredentialProviderCredential*, DWORD,
                                     CREDENTIAL_PROVIDER_FIELD_INTERACTIVE_STATE) override {
        return S_OK;
    }
    HRESULT SetFieldString(ICredentialProviderCredential*, DWORD id, LPCWSTR psz) override {
        std::lock_guard lock(m_lock);
        strings[id] = psz ? psz : u"";
        return S_OK;
    }
    HRESULT SetFieldCheckbox(ICredentialProviderCredential*, DWORD, BOOL, LPCWSTR) override { return S_OK; }
    HRESULT SetFieldBitmap(ICredentialProviderCredential*, DWORD, HBITMAP) override { return S_OK; }
    HRESULT SetFieldComboBoxSelectedItem(ICredentialProviderCredential*, DWORD, DWORD) override {
        return S_OK;
    }
    HRESULT DeleteFieldComboBoxItem(ICredentialProviderCredential*, DWORD, DWORD) override { return S_OK; }
    HRESULT AppendFieldComboBoxItem(ICredentialProviderCredential*, DWORD, LPCWSTR) override { return S_OK; }
    HRESULT SetFieldSubmitButton(ICredentialProviderCredential*, DWORD, DWORD) override { return S_OK; }
    HRESULT OnCreatingWindow(HWND* phwnd) override {
        *phwnd = nullptr;
        return S_OK;
    }

    std::mutex m_lock;
    std::map<DWORD, std::u16string> strings;
};

// The product user file: Taro logs on with a password and signs on to
// Windows as hanako; three failures are allowed.
std::string ImportXml() {
    const std::string digest = plat::text::ToUtf8(CZevaUserManager::HashToText(u"taro-pw"));
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<quillmar_c ver=\"1.2.0\" date=\"20240401\" type=\"userpolicy\">"
           "<profile><admpwd>AdminDigest</admpwd><useallusers>1</useallusers><pwdminlen>6</pwdminlen>"
           "<pwdlockcnt>3</pwdlockcnt><pwdperiod>0</pwdperiod></profile>"
           "<policies><policy name=\"標準\"><startdate>20240401000000</startdate>"
           "<enddate>20991231235959</enddate><comment/><sso>1</sso>"
           "<authmedia type=\"0\" name=\"\">0</authmedia><policydetail><products/></policydetail></policy>"
           "</policies>"
           "<users><user userid=\"Taro\" polname=\"標準\"><pwd>" +
           digest + "</pwd><comment/></user></users></quillmar_c>";
}

class TileLogonTest : public AgentMachineTest {
protected:
    TileLogonTest() { g_ZevaUtil.ReopenLog(); }

    static std::string ProviderTrace() {
        g_ZevaUtil.FlushLog();
        return zevatest::ReadTextFile(
            MachineFile("drive_c/ProgramData/VRO/ZEZODIVIZ/Log/" +
                        plat::text::ToUtf8(plat::fs::FileNamePart(plat::fs::GetModuleFileName())) + ".log"));
    }
    static bool ProviderTraced(const std::string& text) {
        return ProviderTrace().find(text) != std::string::npos;
    }

    void SetUp() override {
        // The test types as a person does: once the dialog has answered the last input.
        driver.SetInputIdleWait(std::chrono::seconds(30));
        Boot({}, {}, [this] {
            zevatest::WriteTextFile(root.File("import.xml"), ImportXml());
            auto sealed = zevatest::RunProgram("zevasetup", {"seal-import", "--in", root.File("import.xml"),
                                                             "--out", root.File("import.zea")});
            ASSERT_EQ(sealed.exitCode, 0) << sealed.err;
            auto imported = zevatest::RunProgram("zevasetup", {"import", root.File("import.zea")});
            ASSERT_EQ(imported.exitCode, 0) << imported.out << imported.err;
        });
        ASSERT_FALSE(HasFatalFailure());
        cptest::SetInstall(0);
        auto added = zevatest::RunProgram("zevahost", {"account", "add", "hanako", "--password-file", "-"},
                                          {}, "Spring-2026\n");
        ASSERT_EQ(added.exitCode, 0) << added.out << added.err;
        ASSERT_TRUE(plat::lsa::GetComputerName(m_computer));
        zevatest::WriteTextFile(root.File("win"), "Spring-2026\n");
        auto sso = zevatest::RunProgram("zevactl", {"user", "sso", "Taro", "--win-user", "hanako",
                                                    "--win-domain", plat::text::ToUtf8(m_computer),
                                                    "--password-file", root.File("win")});
        ASSERT_EQ(sso.exitCode, 0) << sso.out << sso.err;
        plat::ui::UseBackend(plat::ui::Backend::Headless);
    }

    void TearDown() override {
        if (m_credential) {
            m_credential->UnAdvise();
            m_credential->Release();
        }
        plat::ui::UseBackend(plat::ui::Backend::Unattended);
        unsetenv("ZEVA_SESSION_ID");
        unsetenv("ZEVA_TIME_SCALE");
    }

    // The tile of a new provider for the scenario.
    void MakeTile(CREDENTIAL_PROVIDER_USAGE_SCENARIO cpus) {
        ASSERT_EQ(provider->SetUsageScenario(cpus, 0), S_OK);
        ICredentialProviderCredential* credential = nullptr;
        ASSERT_EQ(provider->GetCredentialAt(0, &credential), S_OK);
        m_credential = credential;
        ASSERT_EQ(m_credential->Advise(&events), S_OK);
    }

    // Selects the tile on a thread of its own, as the logon screen's thread
    // runs its dialogs; the test acts as the user meanwhile.
    std::future<std::pair<HRESULT, BOOL>> Select() {
        return std::async(std::launch::async, [this] {
            BOOL autoLogon = FALSE;
            const HRESULT hr = m_credential->SetSelected(&autoLogon);
            return std::make_pair(hr, autoLogon);
        });
    }

    // Types the product user id and password into the logon dialog and presses OK.
    void TypeAndPressOk(std::u16string_view userId, std::u16string_view password) {
        std::string error;
        ASSERT_TRUE(WaitFor([&] { return LogonDialogReady(); }, 30s)) << Describe();
        ASSERT_TRUE(driver.Type(zeva_dialogs::IDC_EDIT_USERID, userId, true, &error)) << error;
        ASSERT_TRUE(driver.Type(zeva_dialogs::IDC_EDIT_PASSWORD, password, true, &error)) << error;
        ASSERT_TRUE(driver.Press(zeva_dialogs::IDC_OK, &error)) << error;
    }

    // The logon dialog is open, on top and takes input.
    bool LogonDialogReady() const {
        const plat::ui::ScreenState screen = driver.Screen();
        if (screen.windows.empty())
            return false;
        const plat::ui::WindowState& top = screen.windows.front();
        if (top.templateId != zeva_dialogs::IDD_LOGON || !top.enabled)
            return false;
        for (const auto& control : top.controls)
            if (control.id == zeva_dialogs::IDC_EDIT_USERID)
                return control.enabled;
        return false;
    }

    // Waits for a message box whose text contains text, and answers it with OK.
    void AnswerBox(std::u16string_view text) {
        ASSERT_TRUE(driver.WaitForText(text, 30s)) << Describe();
        std::string error;
        ASSERT_TRUE(WaitFor([&] {
            const plat::ui::ScreenState screen = driver.Screen();
            return !screen.windows.empty() && screen.windows.front().templateId == zeva_dialogs::IDD_MESSAGE;
        })) << Describe();
        ASSERT_TRUE(driver.Press(plat::ui::IDOK, &error)) << error;
    }

    // The control of the topmost window.
    plat::ui::ControlState Control(int id) const {
        const plat::ui::ScreenState screen = driver.Screen();
        if (!screen.windows.empty())
            for (const auto& control : screen.windows.front().controls)
                if (control.id == id)
                    return control;
        return {};
    }

    std::string Describe() const { return plat::ui::Driver::Describe(driver.Screen()); }

    static DWORD ConfigDword(const char16_t* name) {
        plat::reg::Key key;
        DWORD value = 0xFFFFFFFFu;
        if (key.Open(plat::reg::Hive::LocalMachine, REG_CP_CONFIG_KEY) != ERROR_SUCCESS ||
            key.QueryDword(name, value) != ERROR_SUCCESS)
            return 0xFFFFFFFFu;
        return value;
    }

    // Hands the tile's serialization to the machine as the logon screen does.
    plat::lsa::LogonOutcome SubmitToWindows(plat::lsa::UnpackedLogon& packed) {
        CREDENTIAL_PROVIDER_GET_SERIALIZATION_RESPONSE response = CPGSR_NO_CREDENTIAL_NOT_FINISHED;
        CREDENTIAL_PROVIDER_CREDENTIAL_SERIALIZATION serialization{};
        LPWSTR status = nullptr;
        CREDENTIAL_PROVIDER_STATUS_ICON icon = CPSI_NONE;
        EXPECT_EQ(m_credential->GetSerialization(&response, &serialization, &status, &icon), S_OK);
        CoTaskMemFree(status);
        plat::lsa::LogonOutcome outcome;
        EXPECT_EQ(response, CPGSR_RETURN_CREDENTIAL_FINISHED);
        if (response != CPGSR_RETURN_CREDENTIAL_FINISHED)
            return outcome;
        EXPECT_TRUE(plat::lsa::UnpackUnlockLogon(serialization.rgbSerialization,
                                                 serialization.cbSerialization, packed));
        plat::lsa::LogonSubmission submission;
        submission.authenticationPackage = serialization.ulAuthenticationPackage;
        submission.serialization.assign(serialization.rgbSerialization,
                                        serialization.rgbSerialization + serialization.cbSerialization);
        CoTaskMemFree(serialization.rgbSerialization);
        EXPECT_TRUE(plat::lsa::LsaLogonUser(submission, outcome));
        LPWSTR reportText = nullptr;
        EXPECT_EQ(m_credential->ReportResult(outcome.status, outcome.subStatus, &reportText, &icon), S_OK);
        CoTaskMemFree(reportText);
        return outcome;
    }

    ProviderRef provider;
    TileEvents events;
    plat::ui::Driver driver;
    std::u16string m_computer;
    ICredentialProviderCredential* m_credential = nullptr;
};

TEST_F(TileLogonTest, APasswordLogonSignsOnToWindowsAndIsRecorded) {
    MakeTile(CPUS_LOGON);
    auto selected = Select();
    TypeAndPressOk(u"Taro", u"taro-pw");
    ASSERT_EQ(selected.wait_for(60s), std::future_status::ready) << Describe();
    const auto [hr, autoLogon] = selected.get();
    ASSERT_EQ(hr, S_OK);
    EXPECT_TRUE(autoLogon); // single sign-on: the logon screen asks for the serialization at once
    EXPECT_TRUE(provider->m_LoginComp);
    EXPECT_EQ(std::u16string(provider->m_AuthInfo.winUserName), u"hanako");

    plat::lsa::UnpackedLogon packed;
    const plat::lsa::LogonOutcome outcome = SubmitToWindows(packed);
    EXPECT_EQ(packed.user, u"hanako");
    EXPECT_TRUE(plat::text::EqualsNoCase(packed.domain, m_computer));
    ASSERT_EQ(outcome.status, plat::lsa::STATUS_SUCCESS);
    plat::wts::SessionDetails session;
    ASSERT_TRUE(plat::wts::QuerySession(outcome.sessionId, session));
    EXPECT_EQ(session.userName, u"hanako");

    // What the tile keeps: the product user for the next logon and unlock,
    // the Windows user, a reset failure counter; the agent heard of the logon.
    WCHAR user[128] = {};
    ASSERT_TRUE(provider->GetRegDefaultUserName(user, 128));
    EXPECT_EQ(std::u16string(user), u"Taro");
    ASSERT_TRUE(provider->GetRegUnLockUserName(user, 128));
    EXPECT_EQ(std::u16string(user), u"Taro");
    WCHAR winUser[256] = {};
    WCHAR winDomain[260] = {};
    ASSERT_TRUE(provider->GetRegLogonInfo(winUser, 256, winDomain, 260));
    EXPECT_EQ(std::u16string(winUser), u"hanako");
    EXPECT_EQ(ConfigDword(u"LockOutCount"), 0u);
    EXPECT_TRUE(provider->m_WinLogonFlg);
    EXPECT_TRUE(Traced("ZEVALoginNotify"));
}

TEST_F(TileLogonTest, AFourthWrongPasswordAtTheConsoleShutsDown) {
    MakeTile(CPUS_LOGON);
    auto selected = Select();
    for (int attempt = 1; attempt <= 3; ++attempt) {
        TypeAndPressOk(u"Taro", u"wrong-pw");
        ASSERT_FALSE(HasFatalFailure());
        AnswerBox(kWrongPassword);
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_TRUE(WaitFor([&] { return ConfigDword(u"LockOutCount") == static_cast<DWORD>(attempt); }))
            << attempt;
    }
    TypeAndPressOk(u"Taro", u"wrong-pw");
    AnswerBox(u"ロックアウトされているため、ログインできません。シャットダウンします。");
    ASSERT_EQ(selected.wait_for(60s), std::future_status::ready) << Describe();
    EXPECT_EQ(selected.get().first, S_FALSE);
    EXPECT_FALSE(provider->m_LoginComp);
    plat::wts::ExitRequest request;
    ASSERT_TRUE(plat::wts::QueryExitRequest(request));
    EXPECT_TRUE(request.requested);
    EXPECT_EQ(request.flags, plat::wts::EWX_SHUTDOWN | plat::wts::EWX_FORCE);

    // After the restart the counter is still over the limit: the dialog opens locked.
    ProviderRef again;
    ASSERT_EQ(again->SetUsageScenario(CPUS_LOGON, 0), S_OK);
    ICredentialProviderCredential* tile = nullptr;
    ASSERT_EQ(again->GetCredentialAt(0, &tile), S_OK);
    auto reselected = std::async(std::launch::async, [tile] {
        BOOL autoLogon = FALSE;
        return tile->SetSelected(&autoLogon);
    });
    ASSERT_TRUE(driver.WaitForText(u"ロックアウトされています。", 30s)) << Describe();
    EXPECT_TRUE(WaitFor([&] { return Control(zeva_dialogs::IDC_STATIC_MESSAGE).visible; })) << Describe();
    EXPECT_FALSE(Control(zeva_dialogs::IDC_EDIT_USERID).enabled);
    EXPECT_FALSE(Control(zeva_dialogs::IDC_OK).enabled);
    ASSERT_TRUE(WaitFor([&] { return ConfigDword(u"LocalLockOutTime") != 0xFFFFFFFFu; }));
    const DWORD end = ConfigDword(u"LocalLockOutTime");
    const DWORD ahead = end - plat::time::GetTickCount();
    EXPECT_GE(ahead, 180000u);
    EXPECT_LE(ahead, 210000u);
    // The user can still shut down.
    std::string error;
    ASSERT_TRUE(driver.Press(zeva_dialogs::IDC_SHUTDOWN, &error)) << error;
    AnswerBox(u"シャットダウンします。");
    ASSERT_EQ(reselected.wait_for(60s), std::future_status::ready);
    EXPECT_EQ(reselected.get(), S_FALSE);
    tile->Release();
}

TEST_F(TileLogonTest, AFourthWrongPasswordInARemoteSessionLocksTheDialogUntilItsTimePasses) {
    auto logon = zevatest::RunProgram("zevahost", {"session", "logon", "visitor", "--remote"});
    ASSERT_EQ(logon.exitCode, 0) << logon.err;
    setenv("ZEVA_SESSION_ID", std::to_string(std::stoul(logon.out)).c_str(), 1);
    ASSERT_TRUE(ZevaProvider::IsRemoteSession());
    MakeTile(CPUS_LOGON);
    auto selected = Select();
    ASSERT_TRUE(WaitFor([&] { return LogonDialogReady(); }, 30s)) << Describe();
    EXPECT_FALSE(Control(zeva_dialogs::IDC_SHUTDOWN).visible); // no shutdown from a remote session
    for (int attempt = 1; attempt <= 3; ++attempt) {
        TypeAndPressOk(u"Taro", u"wrong-pw");
        ASSERT_FALSE(HasFatalFailure());
        AnswerBox(kWrongPassword);
        ASSERT_FALSE(HasFatalFailure());
    }
    EXPECT_EQ(ConfigDword(u"LockOutCount"), 0u); // the console's counter is another value
    EXPECT_EQ(ConfigDword(u"RemoteLockOutCount"), 3u);

    // From now on every wait of the tile runs twenty times faster: the 185 to
    // 210 seconds of the lock-out pass in about ten.
    setenv("ZEVA_TIME_SCALE", "0.05", 1);
    const DWORD before = plat::time::GetTickCount();
    TypeAndPressOk(u"Taro", u"wrong-pw");
    AnswerBox(u"ロックアウトされているため、ログインできません。");
    ASSERT_TRUE(WaitFor([&] {
        return Control(zeva_dialogs::IDC_STATIC_MESSAGE).visible &&
               !Control(zeva_dialogs::IDC_EDIT_PASSWORD).enabled;
    })) << Describe();
    ASSERT_TRUE(WaitFor([&] { return ConfigDword(u"RemoteLockOutTime") != 0xFFFFFFFFu; }));
    const DWORD ahead = ConfigDword(u"RemoteLockOutTime") - before;
    EXPECT_GE(ahead, plat::time::ScaleMs(185000));
    EXPECT_LE(ahead, plat::time::ScaleMs(210000) + 2000);
    plat::wts::ExitRequest request;
    ASSERT_TRUE(plat::wts::QueryExitRequest(request));
    EXPECT_FALSE(request.requested);

    // Once the time has passed the dialog takes input again, with a fresh count.
    EXPECT_TRUE(WaitFor([&] { return LogonDialogReady(); }, 30s)) << Describe();
    EXPECT_FALSE(Control(zeva_dialogs::IDC_STATIC_MESSAGE).visible);
    EXPECT_EQ(ConfigDword(u"RemoteLockOutCount"), 0u);
    unsetenv("ZEVA_TIME_SCALE");
    TypeAndPressOk(u"Taro", u"taro-pw");
    ASSERT_EQ(selected.wait_for(60s), std::future_status::ready) << Describe();
    EXPECT_EQ(selected.get().first, S_OK);
}

TEST_F(TileLogonTest, OnlyTheUserWhoLoggedOnOrTheAdministratorMayUnlock) {
    // Taro logs on (single sign-on as hanako).
    MakeTile(CPUS_LOGON);
    auto selected = Select();
    TypeAndPressOk(u"Taro", u"taro-pw");
    ASSERT_EQ(selected.wait_for(60s), std::future_status::ready) << Describe();
    ASSERT_EQ(selected.get().first, S_OK);
    plat::lsa::UnpackedLogon packed;
    ASSERT_EQ(SubmitToWindows(packed).status, plat::lsa::STATUS_SUCCESS);
    m_credential->UnAdvise();
    m_credential->Release();
    m_credential = nullptr;

    // The workstation is locked; the unlock tile opens.
    ProviderRef unlocking;
    ASSERT_EQ(unlocking->SetUsageScenario(CPUS_UNLOCK_WORKSTATION, 0), S_OK);
    ICredentialProviderCredential* tile = nullptr;
    ASSERT_EQ(unlocking->GetCredentialAt(0, &tile), S_OK);
    auto unlocked = std::async(std::launch::async, [tile] {
        BOOL autoLogon = FALSE;
        const HRESULT hr = tile->SetSelected(&autoLogon);
        return std::make_pair(hr, autoLogon);
    });
    ASSERT_TRUE(WaitFor([&] { return LogonDialogReady(); }, 30s)) << Describe();
    EXPECT_FALSE(Control(zeva_dialogs::IDC_SHUTDOWN).visible); // no shutdown from a locked session

    // Another product user is refused by the tile itself, without asking the agent.
    TypeAndPressOk(u"Jiro", u"jiro-pw");
    AnswerBox(std::u16string(kWrongPassword) + u"(FFFFF)");
    EXPECT_TRUE(ProviderTraced("LoginUser is different. userId = Jiro, UnLockUserName = Taro"));
    // The administrator may try (the agent refuses the wrong password itself).
    TypeAndPressOk(u"ZEADMIN", u"not-the-password");
    AnswerBox(kWrongPassword);
    EXPECT_FALSE(ProviderTraced("LoginUser is different. userId = ZEADMIN"));
    // The user who logged on unlocks, in any case.
    TypeAndPressOk(u"taro", u"taro-pw");
    ASSERT_EQ(unlocked.wait_for(60s), std::future_status::ready) << Describe();
    const auto [hr, autoLogon] = unlocked.get();
    EXPECT_EQ(hr, S_OK);
    EXPECT_TRUE(autoLogon); // the stored Windows user unlocks without typing
    EXPECT_TRUE(unlocking->m_LoginComp);
    EXPECT_EQ(ConfigDword(u"LockOutCount"), 0u); // an unlock counts no failures
    tile->Release();
}

TEST_F(TileLogonTest, LoggingOnAsAnotherWindowsUserOfTheSameLoginAsksFirst) {
    // The logon screen runs in the session it logs on: the machine's first.
    struct LogonScreenSession {
        LogonScreenSession() { ::setenv("ZEVA_SESSION_ID", "1", 1); }
        ~LogonScreenSession() { ::unsetenv("ZEVA_SESSION_ID"); }
    } logonScreenSession;
    // Taro is logged on to Windows as hanako.
    MakeTile(CPUS_LOGON);
    auto selected = Select();
    TypeAndPressOk(u"Taro", u"taro-pw");
    ASSERT_EQ(selected.wait_for(60s), std::future_status::ready) << Describe();
    ASSERT_EQ(selected.get().first, S_OK);
    plat::lsa::UnpackedLogon packed;
    const plat::lsa::LogonOutcome first = SubmitToWindows(packed);
    ASSERT_EQ(first.status, plat::lsa::STATUS_SUCCESS);
    ASSERT_EQ(first.sessionId, 1u);
    m_credential->UnAdvise();
    m_credential->Release();
    m_credential = nullptr;

    // At another logon screen Taro authenticates again and types another Windows user.
    auto added = zevatest::RunProgram("zevahost", {"account", "add", "jiro", "--password-file", "-"}, {},
                                      "Summer-2026\n");
    ASSERT_EQ(added.exitCode, 0) << added.err;
    ProviderRef second;
    ASSERT_EQ(second->SetUsageScenario(CPUS_LOGON, 0), S_OK);
    ICredentialProviderCredential* tile = nullptr;
    ASSERT_EQ(second->GetCredentialAt(0, &tile), S_OK);
    auto reselected = std::async(std::launch::async, [tile] {
        BOOL autoLogon = FALSE;
        return tile->SetSelected(&autoLogon);
    });
    TypeAndPressOk(u"Taro", u"taro-pw");
    ASSERT_EQ(reselected.wait_for(60s), std::future_status::ready) << Describe();
    ASSERT_EQ(reselected.get(), S_OK);
    ASSERT_EQ(second->m_ErrorInfo.errId, 6) << "the agent knows Taro's login";
    second->m_AutoWinLogon = FALSE; // Taro types the Windows user himself
    EXPECT_EQ(tile->SetStringValue(3, u"jiro"), S_OK);
    EXPECT_EQ(tile->SetStringValue(4, u"Summer-2026"), S_OK);
    EXPECT_EQ(tile->SetStringValue(5, u""), S_OK);

    const auto serialize = [&] {
        return std::async(std::launch::async, [tile] {
            CREDENTIAL_PROVIDER_GET_SERIALIZATION_RESPONSE response = CPGSR_NO_CREDENTIAL_NOT_FINISHED;
            CREDENTIAL_PROVIDER_CREDENTIAL_SERIALIZATION serialization{};
            EXPECT_EQ(tile->GetSerialization(&response, &serialization, nullptr, nullptr), S_OK);
            CoTaskMemFree(serialization.rgbSerialization);
            return response;
        });
    };
    const std::u16string question = u"既に別のWindowsユーザ:";
    // No: the tile stays.
    auto declined = serialize();
    ASSERT_TRUE(driver.WaitForText(question, 30s)) << Describe();
    EXPECT_TRUE(driver.WaitForText(u"\\hanakoがログオン中です。", 0ms)) << Describe();
    std::string error;
    ASSERT_TRUE(driver.Press(plat::ui::IDCANCEL, &error)) << error; // いいえ
    ASSERT_EQ(declined.wait_for(30s), std::future_status::ready) << Describe();
    EXPECT_EQ(declined.get(), CPGSR_NO_CREDENTIAL_NOT_FINISHED);
    plat::wts::SessionDetails session;
    EXPECT_TRUE(plat::wts::QuerySession(first.sessionId, session)); // hanako stays logged on

    // Yes: hanako's session is logged off, Taro's authentication stays, and the
    // logon goes on as jiro.
    auto accepted = serialize();
    ASSERT_TRUE(driver.WaitForText(question, 30s)) << Describe();
    ASSERT_TRUE(driver.Press(plat::ui::IDOK, &error)) << error; // はい
    ASSERT_EQ(accepted.wait_for(60s), std::future_status::ready) << Describe();
    EXPECT_EQ(accepted.get(), CPGSR_RETURN_CREDENTIAL_FINISHED);
    EXPECT_FALSE(plat::wts::QuerySession(first.sessionId, session));

    tile->Release();
}

} // namespace
