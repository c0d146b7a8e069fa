// What velkpack says: every error and warning is one line on standard
// error, "velkpack: " first, after the progress line is cleared.
#ifndef VELK_TOOLS_CLI_MESSAGES_H
#define VELK_TOOLS_CLI_MESSAGES_H

#include <string>

// Prints the error line and returns `status`, for `return Fail(...)`.
int Fail(int status, const std::string& message);

// Prints "velkpack: warning: MESSAGE".
void Warn(const std::string& message);

#endif
