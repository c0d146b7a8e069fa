// The tool's words in and out: its arguments, and the lines it prints.
//
// Inside the tools, text is UTF-8, paths included. On Linux that is what
// the program is given and what it prints. On Windows the arguments are
// taken from the wide (UTF-16) command line, so that a path the ANSI code
// page cannot spell ("C:\Łódź 日本 😀\out.exe" where it is 1252) arrives
// whole, and the file layer opens every path through the wide calls. The
// lines printed name files as the user typed them: on a console they are
// written as UTF-16 (WriteConsoleW), whatever the console's code page; to
// a pipe or a file they are written as UTF-8.
#ifndef VELK_TOOLS_CONSOLE_H
#define VELK_TOOLS_CONSOLE_H

#include <cstdio>
#include <string>

// Replaces `*argc` and `*argv` with the program's arguments in UTF-8 (on
// Windows read from the wide command line; on Linux left as they are).
// Called once, first thing in main.
void TakeUtf8Arguments(int* argc, char*** argv);

// printf to `stream` (stdout or stderr) of UTF-8 text, written as the
// stream's reader reads it (see above). Returns what fprintf returns.
int PrintText(FILE* stream, const char* format, ...)
#if defined(__MINGW32__)
    __attribute__((format(gnu_printf, 2, 3)))
#elif defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

#endif
