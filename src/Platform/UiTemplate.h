// Dialog resources: what a dialog looks like before it is created. A program
// keeps its dialogs as constexpr tables of these and hands one to
// DialogBoxParam or CreateDialogParam. Positions and sizes are in dialog units
// (a quarter of a character's width, an eighth of its height); the back end
// scales them to its screen.
#pragma once

#include <span>
#include <string_view>

#include "Types.h"

namespace plat::ui {

enum class ControlKind {
    Static,   // a text
    Edit,     // a text the user types
    Password, // a typed text shown masked
    Button,   // a push button; a press sends WM_COMMAND with its id
    Icon,     // a system icon chosen at run time
    Bitmap,   // a picture of bitmapWidth x bitmapHeight pixels
};

// The id of controls that nobody addresses (labels).
constexpr int IDC_STATIC = -1;

struct ControlTemplate {
    int id = IDC_STATIC;
    ControlKind kind = ControlKind::Static;
    std::u16string_view text;
    short x = 0;
    short y = 0;
    short cx = 0;
    short cy = 0;
    bool isDefault = false; // the button Enter presses
    short bitmapWidth = 0;
    short bitmapHeight = 0;
    bool hidden = false; // created out of sight; ShowWindow brings it up
};

struct DialogTemplate {
    int id = 0;
    std::u16string_view caption;
    short cx = 0;
    short cy = 0;
    std::span<const ControlTemplate> controls;
};

} // namespace plat::ui
