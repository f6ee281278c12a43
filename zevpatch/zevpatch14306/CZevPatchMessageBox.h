// The patch program's message boxes on the machine's screen.
#pragma once

#include "CZevPatchUi.h"

class CZevPatchMessageBox : public CZevPatchUi {
public:
    int MessageBox(std::u16string_view text, UINT type) override;
};
