/*
 * Supports pack and build's outputs. The sink function adds each piece to a running total for the
 * progress line and then appends it to the target. The read-back helper turns a failure into a
 * message naming the output.
 */
#include "tools/cli/written_output.h"

#include <cerrno>
#include <cstring>

#include "tools/system/progress.h"

int AppendShowingProgress(void* output, const uint8_t* data, size_t size, std::string* error)
{
    WrittenOutput* out = static_cast<WrittenOutput*>(output);
    out->written += size;
    ProgressAdvance(out->written);
    return AppendToOutput(&out->target, data, size, error);
}

FILE* ReadBack(OutputSet* outputs, int index, std::string* error)
{
    FILE* written = ReadBackOutput(outputs, index);
    if (!written)
        *error = outputs->files[index].path + ": cannot be read back: " + strerror(errno);
    return written;
}
