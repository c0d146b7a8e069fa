// velkpack decode IN OUT: one LZHUF stream back into its file.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "tools/cli/commands.h"
#include "tools/cli/one_to_one.h"
#include "tools/container/pack.h"
#include "tools/system/console.h"
#include "tools/system/progress.h"

// Decodes the single stream in IN into OUT through the shared one-to-one steps: read the
// arguments, open the input and claim the output, decode between two stdio streams, then let
// FinishOneToOne commit or discard and report. The decoder's progress hook is set only around
// DecodeStream and cleared right after it. On success it prints the input size and the number of
// decoded bytes.
int RunDecode(int argc, char** argv)
{
    std::string in, out;
    if (!ReadOneToOne("decode", argc, argv, &in, &out))
        return ToolIoError;
    InputFile input;
    OutputSet outputs = {};
    std::string error;
    int status = OpenOneToOne(in, out, &input, &outputs, &error);
    uint64_t written = 0;
    if (status == ToolOk) {
        FILE* source = OpenInputStream(&input);
        FILE* target = OpenOutputStream(&outputs, 0);
        if (!source || !target) {
            error = in + ": cannot be decoded: " + strerror(errno);
            status = ToolIoError;
        } else {
            ProgressStage("decoding", in, 0);
            SetDecodeProgress(DecodingProgress());
            status = DecodeStream(source, input.size, in, target, out, &written, &error);
            SetDecodeProgress(nullptr);
        }
        if (source)
            fclose(source);
        // A failed close can mean buffered bytes never reached the temporary, so it turns success
        // into an I/O error; an earlier error keeps its own message.
        if (target && fclose(target) != 0 && status == ToolOk) {
            error = out + ": write failed: " + strerror(errno);
            status = ToolIoError;
        }
    }
    status = FinishOneToOne(status, &input, &outputs, &error);
    if (status != ToolOk)
        return status;
    PrintText(stdout, "%s: %llu bytes -> %llu bytes\n", in.c_str(), (unsigned long long)input.size, (unsigned long long)written);
    return ToolOk;
}
