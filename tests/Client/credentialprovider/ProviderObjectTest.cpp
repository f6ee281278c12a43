// The library as the logon screen sees it: its exports loaded from the built
// file, the class factory, the filter's decisions and the tile that only an
// active product shows.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <array>
#include <optional>

#include "Platform/Com.h"
#include "Platform/Fs.h"
#include "ProviderTestSupport.h"
#include "ZevaFilter.h"
#include "ZevaProvider.h"

namespace {

using namespace plat::credui;
using cptest::ProviderRef;

// {60B78E88-EAD8-445C-9CFD-0B87F74EA6CD}: the system's password provider.
constexpr CLSID kPasswordProvider = {
    0x60B78E88, 0xEAD8, 0x445C, {0x9C, 0xFD, 0x0B, 0x87, 0xF7, 0x4E, 0xA6, 0xCD}};
// {8BF9A910-A8FF-457F-999F-A5CA10B4A885}: a smart-card provider.
constexpr CLSID kSmartCardProvider = {
    0x8BF9A910, 0xA8FF, 0x457F, {0x99, 0x9F, 0xA5, 0xCA, 0x10, 0xB4, 0xA8, 0x85}};

// One filter case holds the Install value to write, the scenario to filter for, and which of the
// three providers must stay allowed.
struct FilterCase {
    std::optional<DWORD> install; // nullopt: the value is missing
    CREDENTIAL_PROVIDER_USAGE_SCENARIO cpus;
    std::array<BOOL, 3> allowed; // password provider, this product, smart card
};

class FilterTest : public ::testing::TestWithParam<FilterCase> {
protected:
    // Each test builds its own machine root; the installer test passes its Path as --root.
    zevatest::MachineRoot root;
};

TEST_P(FilterTest, OnlyTheRightTilesStay) {
    const FilterCase& c = GetParam();
    // A missing Install value is produced by writing nothing.
    if (c.install)
        cptest::SetInstall(*c.install);
    void* pv = nullptr;
    ASSERT_EQ(ZevaFilter::CreateInstance(IID_ICredentialProviderFilter, &pv), S_OK);
    auto* filter = static_cast<ICredentialProviderFilter*>(pv);
    const GUID providers[] = {kPasswordProvider, CLSID_ZevaProvider, kSmartCardProvider};
    // All three start TRUE, so any FALSE afterwards was set by Filter.
    BOOL allow[] = {TRUE, TRUE, TRUE};
    // The call passes flags 0 and three providers in the order password, this product, smart card,
    // and the filter edits allow in place.
    EXPECT_EQ(filter->Filter(c.cpus, 0, providers, allow, 3), S_OK);
    EXPECT_EQ(allow[0], c.allowed[0]);
    EXPECT_EQ(allow[1], c.allowed[1]);
    EXPECT_EQ(allow[2], c.allowed[2]);
    // With null in and out, UpdateRemoteCredential still returns S_OK.
    EXPECT_EQ(filter->UpdateRemoteCredential(nullptr, nullptr), S_OK);
    filter->Release();
}

// Install 0 is the active state. Logon and unlock keep only this tile, change password and CredUI
// drop only this tile, and PLAP leaves every tile.
INSTANTIATE_TEST_SUITE_P(
    Cases, FilterTest,
    ::testing::Values(
        // Active: the product's tile alone at logon and unlock, ...
        FilterCase{0u, CPUS_LOGON, {FALSE, TRUE, FALSE}},
        FilterCase{0u, CPUS_UNLOCK_WORKSTATION, {FALSE, TRUE, FALSE}},
        // ... and no tile of the product where it has no part.
        FilterCase{0u, CPUS_CHANGE_PASSWORD, {TRUE, FALSE, TRUE}}, FilterCase{0u, CPUS_CREDUI, {TRUE, FALSE, TRUE}},
        FilterCase{0u, CPUS_PLAP, {TRUE, TRUE, TRUE}},
        // Inactive or not installed: only the product's tile goes.
        FilterCase{std::nullopt, CPUS_LOGON, {TRUE, FALSE, TRUE}},
        FilterCase{std::nullopt, CPUS_UNLOCK_WORKSTATION, {TRUE, FALSE, TRUE}},
        FilterCase{1u, CPUS_LOGON, {TRUE, FALSE, TRUE}}, FilterCase{1u, CPUS_CREDUI, {TRUE, FALSE, TRUE}}));

class ProviderObjectTest : public ::testing::Test {
protected:
    zevatest::MachineRoot root;
};

TEST_F(ProviderObjectTest, WithoutInstallThereIsNoTile) {
    ProviderRef provider;
    // Without an Install value the scenario is still accepted, yet no credential exists.
    EXPECT_EQ(provider->SetUsageScenario(CPUS_LOGON, 0), S_OK);
    DWORD count = 0, defaultIndex = 9;
    BOOL autoLogon = TRUE;
    ASSERT_EQ(provider->GetCredentialCount(&count, &defaultIndex, &autoLogon), S_OK);
    ICredentialProviderCredential* credential = nullptr;
    // Index 0 is out of range: the call fails with E_INVALIDARG and leaves the out pointer null.
    EXPECT_EQ(provider->GetCredentialAt(0, &credential), E_INVALIDARG);
    EXPECT_EQ(credential, nullptr);
    EXPECT_EQ(provider->m_LogonState, ZEVA_LOGONSTATE_UNLOCK); // set before "Install" is read
}

TEST_F(ProviderObjectTest, AnActiveProductShowsOneTileWithItsFields) {
    cptest::SetInstall(0);
    ProviderRef provider;
    // Change password and CredUI give E_NOTIMPL, and a value outside the known scenarios gives
    // E_INVALIDARG.
    EXPECT_EQ(provider->SetUsageScenario(CPUS_CHANGE_PASSWORD, 0), E_NOTIMPL);
    EXPECT_EQ(provider->SetUsageScenario(CPUS_CREDUI, 0), E_NOTIMPL);
    EXPECT_EQ(provider->SetUsageScenario(static_cast<CREDENTIAL_PROVIDER_USAGE_SCENARIO>(9), 0), E_INVALIDARG);
    ASSERT_EQ(provider->SetUsageScenario(CPUS_LOGON, 0), S_OK);
    EXPECT_EQ(provider->m_LogonState, ZEVA_LOGONSTATE_LOGON);
    EXPECT_FALSE(provider->m_AutoWinLogon);
    // Once logon is set, the global g_pProvider points at this very provider object.
    EXPECT_EQ(g_pProvider, &*provider);

    DWORD count = 0;
    ASSERT_EQ(provider->GetFieldDescriptorCount(&count), S_OK);
    // There are seven fields, and each field's id equals its index. Each descriptor comes back as
    // two task-memory blocks, the label and the struct, freed in that order.
    ASSERT_EQ(count, 7u);
    const char16_t* labels[] = {u"Image",         u"Windows",    u"Quillmar", u"Windows ユーザ名",
                                u"Windows パスワード", u"ログオン先", u"Submit"};
    for (DWORD i = 0; i < 7; ++i) {
        CREDENTIAL_PROVIDER_FIELD_DESCRIPTOR* descriptor = nullptr;
        ASSERT_EQ(provider->GetFieldDescriptorAt(i, &descriptor), S_OK);
        EXPECT_EQ(descriptor->dwFieldID, i);
        EXPECT_EQ(std::u16string(descriptor->pszLabel), labels[i]);
        CoTaskMemFree(descriptor->pszLabel);
        CoTaskMemFree(descriptor);
    }
    CREDENTIAL_PROVIDER_FIELD_DESCRIPTOR* descriptor = nullptr;
    EXPECT_EQ(provider->GetFieldDescriptorAt(7, &descriptor), E_INVALIDARG);

    DWORD defaultIndex = 9;
    BOOL autoLogon = TRUE;
    ASSERT_EQ(provider->GetCredentialCount(&count, &defaultIndex, &autoLogon), S_OK);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(defaultIndex, 0u);
    EXPECT_FALSE(autoLogon);
    ICredentialProviderCredential* credential = nullptr;
    EXPECT_EQ(provider->GetCredentialAt(1, &credential), E_INVALIDARG);
    ASSERT_EQ(provider->GetCredentialAt(0, &credential), S_OK);

    CREDENTIAL_PROVIDER_FIELD_STATE state;
    CREDENTIAL_PROVIDER_FIELD_INTERACTIVE_STATE interactive;
    // Field 2 is hidden, and field 3 shows only in the selected tile with focus. Id 7 is past the
    // last field.
    ASSERT_EQ(credential->GetFieldState(2, &state, &interactive), S_OK);
    EXPECT_EQ(state, CPFS_HIDDEN);
    ASSERT_EQ(credential->GetFieldState(3, &state, &interactive), S_OK);
    EXPECT_EQ(state, CPFS_DISPLAY_IN_SELECTED_TILE);
    EXPECT_EQ(interactive, CPFIS_FOCUSED);
    EXPECT_EQ(credential->GetFieldState(7, &state, &interactive), E_INVALIDARG);
    DWORD adjacent = 0;
    // The submit button, field 6, sits next to field 4; field 5 is not a submit button.
    ASSERT_EQ(credential->GetSubmitButtonValue(6, &adjacent), S_OK);
    EXPECT_EQ(adjacent, 4u);
    EXPECT_EQ(credential->GetSubmitButtonValue(5, &adjacent), E_INVALIDARG);

    // Only edit and password fields take text.
    EXPECT_EQ(credential->SetStringValue(1, u"x"), E_INVALIDARG);
    ASSERT_EQ(credential->SetStringValue(3, u"taro"), S_OK);
    LPWSTR text = nullptr;
    ASSERT_EQ(credential->GetStringValue(3, &text), S_OK);
    EXPECT_EQ(std::u16string(text), u"taro");
    CoTaskMemFree(text);
    ASSERT_EQ(credential->SetStringValue(4, u"pw"), S_OK);
    // Deselecting the tile clears password field 4, as the read-back shows.
    ASSERT_EQ(credential->SetDeselected(), S_OK);
    ASSERT_EQ(credential->GetStringValue(4, &text), S_OK);
    EXPECT_EQ(std::u16string(text), u"");
    CoTaskMemFree(text);
    credential->Release();
}

// The built library, loaded as the logon screen loads it.
class ProviderLibrary {
public:
    // RTLD_NOW resolves every symbol at load, so an unresolved one fails here and not at first
    // use. RTLD_LOCAL keeps the library's symbols out of the global scope.
    ProviderLibrary() { m_handle = dlopen(ZEVA_LIB_DIR "/ZevaProvider.so", RTLD_NOW | RTLD_LOCAL); }
    // Only a successful dlopen is closed.
    ~ProviderLibrary() {
        if (m_handle)
            dlclose(m_handle);
    }
    void* Handle() const { return m_handle; }
    // Symbol looks up an export and casts it to the given function type. The result is null when
    // the name is not exported.
    template <class Fn>
    Fn Symbol(const char* name) const {
        return reinterpret_cast<Fn>(dlsym(m_handle, name));
    }

private:
    void* m_handle = nullptr;
};

TEST_F(ProviderObjectTest, TheLibraryExportsItsTwoEntriesAndCountsItsObjects) {
    ProviderLibrary library;
    // dlerror gives the loader's reason when the file cannot be opened.
    ASSERT_NE(library.Handle(), nullptr) << dlerror();
    auto getClassObject = library.Symbol<DllGetClassObjectFn>(kDllGetClassObjectName);
    auto canUnloadNow = library.Symbol<DllCanUnloadNowFn>(kDllCanUnloadNowName);
    ASSERT_NE(getClassObject, nullptr);
    ASSERT_NE(canUnloadNow, nullptr);
    // Nothing else is visible from outside.
    EXPECT_EQ(dlsym(library.Handle(), "g_pProvider"), nullptr);
    EXPECT_EQ(dlsym(library.Handle(), "_Z11DllAddRefv"), nullptr);
    EXPECT_EQ(dlsym(library.Handle(), "g_ZevaUtil"), nullptr);

    void* pv = nullptr;
    // The factory serves only this product's class id and refuses the system password provider's.
    EXPECT_EQ(getClassObject(kPasswordProvider, IID_IClassFactory, &pv), CLASS_E_CLASSNOTAVAILABLE);
    ASSERT_EQ(getClassObject(CLSID_ZevaProvider, IID_IClassFactory, &pv), S_OK);
    auto* factory = static_cast<IClassFactory*>(pv);
    // The factory alone does not keep the library loaded.
    EXPECT_EQ(canUnloadNow(), S_OK);

    // Passing an outer object asks for aggregation, which is refused.
    EXPECT_EQ(factory->CreateInstance(reinterpret_cast<IUnknown*>(factory), IID_ICredentialProvider, &pv),
              CLASS_E_NOAGGREGATION);
    // One factory makes both the filter and the provider.
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_ICredentialProviderFilter, &pv), S_OK);
    auto* filter = static_cast<ICredentialProviderFilter*>(pv);
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_ICredentialProvider, &pv), S_OK);
    auto* provider = static_cast<ICredentialProvider*>(pv);
    // Any other interface asked of the factory is the provider's to answer.
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_ICredentialProviderCredential, &pv), E_NOINTERFACE);
    // Each live object holds the library, so it answers S_FALSE until the last object is released.
    EXPECT_EQ(canUnloadNow(), S_FALSE);

    filter->Release();
    EXPECT_EQ(canUnloadNow(), S_FALSE);
    provider->Release();
    EXPECT_EQ(canUnloadNow(), S_OK);
    // LockServer holds the library apart from any object until it is unlocked.
    ASSERT_EQ(factory->LockServer(TRUE), S_OK);
    EXPECT_EQ(canUnloadNow(), S_FALSE);
    ASSERT_EQ(factory->LockServer(FALSE), S_OK);
    EXPECT_EQ(canUnloadNow(), S_OK);
    factory->Release();
}

TEST_F(ProviderObjectTest, TheInstallerRegistersTheProviderUnlessToldNotToAndRemovesIt) {
    // This is the registry key that lists the provider, named by its class id in string form.
    const std::u16string listed = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Authentication\\"
                                  u"Credential Providers\\" +
                                  plat::com::GuidToString(CLSID_ZevaProvider);
    // The provider counts as installed only when both the listed key and the system copy of the
    // library exist.
    const auto installed = [&] {
        plat::reg::Key key;
        return key.Open(plat::reg::Hive::LocalMachine, listed) == ERROR_SUCCESS &&
               plat::fs::FileExists(u"C:\\Windows\\System32\\ZevaProvider.dll");
    };
    zevatest::ProgramResult result =
        zevatest::RunProgram("zevasetup", {"install", "--root", root.Path(), "--no-provider"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_FALSE(installed());
    result = zevatest::RunProgram("zevasetup", {"install", "--root", root.Path()});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_TRUE(installed());
    // After a full install, Install reads 0.
    EXPECT_EQ(ZevaProvider::GetRegInstall(), 0u); // the product is active
    result = zevatest::RunProgram("zevasetup", {"uninstall", "--root", root.Path()});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_FALSE(installed());
    // Uninstall also removes the class registration under SOFTWARE\Classes\CLSID.
    plat::reg::Key classKey;
    EXPECT_EQ(classKey.Open(plat::reg::Hive::LocalMachine,
                            u"SOFTWARE\\Classes\\CLSID\\" + plat::com::GuidToString(CLSID_ZevaProvider)),
              ERROR_FILE_NOT_FOUND);
}

} // namespace
