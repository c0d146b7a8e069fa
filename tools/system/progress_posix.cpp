// The progress line's system part on Linux: a terminal is what isatty says
// it is; the clock is CLOCK_MONOTONIC.
#include "tools/system/progress.h"
#include "tools/system/per_system.h"

#include <ctime>
#include <unistd.h>

int StandardErrorIsTerminal()
{
    return isatty(STDERR_FILENO);
}

double ProgressClock()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec + now.tv_nsec * 1e-9;
}
