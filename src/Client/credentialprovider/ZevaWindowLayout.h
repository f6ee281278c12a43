// Placing the provider's windows on the screen.
#pragma once

#include "Platform/Types.h"

// Centers the window on the screen, makes it topmost and brings it to the
// foreground. Every provider dialog calls it when it opens.
void CenterWindow(HWND hwnd);
// Stretches the dialog's banner picture to the dialog's width less twice the
// picture's left inset, and to heightShare of the dialog's height.
void StretchBanner(HWND dialog, int bannerId, double heightShare);
