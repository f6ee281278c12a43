// The patch program's message boxes, through the machine's windows (plat::ui)
// with the program's caption. Unattended, a box is answered with its default button.
#pragma once

#include "CZevPatchUi.h"

class CZevPatchMessageBox : public CZevPatchUi {
public:
    int MessageBox(std::u16string_view text, UINT type) override;
};
