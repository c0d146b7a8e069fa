/*
 * Moves a window so its centre meets the desktop's centre. It is then pulled back to stay 10
 * pixels inside the right and bottom edges, and a negative coordinate becomes 1.
 */
#include "ui/center_window.h"

void CenterOnDesktop(HWND window)
{
    RECT d, w;
    GetWindowRect(GetDesktopWindow(), &d);
    GetWindowRect(window, &w);
    int width = w.right - w.left, height = w.bottom - w.top;
    int y = d.top + (d.bottom - d.top) / 2 - height / 2;
    int x = d.left + (d.right - d.left) / 2 - width / 2;
    GetWindowRect(GetDesktopWindow(), &d);
    if (d.bottom - 10 < y + height)
        y = d.bottom - 10 - height;
    if (d.right - 10 < x + width)
        x = d.right - 10 - width;
    if (y < 0)
        y = 1;
    if (x < 0)
        x = 1;
    SetWindowPos(window, NULL, x, y, 0, 0, SWP_NOZORDER | SWP_NOSIZE);
}
