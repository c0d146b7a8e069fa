// What encode and decode share: one input IN, one output OUT.
#ifndef VELK_TOOLS_CLI_ONE_TO_ONE_H
#define VELK_TOOLS_CLI_ONE_TO_ONE_H

#include <string>

#include "tools/system/file_io.h"

// Reads "IN OUT" for `command`. 1, or 0 after the usage error (the exit
// status is then 2).
int ReadOneToOne(const char* command, int argc, char** argv, std::string* in, std::string* out);

// Opens IN and claims OUT.
int OpenOneToOne(const std::string& in, const std::string& out, InputFile* input, OutputSet* outputs,
                 std::string* error);

// Puts OUT in place (or removes what was written of it) and closes IN; the
// status the command ends with.
int FinishOneToOne(int status, InputFile* input, OutputSet* outputs, std::string* error);

#endif
