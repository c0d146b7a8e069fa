// A stream that takes bytes and keeps none: where inspect decodes the
// segments to, to learn that they decode, without a scratch file of their
// size. Its name differs by system: null_output_posix.cpp,
// null_output_windows.cpp.
#ifndef VELK_TOOLS_NULL_OUTPUT_H
#define VELK_TOOLS_NULL_OUTPUT_H

#include <cstdio>

// Opens the system's null device for writing; null when it cannot be.
FILE* OpenNullOutput();

#endif
