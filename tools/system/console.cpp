// The lines the tool prints, on both systems: formatted here, written by
// the system's WriteText (console_posix.cpp, console_windows.cpp).
#include "tools/system/console.h"
#include "tools/system/per_system.h"

#include <cstdarg>

int PrintText(FILE* stream, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    char fixed[512];
    va_list again;
    va_copy(again, args);
    int length = vsnprintf(fixed, sizeof fixed, format, args);
    va_end(args);
    std::string text;
    if (length >= static_cast<int>(sizeof fixed)) {
        text.resize(static_cast<size_t>(length) + 1);
        vsnprintf(&text[0], text.size(), format, again);
        text.resize(static_cast<size_t>(length));
    } else if (length > 0) {
        text.assign(fixed, static_cast<size_t>(length));
    }
    va_end(again);
    if (length < 0)
        return length;
    return WriteText(stream, text) ? length : -1;
}
