/*
 * Implements the logon tile's COM object: reference counting, the field table the logon screen
 * reads and writes, and the clearing of secret text. Initialize must run first; it copies the
 * descriptors and states handed in by the provider and fills the field strings that later Get and
 * Set calls read and replace. Field strings are task-memory copies the credential owns and frees
 * in its destructor, and the password field's characters are overwritten before each replacement
 * and at destruction. SetField is the credential's own way to change a field and also tells the
 * logon screen through the sink Advise stored; SetStringValue takes text the logon screen reports
 * and tells no one.
 */
#include "ZevaCredential.h"

#include <openssl/crypto.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "Common/ZevaComFuncAvailable.h"
#include "Common/ZevaUtil.h"
#include "Platform/LastError.h"
#include "Platform/Lsa.h"
#include "Platform/Registry.h"
#include "Platform/Sessions.h"
#include "Platform/Text.h"
#include "Platform/Time.h"
#include "ZevaDllObjectCount.h"
#include "ZevaProvider.h"
#include "helpers.h"

using namespace plat::credui;

// Counted with DllAddRef here and DllRelease in the destructor, so the library stays loaded while
// any credential exists.
ZevaCredential::ZevaCredential(ZevaProvider* pProvider) : m_pProvider(pProvider) {
    DllAddRef();
}

// Secrets are overwritten before their memory is freed: the password field's characters first,
// then the m_password buffer; labels and strings live in task memory copied by Initialize and the
// setters, so they are freed here.
ZevaCredential::~ZevaCredential() {
    WipePasswordField();
    WipeCredentials();
    for (LPWSTR& text : m_rgFieldStrings) {
        CoTaskMemFree(text);
        text = nullptr;
    }
    for (auto& descriptor : m_rgCredProvFieldDescriptors) {
        CoTaskMemFree(descriptor.pszLabel);
        descriptor.pszLabel = nullptr;
    }
    if (m_pCredProvCredentialEvents != nullptr)
        m_pCredProvCredentialEvents->Release();
    DllRelease();
}

HRESULT ZevaCredential::QueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr)
        return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_ICredentialProviderCredential) {
        *ppv = static_cast<ICredentialProviderCredential*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

ULONG ZevaCredential::AddRef() {
    return static_cast<ULONG>(++m_cRef);
}

ULONG ZevaCredential::Release() {
    const LONG cRef = --m_cRef;
    if (cRef == 0)
        delete this;
    return static_cast<ULONG>(cRef);
}

HRESULT ZevaCredential::Initialize(const std::array<ZevaFieldDescriptor, ZFI_NUM_FIELDS>& rgcpfd,
                                   const std::array<ZevaFieldStatePair, ZFI_NUM_FIELDS>& rgfsp) {
    ZTRACE(ZEVA_LOG_NORMAL, ">>> Initialize()");
    HRESULT hr = S_OK;
    // Stops at the first descriptor that fails to copy and returns that error before any other
    // state is set; descriptors already copied are freed by the destructor.
    for (DWORD i = 0; SUCCEEDED(hr) && i < ZFI_NUM_FIELDS; ++i) {
        m_rgFieldStatePairs[i] = rgfsp[i];
        CREDENTIAL_PROVIDER_FIELD_DESCRIPTOR descriptor{};
        descriptor.dwFieldID = rgcpfd[i].dwFieldID;
        descriptor.cpft = rgcpfd[i].cpft;
        descriptor.pszLabel = const_cast<LPWSTR>(rgcpfd[i].label);
        hr = FieldDescriptorCopy(descriptor, &m_rgCredProvFieldDescriptors[i]);
    }
    if (FAILED(hr))
        return hr;
    m_bRemote = ZevaProvider::IsRemoteSession();
    m_dwSessionId = GetCurrentSessionId();

    if (!m_pProvider->GetRegLogonInfo(m_tmpUserName, kUserNameChars, m_tmpDomain, kDomainChars))
        ZTRACE(ZEVA_LOG_WARNING, "GetRegLogonInfo is failed");
    // When no user name was read, the focus states passed in stay as given; a remembered name
    // moves the focus to the password.
    if (m_tmpUserName[0] != 0) {
        m_rgFieldStatePairs[ZFI_PASSWORD].cpfis = CPFIS_FOCUSED;
        m_rgFieldStatePairs[ZFI_USERNAME].cpfis = CPFIS_NONE;
    }

    const bool hideUserName = HideWinUserName(m_pProvider->m_LogonState);
    // Checked after the remembered name, so hiding wins: e.g. a remembered name with hiding on
    // ends with the focus on an empty user-name field.
    if (hideUserName) {
        m_rgFieldStatePairs[ZFI_USERNAME].cpfis = CPFIS_FOCUSED;
        m_rgFieldStatePairs[ZFI_PASSWORD].cpfis = CPFIS_NONE;
    }
    const LPCWSTR initial[ZFI_NUM_FIELDS] = {
        nullptr, u"Windows", u"Small Text", hideUserName ? u"" : m_tmpUserName, u"", m_tmpDomain, u"Submit"};
    // Entries before ZFI_LARGE_TEXT keep a null string, so GetStringValue refuses them; the loop
    // stops at the first failed copy.
    for (DWORD i = ZFI_LARGE_TEXT; SUCCEEDED(hr) && i < ZFI_NUM_FIELDS; ++i) {
        hr = StrCpyTskMem(initial[i], &m_rgFieldStrings[i]);
        ZTRACE(SUCCEEDED(hr) ? ZEVA_LOG_DEBUG : ZEVA_LOG_ERROR,
               SUCCEEDED(hr) ? "StrCpyTskMem() is success" : "StrCpyTskMem() is failed");
    }
    ZTRACE(ZEVA_LOG_NORMAL, "<<< Initialize() hr = %d", hr);
    return hr;
}

// Only a successful OnCreatingWindow replaces m_hwnd; a null pcpce drops the sink and leaves
// m_hwnd as it was.
HRESULT ZevaCredential::Advise(ICredentialProviderCredentialEvents* pcpce) {
    if (m_pCredProvCredentialEvents != nullptr)
        m_pCredProvCredentialEvents->Release();
    m_pCredProvCredentialEvents = pcpce;
    if (pcpce != nullptr) {
        pcpce->AddRef();
        HWND hwnd = nullptr;
        if (SUCCEEDED(pcpce->OnCreatingWindow(&hwnd)))
            m_hwnd = hwnd;
    }
    return S_OK;
}

HRESULT ZevaCredential::UnAdvise() {
    if (m_pCredProvCredentialEvents != nullptr)
        m_pCredProvCredentialEvents->Release();
    m_pCredProvCredentialEvents = nullptr;
    return S_OK;
}

// The copy is made before anything is touched, so a failed copy leaves the old text; the logon
// screen is told with the caller's text, not the copy.
HRESULT ZevaCredential::SetField(DWORD dwFieldID, LPCWSTR psz) {
    LPWSTR copy = nullptr;
    HRESULT hr = StrCpyTskMem(psz, &copy);
    if (FAILED(hr))
        return hr;
    if (dwFieldID == ZFI_PASSWORD)
        WipePasswordField();
    CoTaskMemFree(m_rgFieldStrings[dwFieldID]);
    m_rgFieldStrings[dwFieldID] = copy;
    if (m_pCredProvCredentialEvents != nullptr)
        m_pCredProvCredentialEvents->SetFieldString(this, dwFieldID, psz);
    return S_OK;
}

// The length is taken before overwriting; afterwards the first character is zero, so the field
// reads as empty while its memory stays allocated.
void ZevaCredential::WipePasswordField() {
    LPWSTR password = m_rgFieldStrings[ZFI_PASSWORD];
    if (password != nullptr)
        OPENSSL_cleanse(password, std::char_traits<WCHAR>::length(password) * sizeof(WCHAR));
}

// Clears the whole buffer, not just up to the terminator.
void ZevaCredential::WipeCredentials() {
    OPENSSL_cleanse(m_password, sizeof m_password);
}

// Leaving the tile empties the typed password through SetField, so the logon screen also shows it
// empty.
HRESULT ZevaCredential::SetDeselected() {
    ZTRACE(ZEVA_LOG_NORMAL, ">>> SetDeselected()");
    HRESULT hr = SetField(ZFI_PASSWORD, u"");
    ZTRACE(ZEVA_LOG_NORMAL, "<<< SetDeselected() hr = %d", hr);
    return hr;
}

HRESULT ZevaCredential::GetFieldState(DWORD dwFieldID, CREDENTIAL_PROVIDER_FIELD_STATE* pcpfs,
                                      CREDENTIAL_PROVIDER_FIELD_INTERACTIVE_STATE* pcpfis) {
    if (dwFieldID >= ZFI_NUM_FIELDS || pcpfs == nullptr || pcpfis == nullptr)
        return E_INVALIDARG;
    *pcpfs = m_rgFieldStatePairs[dwFieldID].cpfs;
    *pcpfis = m_rgFieldStatePairs[dwFieldID].cpfis;
    return S_OK;
}

HRESULT ZevaCredential::GetStringValue(DWORD dwFieldID, LPWSTR* ppsz) {
    // Each call gets its own task-memory copy; fields without a string are refused rather than
    // returned as empty.
    if (dwFieldID >= ZFI_NUM_FIELDS || ppsz == nullptr || m_rgFieldStrings[dwFieldID] == nullptr)
        return E_INVALIDARG;
    return SHStrDupW(m_rgFieldStrings[dwFieldID], ppsz);
}

HRESULT ZevaCredential::GetBitmapValue(DWORD dwFieldID, HBITMAP* phbmp) {
    if (dwFieldID != ZFI_TILEIMAGE || phbmp == nullptr)
        return E_INVALIDARG;
    // The tile's picture (bitmap resource 101); the logon screen only shows that
    // there is one.
    static int s_tileBitmap = 101;
    *phbmp = reinterpret_cast<HBITMAP>(&s_tileBitmap);
    return S_OK;
}

HRESULT ZevaCredential::GetCheckboxValue(DWORD, BOOL*, LPWSTR*) {
    return E_NOTIMPL;
}

// The submit button is placed next to the password field.
HRESULT ZevaCredential::GetSubmitButtonValue(DWORD dwFieldID, DWORD* pdwAdjacentTo) {
    if (dwFieldID != ZFI_SUBMIT_BUTTON || pdwAdjacentTo == nullptr)
        return E_INVALIDARG;
    *pdwAdjacentTo = ZFI_PASSWORD;
    return S_OK;
}

HRESULT ZevaCredential::GetComboBoxValueCount(DWORD, DWORD*, DWORD*) {
    return S_OK;
}

HRESULT ZevaCredential::GetComboBoxValueAt(DWORD, DWORD, LPWSTR*) {
    return E_NOTIMPL;
}

// Only edit and password fields take text; unlike SetField, this path changes the stored copy
// without calling back the logon screen.
HRESULT ZevaCredential::SetStringValue(DWORD dwFieldID, LPCWSTR psz) {
    if (dwFieldID >= ZFI_NUM_FIELDS || psz == nullptr)
        return E_INVALIDARG;
    const CREDENTIAL_PROVIDER_FIELD_TYPE cpft = m_rgCredProvFieldDescriptors[dwFieldID].cpft;
    if (cpft != CPFT_EDIT_TEXT && cpft != CPFT_PASSWORD_TEXT)
        return E_INVALIDARG;
    LPWSTR copy = nullptr;
    HRESULT hr = SHStrDupW(psz, &copy);
    if (FAILED(hr))
        return hr;
    if (dwFieldID == ZFI_PASSWORD)
        WipePasswordField();
    CoTaskMemFree(m_rgFieldStrings[dwFieldID]);
    m_rgFieldStrings[dwFieldID] = copy;
    return S_OK;
}

HRESULT ZevaCredential::SetCheckboxValue(DWORD, BOOL) {
    return E_NOTIMPL;
}

HRESULT ZevaCredential::SetComboBoxSelectedValue(DWORD, DWORD) {
    return E_NOTIMPL;
}

HRESULT ZevaCredential::CommandLinkClicked(DWORD) {
    return E_NOTIMPL;
}
