// The tile logs a Windows user on as the logon screen drives it: the user and
// password typed into its fields become a packed logon that the machine's
// security authority accepts (a session is made) or refuses, and the result
// comes back through ReportResult.
#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "Platform/Com.h"
#include "Platform/Lsa.h"
#include "Platform/Modules.h"
#include "Platform/Registry.h"
#include "Platform/Sessions.h"
#include "Platform/Ui.h"
#include "ProviderTestSupport.h"
#include "ZevaCredential.h"
#include "integration/AgentInterfaceFixture.h"

namespace {

using namespace agentit;
using namespace plat::credui;
using cptest::ProviderRef;

// The logon screen's side of a credential's events: the field texts it was told.
class FieldEvents final : public ICredentialProviderCredentialEvents {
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

    std::map<DWORD, std::u16string> strings;
};

class CredentialLogonTest : public AgentMachineTest {
protected:
    void SetUp() override {
        Boot();
        cptest::SetInstall(0);
        const auto added = zevatest::RunProgram(
            "zevahost", {"account", "add", "hanako", "--password-file", "-"}, {}, "Spring-2026\n");
        ASSERT_EQ(added.exitCode, 0) << added.out << added.err;
        ASSERT_EQ(provider->SetUsageScenario(CPUS_LOGON, 0), S_OK);
        ICredentialProviderCredential* credential = nullptr;
        ASSERT_EQ(provider->GetCredentialAt(0, &credential), S_OK);
        m_credential = credential;
        ASSERT_EQ(m_credential->Advise(&events), S_OK);
        // The product user has authenticated already (the logon dialog's own
        // tests go through it): the tile goes straight to the Windows fields.
        provider->m_LoginComp = TRUE;
        BOOL autoLogon = TRUE;
        ASSERT_EQ(m_credential->SetSelected(&autoLogon), S_OK);
        EXPECT_FALSE(autoLogon);
    }
    void TearDown() override {
        if (m_credential) {
            m_credential->UnAdvise();
            m_credential->Release();
        }
    }

    struct Submitted {
        CREDENTIAL_PROVIDER_GET_SERIALIZATION_RESPONSE response = CPGSR_NO_CREDENTIAL_NOT_FINISHED;
        std::u16string statusText;
        plat::lsa::LogonOutcome outcome;
        plat::lsa::UnpackedLogon packed;
    };

    // Types into the tile, asks it for its serialization and, when it hands one
    // over, submits it as the logon screen does.
    Submitted Submit(const std::u16string& user, const std::u16string& password,
                     const std::u16string& domain) {
        Submitted result;
        EXPECT_EQ(m_credential->SetStringValue(3, user.c_str()), S_OK);
        EXPECT_EQ(m_credential->SetStringValue(4, password.c_str()), S_OK);
        EXPECT_EQ(m_credential->SetStringValue(5, domain.c_str()), S_OK);
        CREDENTIAL_PROVIDER_CREDENTIAL_SERIALIZATION serialization{};
        LPWSTR status = nullptr;
        CREDENTIAL_PROVIDER_STATUS_ICON icon = CPSI_NONE;
        EXPECT_EQ(m_credential->GetSerialization(&result.response, &serialization, &status, &icon), S_OK);
        if (status != nullptr) {
            result.statusText = status;
            CoTaskMemFree(status);
        }
        if (result.response != CPGSR_RETURN_CREDENTIAL_FINISHED)
            return result;
        EXPECT_EQ(serialization.clsidCredentialProvider, CLSID_ZevaProvider);
        EXPECT_EQ(serialization.ulAuthenticationPackage, plat::lsa::kNegotiatePackageId);
        EXPECT_TRUE(plat::lsa::UnpackUnlockLogon(serialization.rgbSerialization,
                                                 serialization.cbSerialization, result.packed));
        plat::lsa::LogonSubmission submission;
        submission.authenticationPackage = serialization.ulAuthenticationPackage;
        submission.serialization.assign(serialization.rgbSerialization,
                                        serialization.rgbSerialization + serialization.cbSerialization);
        CoTaskMemFree(serialization.rgbSerialization);
        EXPECT_TRUE(plat::lsa::LsaLogonUser(submission, result.outcome));

        LPWSTR reportText = nullptr;
        EXPECT_EQ(
            m_credential->ReportResult(result.outcome.status, result.outcome.subStatus, &reportText, &icon),
            S_OK);
        if (reportText != nullptr) {
            result.statusText = reportText;
            CoTaskMemFree(reportText);
        }
        return result;
    }

    ProviderRef provider;
    FieldEvents events;

private:
    ICredentialProviderCredential* m_credential = nullptr;
};

TEST_F(CredentialLogonTest, ATypedWindowsUserLogsOnAndIsRemembered) {
    std::u16string computer;
    ASSERT_TRUE(plat::lsa::GetComputerName(computer));
    const Submitted result = Submit(u"hanako", u"Spring-2026", u"");
    ASSERT_EQ(result.response, CPGSR_RETURN_CREDENTIAL_FINISHED);
    EXPECT_EQ(result.packed.messageType, 2u);
    EXPECT_EQ(result.packed.user, u"hanako");
    EXPECT_EQ(result.packed.domain, computer); // an empty logon-to field means this computer
    ASSERT_EQ(result.outcome.status, plat::lsa::STATUS_SUCCESS);
    plat::wts::SessionDetails session;
    ASSERT_TRUE(plat::wts::QuerySession(result.outcome.sessionId, session));
    EXPECT_EQ(session.userName, u"hanako");
    EXPECT_TRUE(result.statusText.empty());

    // The provider remembers the Windows user and owes the agent its notice.
    EXPECT_TRUE(provider->m_WinLogonFlg);
    EXPECT_EQ(std::u16string(provider->m_AuthInfo.winUserName), u"hanako");
    WCHAR user[256] = {};
    WCHAR domain[260] = {};
    ASSERT_TRUE(provider->GetRegLogonInfo(user, 256, domain, 260));
    EXPECT_EQ(std::u16string(user), u"hanako");
    // The password the agent keeps is sealed, not typed text.
    const std::u16string kept(provider->m_AuthInfo.winUserPasswd, 11);
    EXPECT_NE(kept, u"Spring-2026");
    EXPECT_TRUE(Traced("ZEVALoginNotify")); // Windows 6.1 tells the agent at once
}

TEST_F(CredentialLogonTest, AWrongPasswordGoesToWindowsEmptyAndComesBackAsItsText) {
    const Submitted result = Submit(u"hanako", u"wrong", u"");
    ASSERT_EQ(result.response, CPGSR_RETURN_CREDENTIAL_FINISHED);
    EXPECT_EQ(result.packed.user, u"");
    EXPECT_EQ(result.packed.domain, u"");
    EXPECT_EQ(result.packed.password, u"");
    EXPECT_EQ(static_cast<std::uint32_t>(result.outcome.status),
              static_cast<std::uint32_t>(plat::lsa::STATUS_LOGON_FAILURE));
    EXPECT_EQ(result.statusText, u"ユーザ名またはパスワードが正しくありません。");
    EXPECT_EQ(events.strings[4], u""); // the password field is cleared
    EXPECT_FALSE(provider->m_WinLogonFlg);
}

TEST_F(CredentialLogonTest, AnUntrustedDomainIsRefusedBeforeWindowsSeesIt) {
    // The refusal is a message box on the logon screen (answered unattended here).
    std::string shown;
    plat::ui::SetUnattendedOutput([&shown](const std::string& line) { shown += line + "\n"; });
    const Submitted result = Submit(u"hanako", u"Spring-2026", u"ELSEWHERE");
    plat::ui::SetUnattendedOutput(nullptr);
    EXPECT_EQ(result.response, CPGSR_NO_CREDENTIAL_NOT_FINISHED);
    EXPECT_NE(shown.find("[Windows認証エラー] ログオン先が正しくありません。"), std::string::npos) << shown;
    EXPECT_EQ(events.strings[5], u"");

    // A trusted domain is accepted (the account is not there: Windows refuses it).
    ASSERT_EQ(
        zevatest::RunProgram("zevahost", {"domain", "trust", "add", "OFFICE", "--dns", "office.example"})
            .exitCode,
        0);
    const Submitted trusted = Submit(u"hanako", u"Spring-2026", u"office.example");
    EXPECT_EQ(trusted.response, CPGSR_RETURN_CREDENTIAL_FINISHED);
}

TEST_F(CredentialLogonTest, TheInstallerPutsTheLibraryWhereTheLogonScreenFindsIt) {
    const std::u16string clsid = plat::com::GuidToString(CLSID_ZevaProvider);
    for (const std::u16string list : {u"Credential Providers", u"Credential Provider Filters"}) {
        plat::reg::Key entry;
        EXPECT_EQ(entry.Open(plat::reg::Hive::LocalMachine,
                             u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Authentication\\" + list +
                                 u"\\" + clsid),
                  ERROR_SUCCESS);
    }
    plat::reg::Key server;
    ASSERT_EQ(server.Open(plat::reg::Hive::LocalMachine,
                          u"SOFTWARE\\Classes\\CLSID\\" + clsid + u"\\InprocServer32"),
              ERROR_SUCCESS);
    std::u16string file;
    ASSERT_EQ(server.QueryString(u"", file), ERROR_SUCCESS);
    EXPECT_EQ(file, u"ZevaProvider.dll");

    // Loaded from the system folder by that name, it finds its libraries and
    // hands out its class factory.
    plat::HMODULE module = plat::LoadLibrary(file);
    ASSERT_NE(module, nullptr) << plat::LoaderErrorText();
    auto getClassObject =
        reinterpret_cast<DllGetClassObjectFn>(plat::GetProcAddress(module, kDllGetClassObjectName));
    ASSERT_NE(getClassObject, nullptr);
    void* pv = nullptr;
    ASSERT_EQ(getClassObject(CLSID_ZevaProvider, IID_IClassFactory, &pv), S_OK);
    static_cast<IClassFactory*>(pv)->Release();
    plat::FreeLibrary(module);
}

} // namespace
