// A small credential provider for the logon screen's tests: one tile with a
// user name, a password and a submit button, an optional product dialog on
// selection, and a packed interactive logon as its serialization. It writes
// the calls it receives, one per line, to the file named by
// FAKE_PROVIDER_LOG, so that a test can check the screen's order of calls.
//
// FAKE_PROVIDER_MODE (words separated by commas):
//   dialog      SetSelected shows a modal dialog ("Fake product logon": 111
//               user, 112 password, OK, Cancel; timer 3 and the screen saver end it)
//   autologon   SetSelected asks to be logged on at once with FAKE_PROVIDER_USER/PASSWORD
//   no-unlock   the unlock scenario is refused
//   hide-self   the filter hides this provider too
//   hang        GetSerialization never returns (a provider stuck in a wait of its own)
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Platform/CredUi.h"
#include "Platform/Lsa.h"
#include "Platform/Text.h"
#include "Platform/Ui.h"

using namespace plat::credui;
namespace ui = plat::ui;

namespace {

// {CCCAFEA1-D3DC-4785-806B-F44FDD38C1D0}
constexpr CLSID kClsid = {0xCCCAFEA1, 0xD3DC, 0x4785, {0x80, 0x6B, 0xF4, 0x4F, 0xDD, 0x38, 0xC1, 0xD0}};

// Counts every live Object of any interface; DllCanUnloadNow reports S_OK only when it is back to
// zero.
std::atomic<long> g_objects{0};

// Both the list and the word are wrapped in commas so that only whole words match: with
// "dialog,hang" the list becomes ",dialog,hang," and ",hang," is found while ",han," is not. An
// unset variable means no mode. The variable is read again on every call.
bool Mode(const char* word) {
    const char* mode = std::getenv("FAKE_PROVIDER_MODE");
    if (!mode)
        return false;
    std::string list = std::string(",") + mode + ",";
    return list.find(std::string(",") + word + ",") != std::string::npos;
}

// Does nothing when FAKE_PROVIDER_LOG is unset; otherwise it opens the file in append mode for
// each line, and the static mutex keeps lines from different threads whole.
void Note(const std::string& line) {
    static std::mutex mutex;
    if (const char* path = std::getenv("FAKE_PROVIDER_LOG")) {
        std::lock_guard lock(mutex);
        std::ofstream(path, std::ios::app) << line << "\n";
    }
}

// An unset variable gives an empty string.
std::u16string Env16(const char* name) {
    const char* value = std::getenv(name);
    return value ? plat::text::FromUtf8(value) : std::u16string();
}

// Field ids index kFields, m_state and m_text alike, and kFieldCount, 6, sizes all three.
enum Field : DWORD { kImage, kTitle, kUser, kPassword, kSubmit, kGreeting, kFieldCount };

struct FieldDef {
    CREDENTIAL_PROVIDER_FIELD_TYPE type;
    const char16_t* label;
    CREDENTIAL_PROVIDER_FIELD_STATE state;
};
// These states are the starting ones; the greeting stays hidden until SetGreeting gives it text.
constexpr FieldDef kFields[kFieldCount] = {
    {CPFT_TILE_IMAGE, u"Image", CPFS_DISPLAY_IN_BOTH},
    {CPFT_LARGE_TEXT, u"Fake provider", CPFS_DISPLAY_IN_BOTH},
    {CPFT_EDIT_TEXT, u"Windows ユーザ名", CPFS_DISPLAY_IN_SELECTED_TILE},
    {CPFT_PASSWORD_TEXT, u"Windows パスワード", CPFS_DISPLAY_IN_SELECTED_TILE},
    {CPFT_SUBMIT_BUTTON, u"Submit", CPFS_DISPLAY_IN_SELECTED_TILE},
    {CPFT_SMALL_TEXT, u"Greeting", CPFS_HIDDEN},
};

// The count starts at 1, so whoever creates an object holds one reference; the factories call
// QueryInterface and then Release, which leaves the object owned only by the caller, or deletes it
// when the query failed.
template <class Interface>
class Object : public Interface {
public:
    Object() { ++g_objects; }
    virtual ~Object() { --g_objects; }
    ULONG AddRef() override { return static_cast<ULONG>(++m_refs); }
    ULONG Release() override {
        long left = --m_refs;
        if (left == 0)
            delete this;
        return static_cast<ULONG>(left);
    }

protected:
    // Answers IUnknown and one own interface only, adding a reference for the caller; any other
    // IID clears *ppv and returns E_NOINTERFACE.
    HRESULT Answer(REFIID riid, const IID& own, void** ppv) {
        if (!ppv)
            return E_POINTER;
        if (riid == IID_IUnknown || riid == own) {
            *ppv = static_cast<Interface*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }

private:
    std::atomic<long> m_refs{1};
};

// ---- the product dialog ----------------------------------------------------------
constexpr ui::ControlTemplate kDialogControls[] = {
    {ui::IDC_STATIC, ui::ControlKind::Static, u"Product user", 7, 9, 50, 8},
    {111, ui::ControlKind::Edit, u"", 60, 7, 100, 12},
    {ui::IDC_STATIC, ui::ControlKind::Static, u"Password", 7, 25, 50, 8},
    {112, ui::ControlKind::Password, u"", 60, 23, 100, 12},
    {ui::IDOK, ui::ControlKind::Button, u"OK", 55, 45, 50, 14, true},
    {ui::IDCANCEL, ui::ControlKind::Button, u"Cancel", 110, 45, 50, 14},
};
constexpr ui::DialogTemplate kDialog{200, u"Fake product logon", 170, 66, kDialogControls};

// Written by DialogProc when OK is accepted and read by SetSelected after the modal dialog
// returns.
std::u16string g_dialogUser;

// The dialog ends with 1 on an accepted OK, 2 on Cancel, and 32000 when timer 3 fires after 120000
// ms or a screen-saver command arrives.
ui::INT_PTR DialogProc(HWND hwnd, UINT message, ui::WPARAM wParam, ui::LPARAM) {
    switch (message) {
    case ui::WM_INITDIALOG: ui::SetTimer(hwnd, 3, 120000, nullptr); return TRUE;
    case ui::WM_COMMAND:
        if (ui::LOWORD(wParam) == ui::IDOK) {
            g_dialogUser = ui::GetDlgItemText(hwnd, 111);
            // An empty user name shows a message box and keeps the dialog open, with its timer
            // still running.
            if (g_dialogUser.empty()) {
                ui::MessageBox(hwnd, u"Enter the product user.", u"Fake error", ui::MB_OK | ui::MB_ICONEXCLAMATION);
                return TRUE;
            }
            ui::KillTimer(hwnd, 3);
            ui::EndDialog(hwnd, 1);
        } else if (ui::LOWORD(wParam) == ui::IDCANCEL) {
            ui::EndDialog(hwnd, 2);
        }
        return TRUE;
    case ui::WM_TIMER:
        ui::KillTimer(hwnd, 3);
        ui::EndDialog(hwnd, 32000);
        return TRUE;
    case ui::WM_SYSCOMMAND:
        if (wParam == ui::SC_SCREENSAVE) {
            ui::EndDialog(hwnd, 32000);
            return TRUE;
        }
        return FALSE;
    }
    return FALSE;
}

// ---- credential ------------------------------------------------------------------
class Credential : public Object<ICredentialProviderCredential> {
public:
    // Every field starts in the state kFields gives it.
    explicit Credential(CREDENTIAL_PROVIDER_USAGE_SCENARIO cpus) : m_cpus(cpus) {
        for (DWORD i = 0; i < kFieldCount; ++i)
            m_state[i] = kFields[i].state;
    }
    ~Credential() override {
        if (m_events)
            m_events->Release();
    }
    HRESULT QueryInterface(REFIID riid, void** ppv) override { return Answer(riid, IID_ICredentialProviderCredential, ppv); }
    // Holds at most one events sink: the old one is released before the new one gets a reference,
    // and the destructor and UnAdvise release whatever is held.
    HRESULT Advise(ICredentialProviderCredentialEvents* events) override {
        Note("credential.Advise");
        if (m_events)
            m_events->Release();
        m_events = events;
        if (m_events)
            m_events->AddRef();
        return S_OK;
    }
    HRESULT UnAdvise() override {
        Note("credential.UnAdvise");
        if (m_events)
            m_events->Release();
        m_events = nullptr;
        return S_OK;
    }
    // The dialog's owner comes from OnCreatingWindow only while an events sink is held, and the
    // greeting changes only on result 1; with autologon the user and password come from the
    // environment and the screen is asked to log on at once.
    HRESULT SetSelected(BOOL* autoLogon) override {
        Note("SetSelected");
        *autoLogon = FALSE;
        if (Mode("dialog")) {
            HWND owner = nullptr;
            if (m_events)
                m_events->OnCreatingWindow(&owner);
            const ui::INT_PTR result = ui::DialogBoxParam(kDialog, owner, DialogProc, 0);
            Note("dialog " + std::to_string(result));
            if (result == 1)
                SetGreeting(u"Product user " + g_dialogUser + u" is ready");
        }
        if (Mode("autologon")) {
            m_text[kUser] = Env16("FAKE_PROVIDER_USER");
            m_text[kPassword] = Env16("FAKE_PROVIDER_PASSWORD");
            *autoLogon = TRUE;
        }
        return S_OK;
    }
    HRESULT SetDeselected() override {
        Note("SetDeselected");
        return S_OK;
    }
    HRESULT GetFieldState(DWORD id, CREDENTIAL_PROVIDER_FIELD_STATE* state,
                          CREDENTIAL_PROVIDER_FIELD_INTERACTIVE_STATE* interactive) override {
        if (id >= kFieldCount || !state || !interactive)
            return E_INVALIDARG;
        *state = m_state[id];
        *interactive = id == kUser ? CPFIS_FOCUSED : CPFIS_NONE;
        return S_OK;
    }
    HRESULT GetStringValue(DWORD id, LPWSTR* value) override {
        if (id >= kFieldCount || !value)
            return E_INVALIDARG;
        // The title always reads its label from kFields; every other id reads m_text, which stays
        // empty for the image and submit fields.
        const std::u16string text = id == kTitle ? std::u16string(kFields[kTitle].label) : m_text[id];
        return SHStrDupW(text.c_str(), value);
    }
    HRESULT GetBitmapValue(DWORD, HBITMAP* bitmap) override {
        *bitmap = nullptr;
        return E_NOTIMPL;
    }
    HRESULT GetCheckboxValue(DWORD, BOOL*, LPWSTR*) override { return E_NOTIMPL; }
    HRESULT GetSubmitButtonValue(DWORD id, DWORD* adjacent) override {
        if (id != kSubmit || !adjacent)
            return E_INVALIDARG;
        *adjacent = kPassword;
        return S_OK;
    }
    HRESULT GetComboBoxValueCount(DWORD, DWORD*, DWORD*) override { return E_NOTIMPL; }
    HRESULT GetComboBoxValueAt(DWORD, DWORD, LPWSTR*) override { return E_NOTIMPL; }
    HRESULT SetStringValue(DWORD id, LPCWSTR value) override {
        // Only the user and password fields take text; a change of user name also updates the
        // greeting, and the password itself is never written to the log.
        if ((id != kUser && id != kPassword) || !value)
            return E_INVALIDARG;
        m_text[id] = value;
        if (id == kUser) {
            Note("SetStringValue user " + plat::text::ToUtf8(m_text[id]));
            SetGreeting(m_text[id].empty() ? std::u16string() : u"Hello, " + m_text[id]);
        } else {
            Note("SetStringValue password");
        }
        return S_OK;
    }
    HRESULT SetCheckboxValue(DWORD, BOOL) override { return E_NOTIMPL; }
    HRESULT SetComboBoxSelectedValue(DWORD, DWORD) override { return E_NOTIMPL; }
    HRESULT CommandLinkClicked(DWORD) override { return E_NOTIMPL; }
    HRESULT GetSerialization(CREDENTIAL_PROVIDER_GET_SERIALIZATION_RESPONSE* response,
                             CREDENTIAL_PROVIDER_CREDENTIAL_SERIALIZATION* serialization, LPWSTR* statusText,
                             CREDENTIAL_PROVIDER_STATUS_ICON* icon) override {
        Note("GetSerialization");
        // Mode is read again each hour, so clearing FAKE_PROVIDER_MODE lets a hung call go on.
        while (Mode("hang"))
            std::this_thread::sleep_for(std::chrono::hours(1));
        *statusText = nullptr;
        *icon = CPSI_NONE;
        // Without a user name no credential is returned, only an error text and icon.
        if (m_text[kUser].empty()) {
            *response = CPGSR_NO_CREDENTIAL_NOT_FINISHED;
            SHStrDupW(u"Type a user name.", statusText);
            *icon = CPSI_ERROR;
            return S_OK;
        }
        const std::u16string domain = u".";
        const std::u16string& user = m_text[kUser];
        const std::u16string& password = m_text[kPassword];
        const bool unlock = m_cpus == CPUS_UNLOCK_WORKSTATION;
        const std::size_t header = unlock ? sizeof(plat::lsa::KERB_INTERACTIVE_UNLOCK_LOGON_PACKED)
                                          : sizeof(plat::lsa::KERB_INTERACTIVE_LOGON_PACKED);
        // The block holds the header and then the domain, user and password as UTF-16 without
        // terminators, each at an offset from the block's start: with user "taro" and password
        // "pw", size is header + 2*(1+4+2) = header + 14, the domain is at header, the user at
        // header + 2 and the password at header + 10.
        const std::size_t size = header + 2 * (domain.size() + user.size() + password.size());
        auto* block = static_cast<BYTE*>(CoTaskMemAlloc(size));
        std::memset(block, 0, size);
        plat::lsa::KERB_INTERACTIVE_LOGON_PACKED logon{};
        logon.MessageType = unlock ? plat::lsa::KerbWorkstationUnlockLogon : plat::lsa::KerbInteractiveLogon;
        std::uint32_t offset = static_cast<std::uint32_t>(header);
        auto put = [&](plat::lsa::PACKED_UNICODE_STRING& s, const std::u16string& text) {
            s.Length = static_cast<std::uint16_t>(text.size() * 2);
            s.MaximumLength = s.Length;
            s.BufferOffset = offset;
            std::memcpy(block + offset, text.data(), text.size() * 2);
            offset += s.Length;
        };
        put(logon.LogonDomainName, domain);
        put(logon.UserName, user);
        put(logon.Password, password);
        // Only sizeof(logon) bytes are copied, so in the larger unlock header the bytes after the
        // logon part keep the zeros from the memset.
        std::memcpy(block, &logon, sizeof(logon));
        plat::lsa::LSA_HANDLE lsa = 0;
        ULONG package = 0;
        if (plat::lsa::LsaConnectUntrusted(lsa) == plat::lsa::STATUS_SUCCESS) {
            char name[] = "Negotiate";
            // Length 9 counts the characters of "Negotiate" and MaximumLength 10 also counts its
            // terminator; if the connection or the lookup fails, package stays 0.
            plat::lsa::LSA_STRING packageName{9, 10, name};
            plat::lsa::LsaLookupAuthenticationPackage(lsa, packageName, package);
            plat::lsa::LsaDeregisterLogonProcess(lsa);
        }
        serialization->ulAuthenticationPackage = package;
        serialization->clsidCredentialProvider = kClsid;
        serialization->cbSerialization = static_cast<ULONG>(size);
        // The block is not freed here; it goes to the caller with rgbSerialization.
        serialization->rgbSerialization = block;
        *response = CPGSR_RETURN_CREDENTIAL_FINISHED;
        return S_OK;
    }
    HRESULT ReportResult(NTSTATUS status, NTSTATUS, LPWSTR* statusText, CREDENTIAL_PROVIDER_STATUS_ICON* icon) override {
        char hex[16];
        // A status of 5 is logged as "ReportResult 0x00000005"; any non-zero status also shows
        // "Logon refused (0x00000005)" with an error icon.
        std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(status));
        Note(std::string("ReportResult ") + hex);
        *statusText = nullptr;
        *icon = CPSI_NONE;
        if (status != 0) {
            SHStrDupW(plat::text::FromUtf8(std::string("Logon refused (") + hex + ")").c_str(), statusText);
            *icon = CPSI_ERROR;
        }
        return S_OK;
    }

private:
    // Without an events sink nothing is stored, not even m_text; otherwise both the text and the
    // matching state are pushed to the screen.
    void SetGreeting(const std::u16string& text) {
        if (!m_events)
            return;
        m_state[kGreeting] = text.empty() ? CPFS_HIDDEN : CPFS_DISPLAY_IN_SELECTED_TILE;
        m_text[kGreeting] = text;
        m_events->SetFieldString(this, kGreeting, text.c_str());
        m_events->SetFieldState(this, kGreeting, m_state[kGreeting]);
    }

    CREDENTIAL_PROVIDER_USAGE_SCENARIO m_cpus;
    ICredentialProviderCredentialEvents* m_events = nullptr;
    // Field states, indexed by Field, that GetFieldState reports and SetGreeting changes for the
    // greeting.
    CREDENTIAL_PROVIDER_FIELD_STATE m_state[kFieldCount]{};
    std::u16string m_text[kFieldCount];
};

// ---- provider and filter -----------------------------------------------------------
class Provider : public Object<ICredentialProvider> {
public:
    ~Provider() override {
        if (m_credential)
            m_credential->Release();
    }
    HRESULT QueryInterface(REFIID riid, void** ppv) override { return Answer(riid, IID_ICredentialProvider, ppv); }
    HRESULT SetUsageScenario(CREDENTIAL_PROVIDER_USAGE_SCENARIO cpus, DWORD) override {
        Note("SetUsageScenario " + std::to_string(cpus));
        // Accepts the logon scenario, and the unlock scenario unless no-unlock is set; any other
        // scenario gets E_NOTIMPL and no credential.
        if (cpus != CPUS_LOGON && !(cpus == CPUS_UNLOCK_WORKSTATION && !Mode("no-unlock")))
            return E_NOTIMPL;
        m_credential = new Credential(cpus);
        return S_OK;
    }
    HRESULT SetSerialization(const CREDENTIAL_PROVIDER_CREDENTIAL_SERIALIZATION*) override { return E_NOTIMPL; }
    HRESULT Advise(ICredentialProviderEvents*, std::uintptr_t) override {
        Note("provider.Advise");
        return S_OK;
    }
    HRESULT UnAdvise() override {
        Note("provider.UnAdvise");
        return S_OK;
    }
    HRESULT GetFieldDescriptorCount(DWORD* count) override {
        Note("GetFieldDescriptorCount");
        *count = kFieldCount;
        return S_OK;
    }
    HRESULT GetFieldDescriptorAt(DWORD index, CREDENTIAL_PROVIDER_FIELD_DESCRIPTOR** out) override {
        if (index >= kFieldCount || !out)
            return E_INVALIDARG;
        // The descriptor and its label are allocated here and handed to the caller through *out.
        auto* d = static_cast<CREDENTIAL_PROVIDER_FIELD_DESCRIPTOR*>(CoTaskMemAlloc(sizeof(CREDENTIAL_PROVIDER_FIELD_DESCRIPTOR)));
        *d = CREDENTIAL_PROVIDER_FIELD_DESCRIPTOR{};
        d->dwFieldID = index;
        d->cpft = kFields[index].type;
        SHStrDupW(kFields[index].label, &d->pszLabel);
        *out = d;
        return S_OK;
    }
    // A single credential at index 0, with no auto logon asked for at the provider level.
    HRESULT GetCredentialCount(DWORD* count, DWORD* defaultIndex, BOOL* autoLogon) override {
        Note("GetCredentialCount");
        *count = 1;
        *defaultIndex = 0;
        *autoLogon = FALSE;
        return S_OK;
    }
    HRESULT GetCredentialAt(DWORD index, ICredentialProviderCredential** out) override {
        Note("GetCredentialAt");
        // Fails until SetUsageScenario has accepted a scenario and created the credential.
        if (index != 0 || !out || !m_credential)
            return E_INVALIDARG;
        m_credential->AddRef();
        *out = m_credential;
        return S_OK;
    }

private:
    Credential* m_credential = nullptr;
};

class ProviderFilter : public Object<ICredentialProviderFilter> {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override { return Answer(riid, IID_ICredentialProviderFilter, ppv); }
    HRESULT Filter(CREDENTIAL_PROVIDER_USAGE_SCENARIO, DWORD, const GUID* providers, BOOL* allow, DWORD count) override {
        Note("Filter");
        for (DWORD i = 0; i < count; ++i)
            allow[i] = providers[i] == kClsid ? !Mode("hide-self") : FALSE;
        return S_OK;
    }
    HRESULT UpdateRemoteCredential(const CREDENTIAL_PROVIDER_CREDENTIAL_SERIALIZATION*,
                                   CREDENTIAL_PROVIDER_CREDENTIAL_SERIALIZATION*) override {
        return E_NOTIMPL;
    }
};

class Factory : public Object<IClassFactory> {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override { return Answer(riid, IID_IClassFactory, ppv); }
    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
        if (outer)
            return CLASS_E_NOAGGREGATION;
        // A filter IID gets a ProviderFilter; any other IID gets a Provider, whose query succeeds
        // only for IUnknown or ICredentialProvider.
        if (riid == IID_ICredentialProviderFilter) {
            auto* filter = new ProviderFilter();
            HRESULT hr = filter->QueryInterface(riid, ppv);
            filter->Release();
            return hr;
        }
        auto* provider = new Provider();
        HRESULT hr = provider->QueryInterface(riid, ppv);
        provider->Release();
        return hr;
    }
    HRESULT LockServer(BOOL) override { return S_OK; }
};

} // namespace

// Only kClsid is served; its factory is returned for the IIDs Answer accepts, and *ppv is cleared
// first so every failure leaves it null.
extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    if (!(clsid == kClsid))
        return CLASS_E_CLASSNOTAVAILABLE;
    auto* factory = new Factory();
    HRESULT hr = factory->QueryInterface(riid, ppv);
    factory->Release();
    return hr;
}

#ifndef FAKE_PROVIDER_WITHOUT_CAN_UNLOAD
// Defining FAKE_PROVIDER_WITHOUT_CAN_UNLOAD builds the module without this export.
extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow() { return g_objects == 0 ? S_OK : S_FALSE; }
#endif
