// A copy of what the windows of the process show at one moment: what a test,
// a script or the terminal back end reads. Windows are listed topmost first.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Types.h"
#include "UiTemplate.h"

namespace plat::ui {

struct ControlState {
    HWND handle = nullptr;
    int id = IDC_STATIC;
    ControlKind kind = ControlKind::Static;
    std::u16string text;
    bool enabled = true;
    bool visible = true;
    bool focused = false;
    bool isDefault = false;
    short x = 0, y = 0, cx = 0, cy = 0; // dialog units
    short bitmapWidth = 0, bitmapHeight = 0;
    int icon = 0; // IDI_* shown by an icon control, 0 for none
};

struct WindowState {
    HWND handle = nullptr;
    int templateId = 0;
    std::u16string caption;
    bool messageBox = false;
    bool enabled = true; // false while disabled or under a modal window it owns
    bool topmost = false;
    short cx = 0, cy = 0; // dialog units
    int x = 0, y = 0;     // screen pixels (a dialog unit is 2 pixels)
    std::vector<ControlState> controls;
    std::vector<std::uintptr_t> timers;
};

struct ScreenState {
    std::uint64_t version = 0; // grows with every change of the windows
    std::vector<WindowState> windows;
    bool waitCursor = false;
};

} // namespace plat::ui
