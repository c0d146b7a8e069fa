// The file layer's outputs, on both systems: which outputs are refused and
// why, in what order the checks run, how an output is written to its
// temporary and how a group of outputs is put in place together or not at
// all. The system calls are the primitives of per_system.h.
#include "tools/system/file_io.h"
#include "tools/system/per_system.h"

namespace {

// The next output of the set, cleared and named `path`; null, with the
// line in `error`, when the set is full.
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

// Identity of an output for the checks among outputs: the file when it
// exists, else its folder and its name as the file system compares names.
struct OutputIdentity {
    FileIdentity file;
    int exists;
    std::string name;
};

int OutputIdentityOf(const OutputFile& file, OutputIdentity* identity)
{
    std::string folder, name;
    SplitPath(file.target, &folder, &name);
    if (!IdentityOfPath(file.exists ? file.target : folder, &identity->file))
        return 0;
    identity->exists = file.exists;
    identity->name = file.exists ? std::string() : NameForComparison(name);
    return 1;
}

// The last checks of an output being added: an existing one (of
// `identity`) against the inputs, and any against the set's other
// outputs.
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

// An output that exists: refused unless it is a regular file that may be
// replaced, and not an input; `*identity` is the file replaced.
int CheckExistingOutput(OutputFile* file, const PathLook& look, FileIdentity* identity, std::string* error)
{
    const std::string& path = file->path;
    if (look.code) {
        *error = look.link && look.missing ? path + ": is a symbolic link to nothing; it is not written through"
                                           : path + ": " + SystemErrorText(look.code);
        return ToolIoError;
    }
    if (look.kind != KindRegular) {
        *error = NotRegularText(path, look);
        return ToolIoError;
    }
    if (look.link && !look.followed) {
        *error = path + ": is a symbolic link or a junction; it is not written through";
        return ToolIoError;
    }
    if (look.readOnly) {
        *error = path + ": is read-only; it is not replaced";
        return ToolIoError;
    }
    unsigned long code = 0;
    switch (IdentifyOutput(file, look, identity, &code)) {
    case Opened:
        break;
    case OpenNotAFile:
        *error = path + ": is a device, not a regular file";
        return ToolIoError;
    default:
        *error = path + ": " + SystemErrorText(code);
        return ToolIoError;
    }
    // An input of the call (which the tool itself may hold open, so that
    // the probe below would take it for another program's).
    std::string clash = SameAsInput(path, *identity);
    if (!clash.empty()) {
        *error = clash;
        return ToolIoError;
    }
    // Replacing deletes the old file, which a program that holds it open
    // without allowing that forbids: found now, not at the end.
    switch (ProbeReplacement(path, &code)) {
    case Opened:
        return ToolOk;
    case OpenInUse:
        *error = path + ": is in use by another program; it is not replaced";
        return ToolIoError;
    default:
        *error = path + ": cannot be replaced: " + SystemErrorText(code);
        return ToolIoError;
    }
}

// A new output: its folder must be there.
int CheckNewOutput(const std::string& path, const std::string& folder, std::string* error)
{
    PathLook parent = {};
    LookAtPath(folder, &parent);
    if (parent.code) {
        *error = parent.missing ? path + ": cannot be written: its folder " + folder + " does not exist"
                                : path + ": cannot be written: " + SystemErrorText(parent.code);
        return ToolIoError;
    }
    if (parent.kind != KindFolder) {
        *error = path + ": cannot be written: Not a directory";
        return ToolIoError;
    }
    return ToolOk;
}

} // namespace

int AddOutput(OutputSet* set, const std::string& path, std::string* error)
{
    OutputFile* file = NextOutput(set, path, error);
    if (!file)
        return ToolIoError;

    std::string folder, name;
    SplitPath(path, &folder, &name);
    if (name.empty() || name == "." || name == "..") {
        *error = path + ": names a folder, not a file";
        return ToolIoError;
    }
    if (IsDeviceName(path)) {
        *error = path + ": is a device, not a regular file";
        return ToolIoError;
    }

    PathLook look = {};
    LookAtPath(path, &look);
    FileIdentity identity = {0, 0};
    int status;
    if (look.exists) {
        status = CheckExistingOutput(file, look, &identity, error);
        file->exists = 1;
        SplitPath(file->target, &folder, &name);
    } else if (look.missing) {
        status = CheckNewOutput(path, folder, error);
    } else {
        *error = path + ": " + SystemErrorText(look.code);
        status = ToolIoError;
    }
    if (status == ToolOk)
        status = CheckOutputClashes(set, *file, identity, error);
    if (status == ToolOk)
        status = CreateTemporary(folder, name, file, error);
    if (status != ToolOk)
        return status;
    GiveTemporaryItsRights(file, look);
    if (file->exists)
        RememberOutput(identity, path);
    set->count++;
    return ToolOk;
}

int AppendOutput(OutputSet* set, int index, const uint8_t* data, size_t size, std::string* error)
{
    OutputFile* file = &set->files[index];
    if (file->handle == kNoFile) {
        *error = file->path + ": write failed: it is closed";
        return ToolIoError;
    }
    size_t done = 0;
    while (done < size) {
        size_t want = size - done;
        if (want > (1u << 30))
            want = 1u << 30;
        unsigned long code = 0;
        if (!WriteToHandle(file->handle, data + done, want, &code)) {
            *error = file->path + ": write failed: " + SystemErrorText(code);
            return ToolIoError;
        }
        done += want;
    }
    return ToolOk;
}

int CloseOutput(OutputSet* set, int index, std::string* error)
{
    OutputFile* file = &set->files[index];
    if (file->handle == kNoFile) {
        if (file->written)
            return ToolOk;
        *error = file->path + ": was not written";
        return ToolIoError;
    }
    // On the disk before it replaces anything: a crash after the move must
    // not leave an empty file where the old one was.
    FileHandle handle = file->handle;
    file->handle = kNoFile;
    unsigned long code = 0;
    if (!FlushAndClose(handle, &code)) {
        *error = file->path + ": write failed: " + SystemErrorText(code);
        return ToolIoError;
    }
    file->written = 1;
    return ToolOk;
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

FILE* OpenOutputStream(OutputSet* set, int index)
{
    if (set->files[index].handle == kNoFile)
        return NULL;
    return StreamOnHandle(set->files[index].handle, 1);
}

FILE* ReadBackOutput(OutputSet* set, int index)
{
    unsigned long code = 0;
    if (set->files[index].handle == kNoFile || !SeekToStart(set->files[index].handle, &code))
        return NULL;
    return StreamOnHandle(set->files[index].handle, 0);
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
    // The group is placed, or put back, as a whole: nothing ends the
    // program in between (the pending list is locked against the ways out)
    // and nothing is allocated until it is settled (running out of memory
    // would leave it half placed).
    for (int k = 0; k < set->count; k++)
        PreparePlacement(&set->files[k], set->count > 1);
    LockPending();
    int placed[kMaxOutputs] = {};
    int failed = -1;
    unsigned long code = 0;
    for (int k = 0; k < set->count && failed < 0; k++)
        if (!PlaceOutput(&set->files[k], &placed[k], &code))
            failed = k;
    int lost[kMaxOutputs] = {};
    if (failed >= 0) {
        for (int k = failed - 1; k >= 0; k--)
            lost[k] = !UnplaceOutput(&set->files[k], placed[k]);
    }
    // After a placement the temporary name holds the replaced file, or is
    // gone; after a failure it holds the new content. A backup still there
    // is the old file, which stays in place under its own name too.
    for (int k = 0; k < set->count; k++) {
        OutputFile* file = &set->files[k];
        RemoveFileNow(file->temporary.c_str());
        DisarmPending(file->slot);
        file->slot = -1;
        if (!file->backup.empty()) {
            RemoveFileNow(file->backup.c_str());
            DisarmPendingPath(file->backup);
            file->backup.clear();
        }
    }
    UnlockPending();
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
    for (int k = 0; k < set->count; k++) {
        OutputFile* file = &set->files[k];
        if (file->handle != kNoFile)
            CloseFileHandle(file->handle);
        file->handle = kNoFile;
        RemoveTemporary(file);
    }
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
