// velkpack encode IN OUT: one file into one LZHUF stream.
#include <cstdio>
#include <string>

#include "tools/cli/commands.h"
#include "tools/cli/one_to_one.h"
#include "tools/container/pack.h"
#include "tools/encoder/lzhuf_encoder.h"
#include "tools/system/console.h"
#include "tools/system/progress.h"

// Compresses IN into one stream written to OUT, in the same open, work and finish order as decode.
// EncodeInput pushes its pieces through AppendToOutput into output 0 and fills `info`, whose size
// is the encoded length. The summary gives both sizes and their ratio: 1000 bytes encoded to 400
// print 40.0%.
int RunEncode(int argc, char** argv)
{
    std::string in, out;
    if (!ReadOneToOne("encode", argc, argv, &in, &out))
        return ToolIoError;
    InputFile input;
    OutputSet outputs = {};
    std::string error;
    int status = OpenOneToOne(in, out, &input, &outputs, &error);
    // Refusing an empty input here also keeps the percentage below from dividing by zero, since it
    // is printed only on success.
    if (status == ToolOk && input.size == 0) {
        error = in + ": file is empty (a stream of length 0 is refused by the decoder)";
        status = ToolMalformed;
    }
    LzhufStreamInfo info;
    OutputTarget target = {&outputs, 0};
    if (status == ToolOk) {
        ProgressStage("encoding", in, input.size);
        status = EncodeInput(&input, NULL, 0, PieceSink{AppendToOutput, &target}, &info, &error);
        if (status == ToolMalformed)
            error = in + ": cannot be encoded";
    }
    status = FinishOneToOne(status, &input, &outputs, &error);
    if (status != ToolOk)
        return status;
    PrintText(stdout, "%s: %llu bytes -> %llu bytes (%.1f%%)\n", in.c_str(), (unsigned long long)input.size,
           (unsigned long long)info.size, 100.0 * info.size / input.size);
    return ToolOk;
}
