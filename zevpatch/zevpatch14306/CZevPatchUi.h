// How the patch program talks to the person running it: message boxes with
// the program's caption. The program shows them through CZevPatchMessageBox;
// tests put a recorder in its place.
#pragma once

#include <string_view>

#include "Platform/Types.h"

class CZevPatchUi {
public:
    // Button and icon styles and the answers, as the message box takes and gives them.
    static constexpr UINT kOk = 0x0;
    static constexpr UINT kOkCancel = 0x1;
    static constexpr UINT kIconError = 0x10;
    static constexpr UINT kIconInformation = 0x40;
    static constexpr int kIdOk = 1;
    static constexpr int kIdCancel = 2;

    virtual ~CZevPatchUi() = default;
    // Shows the text and waits for an answer: kIdOk, kIdCancel, or 0 when the
    // box could not be shown (with the last error).
    virtual int MessageBox(std::u16string_view text, UINT type) = 0;
};
