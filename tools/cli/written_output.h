// Outputs as pack and build write them: appended piece by piece while the
// progress line shows how much is written, then read back for their proof.
#ifndef VELK_TOOLS_CLI_WRITTEN_OUTPUT_H
#define VELK_TOOLS_CLI_WRITTEN_OUTPUT_H

#include <cstdint>
#include <cstdio>
#include <string>

#include "tools/system/file_io.h"

// A sink that appends to an output and shows how much is written.
struct WrittenOutput {
    OutputTarget target;
    uint64_t written;
};

// The PieceSink write function of a WrittenOutput.
int AppendShowingProgress(void* output, const uint8_t* data, size_t size, std::string* error);

// What output `index` holds, read back for its proof; null with the line
// in `error` when it cannot be.
FILE* ReadBack(OutputSet* outputs, int index, std::string* error);

#endif
