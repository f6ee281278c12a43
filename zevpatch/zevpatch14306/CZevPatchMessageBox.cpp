/*
 * Shows the program's boxes through plat::ui with the patch caption, passing styles and answers on
 * unchanged.
 */
#include "CZevPatchMessageBox.h"

#include "Platform/Ui.h"
#include "ZevPatchMessages.h"

// MessageBox passes type and the answer through without mapping, so these constants must equal the
// platform's.
static_assert(CZevPatchUi::kOk == plat::ui::MB_OK && CZevPatchUi::kOkCancel == plat::ui::MB_OKCANCEL &&
              CZevPatchUi::kIconError == plat::ui::MB_ICONERROR &&
              CZevPatchUi::kIconInformation == plat::ui::MB_ICONINFORMATION &&
              CZevPatchUi::kIdOk == plat::ui::IDOK && CZevPatchUi::kIdCancel == plat::ui::IDCANCEL);

int CZevPatchMessageBox::MessageBox(std::u16string_view text, UINT type) {
    return plat::ui::MessageBox(nullptr, text, ZEVPATCH_CAPTION, type);
}
