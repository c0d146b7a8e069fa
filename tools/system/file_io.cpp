// The file layer's inputs, on both systems: what is read and what is
// refused, the identities remembered for the outputs' checks, and whole-file
// reads. The system calls are the primitives of per_system.h.
#include "tools/system/file_io.h"
#include "tools/system/per_system.h"

namespace {

// An identity paired with the path it was seen under, so that a clash message can name the other
// file as it was given.
struct KnownFile {
    FileIdentity identity;
    std::string path;
};

// Every input opened by this call, and every output added (those that
// existed when added).
std::vector<KnownFile> g_inputs;
// Both lists only grow: opening the same input twice adds it twice.
std::vector<KnownFile> g_outputs;

// Names the first remembered match, in the order remembered; an empty string means no match.
std::string SameAs(const std::string& path, const FileIdentity& identity, const std::vector<KnownFile>& known,
                   const char* what)
{
    for (const KnownFile& file : known)
        if (SameIdentity(file.identity, identity))
            return path + ": is the same file as the " + what + " " + file.path;
    return std::string();
}

// kMaxInputSize gets its own wording; any other limit is given in bytes, e.g. "larger than the
// limit of 1048576 bytes".
std::string LimitText(uint64_t limit)
{
    if (limit == kMaxInputSize)
        return "larger than 4 GiB, which a stream's 32-bit length header cannot describe";
    return "larger than the limit of " + std::to_string(limit) + " bytes";
}

// KindRegular and any kind not listed fall through to "a special file".
const char* KindName(int kind)
{
    switch (kind) {
    case KindFolder:
        return "a folder";
    case KindCharacterDevice:
        return "a character device";
    case KindBlockDevice:
        return "a block device";
    case KindFifo:
        return "a FIFO";
    case KindSocket:
        return "a socket";
    case KindDevice:
        return "a device";
    }
    return "a special file";
}

// What `path` names, a device name seen by its name alone (opening a
// device can have effects of its own); 1 when it cannot be looked at.
int LookAtNamed(const std::string& path, PathLook* look)
{
    // A device name is never passed to LookAtPath. It returns 0 with the kind KindDevice, so
    // callers refuse it as not a regular file or not a folder.
    if (IsDeviceName(path)) {
        *look = PathLook();
        look->exists = 1;
        look->kind = KindDevice;
        return 0;
    }
    LookAtPath(path, look);
    return look->code != 0;
}

} // namespace

// Files are compared by device and inode, not by path, so two spellings of one file, or a hard
// link, still match.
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

// A followed symbolic link gets its own wording, naming the kind of the link's target.
std::string NotRegularText(const std::string& path, const PathLook& look)
{
    if (look.link && look.followed)
        return path + ": is a symbolic link to " + KindName(look.kind) + ", not to a regular file";
    return path + ": is " + KindName(look.kind) + ", not a regular file";
}

int OpenInputFile(const std::string& path, InputFile* file, std::string* error)
{
    // The fields are reset first, so that after any failure `handle` is kNoFile, which
    // CloseInputFile skips.
    file->path = path;
    file->handle = kNoFile;
    file->size = 0;
    file->position = 0;

    // Looked at before it is opened: opening a device can have effects of
    // its own, and opening a FIFO for reading waits for a writer.
    PathLook look;
    if (LookAtNamed(path, &look)) {
        *error = path + ": " + SystemErrorText(look.code);
        return ToolIoError;
    }
    if (look.kind != KindRegular) {
        *error = NotRegularText(path, look);
        return ToolIoError;
    }
    FileHandle handle = kNoFile;
    FileIdentity identity = {0, 0};
    uint64_t size = 0;
    unsigned long code = 0;
    switch (OpenForReading(path, look, &handle, &identity, &size, &code)) {
    case Opened:
        break;
    // The opened handle turned out not to be a file; it is reported as a device, with the same
    // wording as above.
    case OpenNotAFile:
        look.kind = KindDevice;
        *error = NotRegularText(path, look);
        return ToolIoError;
    case OpenChanged:
        *error = path + ": changed while being opened";
        return ToolIoError;
    default:
        *error = path + ": cannot be opened: " + SystemErrorText(code);
        return ToolIoError;
    }
    // The identity is known only from the opened handle, so the output check comes after opening,
    // and the handle is closed before a clash is returned.
    std::string clash = SameAsOutput(path, identity);
    if (!clash.empty()) {
        CloseFileHandle(handle);
        *error = clash;
        return ToolIoError;
    }
    // Only an input that passed is remembered, so that later SameAsInput checks of outputs see it.
    RememberInput(identity, path);
    file->handle = handle;
    file->size = size;
    return ToolOk;
}

int ReadInputPiece(InputFile* file, uint8_t* buffer, size_t size, size_t* got, std::string* error)
{
    *got = 0;
    // The request is clipped to what the recorded size leaves and to 1 GiB per call: asking for 10
    // bytes with 4 left reads at most 4. At the end it returns ToolOk with *got 0.
    uint64_t left = file->size - file->position;
    if (size > left)
        size = static_cast<size_t>(left);
    if (size > (1u << 30))
        size = 1u << 30;
    if (size == 0)
        return ToolOk;
    size_t done = 0;
    unsigned long code = 0;
    if (!ReadFromHandle(file->handle, buffer, size, &done, &code)) {
        *error = file->path + ": read error: " + SystemErrorText(code);
        return ToolIoError;
    }
    // Zero bytes while the recorded size says more remain means the file shrank after it was
    // opened.
    if (done == 0) {
        *error = file->path + ": became shorter while being read";
        return ToolIoError;
    }
    file->position += done;
    *got = done;
    return ToolOk;
}

int RewindInputFile(InputFile* file, std::string* error)
{
    unsigned long code = 0;
    if (!SeekToStart(file->handle, &code)) {
        *error = file->path + ": read error: " + SystemErrorText(code);
        return ToolIoError;
    }
    file->position = 0;
    return ToolOk;
}

void CloseInputFile(InputFile* file)
{
    if (file->handle != kNoFile)
        CloseFileHandle(file->handle);
    file->handle = kNoFile;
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
    // Reads from the current position to the recorded size, but the limit is checked against the
    // whole size. The loop repeats because each piece may be shorter than asked, at most 1 GiB.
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
    // Closed after a read failure too; an open failure returns before there is anything to close.
    CloseInputFile(&file);
    return status;
}

// Returns 1 or 0, not a tool status; `error` is set only on 0. A device name counts as "not a
// folder".
int CheckFolder(const std::string& path, std::string* error)
{
    PathLook look;
    if (LookAtNamed(path, &look)) {
        *error = path + ": " + SystemErrorText(look.code);
        return 0;
    }
    if (look.kind != KindFolder) {
        *error = path + ": not a folder";
        return 0;
    }
    return 1;
}

std::string FolderOf(const std::string& path)
{
    std::string folder, name;
    SplitPath(path, &folder, &name);
    return folder;
}
