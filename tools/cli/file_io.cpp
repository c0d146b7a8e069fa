// The parts of the file layer that both systems share: whole-file reads
// and writes made of the system's pieces (file_io_posix.cpp,
// file_io_windows.cpp).
#include "tools/cli/file_io.h"

namespace {

// Names why a file was refused: the stream-header limit gets its own reason, and any other limit
// is given in bytes.
std::string LimitText(uint64_t limit)
{
    if (limit == kMaxInputSize)
        return "larger than 4 GiB, which a stream's 32-bit length header cannot describe";
    return "larger than the limit of " + std::to_string(limit) + " bytes";
}

} // namespace

int ReadInputFile(InputFile* file, uint64_t limit, std::vector<uint8_t>* data,
                  std::string* error)
{
    // The check uses the size at open, not what remains after `position`, so a partly read file is
    // still judged as a whole.
    if (file->size > limit) {
        *error = file->path + ": " + LimitText(limit);
        return ToolIoError;
    }
    uint64_t size = file->size - file->position;
    data->resize(static_cast<size_t>(size));
    uint64_t done = 0;
    // ReadInputPiece may return fewer bytes than asked, so the loop keeps asking until the
    // remaining count is filled; any non-OK status ends the read with its own error.
    while (done < size) {
        size_t got = 0;
        int status = ReadInputPiece(file, data->data() + done, static_cast<size_t>(size - done), &got, error);
        if (status != ToolOk)
            return status;
        done += got;
    }
    return ToolOk;
}

int ReadWholeFile(const std::string& path, uint64_t limit, std::vector<uint8_t>* data,
                  std::string* error)
{
    InputFile file;
    int status = OpenInputFile(path, &file, error);
    if (status != ToolOk)
        return status;
    status = ReadInputFile(&file, limit, data, error);
    // The file is closed whatever the read's status was.
    CloseInputFile(&file);
    return status;
}

int WriteOutput(OutputSet* set, int index, const uint8_t* data, size_t size, std::string* error)
{
    int status = AppendOutput(set, index, data, size, error);
    if (status == ToolOk)
        status = CloseOutput(set, index, error);
    return status;
}

// On any failure the temporary is discarded, so the target is either replaced whole or left as it
// was.
int WriteFileAtomically(const std::string& path, const std::vector<uint8_t>& data,
                        std::string* error)
{
    OutputSet set = {};
    int status = AddOutput(&set, path, error);
    if (status == ToolOk)
        status = WriteOutput(&set, 0, data.data(), data.size(), error);
    if (status == ToolOk)
        status = CommitOutputs(&set, error);
    if (status != ToolOk)
        DiscardOutputs(&set);
    return status;
}
