// The provider's tile on the logon screen: one window whose controls are the
// credential's fields (control id 2000 + field id; an edit field's label is
// 3000 + field id), shown by their states. The credential reports changes of
// its fields through ICredentialProviderCredentialEvents, which this class
// implements; what the user types goes back through the screen.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/CredUi.h"
#include "Platform/Ui.h"

class LogonUiTile : public plat::credui::ICredentialProviderCredentialEvents {
public:
    static constexpr int kFieldControlBase = 2000;
    static constexpr int kLabelControlBase = 3000;
    static constexpr int kStatusControlId = 2999;

    struct Field {
        DWORD id = 0;
        plat::credui::CREDENTIAL_PROVIDER_FIELD_TYPE type = plat::credui::CPFT_INVALID;
        std::u16string label;
        plat::credui::CREDENTIAL_PROVIDER_FIELD_STATE state = plat::credui::CPFS_HIDDEN;
        plat::credui::CREDENTIAL_PROVIDER_FIELD_INTERACTIVE_STATE interactive = plat::credui::CPFIS_NONE;
        std::u16string text;
        BOOL checked = FALSE;
    };

    LogonUiTile(std::u16string caption, std::vector<Field> fields);
    virtual ~LogonUiTile() = default;

    // Creates the tile's window, modeless on the calling thread.
    HWND Create(plat::ui::DLGPROC proc, plat::ui::LPARAM param);
    HWND Window() const;
    // Reads every field's state and value from the credential.
    void Refresh(plat::credui::ICredentialProviderCredential* credential);
    // The control of a field named by its label or its id; 0 when there is none.
    int ControlOfField(std::string_view labelOrId) const;
    int SubmitControl() const;
    // The field of a control and its type.
    std::optional<Field> FieldOfControl(int controlId) const;
    // What the user typed into a field (the window holds it; the table follows).
    void NoteTyped(DWORD fieldId, const std::u16string& text);
    void ToggleCheckbox(DWORD fieldId, BOOL& checked);
    void SetStatus(std::u16string_view text);

    // ICredentialProviderCredentialEvents
    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT SetFieldState(plat::credui::ICredentialProviderCredential* pcpc, DWORD dwFieldID,
                          plat::credui::CREDENTIAL_PROVIDER_FIELD_STATE cpfs) override;
    HRESULT SetFieldInteractiveState(plat::credui::ICredentialProviderCredential* pcpc, DWORD dwFieldID,
                                     plat::credui::CREDENTIAL_PROVIDER_FIELD_INTERACTIVE_STATE cpfis) override;
    HRESULT SetFieldString(plat::credui::ICredentialProviderCredential* pcpc, DWORD dwFieldID, LPCWSTR psz) override;
    HRESULT SetFieldCheckbox(plat::credui::ICredentialProviderCredential* pcpc, DWORD dwFieldID, BOOL bChecked,
                             LPCWSTR pszLabel) override;
    HRESULT SetFieldBitmap(plat::credui::ICredentialProviderCredential* pcpc, DWORD dwFieldID, HBITMAP hbmp) override;
    HRESULT SetFieldComboBoxSelectedItem(plat::credui::ICredentialProviderCredential* pcpc, DWORD dwFieldID,
                                         DWORD dwSelectedItem) override;
    HRESULT DeleteFieldComboBoxItem(plat::credui::ICredentialProviderCredential* pcpc, DWORD dwFieldID,
                                    DWORD dwItem) override;
    HRESULT AppendFieldComboBoxItem(plat::credui::ICredentialProviderCredential* pcpc, DWORD dwFieldID,
                                    LPCWSTR pszItem) override;
    HRESULT SetFieldSubmitButton(plat::credui::ICredentialProviderCredential* pcpc, DWORD dwFieldID,
                                 DWORD dwAdjacentTo) override;
    HRESULT OnCreatingWindow(HWND* phwndOwner) override;

private:
    Field* Find(DWORD id);
    const Field* Find(DWORD id) const;
    // Puts a field's state and value on its controls (lock held).
    void Apply(const Field& field);
    static std::u16string Shown(const Field& field);

    mutable std::mutex m_mutex;
    std::u16string m_caption;
    std::vector<Field> m_fields;
    HWND m_window = nullptr;
    ULONG m_references = 1;
};
