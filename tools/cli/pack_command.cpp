// velkpack pack DIR -o PAYLOAD [--crc-header FILE]: the payload container
// alone, proven by reading it back.
#include <string>
#include <vector>

#include "tools/cli/arguments.h"
#include "tools/cli/commands.h"
#include "tools/cli/messages.h"
#include "tools/cli/tables.h"
#include "tools/cli/written_output.h"
#include "tools/container/input_folder.h"
#include "tools/container/pack.h"
#include "tools/system/file_io.h"
#include "tools/system/progress.h"

int RunPack(int argc, char** argv)
{
    std::string dir, output, crcHeader;
    const CommandArguments spec = {"pack", {{"-o", &output}, {"--crc-header", &crcHeader}}, {{"DIR", &dir}}};
    std::string problem;
    if (!ReadArguments(spec, argc, argv, &problem))
        return UsageError("pack", problem);
    if (output.empty())
        return UsageError("pack", "missing '-o PAYLOAD'");
    SetOutOfMemorySubject(dir);

    // Static, and closed with ClosePayload on every path once OpenPayloadInputs has succeeded.
    static PackedPayload payload;
    std::string error;
    std::vector<std::string> notInstalled;
    int status = CheckInputFolder(dir, &notInstalled, &error);
    if (status != ToolOk)
        return Fail(status, error);
    // Files in DIR outside the install table are only a warning.
    if (!notInstalled.empty())
        Warn("not installed: " + JoinNames(notInstalled));
    status = OpenPayloadInputs(dir, &payload, &error);
    if (status != ToolOk)
        return Fail(status, error);
    OutputSet outputs = {};
    status = AddOutput(&outputs, output, &error);
    // The CRC header is output 1, added only when asked for; output 0 is the payload.
    if (status == ToolOk && !crcHeader.empty())
        status = AddOutput(&outputs, crcHeader, &error);
    if (status == ToolOk)
        status = BuildPayload(&payload, &error);
    // Tracks progress while the payload streams into output 0 through AppendShowingProgress.
    WrittenOutput written = {{&outputs, 0}, 0};
    if (status == ToolOk) {
        ProgressStage("writing", output, payload.size);
        status = WritePayload(payload, PieceSink{AppendShowingProgress, &written}, &error);
    }
    // The payload is proven from the bytes actually written, read back from its temporary, before
    // anything is committed.
    if (status == ToolOk) {
        FILE* written = ReadBack(&outputs, 0, &error);
        status = written ? ProvePayload(written, &payload, &error) : ToolIoError;
        if (written)
            fclose(written);
    }
    // The header is written only after the proof, from the payload's CRC.
    if (status == ToolOk && !crcHeader.empty()) {
        std::string text = CrcHeaderText(payload.crc);
        status = WriteOutput(&outputs, 1, reinterpret_cast<const uint8_t*>(text.data()), text.size(), &error);
    }
    if (status == ToolOk)
        status = CommitOutputs(&outputs, &error);
    ClosePayload(&payload);
    // On any failure both temporaries are discarded, so neither file is replaced.
    if (status != ToolOk) {
        DiscardOutputs(&outputs);
        return Fail(status, error);
    }
    // The table is printed only on success, after the commit.
    PrintPayloadTable(payload);
    return ToolOk;
}
