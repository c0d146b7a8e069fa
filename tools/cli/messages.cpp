/*
 * Fail and Warn both clear the progress line and flush standard output first, so the message is
 * not mixed into pending output.
 */
#include "tools/cli/messages.h"

#include <cstdio>

#include "tools/system/console.h"
#include "tools/system/progress.h"

int Fail(int status, const std::string& message)
{
    StopProgress();
    fflush(stdout);
    PrintText(stderr, "velkpack: %s\n", message.c_str());
    return status;
}

void Warn(const std::string& message)
{
    StopProgress();
    fflush(stdout);
    PrintText(stderr, "velkpack: warning: %s\n", message.c_str());
}
