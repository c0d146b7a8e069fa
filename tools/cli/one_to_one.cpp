/*
 * The shared steps of encode and decode, called in order: ReadOneToOne parses IN and OUT;
 * OpenOneToOne opens the input, checks it against the stream size limit and adds OUT as the only
 * output; FinishOneToOne commits on success, or discards and prints the error.
 */
#include "tools/cli/one_to_one.h"

#include "tools/cli/arguments.h"
#include "tools/cli/messages.h"
#include "tools/container/pack.h"
#include "tools/system/progress.h"

int ReadOneToOne(const char* command, int argc, char** argv, std::string* in, std::string* out)
{
    const CommandArguments spec = {command, {}, {{"IN", in}, {"OUT", out}}};
    std::string problem;
    if (ReadArguments(spec, argc, argv, &problem))
        return 1;
    UsageError(command, problem);
    return 0;
}

int OpenOneToOne(const std::string& in, const std::string& out, InputFile* input, OutputSet* outputs,
                 std::string* error)
{
    SetOutOfMemorySubject(in);
    int status = OpenInputFile(in, input, error);
    if (status == ToolOk)
        status = CheckInputSize(*input, kMaxInputSize, error);
    if (status == ToolOk)
        status = AddOutput(outputs, out, error);
    return status;
}

int FinishOneToOne(int status, InputFile* input, OutputSet* outputs, std::string* error)
{
    if (status == ToolOk)
        status = CommitOutputs(outputs, error);
    // The input is closed on both paths, after the commit.
    CloseInputFile(input);
    if (status != ToolOk) {
        DiscardOutputs(outputs);
        return Fail(status, *error);
    }
    StopProgress();
    return status;
}
