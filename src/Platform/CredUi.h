// The credential-provider interfaces between the logon screen (zevalogonui)
// and a provider library loaded into it. They follow the published
// credential-provider model: the logon screen asks a provider's class factory
// (DllGetClassObject) for a filter and a provider, tells the provider the usage
// scenario, reads its field descriptors and credentials, lets the user work in
// a credential's fields, and asks the selected credential for a serialization
// that it submits to the security authority; the outcome comes back through
// ReportResult.
//
// Objects are reference counted as in COM: a new object starts with one
// reference for its creator, QueryInterface adds one, Release frees the object
// at zero. Memory handed from the provider to the logon screen (field
// descriptors, strings, serialization blocks) is task memory: allocated with
// CoTaskMemAlloc and freed by the receiver with CoTaskMemFree.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Types.h"

// A bitmap a provider hands over for a tile image; the logon screen only shows
// that there is one.
struct HBITMAP__;
using HBITMAP = HBITMAP__*;

using REFIID = const IID&;
using REFCLSID = const CLSID&;

namespace plat::credui {

// Task memory: a block the receiver frees. Alloc of 0 bytes gives a valid
// block; Free of null does nothing.
void* CoTaskMemAlloc(std::size_t size);
void CoTaskMemFree(void* block);
// A task-memory copy of a zero-terminated text (SHStrDupW): S_OK, E_INVALIDARG
// for null, E_OUTOFMEMORY.
HRESULT SHStrDupW(LPCWSTR text, LPWSTR* copy);

// ---- enumerations -------------------------------------------------------------
enum CREDENTIAL_PROVIDER_USAGE_SCENARIO : DWORD {
    CPUS_INVALID = 0,
    CPUS_LOGON = 1,
    CPUS_UNLOCK_WORKSTATION = 2,
    CPUS_CHANGE_PASSWORD = 3,
    CPUS_CREDUI = 4,
    CPUS_PLAP = 5,
};

enum CREDENTIAL_PROVIDER_FIELD_TYPE : DWORD {
    CPFT_INVALID = 0,
    CPFT_LARGE_TEXT = 1,
    CPFT_SMALL_TEXT = 2,
    CPFT_COMMAND_LINK = 3,
    CPFT_EDIT_TEXT = 4,
    CPFT_PASSWORD_TEXT = 5,
    CPFT_TILE_IMAGE = 6,
    CPFT_CHECKBOX = 7,
    CPFT_COMBOBOX = 8,
    CPFT_SUBMIT_BUTTON = 9,
};

enum CREDENTIAL_PROVIDER_FIELD_STATE : DWORD {
    CPFS_HIDDEN = 0,
    CPFS_DISPLAY_IN_SELECTED_TILE = 1,
    CPFS_DISPLAY_IN_DESELECTED_TILE = 2,
    CPFS_DISPLAY_IN_BOTH = 3,
};

enum CREDENTIAL_PROVIDER_FIELD_INTERACTIVE_STATE : DWORD {
    CPFIS_NONE = 0,
    CPFIS_READONLY = 1,
    CPFIS_DISABLED = 2,
    CPFIS_FOCUSED = 3,
};

enum CREDENTIAL_PROVIDER_GET_SERIALIZATION_RESPONSE : DWORD {
    CPGSR_NO_CREDENTIAL_NOT_FINISHED = 0,
    CPGSR_NO_CREDENTIAL_FINISHED = 1,
    CPGSR_RETURN_CREDENTIAL_FINISHED = 2,
    CPGSR_RETURN_NO_CREDENTIAL_FINISHED = 3,
};

enum CREDENTIAL_PROVIDER_STATUS_ICON : DWORD {
    CPSI_NONE = 0,
    CPSI_ERROR = 1,
    CPSI_WARNING = 2,
    CPSI_SUCCESS = 3,
};

// Flags of ICredentialProviderFilter::Filter and SetUsageScenario.
constexpr DWORD CREDUIWIN_GENERIC = 0x1;

// ---- records ------------------------------------------------------------------
struct CREDENTIAL_PROVIDER_FIELD_DESCRIPTOR {
    DWORD dwFieldID = 0;
    CREDENTIAL_PROVIDER_FIELD_TYPE cpft = CPFT_INVALID;
    LPWSTR pszLabel = nullptr; // task memory when handed to the logon screen
    GUID guidFieldType{};
};

struct CREDENTIAL_PROVIDER_CREDENTIAL_SERIALIZATION {
    ULONG ulAuthenticationPackage = 0;
    CLSID clsidCredentialProvider{};
    ULONG cbSerialization = 0;
    BYTE* rgbSerialization = nullptr; // task memory, freed by the logon screen
};

// ---- interfaces ---------------------------------------------------------------
class IUnknown {
public:
    virtual HRESULT QueryInterface(REFIID riid, void** ppv) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    ~IUnknown() = default; // objects go away through Release only
};

class IClassFactory : public IUnknown {
public:
    virtual HRESULT CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppv) = 0;
    virtual HRESULT LockServer(BOOL fLock) = 0;

protected:
    ~IClassFactory() = default;
};

class ICredentialProviderCredential;

// Implemented by the logon screen: a credential tells it about changes of its
// fields while the user works in the tile.
class ICredentialProviderCredentialEvents : public IUnknown {
public:
    virtual HRESULT SetFieldState(ICredentialProviderCredential* pcpc, DWORD dwFieldID,
                                  CREDENTIAL_PROVIDER_FIELD_STATE cpfs) = 0;
    virtual HRESULT SetFieldInteractiveState(ICredentialProviderCredential* pcpc, DWORD dwFieldID,
                                             CREDENTIAL_PROVIDER_FIELD_INTERACTIVE_STATE cpfis) = 0;
    virtual HRESULT SetFieldString(ICredentialProviderCredential* pcpc, DWORD dwFieldID, LPCWSTR psz) = 0;
    virtual HRESULT SetFieldCheckbox(ICredentialProviderCredential* pcpc, DWORD dwFieldID, BOOL bChecked,
                                     LPCWSTR pszLabel) = 0;
    virtual HRESULT SetFieldBitmap(ICredentialProviderCredential* pcpc, DWORD dwFieldID, HBITMAP hbmp) = 0;
    virtual HRESULT SetFieldComboBoxSelectedItem(ICredentialProviderCredential* pcpc, DWORD dwFieldID,
                                                 DWORD dwSelectedItem) = 0;
    virtual HRESULT DeleteFieldComboBoxItem(ICredentialProviderCredential* pcpc, DWORD dwFieldID,
                                            DWORD dwItem) = 0;
    virtual HRESULT AppendFieldComboBoxItem(ICredentialProviderCredential* pcpc, DWORD dwFieldID,
                                            LPCWSTR pszItem) = 0;
    virtual HRESULT SetFieldSubmitButton(ICredentialProviderCredential* pcpc, DWORD dwFieldID,
                                         DWORD dwAdjacentTo) = 0;
    // The logon screen's window, parent of the provider's dialogs.
    virtual HRESULT OnCreatingWindow(HWND* phwndOwner) = 0;

protected:
    ~ICredentialProviderCredentialEvents() = default;
};

// Implemented by the logon screen: a provider tells it that its credentials
// changed (the screen then asks for them again).
class ICredentialProviderEvents : public IUnknown {
public:
    virtual HRESULT CredentialsChanged(std::uintptr_t upAdviseContext) = 0;

protected:
    ~ICredentialProviderEvents() = default;
};

class ICredentialProviderCredential : public IUnknown {
public:
    virtual HRESULT Advise(ICredentialProviderCredentialEvents* pcpce) = 0;
    virtual HRESULT UnAdvise() = 0;
    virtual HRESULT SetSelected(BOOL* pbAutoLogon) = 0;
    virtual HRESULT SetDeselected() = 0;
    virtual HRESULT GetFieldState(DWORD dwFieldID, CREDENTIAL_PROVIDER_FIELD_STATE* pcpfs,
                                  CREDENTIAL_PROVIDER_FIELD_INTERACTIVE_STATE* pcpfis) = 0;
    // Text out as task memory.
    virtual HRESULT GetStringValue(DWORD dwFieldID, LPWSTR* ppsz) = 0;
    virtual HRESULT GetBitmapValue(DWORD dwFieldID, HBITMAP* phbmp) = 0;
    virtual HRESULT GetCheckboxValue(DWORD dwFieldID, BOOL* pbChecked, LPWSTR* ppszLabel) = 0;
    virtual HRESULT GetSubmitButtonValue(DWORD dwFieldID, DWORD* pdwAdjacentTo) = 0;
    virtual HRESULT GetComboBoxValueCount(DWORD dwFieldID, DWORD* pcItems, DWORD* pdwSelectedItem) = 0;
    virtual HRESULT GetComboBoxValueAt(DWORD dwFieldID, DWORD dwItem, LPWSTR* ppszItem) = 0;
    virtual HRESULT SetStringValue(DWORD dwFieldID, LPCWSTR psz) = 0;
    virtual HRESULT SetCheckboxValue(DWORD dwFieldID, BOOL bChecked) = 0;
    virtual HRESULT SetComboBoxSelectedValue(DWORD dwFieldID, DWORD dwSelectedItem) = 0;
    virtual HRESULT CommandLinkClicked(DWORD dwFieldID) = 0;
    virtual HRESULT GetSerialization(CREDENTIAL_PROVIDER_GET_SERIALIZATION_RESPONSE* pcpgsr,
                                     CREDENTIAL_PROVIDER_CREDENTIAL_SERIALIZATION* pcpcs,
                                     LPWSTR* ppszOptionalStatusText,
                                     CREDENTIAL_PROVIDER_STATUS_ICON* pcpsiOptionalStatusIcon) = 0;
    virtual HRESULT ReportResult(NTSTATUS ntsStatus, NTSTATUS ntsSubstatus, LPWSTR* ppszOptionalStatusText,
                                 CREDENTIAL_PROVIDER_STATUS_ICON* pcpsiOptionalStatusIcon) = 0;

protected:
    ~ICredentialProviderCredential() = default;
};

class ICredentialProvider : public IUnknown {
public:
    virtual HRESULT SetUsageScenario(CREDENTIAL_PROVIDER_USAGE_SCENARIO cpus, DWORD dwFlags) = 0;
    virtual HRESULT SetSerialization(const CREDENTIAL_PROVIDER_CREDENTIAL_SERIALIZATION* pcpcs) = 0;
    virtual HRESULT Advise(ICredentialProviderEvents* pcpe, std::uintptr_t upAdviseContext) = 0;
    virtual HRESULT UnAdvise() = 0;
    virtual HRESULT GetFieldDescriptorCount(DWORD* pdwCount) = 0;
    // Out: a task-memory descriptor whose label is task memory too.
    virtual HRESULT GetFieldDescriptorAt(DWORD dwIndex, CREDENTIAL_PROVIDER_FIELD_DESCRIPTOR** ppcpfd) = 0;
    virtual HRESULT GetCredentialCount(DWORD* pdwCount, DWORD* pdwDefault, BOOL* pbAutoLogonWithDefault) = 0;
    virtual HRESULT GetCredentialAt(DWORD dwIndex, ICredentialProviderCredential** ppcpc) = 0;

protected:
    ~ICredentialProvider() = default;
};

class ICredentialProviderFilter : public IUnknown {
public:
    // rgclsidProviders/rgbAllow: cProviders entries; a provider clears the
    // allow flag of a provider that must not show its tiles.
    virtual HRESULT Filter(CREDENTIAL_PROVIDER_USAGE_SCENARIO cpus, DWORD dwFlags,
                           const GUID* rgclsidProviders, BOOL* rgbAllow, DWORD cProviders) = 0;
    virtual HRESULT UpdateRemoteCredential(const CREDENTIAL_PROVIDER_CREDENTIAL_SERIALIZATION* pcpcsIn,
                                           CREDENTIAL_PROVIDER_CREDENTIAL_SERIALIZATION* pcpcsOut) = 0;

protected:
    ~ICredentialProviderFilter() = default;
};

// Interface ids (the published ones).
// {00000000-0000-0000-C000-000000000046}
constexpr IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// {00000001-0000-0000-C000-000000000046}
constexpr IID IID_IClassFactory = {
    0x00000001, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// {D27C3481-5A1C-45B2-8AAA-C20EBBE8229E}
constexpr IID IID_ICredentialProvider = {
    0xD27C3481, 0x5A1C, 0x45B2, {0x8A, 0xAA, 0xC2, 0x0E, 0xBB, 0xE8, 0x22, 0x9E}};
// {63913A93-40C1-481A-818D-4072FF8C70CC}
constexpr IID IID_ICredentialProviderCredential = {
    0x63913A93, 0x40C1, 0x481A, {0x81, 0x8D, 0x40, 0x72, 0xFF, 0x8C, 0x70, 0xCC}};
// {A5DA53F9-D475-4080-A120-910C4A739880}
constexpr IID IID_ICredentialProviderFilter = {
    0xA5DA53F9, 0xD475, 0x4080, {0xA1, 0x20, 0x91, 0x0C, 0x4A, 0x73, 0x98, 0x80}};
// {FA6FA76B-66B7-4B11-95F1-86171118E816}
constexpr IID IID_ICredentialProviderCredentialEvents = {
    0xFA6FA76B, 0x66B7, 0x4B11, {0x95, 0xF1, 0x86, 0x17, 0x11, 0x18, 0xE8, 0x16}};
// {34201E5A-A787-41A3-A5A4-BD6DCF2A854E}
constexpr IID IID_ICredentialProviderEvents = {
    0x34201E5A, 0xA787, 0x41A3, {0xA5, 0xA4, 0xBD, 0x6D, 0xCF, 0x2A, 0x85, 0x4E}};

// What a provider library exports (looked up by these names after dlopen).
using DllGetClassObjectFn = HRESULT (*)(REFCLSID rclsid, REFIID riid, void** ppv);
using DllCanUnloadNowFn = HRESULT (*)();
constexpr const char* kDllGetClassObjectName = "DllGetClassObject";
constexpr const char* kDllCanUnloadNowName = "DllCanUnloadNow";

} // namespace plat::credui
