// The progress line of long work. When standard error is a terminal and a
// command has worked for about a second, one line there says what it does,
// to which file, how far and how fast:
//
//   velkpack: encoding velk32.exe: 45% of 67.1 MB, 9.8 MB/s
//
// rewritten in place as the work goes on (a carriage return, never a line
// feed), at most about five times a second, and cleared before the command
// prints anything else or ends. When standard error is not a terminal
// nothing of it is written, so that logs stay clean.
//
// The terminal test and the clock differ by system: progress_posix.cpp,
// progress_windows.cpp, behind the primitives of per_system.h.
#ifndef VELK_TOOLS_PROGRESS_H
#define VELK_TOOLS_PROGRESS_H

#include <cstdint>
#include <string>

#include "payload/lzhuf_decoder.h"

// A command's work begins: its clock starts. `tool` begins the line.
void StartProgress(const char* tool);

// The next stretch of work: `action` ("encoding") on `subject` (a file's
// name), `total` bytes of it (0: not known yet).
void ProgressStage(const char* action, const std::string& subject, uint64_t total);

// `done` bytes of the stage's total are done.
void ProgressAdvance(uint64_t done);

// Clears the line if it is shown; the next stage may show it again.
void StopProgress();

// Hooks that make the decoder report its output to the current stage (its
// declared length becomes the stage's total when none is known), for
// SetDecodeProgress.
const DecodeProgress* DecodingProgress();

#endif
