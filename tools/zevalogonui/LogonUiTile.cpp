/*
 * Builds the tile's dialog from the credential's field table and keeps table and controls in step
 * as the credential reports changes. Create lays out, under the mutex, one control per field, a
 * label for each edit or password field, and a status line. It then makes the dialog and applies
 * every field. Refresh pulls states and values from the credential, while the event methods
 * receive them pushed. Each change reaches the window through Apply, which needs m_mutex held and
 * does nothing until the window exists. The lookup methods map labels, field ids and control ids
 * onto one another for the runner and the screen.
 */
#include "LogonUiTile.h"

#include <deque>

#include "Platform/Text.h"

using namespace plat::credui;
using namespace plat::ui;

namespace {

// Only states that show a field in the selected tile make its controls visible; hidden or
// deselected-only fields are hidden.
bool VisibleWhenSelected(CREDENTIAL_PROVIDER_FIELD_STATE state) {
    return state == CPFS_DISPLAY_IN_SELECTED_TILE || state == CPFS_DISPLAY_IN_BOTH;
}

// Only these two types get a label control, and only they are disabled when read-only.
bool IsTyped(CREDENTIAL_PROVIDER_FIELD_TYPE type) { return type == CPFT_EDIT_TEXT || type == CPFT_PASSWORD_TEXT; }

// Command links and checkboxes become buttons; any type not listed becomes static text.
ControlKind KindOf(CREDENTIAL_PROVIDER_FIELD_TYPE type) {
    switch (type) {
    case CPFT_EDIT_TEXT: return ControlKind::Edit;
    case CPFT_PASSWORD_TEXT: return ControlKind::Password;
    case CPFT_COMMAND_LINK:
    case CPFT_CHECKBOX:
    case CPFT_SUBMIT_BUTTON: return ControlKind::Button;
    case CPFT_TILE_IMAGE: return ControlKind::Bitmap;
    default: return ControlKind::Static;
    }
}

// Layout of the tile in dialog units.
constexpr short kTileWidth = 220;
// The vertical step after a typed row; other text rows advance 4 less, that is 12.
constexpr short kRow = 16;
constexpr short kImageSize = 65; // 130 pixels

} // namespace

LogonUiTile::LogonUiTile(std::u16string caption, std::vector<Field> fields)
    : m_caption(std::move(caption)), m_fields(std::move(fields)) {}

// Checkbox text carries its state, as in "[x] Remember me". A submit button without a label shows
// "Submit". Text fields and links fall back to their label when their text is empty.
std::u16string LogonUiTile::Shown(const Field& field) {
    switch (field.type) {
    case CPFT_CHECKBOX: return (field.checked ? u"[x] " : u"[ ] ") + field.label;
    case CPFT_SUBMIT_BUTTON: return field.label.empty() ? u"Submit" : field.label;
    case CPFT_TILE_IMAGE: return {};
    case CPFT_LARGE_TEXT:
    case CPFT_SMALL_TEXT:
    case CPFT_COMMAND_LINK: return field.text.empty() ? field.label : field.text;
    default: return field.text;
    }
}

HWND LogonUiTile::Create(DLGPROC proc, LPARAM param) {
    std::deque<std::u16string> texts; // the views below point into it until the window is made
    std::vector<ControlTemplate> controls;
    // y starts at the top margin of 7 and grows as each row is placed.
    short y = 7;
    short submitY = 0;
    {
        std::lock_guard lock(m_mutex);
        for (const auto& f : m_fields) {
            const int id = kFieldControlBase + static_cast<int>(f.id);
            if (f.type == CPFT_TILE_IMAGE) {
                // The image is centred at x = (220 - 65) / 2 = 77, and the next row starts 65 + 4
                // = 69 lower.
                controls.push_back({id, ControlKind::Bitmap, {}, (kTileWidth - kImageSize) / 2, y, kImageSize,
                                    kImageSize, false, 130, 130});
                y = static_cast<short>(y + kImageSize + 4);
            } else if (IsTyped(f.type)) {
                // push_back on a deque never moves the strings already stored, so views taken from
                // texts.back() stay valid while later fields are added.
                texts.push_back(f.label);
                // The label sits at x 7, 2 below its field, and the field at x 100. A row at y 7
                // puts the label at 9 and the next row at 23.
                controls.push_back({kLabelControlBase + static_cast<int>(f.id), ControlKind::Static, texts.back(), 7,
                                    static_cast<short>(y + 2), 90, 8});
                texts.push_back(f.text);
                controls.push_back({id, KindOf(f.type), texts.back(), 100, y, 110, 12});
                y = static_cast<short>(y + kRow);
            } else if (f.type == CPFT_SUBMIT_BUTTON) {
                texts.push_back(Shown(f));
                // The submit button sits at the right, x = 220 - 57 = 163. It is flagged default,
                // and its y is set after the loop, so it does not advance y.
                controls.push_back({id, ControlKind::Button, texts.back(), kTileWidth - 57, 0, 50, 14, true});
            } else {
                texts.push_back(Shown(f));
                controls.push_back({id, KindOf(f.type), texts.back(), 7, y, kTileWidth - 14, 10});
                y = static_cast<short>(y + kRow - 4);
            }
        }
        // The default button moves below the last row, whatever its place in the field table.
        submitY = y;
        for (auto& c : controls)
            if (c.isDefault)
                c.y = submitY;
        // With one image and two typed rows, y goes 7, 76, 92, 108. The submit button lands at
        // 108, the status line at 126, and the dialog is 146 high.
        y = static_cast<short>(y + kRow + 2);
        controls.push_back({kStatusControlId, ControlKind::Static, {}, 7, y, kTileWidth - 14, 16});
        y = static_cast<short>(y + 20);
    }
    // Creating the dialog runs proc while m_mutex is not held. proc may therefore call the tile's
    // locking methods without deadlocking on this non-recursive mutex.
    const DialogTemplate tile{1, m_caption, kTileWidth, y, controls};
    HWND window = CreateDialogParam(tile, nullptr, proc, param);
    std::lock_guard lock(m_mutex);
    // Fields are applied only after m_window is set, since Apply needs it. If creation failed,
    // m_window stays null and nothing is applied.
    m_window = window;
    if (window)
        for (const auto& f : m_fields)
            Apply(f);
    return window;
}

HWND LogonUiTile::Window() const {
    std::lock_guard lock(m_mutex);
    return m_window;
}

void LogonUiTile::Apply(const Field& field) {
    // Before the window exists, changes stay in the table and are applied once Create makes the
    // window.
    if (!m_window)
        return;
    HWND control = GetDlgItem(m_window, kFieldControlBase + static_cast<int>(field.id));
    if (!control)
        return;
    const bool visible = VisibleWhenSelected(field.state);
    ShowWindow(control, visible ? SW_SHOW : SW_HIDE);
    // Only typed fields have a label control; other fields skip this.
    if (HWND label = GetDlgItem(m_window, kLabelControlBase + static_cast<int>(field.id))) {
        ShowWindow(label, visible ? SW_SHOW : SW_HIDE);
        SetWindowText(label, field.label);
    }
    // CPFIS_DISABLED turns off any control, but read-only turns off only edit and password fields,
    // so a read-only checkbox stays enabled.
    const bool enabled = field.interactive != CPFIS_DISABLED && !(IsTyped(field.type) && field.interactive == CPFIS_READONLY);
    EnableWindow(control, enabled ? TRUE : FALSE);
    if (field.type != CPFT_TILE_IMAGE)
        SetWindowText(control, Shown(field));
    // Focus moves only to a visible field in the focused state.
    if (field.interactive == CPFIS_FOCUSED && visible)
        SetFocus(control);
}

// Searches linearly by id, and the first match wins. Callers hold m_mutex.
LogonUiTile::Field* LogonUiTile::Find(DWORD id) {
    for (auto& f : m_fields)
        if (f.id == id)
            return &f;
    return nullptr;
}

const LogonUiTile::Field* LogonUiTile::Find(DWORD id) const {
    for (const auto& f : m_fields)
        if (f.id == id)
            return &f;
    return nullptr;
}

void LogonUiTile::Refresh(ICredentialProviderCredential* credential) {
    if (!credential)
        return;
    // The table is copied under the lock, updated from the credential without it, and written back
    // under it.
    std::vector<Field> fields;
    {
        std::lock_guard lock(m_mutex);
        fields = m_fields;
    }
    // The credential is asked without the lock: it may raise events meanwhile.
    for (auto& f : fields) {
        CREDENTIAL_PROVIDER_FIELD_STATE state = CPFS_HIDDEN;
        CREDENTIAL_PROVIDER_FIELD_INTERACTIVE_STATE interactive = CPFIS_NONE;
        // If GetFieldState fails, the field keeps its previous state and interactive values.
        if (SUCCEEDED(credential->GetFieldState(f.id, &state, &interactive))) {
            f.state = state;
            f.interactive = interactive;
        }
        if (f.type == CPFT_CHECKBOX) {
            BOOL checked = FALSE;
            LPWSTR label = nullptr;
            if (SUCCEEDED(credential->GetCheckboxValue(f.id, &checked, &label))) {
                f.checked = checked;
                if (label)
                    f.label = label;
            }
            // CoTaskMemFree accepts null, so the label is freed whether or not the call succeeded.
            CoTaskMemFree(label);
        } else if (f.type != CPFT_TILE_IMAGE && f.type != CPFT_SUBMIT_BUTTON && f.type != CPFT_COMBOBOX) {
            LPWSTR value = nullptr;
            // A failed call or a null value keeps the previous text.
            if (SUCCEEDED(credential->GetStringValue(f.id, &value)) && value)
                f.text = value;
            CoTaskMemFree(value);
        }
    }
    std::lock_guard lock(m_mutex);
    // Each refreshed copy replaces the field with its id whole and is applied to the window.
    for (const auto& f : fields)
        if (Field* mine = Find(f.id)) {
            *mine = f;
            Apply(*mine);
        }
}

// Labels are matched before ids, so a field labelled "2" wins over field id 2. A numeric argument
// counts only if a field with that id exists.
int LogonUiTile::ControlOfField(std::string_view labelOrId) const {
    std::lock_guard lock(m_mutex);
    const std::u16string label = plat::text::FromUtf8(labelOrId);
    for (const auto& f : m_fields)
        if (f.label == label)
            return kFieldControlBase + static_cast<int>(f.id);
    // One to nine digits always fit a DWORD, so stoul cannot overflow here.
    if (!labelOrId.empty() && labelOrId.size() < 10 && labelOrId.find_first_not_of("0123456789") == std::string_view::npos) {
        const DWORD id = static_cast<DWORD>(std::stoul(std::string(labelOrId)));
        if (Find(id))
            return kFieldControlBase + static_cast<int>(id);
    }
    return 0;
}

// Returns the first submit button in field order, or 0 when there is none.
int LogonUiTile::SubmitControl() const {
    std::lock_guard lock(m_mutex);
    for (const auto& f : m_fields)
        if (f.type == CPFT_SUBMIT_BUTTON)
            return kFieldControlBase + static_cast<int>(f.id);
    return 0;
}

std::optional<LogonUiTile::Field> LogonUiTile::FieldOfControl(int controlId) const {
    std::lock_guard lock(m_mutex);
    // Control ids below 2000 map to no field. A label control such as 3005 maps to field id 1005,
    // which Find rejects unless a field has that id.
    if (controlId < kFieldControlBase)
        return std::nullopt;
    if (const Field* f = Find(static_cast<DWORD>(controlId - kFieldControlBase)))
        return *f;
    return std::nullopt;
}

// Only the table changes, because the control already shows the typed text; Apply is not called.
void LogonUiTile::NoteTyped(DWORD fieldId, const std::u16string& text) {
    std::lock_guard lock(m_mutex);
    if (Field* f = Find(fieldId))
        f->text = text;
}

void LogonUiTile::ToggleCheckbox(DWORD fieldId, BOOL& checked) {
    std::lock_guard lock(m_mutex);
    if (Field* f = Find(fieldId)) {
        // The table's value is flipped, applied to the control and handed back through checked.
        f->checked = !f->checked;
        checked = f->checked;
        Apply(*f);
    }
}

void LogonUiTile::SetStatus(std::u16string_view text) {
    std::lock_guard lock(m_mutex);
    // Before the window exists, the status text is dropped.
    if (m_window)
        SetDlgItemText(m_window, kStatusControlId, text);
}

// ---- ICredentialProviderCredentialEvents -----------------------------------------

HRESULT LogonUiTile::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv)
        return E_POINTER;
    // Both IUnknown and the events interface are answered with the same pointer.
    if (riid == IID_IUnknown || riid == IID_ICredentialProviderCredentialEvents) {
        *ppv = static_cast<ICredentialProviderCredentialEvents*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

// The screen owns the tile; references only count.
ULONG LogonUiTile::AddRef() {
    std::lock_guard lock(m_mutex);
    return ++m_references;
}

ULONG LogonUiTile::Release() {
    std::lock_guard lock(m_mutex);
    // The count never falls below 1, and the tile is never deleted here.
    return m_references > 1 ? --m_references : 1;
}

HRESULT LogonUiTile::SetFieldState(ICredentialProviderCredential*, DWORD dwFieldID,
                                   CREDENTIAL_PROVIDER_FIELD_STATE cpfs) {
    std::lock_guard lock(m_mutex);
    // Each field event updates the table and the controls under the lock; an unknown field id
    // gives E_INVALIDARG.
    Field* f = Find(dwFieldID);
    if (!f)
        return E_INVALIDARG;
    f->state = cpfs;
    Apply(*f);
    return S_OK;
}

HRESULT LogonUiTile::SetFieldInteractiveState(ICredentialProviderCredential*, DWORD dwFieldID,
                                              CREDENTIAL_PROVIDER_FIELD_INTERACTIVE_STATE cpfis) {
    std::lock_guard lock(m_mutex);
    Field* f = Find(dwFieldID);
    if (!f)
        return E_INVALIDARG;
    f->interactive = cpfis;
    Apply(*f);
    return S_OK;
}

HRESULT LogonUiTile::SetFieldString(ICredentialProviderCredential*, DWORD dwFieldID, LPCWSTR psz) {
    std::lock_guard lock(m_mutex);
    Field* f = Find(dwFieldID);
    if (!f)
        return E_INVALIDARG;
    // A null string clears the text.
    f->text = psz ? std::u16string(psz) : std::u16string();
    Apply(*f);
    return S_OK;
}

HRESULT LogonUiTile::SetFieldCheckbox(ICredentialProviderCredential*, DWORD dwFieldID, BOOL bChecked,
                                      LPCWSTR pszLabel) {
    std::lock_guard lock(m_mutex);
    Field* f = Find(dwFieldID);
    // Only checkbox fields accept a checkbox event.
    if (!f || f->type != CPFT_CHECKBOX)
        return E_INVALIDARG;
    f->checked = bChecked;
    // A null label keeps the current one.
    if (pszLabel)
        f->label = pszLabel;
    Apply(*f);
    return S_OK;
}

// The bitmap, combo box and submit-button events only check that the field exists; the tile itself
// does not change.
HRESULT LogonUiTile::SetFieldBitmap(ICredentialProviderCredential*, DWORD dwFieldID, HBITMAP) {
    std::lock_guard lock(m_mutex);
    return Find(dwFieldID) ? S_OK : E_INVALIDARG;
}

HRESULT LogonUiTile::SetFieldComboBoxSelectedItem(ICredentialProviderCredential*, DWORD dwFieldID, DWORD) {
    std::lock_guard lock(m_mutex);
    return Find(dwFieldID) ? S_OK : E_INVALIDARG;
}

HRESULT LogonUiTile::DeleteFieldComboBoxItem(ICredentialProviderCredential*, DWORD dwFieldID, DWORD) {
    std::lock_guard lock(m_mutex);
    return Find(dwFieldID) ? S_OK : E_INVALIDARG;
}

HRESULT LogonUiTile::AppendFieldComboBoxItem(ICredentialProviderCredential*, DWORD dwFieldID, LPCWSTR) {
    std::lock_guard lock(m_mutex);
    return Find(dwFieldID) ? S_OK : E_INVALIDARG;
}

HRESULT LogonUiTile::SetFieldSubmitButton(ICredentialProviderCredential*, DWORD dwFieldID, DWORD) {
    std::lock_guard lock(m_mutex);
    return Find(dwFieldID) ? S_OK : E_INVALIDARG;
}

HRESULT LogonUiTile::OnCreatingWindow(HWND* phwndOwner) {
    if (!phwndOwner)
        return E_POINTER;
    std::lock_guard lock(m_mutex);
    *phwndOwner = m_window;
    return m_window ? S_OK : E_FAIL;
}
