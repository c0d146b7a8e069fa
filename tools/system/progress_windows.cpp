// The progress line's system part on Windows: standard error is a terminal
// when it is a console (a pipe or a file has no console mode); the clock is
// the tick count.
#include "tools/system/progress.h"
#include "tools/system/per_system.h"

#include <windows.h>

int StandardErrorIsTerminal()
{
    DWORD mode;
    return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

double ProgressClock()
{
    return GetTickCount64() / 1000.0;
}
