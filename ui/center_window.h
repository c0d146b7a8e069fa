// Placing a dialog in the middle of the desktop, kept 10 pixels clear of its
// right and bottom edges and never off its top or left.
#ifndef VELK_UI_CENTER_WINDOW_H
#define VELK_UI_CENTER_WINDOW_H

#include <windows.h>

void CenterOnDesktop(HWND window);

#endif
