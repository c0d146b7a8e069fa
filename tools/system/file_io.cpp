// The parts of the file layer that both systems share: whole-file reads
// and writes made of the system's pieces (file_io_posix.cpp,
// file_io_windows.cpp).
#include "tools/system/file_io.h"

namespace {

struct KnownFile {
    FileIdentity identity;
    std::string path;
};

// Every input opened by this call, and every output added (those that
// existed when added).
std::vector<KnownFile> g_inputs;
std::vector<KnownFile> g_outputs;

std::string SameAs(const std::string& path, const FileIdentity& identity, const std::vector<KnownFile>& known,
                   const char* what)
{
    for (const KnownFile& file : known)
        if (SameIdentity(file.identity, identity))
            return path + ": is the same file as the " + what + " " + file.path;
    return std::string();
}

std::string LimitText(uint64_t limit)
{
    if (limit == kMaxInputSize)
        return "larger than 4 GiB, which a stream's 32-bit length header cannot describe";
    return "larger than the limit of " + std::to_string(limit) + " bytes";
}

} // namespace

int SameIdentity(const FileIdentity& a, const FileIdentity& b)
{
    return a.device == b.device && a.inode == b.inode;
}

void RememberInput(const FileIdentity& identity, const std::string& path)
{
    g_inputs.push_back(KnownFile{identity, path});
}

void RememberOutput(const FileIdentity& identity, const std::string& path)
{
    g_outputs.push_back(KnownFile{identity, path});
}

std::string SameAsInput(const std::string& path, const FileIdentity& identity)
{
    return SameAs(path, identity, g_inputs, "input");
}

std::string SameAsOutput(const std::string& path, const FileIdentity& identity)
{
    return SameAs(path, identity, g_outputs, "output");
}

OutputFile* NextOutput(OutputSet* set, const std::string& path, std::string* error)
{
    if (set->count >= kMaxOutputs) {
        *error = path + ": too many outputs in one call";
        return NULL;
    }
    OutputFile* file = &set->files[set->count];
    file->path = path;
    file->target = path;
    file->temporary.clear();
    file->backup.clear();
    file->handle = kNoFile;
    file->slot = -1;
    file->exists = 0;
    file->written = 0;
    file->attributes = 0;
    return file;
}

int CheckOutputClashes(const OutputSet* set, const OutputFile& file, const FileIdentity& identity,
                       std::string* error)
{
    std::string clash = file.exists ? SameAsInput(file.path, identity) : std::string();
    OutputIdentity mine;
    if (clash.empty() && !OutputIdentityOf(file, &mine))
        clash = file.path + ": changed while being checked";
    for (int k = 0; clash.empty() && k < set->count; k++) {
        OutputIdentity other;
        if (OutputIdentityOf(set->files[k], &other) && other.exists == mine.exists &&
            SameIdentity(other.file, mine.file) && other.name == mine.name)
            clash = file.path + ": is the same file as the output " + set->files[k].path;
    }
    if (clash.empty())
        return ToolOk;
    *error = clash;
    return ToolIoError;
}

int CheckInputSize(const InputFile& file, uint64_t limit, std::string* error)
{
    if (file.size <= limit)
        return ToolOk;
    *error = file.path + ": " + LimitText(limit);
    return ToolIoError;
}

int ReadInputFile(InputFile* file, uint64_t limit, std::vector<uint8_t>* data,
                  std::string* error)
{
    if (CheckInputSize(*file, limit, error) != ToolOk)
        return ToolIoError;
    uint64_t size = file->size - file->position;
    data->resize(static_cast<size_t>(size));
    uint64_t done = 0;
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

int AppendToOutput(void* target, const uint8_t* data, size_t size, std::string* error)
{
    OutputTarget* output = static_cast<OutputTarget*>(target);
    return AppendOutput(output->set, output->index, data, size, error);
}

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

int CommitOutputs(OutputSet* set, std::string* error)
{
    for (int k = 0; k < set->count; k++) {
        if (set->files[k].handle != kNoFile && CloseOutput(set, k, error) != ToolOk) {
            DiscardOutputs(set);
            return ToolIoError;
        }
        if (!set->files[k].written || set->files[k].slot < 0) {
            *error = set->files[k].path + ": was not written";
            DiscardOutputs(set);
            return ToolIoError;
        }
    }
    // The group is placed, or put back, as a whole; nothing is allocated
    // until it is settled (running out of memory would leave it half
    // placed).
    BeginPlacement();
    int placed[kMaxOutputs] = {};
    int failed = -1;
    unsigned long code = 0;
    for (int k = 0; k < set->count && failed < 0; k++)
        if (!PlaceOutput(&set->files[k], set->count > 1, &placed[k], &code))
            failed = k;
    int lost[kMaxOutputs] = {};
    if (failed >= 0) {
        for (int k = failed - 1; k >= 0; k--)
            lost[k] = !UnplaceOutput(&set->files[k], placed[k]);
    }
    for (int k = 0; k < set->count; k++)
        ClearPlacement(&set->files[k]);
    EndPlacement();
    if (failed < 0)
        return ToolOk;
    *error = set->files[failed].path + ": cannot be put in place: " + SystemErrorText(code);
    std::string replaced;
    for (int k = 0; k < failed; k++)
        if (lost[k])
            replaced += (replaced.empty() ? "" : ", ") + set->files[k].path;
    if (!replaced.empty())
        *error += " (already replaced: " + replaced + ")";
    return ToolIoError;
}

void DiscardOutputs(OutputSet* set)
{
    for (int k = 0; k < set->count; k++)
        AbandonOutput(&set->files[k]);
}
