// The provider's dialog resources: every window the provider shows besides the
// logon screen's tile. Positions and sizes are in dialog units; labels that
// nobody addresses have the id IDC_STATIC. A label whose size the layout does
// not fix reaches up to the control beside it (or across the dialog) and is one
// line high (two for the two-line label of the password change).
#pragma once

#include <iterator>

#include "Platform/Ui.h"
#include "Platform/UiTemplate.h"

namespace zeva_dialogs {

using plat::ui::ControlKind;
using plat::ui::ControlTemplate;
using plat::ui::DialogTemplate;
using plat::ui::IDC_STATIC;

// ---- resource ids ------------------------------------------------------------
constexpr int IDD_PASSWORD = 9;
constexpr int IDD_LOGON = 107;
constexpr int IDD_WINPASSWORD = 108;
constexpr int IDD_MESSAGE = 109;
constexpr int IDD_READY = 110;
constexpr int IDD_STAFFNUM = 111;

constexpr int IDB_TILE = 101;
constexpr int IDB_BANNER = 102;

// ---- control ids ---------------------------------------------------------------
constexpr int IDC_OK = 1;
constexpr int IDC_CANCEL = 2;
constexpr int IDC_EDIT_USERID = 111;
constexpr int IDC_EDIT_PASSWORD = 112; // the old password in the password changes
constexpr int IDC_EDIT_NEWPASSWORD = 113;
constexpr int IDC_EDIT_CONFIRM = 114;
constexpr int IDC_LABEL_USERID = 1001;
constexpr int IDC_SHUTDOWN = 1002;
constexpr int IDC_LABEL_PASSWORD = 1003;
constexpr int IDC_MSG_ICON = 1008;
constexpr int IDC_MSG_TEXT = 1009;
constexpr int IDC_BANNER = 1010;
constexpr int IDC_EDIT_STAFFNUM = 1012;
constexpr int IDC_STATIC_MESSAGE = 1101; // the lock-out text, or the ready / wait window's text

// ---- bitmaps -------------------------------------------------------------------
struct BitmapResource {
    int id;
    short width;
    short height;
    short bitsPerPixel;
};
constexpr BitmapResource kTileBitmap{IDB_TILE, 130, 130, 8};
constexpr BitmapResource kBannerBitmap{IDB_BANNER, 354, 60, 8};
static_assert(kTileBitmap.width == 130 && kTileBitmap.height == 130 && kTileBitmap.bitsPerPixel == 8);
static_assert(kBannerBitmap.width == 354 && kBannerBitmap.height == 60 && kBannerBitmap.bitsPerPixel == 8);

// The font every dialog is laid out for.
constexpr std::u16string_view kDialogFont = u"MS Shell Dlg";
constexpr int kDialogFontPoints = 8;

// ---- 9: product password change ------------------------------------------------
inline constexpr ControlTemplate kPasswordControls[] = {
    {IDC_BANNER, ControlKind::Bitmap, u"", 0, 0, 236, 37, false, kBannerBitmap.width, kBannerBitmap.height},
    {IDC_STATIC, ControlKind::Static, u"Quillmarユーザ名", 15, 49, 70, 8},
    {IDC_EDIT_USERID, ControlKind::Edit, u"", 87, 49, 136, 13},
    {IDC_STATIC, ControlKind::Static, u"古いパスワード(&O)", 15, 68, 70, 8},
    {IDC_EDIT_PASSWORD, ControlKind::Password, u"", 87, 68, 136, 13},
    {IDC_STATIC, ControlKind::Static, u"新しいパスワード(&N)", 15, 88, 70, 8},
    {IDC_EDIT_NEWPASSWORD, ControlKind::Password, u"", 87, 88, 135, 13},
    {IDC_STATIC, ControlKind::Static, u"新しいパスワードの確認入力(&C)", 15, 107, 70, 16},
    {IDC_EDIT_CONFIRM, ControlKind::Password, u"", 87, 107, 135, 13},
    {IDC_OK, ControlKind::Button, u"OK", 102, 131, 47, 15, true},
    {IDC_CANCEL, ControlKind::Button, u"キャンセル", 163, 131, 47, 15},
};
inline constexpr DialogTemplate kPasswordDialog{IDD_PASSWORD, u"Quillmarパスワードの変更", 236, 153, kPasswordControls};
static_assert(std::size(kPasswordControls) == 11);

// ---- 107: product logon --------------------------------------------------------
inline constexpr ControlTemplate kLogonControls[] = {
    {IDC_BANNER, ControlKind::Bitmap, u"", 0, 0, 236, 37, false, kBannerBitmap.width, kBannerBitmap.height},
    // Shown only while the user is locked out.
    {IDC_STATIC_MESSAGE, ControlKind::Static, u"ロックアウトされています。", 5, 45, 221, 11, false, 0, 0, true},
    {IDC_LABEL_USERID, ControlKind::Static, u"Quillmarユーザ名(&U)", 6, 61, 70, 8},
    {IDC_EDIT_USERID, ControlKind::Edit, u"", 79, 61, 147, 13},
    {IDC_LABEL_PASSWORD, ControlKind::Static, u"パスワード(&P)", 6, 81, 70, 8},
    {IDC_EDIT_PASSWORD, ControlKind::Password, u"", 79, 81, 147, 13},
    {IDC_OK, ControlKind::Button, u"OK", 94, 106, 47, 15, true},
    {IDC_SHUTDOWN, ControlKind::Button, u"シャットダウン(&S)", 150, 106, 76, 15},
};
inline constexpr DialogTemplate kLogonDialog{IDD_LOGON, u"Quillmarセキュリティ認証", 236, 134, kLogonControls};
static_assert(std::size(kLogonControls) == 8);
// The lock-out text starts hidden: the logon dialog hides it when it opens.
constexpr bool kLogonLockOutTextInitiallyHidden = true;

// ---- 108: Windows password change ----------------------------------------------
inline constexpr ControlTemplate kWinPasswordControls[] = {
    {IDC_STATIC, ControlKind::Static, u"Windowsユーザ名", 15, 13, 70, 8},
    {IDC_EDIT_USERID, ControlKind::Edit, u"", 87, 13, 136, 13},
    {IDC_STATIC, ControlKind::Static, u"古いパスワード(&O)", 15, 32, 70, 8},
    {IDC_EDIT_PASSWORD, ControlKind::Password, u"", 87, 32, 136, 13},
    {IDC_STATIC, ControlKind::Static, u"新しいパスワード(&N)", 15, 52, 70, 8},
    {IDC_EDIT_NEWPASSWORD, ControlKind::Password, u"", 87, 52, 135, 13},
    {IDC_STATIC, ControlKind::Static, u"新しいパスワードの確認入力(&C)", 15, 71, 70, 8},
    {IDC_EDIT_CONFIRM, ControlKind::Password, u"", 87, 71, 135, 13},
    {IDC_OK, ControlKind::Button, u"OK", 113, 92, 50, 14, true},
    {IDC_CANCEL, ControlKind::Button, u"キャンセル", 174, 92, 50, 14},
};
inline constexpr DialogTemplate kWinPasswordDialog{IDD_WINPASSWORD, u"Windowsパスワード変更", 240, 113,
                                                   kWinPasswordControls};
static_assert(std::size(kWinPasswordControls) == 10);

// ---- 109: message box ------------------------------------------------------------
inline constexpr ControlTemplate kMessageControls[] = {
    {IDC_MSG_ICON, ControlKind::Icon, u"", 11, 12, 21, 20},
    {IDC_MSG_TEXT, ControlKind::Static, u"", 43, 15, 212, 41},
    {IDC_OK, ControlKind::Button, u"OK", 157, 60, 50, 14, true},
    {IDC_CANCEL, ControlKind::Button, u"キャンセル", 213, 60, 50, 14},
};
// The caption is replaced when the box opens.
inline constexpr DialogTemplate kMessageDialog{IDD_MESSAGE, u"Dialog", 270, 81, kMessageControls};
static_assert(std::size(kMessageControls) == 4);

// ---- 110: ready / wait window (no buttons) ---------------------------------------
inline constexpr ControlTemplate kReadyControls[] = {
    {IDC_STATIC_MESSAGE, ControlKind::Static, u"", 7, 22, 158, 28},
};
inline constexpr DialogTemplate kReadyDialog{IDD_READY, u"Quillmarセキュリティ認証", 172, 57, kReadyControls};
static_assert(std::size(kReadyControls) == 1);

// ---- 111: staff number -----------------------------------------------------------
inline constexpr ControlTemplate kStaffNumControls[] = {
    {IDC_STATIC, ControlKind::Static, u"職員番号を入力してください。", 7, 7, 158, 8},
    {IDC_STATIC, ControlKind::Static, u"職員番号", 7, 24, 36, 8},
    {IDC_EDIT_STAFFNUM, ControlKind::Edit, u"", 45, 21, 119, 13},
    {IDC_OK, ControlKind::Button, u"OK", 61, 41, 50, 14, true},
};
inline constexpr DialogTemplate kStaffNumDialog{IDD_STAFFNUM, u"職員番号入力", 172, 62, kStaffNumControls};
static_assert(std::size(kStaffNumControls) == 4);

// Every control lies inside its dialog.
constexpr bool ControlsFit(const DialogTemplate& d) {
    for (const ControlTemplate& c : d.controls)
        if (c.x < 0 || c.y < 0 || c.x + c.cx > d.cx || c.y + c.cy > d.cy)
            return false;
    return true;
}
static_assert(ControlsFit(kPasswordDialog));
static_assert(ControlsFit(kLogonDialog));
static_assert(ControlsFit(kWinPasswordDialog));
static_assert(ControlsFit(kMessageDialog));
static_assert(ControlsFit(kReadyDialog));
static_assert(ControlsFit(kStaffNumDialog));

// Exactly one default button in each dialog that has buttons.
constexpr int DefaultButtons(const DialogTemplate& d) {
    int n = 0;
    for (const ControlTemplate& c : d.controls)
        n += (c.kind == ControlKind::Button && c.isDefault) ? 1 : 0;
    return n;
}
static_assert(DefaultButtons(kPasswordDialog) == 1 && DefaultButtons(kLogonDialog) == 1 &&
              DefaultButtons(kWinPasswordDialog) == 1 && DefaultButtons(kMessageDialog) == 1 &&
              DefaultButtons(kStaffNumDialog) == 1 && DefaultButtons(kReadyDialog) == 0);

} // namespace zeva_dialogs
