// The temporaries of the file layer and the ways out, on both systems: the
// names of the temporaries, the list of those that exist now, which every
// way out of the program removes (an error return, exit, a signal or a
// console event, running out of memory), and the tool's own temporary
// paths. The lock that keeps the list whole against the ways out, and the
// removal itself, are the primitives of per_system.h.
#include <csignal>
#include <cstring>
#include <new>

#include "tools/system/file_io.h"
#include "tools/system/per_system.h"

namespace {

// The temporaries that exist now, in fixed storage so that a signal handler
// or the console's control handler can remove them without allocating: a
// slot's path is written before the slot is armed, and slots change only
// while the list is locked.
const int kMaxPending = 2 * kMaxOutputs + 8;
const int kPendingPathSize = 4096;
char g_pendingPath[kMaxPending][kPendingPathSize];
volatile sig_atomic_t g_pendingArmed[kMaxPending];
int g_ending; // the system is ending the program: no new temporaries

char g_tool[64] = "velkpack";
char g_subject[kPendingPathSize];
unsigned g_nameCounter;

void RemovePendingTemporaries()
{
    LockPending();
    RemovePendingLocked();
    UnlockPending();
}

// Called by operator new when an allocation fails: nothing may be
// allocated any more, so the line is written from fixed buffers.
void OnOutOfMemory()
{
    RemovePendingTemporaries();
    WriteRawToStandardError(g_tool);
    WriteRawToStandardError(": ");
    if (g_subject[0]) {
        WriteRawToStandardError(g_subject);
        WriteRawToStandardError(": ");
    }
    WriteRawToStandardError("out of memory\n");
    EndProgramNow(ToolIoError);
}

int FreeSlot()
{
    for (int k = 0; k < kMaxPending; k++)
        if (!g_pendingArmed[k])
            return k;
    return -1;
}

} // namespace

const char* ToolName()
{
    return g_tool;
}

std::string NameTag()
{
    unsigned mix = (g_nameCounter++ + NameClock()) * 2654435761u;
    char tag[8];
    snprintf(tag, sizeof tag, "%04x", (mix >> 16) & 0xFFFF);
    return tag;
}

std::string TemporaryName(const std::string& folder, const std::string& name, char separator)
{
    // Room for the suffix within a file name's 255 characters.
    std::string stem = name.size() > 200 ? name.substr(0, 200) : name;
    return JoinPath(folder, "." + stem + "." + g_tool + "-" + std::to_string(ProcessNumber()) + "-" + NameTag(),
                    separator);
}

int ArmPending(const std::string& path)
{
    if (path.size() >= static_cast<size_t>(kPendingPathSize))
        return -1;
    int slot = FreeSlot();
    if (slot >= 0) {
        memcpy(g_pendingPath[slot], path.c_str(), path.size() + 1);
        g_pendingArmed[slot] = 1;
    }
    return slot;
}

void DisarmPending(int slot)
{
    if (slot >= 0)
        g_pendingArmed[slot] = 0;
}

void DisarmPendingPath(const std::string& path)
{
    for (int k = 0; k < kMaxPending; k++)
        if (g_pendingArmed[k] && path == g_pendingPath[k])
            g_pendingArmed[k] = 0;
}

// Files first, then folders (a folder of temporaries is empty only once
// its files are gone). On Windows a file still open (an output being
// written) is deleted when its last handle closes, at the latest when the
// program ends: temporaries are opened to allow it.
void RemovePendingLocked()
{
    for (int pass = 0; pass < 2; pass++) {
        for (int k = 0; k < kMaxPending; k++) {
            if (g_pendingArmed[k] &&
                (pass == 0 ? RemoveFileNow(g_pendingPath[k]) : RemoveFolderNow(g_pendingPath[k])))
                g_pendingArmed[k] = 0;
        }
    }
    for (int k = 0; k < kMaxPending; k++)
        g_pendingArmed[k] = 0;
}

void EndPending()
{
    LockPending();
    g_ending = 1;
    RemovePendingLocked();
    UnlockPending();
}

int CreateTemporary(const std::string& folder, const std::string& name, OutputFile* file, std::string* error)
{
    const char separator = PathSeparatorOf(file->path);
    for (int attempt = 0; attempt < 100; attempt++) {
        std::string candidate = TemporaryName(folder, name, separator);
        if (candidate.size() >= static_cast<size_t>(kPendingPathSize)) {
            *error = file->path + ": cannot be written: File name too long";
            return ToolIoError;
        }
        // The file and its slot are made under the lock, so that no way
        // out comes between them.
        LockPending();
        if (g_ending) {
            UnlockPending();
            *error = file->path + ": cannot be written: the program is being ended";
            return ToolIoError;
        }
        int slot = FreeSlot();
        FileHandle handle = kNoFile;
        unsigned long code = 0;
        int created = slot < 0 ? OpenFailed : CreateNewFile(candidate, &handle, &code);
        if (created == Opened)
            ArmPending(candidate);
        UnlockPending();
        if (slot < 0) {
            *error = file->path + ": too many outputs in one call";
            return ToolIoError;
        }
        if (created == Opened) {
            file->handle = handle;
            file->slot = slot;
            file->temporary = candidate;
            return ToolOk;
        }
        if (created != OpenNameTaken) {
            *error = file->path + ": cannot be written: " + SystemErrorText(code);
            return ToolIoError;
        }
    }
    *error = file->path + ": cannot be written: no free temporary name beside it";
    return ToolIoError;
}

void RemoveTemporary(OutputFile* file)
{
    if (file->slot < 0)
        return;
    LockPending();
    RemoveFileNow(file->temporary.c_str());
    DisarmPending(file->slot);
    file->slot = -1;
    UnlockPending();
}

int RegisterTemporaryPath(const std::string& path)
{
    LockPending();
    int slot = ArmPending(path);
    UnlockPending();
    return slot;
}

void ReleaseTemporaryPath(int slot)
{
    LockPending();
    DisarmPending(slot);
    UnlockPending();
}

void RemoveFile(const std::string& path)
{
    RemoveFileNow(path.c_str());
}

void RemoveFolder(const std::string& path)
{
    RemoveFolderNow(path.c_str());
}

void PrepareFileSafety(const char* tool)
{
    snprintf(g_tool, sizeof g_tool, "%s", tool);
    g_nameCounter = static_cast<unsigned>(ProcessNumber());
    std::set_new_handler(OnOutOfMemory);
    atexit(RemovePendingTemporaries);
    PrepareWaysOut();
}

void SetOutOfMemorySubject(const std::string& subject)
{
    snprintf(g_subject, sizeof g_subject, "%s", subject.c_str());
}
