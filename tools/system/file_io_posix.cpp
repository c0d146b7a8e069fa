// The file layer on Linux (and other POSIX systems): identities are device
// and inode, temporaries are placed by rename, and the ways out are signals.
#include "tools/system/file_io.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

FileIdentity IdentityOf(const struct stat& info)
{
    FileIdentity identity = {static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
    return identity;
}

const char* KindName(mode_t mode)
{
    if (S_ISDIR(mode))
        return "a folder";
    if (S_ISCHR(mode))
        return "a character device";
    if (S_ISBLK(mode))
        return "a block device";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISSOCK(mode))
        return "a socket";
    return "a special file";
}

std::string SystemError(const std::string& path, int code)
{
    return path + ": " + strerror(code);
}

} // namespace

int OpenInputFile(const std::string& path, InputFile* file, std::string* error)
{
    file->path = path;
    file->handle = kNoFile;
    file->size = 0;
    file->position = 0;

    // Looked at before it is opened: opening a device can have effects of
    // its own, and opening a FIFO for reading waits for a writer.
    struct stat info;
    if (stat(path.c_str(), &info) != 0) {
        *error = SystemError(path, errno);
        return ToolIoError;
    }
    if (!S_ISREG(info.st_mode)) {
        struct stat link;
        if (lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
            *error = path + ": is a symbolic link to " + KindName(info.st_mode) +
                     ", not to a regular file";
            return ToolIoError;
        }
        *error = path + ": is " + KindName(info.st_mode) + ", not a regular file";
        return ToolIoError;
    }
    // Non-blocking all the same: the path may be swapped for a FIFO between
    // the look and the open.
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        *error = path + ": cannot be opened: " + strerror(errno);
        return ToolIoError;
    }
    struct stat opened;
    if (fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || !SameIdentity(IdentityOf(opened), IdentityOf(info))) {
        close(fd);
        *error = path + ": changed while being opened";
        return ToolIoError;
    }
    FileIdentity identity = IdentityOf(opened);
    std::string clash = SameAsOutput(path, identity);
    if (!clash.empty()) {
        close(fd);
        *error = clash;
        return ToolIoError;
    }
    RememberInput(identity, path);
    file->handle = fd;
    file->size = static_cast<uint64_t>(opened.st_size);
    return ToolOk;
}

int ReadInputPiece(InputFile* file, uint8_t* buffer, size_t size, size_t* got, std::string* error)
{
    *got = 0;
    uint64_t left = file->size - file->position;
    if (size > left)
        size = static_cast<size_t>(left);
    if (size > (1u << 30))
        size = 1u << 30;
    if (size == 0)
        return ToolOk;
    ssize_t done;
    do
        done = read(static_cast<int>(file->handle), buffer, size);
    while (done < 0 && errno == EINTR);
    if (done < 0) {
        *error = file->path + ": read error: " + strerror(errno);
        return ToolIoError;
    }
    if (done == 0) {
        *error = file->path + ": became shorter while being read";
        return ToolIoError;
    }
    file->position += static_cast<uint64_t>(done);
    *got = static_cast<size_t>(done);
    return ToolOk;
}

int RewindInputFile(InputFile* file, std::string* error)
{
    if (lseek(static_cast<int>(file->handle), 0, SEEK_SET) != 0) {
        *error = file->path + ": read error: " + strerror(errno);
        return ToolIoError;
    }
    file->position = 0;
    return ToolOk;
}

void CloseInputFile(InputFile* file)
{
    if (file->handle != kNoFile)
        close(static_cast<int>(file->handle));
    file->handle = kNoFile;
}

int CheckFolder(const std::string& path, std::string* error)
{
    struct stat info;
    if (stat(path.c_str(), &info) != 0) {
        *error = SystemError(path, errno);
        return 0;
    }
    if (!S_ISDIR(info.st_mode)) {
        *error = path + ": not a folder";
        return 0;
    }
    return 1;
}

// ---- Input streams ----------------------------------------------------

namespace {

ssize_t ReadInputCookie(void* cookie, char* buffer, size_t size)
{
    InputFile* file = static_cast<InputFile*>(cookie);
    uint64_t left = file->size - file->position;
    if (size > left)
        size = static_cast<size_t>(left);
    if (size == 0)
        return 0;
    ssize_t got;
    do
        got = read(static_cast<int>(file->handle), buffer, size);
    while (got < 0 && errno == EINTR);
    if (got > 0)
        file->position += static_cast<uint64_t>(got);
    return got;
}

int SeekInputCookie(void* cookie, off64_t* offset, int whence)
{
    InputFile* file = static_cast<InputFile*>(cookie);
    int64_t base = whence == SEEK_SET ? 0
                   : whence == SEEK_CUR ? static_cast<int64_t>(file->position)
                                        : static_cast<int64_t>(file->size);
    int64_t wanted = base + *offset;
    if (wanted < 0 || static_cast<uint64_t>(wanted) > file->size) {
        errno = EINVAL;
        return -1;
    }
    if (lseek(static_cast<int>(file->handle), static_cast<off_t>(wanted), SEEK_SET) < 0)
        return -1;
    file->position = static_cast<uint64_t>(wanted);
    *offset = wanted;
    return 0;
}

int CloseInputCookie(void*)
{
    return 0; // the descriptor belongs to the InputFile
}

} // namespace

FILE* OpenInputStream(InputFile* file)
{
    cookie_io_functions_t functions = {ReadInputCookie, NULL, SeekInputCookie, CloseInputCookie};
    return fopencookie(file, "rb", functions);
}


// ---- Pending temporaries and the ways out -------------------------------

namespace {

// The temporaries that exist now, in fixed storage so that a signal handler
// can remove them: a slot's path is written before the slot is armed, and
// slots change only while the handled signals are blocked.
const int kMaxPending = 2 * kMaxOutputs + 8;
const int kPendingPathSize = 4096;
char g_pendingPath[kMaxPending][kPendingPathSize];
volatile sig_atomic_t g_pendingArmed[kMaxPending];

char g_tool[64] = "velkpack";
char g_subject[kPendingPathSize];
mode_t g_umask = 022;
sigset_t g_handledSignals;
unsigned g_nameCounter;

const int kTerminatingSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM,
                                   SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2};

// Files first, then folders (a folder of temporaries is empty only once
// its files are gone).
void RemovePendingTemporaries()
{
    for (int pass = 0; pass < 2; pass++) {
        for (int k = 0; k < kMaxPending; k++) {
            if (g_pendingArmed[k] && (pass == 1 ? rmdir(g_pendingPath[k]) == 0 || errno == ENOENT
                                                : unlink(g_pendingPath[k]) == 0 || errno == ENOENT))
                g_pendingArmed[k] = 0;
        }
    }
    for (int k = 0; k < kMaxPending; k++)
        g_pendingArmed[k] = 0;
}

void OnTerminatingSignal(int signal)
{
    int saved = errno;
    RemovePendingTemporaries();
    // The signal is blocked while its handler runs: raised again with the
    // default action, it ends the program as soon as the handler returns.
    ::signal(signal, SIG_DFL);
    raise(signal);
    errno = saved;
}

void WriteAll(const char* text)
{
    size_t length = strlen(text);
    while (length > 0) {
        ssize_t put = write(2, text, length);
        if (put <= 0)
            return;
        text += put;
        length -= static_cast<size_t>(put);
    }
}

// Called by operator new when an allocation fails: nothing may be
// allocated any more, so the line is written from fixed buffers.
void OnOutOfMemory()
{
    RemovePendingTemporaries();
    WriteAll(g_tool);
    WriteAll(": ");
    if (g_subject[0]) {
        WriteAll(g_subject);
        WriteAll(": ");
    }
    WriteAll("out of memory\n");
    _exit(ToolIoError);
}

void BlockHandledSignals(sigset_t* previous)
{
    sigprocmask(SIG_BLOCK, &g_handledSignals, previous);
}

void RestoreSignals(const sigset_t* previous)
{
    sigprocmask(SIG_SETMASK, previous, NULL);
}

void Disarm(int slot)
{
    if (slot >= 0)
        g_pendingArmed[slot] = 0;
}

// Removes a pending temporary and frees its slot.
void RemoveTemporary(OutputFile* file)
{
    if (file->slot < 0)
        return;
    sigset_t previous;
    BlockHandledSignals(&previous);
    unlink(file->temporary.c_str());
    Disarm(file->slot);
    file->slot = -1;
    RestoreSignals(&previous);
}

void SplitPath(const std::string& path, std::string* folder, std::string* name)
{
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        *folder = ".";
        *name = path;
    } else {
        *folder = slash == 0 ? "/" : path.substr(0, slash);
        *name = path.substr(slash + 1);
    }
}

// Creates the hidden temporary ".NAME.TOOL-PID-XXXX" in `folder` and arms a
// pending slot for it, both while the handled signals are blocked, so that
// no signal can come between the file and its slot.
int CreateTemporary(const std::string& folder, const std::string& name, OutputFile* file,
                    std::string* error)
{
    // Room for the suffix within a file name's 255 bytes.
    std::string stem = name.size() > 200 ? name.substr(0, 200) : name;
    std::string prefix = folder + "/." + stem + "." + g_tool + "-" + std::to_string(getpid()) + "-";
    for (int attempt = 0; attempt < 100; attempt++) {
        unsigned mix = (g_nameCounter++ + static_cast<unsigned>(time(NULL))) * 2654435761u;
        char tag[8];
        snprintf(tag, sizeof tag, "%04x", (mix >> 16) & 0xFFFF);
        std::string candidate = prefix + tag;
        if (candidate.size() >= static_cast<size_t>(kPendingPathSize)) {
            *error = file->path + ": cannot be written: " + strerror(ENAMETOOLONG);
            return ToolIoError;
        }
        int slot = -1;
        for (int k = 0; k < kMaxPending && slot < 0; k++)
            if (!g_pendingArmed[k])
                slot = k;
        if (slot < 0) {
            *error = file->path + ": too many outputs in one call";
            return ToolIoError;
        }
        sigset_t previous;
        BlockHandledSignals(&previous);
        int fd = open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        int saved = errno;
        if (fd >= 0) {
            memcpy(g_pendingPath[slot], candidate.c_str(), candidate.size() + 1);
            g_pendingArmed[slot] = 1;
        }
        RestoreSignals(&previous);
        if (fd >= 0) {
            file->handle = fd;
            file->slot = slot;
            file->temporary = candidate;
            return ToolOk;
        }
        if (saved != EEXIST) {
            *error = file->path + ": cannot be written: " + strerror(saved);
            return ToolIoError;
        }
    }
    *error = file->path + ": cannot be written: no free temporary name beside it";
    return ToolIoError;
}



} // namespace

int OutputIdentityOf(const OutputFile& file, OutputIdentity* identity)
{
    std::string folder, name;
    SplitPath(file.target, &folder, &name);
    struct stat info;
    if (stat(file.exists ? file.target.c_str() : folder.c_str(), &info) != 0)
        return 0;
    identity->file = IdentityOf(info);
    identity->exists = file.exists;
    identity->name = file.exists ? std::string() : name;
    return 1;
}

int RegisterTemporaryPath(const std::string& path)
{
    if (path.size() >= static_cast<size_t>(kPendingPathSize))
        return -1;
    sigset_t previous;
    BlockHandledSignals(&previous);
    int slot = -1;
    for (int k = 0; k < kMaxPending && slot < 0; k++)
        if (!g_pendingArmed[k])
            slot = k;
    if (slot >= 0) {
        memcpy(g_pendingPath[slot], path.c_str(), path.size() + 1);
        g_pendingArmed[slot] = 1;
    }
    RestoreSignals(&previous);
    return slot;
}

void ReleaseTemporaryPath(int slot)
{
    sigset_t previous;
    BlockHandledSignals(&previous);
    Disarm(slot);
    RestoreSignals(&previous);
}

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

    struct stat link, info;
    if (lstat(path.c_str(), &link) == 0) {
        if (S_ISLNK(link.st_mode)) {
            if (stat(path.c_str(), &info) != 0) {
                *error = errno == ENOENT
                             ? path + ": is a symbolic link to nothing; it is not written through"
                             : SystemError(path, errno);
                return ToolIoError;
            }
            if (!S_ISREG(info.st_mode)) {
                *error = path + ": is a symbolic link to " + KindName(info.st_mode) +
                         ", not to a regular file";
                return ToolIoError;
            }
            char* resolved = realpath(path.c_str(), NULL);
            if (!resolved) {
                *error = SystemError(path, errno);
                return ToolIoError;
            }
            file->target = resolved;
            free(resolved);
            SplitPath(file->target, &folder, &name);
        } else if (!S_ISREG(link.st_mode)) {
            *error = path + ": is " + KindName(link.st_mode) + ", not a regular file";
            return ToolIoError;
        } else {
            info = link;
        }
        file->exists = 1;
    } else if (errno == ENOENT) {
        struct stat parent;
        if (stat(folder.c_str(), &parent) != 0) {
            *error = errno == ENOENT ? path + ": cannot be written: its folder " + folder + " does not exist"
                                     : path + ": cannot be written: " + strerror(errno);
            return ToolIoError;
        }
        if (!S_ISDIR(parent.st_mode)) {
            *error = path + ": cannot be written: " + strerror(ENOTDIR);
            return ToolIoError;
        }
    } else {
        *error = SystemError(path, errno);
        return ToolIoError;
    }

    int status = CheckOutputClashes(set, *file, file->exists ? IdentityOf(info) : FileIdentity{0, 0}, error);
    if (status != ToolOk)
        return status;
    status = CreateTemporary(folder, name, file, error);
    if (status != ToolOk)
        return status;
    if (file->exists) {
        // The replacement keeps what the replaced file was given. The owner
        // can only be kept by a privileged run; elsewhere the file becomes
        // the caller's, as any new file would.
        if (fchown(static_cast<int>(file->handle), info.st_uid, info.st_gid) != 0) {
            // Not privileged: the replacement belongs to the caller.
        }
        fchmod(static_cast<int>(file->handle), info.st_mode & 07777);
        RememberOutput(IdentityOf(info), path);
    } else {
        fchmod(static_cast<int>(file->handle), 0666 & ~g_umask);
    }
    set->count++;
    return ToolOk;
}

int AppendOutput(OutputSet* set, int index, const uint8_t* data, size_t size, std::string* error)
{
    OutputFile* file = &set->files[index];
    if (file->handle == kNoFile) {
        *error = file->path + ": write failed: " + strerror(EBADF);
        return ToolIoError;
    }
    size_t done = 0;
    while (done < size) {
        size_t want = size - done;
        if (want > (1u << 30))
            want = 1u << 30;
        ssize_t put = write(static_cast<int>(file->handle), data + done, want);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0) {
            *error = file->path + ": write failed: " + strerror(put < 0 ? errno : EIO);
            return ToolIoError;
        }
        done += static_cast<size_t>(put);
    }
    return ToolOk;
}

namespace {

// A stream of its own over an output's temporary while it is open; the
// descriptor shares the temporary's position.
FILE* OutputStream(OutputSet* set, int index, const char* mode)
{
    OutputFile* file = &set->files[index];
    if (file->handle == kNoFile)
        return NULL;
    int fd = fcntl(static_cast<int>(file->handle), F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        return NULL;
    FILE* stream = fdopen(fd, mode);
    if (!stream)
        close(fd);
    return stream;
}

} // namespace

FILE* OpenOutputStream(OutputSet* set, int index)
{
    return OutputStream(set, index, "wb");
}

FILE* ReadBackOutput(OutputSet* set, int index)
{
    if (set->files[index].handle == kNoFile ||
        lseek(static_cast<int>(set->files[index].handle), 0, SEEK_SET) != 0)
        return NULL;
    return OutputStream(set, index, "rb");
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
    int fd = static_cast<int>(file->handle);
    // On the disk before it replaces anything: a crash after the rename
    // must not leave an empty file where the old one was.
    if (fsync(fd) != 0 && errno != EINVAL && errno != EROFS) {
        *error = file->path + ": write failed: " + strerror(errno);
        return ToolIoError;
    }
    file->handle = kNoFile;
    if (close(fd) != 0) {
        *error = file->path + ": write failed: " + strerror(errno);
        return ToolIoError;
    }
    file->written = 1;
    return ToolOk;
}

// How a committed output was put in place, for putting it back.
enum Placement { NotPlaced, Exchanged, Created, Replaced };

// An existing target is exchanged with the temporary, so that the
// temporary then holds the old file and the step can be undone; a new one
// is created without replacing anything. Where the file system cannot
// exchange, a plain rename replaces the target.
int PlaceOutput(OutputFile* file, int, int* placement, unsigned long* code)
{
    const char* from = file->temporary.c_str();
    const char* to = file->target.c_str();
    int flags = file->exists ? RENAME_EXCHANGE : RENAME_NOREPLACE;
    if (renameat2(AT_FDCWD, from, AT_FDCWD, to, flags) == 0) {
        *placement = file->exists ? Exchanged : Created;
        return 1;
    }
    if ((errno == EINVAL || errno == ENOSYS) && rename(from, to) == 0) {
        *placement = file->exists ? Replaced : Created;
        return 1;
    }
    *code = static_cast<unsigned long>(errno);
    return 0;
}

int UnplaceOutput(OutputFile* file, int placement)
{
    const char* from = file->temporary.c_str();
    const char* to = file->target.c_str();
    switch (placement) {
    case Exchanged:
        return renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_EXCHANGE) == 0;
    case Created:
        return unlink(to) == 0;
    case Replaced:
        return 0;
    }
    return 1;
}

void ClearPlacement(OutputFile* file)
{
    // After a placement the temporary name holds the replaced file, or is
    // gone; after a failure it holds the new content.
    unlink(file->temporary.c_str());
    Disarm(file->slot);
    file->slot = -1;
}

void AbandonOutput(OutputFile* file)
{
    if (file->handle != kNoFile)
        close(static_cast<int>(file->handle));
    file->handle = kNoFile;
    RemoveTemporary(file);
}

namespace {
// No signal between the first placement and the last.
sigset_t g_placementSignals;
} // namespace

void BeginPlacement()
{
    BlockHandledSignals(&g_placementSignals);
}

void EndPlacement()
{
    RestoreSignals(&g_placementSignals);
}

std::string TemporaryFolder()
{
    const char* temp = getenv("TMPDIR");
    return temp && *temp ? temp : "/tmp";
}

FILE* OpenScratchStream(std::string* error)
{
    // A file without a name, which nothing can find and which goes with the
    // program however it ends; where the file system makes none, a named
    // one removed at once (no signal comes in between).
    const std::string folder = TemporaryFolder();
    int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) {
        std::string name = folder + "/." + g_tool + "-scratch.XXXXXX";
        sigset_t previous;
        BlockHandledSignals(&previous);
        fd = mkostemp(&name[0], O_CLOEXEC);
        if (fd >= 0)
            unlink(name.c_str());
        RestoreSignals(&previous);
    }
    FILE* stream = fd < 0 ? NULL : fdopen(fd, "w+b");
    if (!stream && error)
        *error = "cannot create a temporary file in " + folder + ": " + strerror(errno);
    if (!stream && fd >= 0)
        close(fd);
    return stream;
}

int CreateWorkFolder(const char* stem, std::string* path, std::string* error)
{
    std::string folder = TemporaryFolder() + "/" + stem + ".XXXXXX";
    if (!mkdtemp(&folder[0])) {
        *error = "cannot create a temporary folder in " + FolderOf(folder) + ": " + strerror(errno);
        return ToolIoError;
    }
    *path = folder;
    return ToolOk;
}

void RemoveFile(const std::string& path)
{
    unlink(path.c_str());
}

void RemoveFolder(const std::string& path)
{
    rmdir(path.c_str());
}

std::string OwnExecutablePath()
{
    char path[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        return std::string();
    return std::string(path, static_cast<size_t>(length));
}

std::string SystemErrorText(unsigned long code)
{
    return strerror(static_cast<int>(code));
}

std::string ReleasedStubPath()
{
    std::string program = OwnExecutablePath();
    if (program.empty())
        program = "/usr/bin/velkpack";
    // The link is already resolved: its folder's folder is the prefix.
    std::string prefix = FolderOf(FolderOf(program));
    return (prefix == "/" ? "" : prefix) + "/share/velk-setup/velk-setup-stub.exe";
}

std::string FolderOf(const std::string& path)
{
    std::string folder, name;
    SplitPath(path, &folder, &name);
    return folder;
}

char PathSeparatorOf(const std::string&)
{
    return '/';
}

void PrepareFileSafety(const char* tool)
{
    snprintf(g_tool, sizeof g_tool, "%s", tool);
    g_umask = umask(0);
    umask(g_umask);
    g_nameCounter = static_cast<unsigned>(getpid());
    std::set_new_handler(OnOutOfMemory);
    atexit(RemovePendingTemporaries);

    sigemptyset(&g_handledSignals);
    for (int signal : kTerminatingSignals)
        sigaddset(&g_handledSignals, signal);
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = OnTerminatingSignal;
    action.sa_mask = g_handledSignals;
    for (int signal : kTerminatingSignals) {
        // A signal ignored by whoever started the program (nohup, a
        // background job) stays ignored.
        struct sigaction current;
        if (sigaction(signal, NULL, &current) == 0 && current.sa_handler == SIG_IGN)
            continue;
        sigaction(signal, &action, NULL);
    }
    ::signal(SIGXFSZ, SIG_IGN);
}

void SetOutOfMemorySubject(const std::string& subject)
{
    snprintf(g_subject, sizeof g_subject, "%s", subject.c_str());
}
