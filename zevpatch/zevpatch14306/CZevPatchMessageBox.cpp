#include "CZevPatchMessageBox.h"

int CZevPatchMessageBox::MessageBox(std::u16string_view text, UINT type) {
    // No screen yet on this machine: the box is answered with its default button.
    (void)text;
    (void)type;
    return kIdOk;
}
