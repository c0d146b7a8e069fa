// The file layer's system calls on Linux (and other POSIX systems):
// identities are device and inode, temporaries are placed by rename, and
// the ways out are signals.
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include "tools/system/file_io.h"
#include "tools/system/per_system.h"

namespace {

FileIdentity IdentityOf(const struct stat& info)
{
    FileIdentity identity = {static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
    return identity;
}

int KindOf(mode_t mode)
{
    if (S_ISREG(mode))
        return KindRegular;
    if (S_ISDIR(mode))
        return KindFolder;
    if (S_ISCHR(mode))
        return KindCharacterDevice;
    if (S_ISBLK(mode))
        return KindBlockDevice;
    if (S_ISFIFO(mode))
        return KindFifo;
    if (S_ISSOCK(mode))
        return KindSocket;
    return KindSpecial;
}

mode_t g_umask = 022;
sigset_t g_handledSignals;
sigset_t g_unlockedSignals; // the mask LockPending replaced

const int kTerminatingSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM,
                                   SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2};

void OnTerminatingSignal(int signal)
{
    int saved = errno;
    RemovePendingLocked(); // the handled signals are blocked while it runs
    // Raised again with the default action, the signal ends the program as
    // soon as the handler returns.
    ::signal(signal, SIG_DFL);
    raise(signal);
    errno = saved;
}

} // namespace

// ---- Path syntax ----------------------------------------------------------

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

std::string JoinPath(const std::string& folder, const std::string& name, char)
{
    return folder + "/" + name;
}

int IsDeviceName(const std::string&)
{
    return 0;
}

std::string NameForComparison(const std::string& name)
{
    return name;
}

char PathSeparatorOf(const std::string&)
{
    return '/';
}

// ---- Looking, opening, reading, writing --------------------------------------

void LookAtPath(const std::string& path, PathLook* look)
{
    *look = PathLook();
    struct stat link, info;
    if (lstat(path.c_str(), &link) != 0) {
        look->code = static_cast<unsigned long>(errno);
        look->missing = errno == ENOENT;
        return;
    }
    look->exists = 1;
    info = link;
    if (S_ISLNK(link.st_mode)) {
        look->link = 1;
        look->followed = 1;
        if (stat(path.c_str(), &info) != 0) {
            look->code = static_cast<unsigned long>(errno);
            look->missing = errno == ENOENT;
            return;
        }
    }
    look->kind = KindOf(info.st_mode);
    look->identity = IdentityOf(info);
    look->mode = static_cast<uint32_t>(info.st_mode);
    look->owner = static_cast<uint32_t>(info.st_uid);
    look->group = static_cast<uint32_t>(info.st_gid);
}

int OpenForReading(const std::string& path, const PathLook& look, FileHandle* handle, FileIdentity* identity,
                   uint64_t* size, unsigned long* code)
{
    // Non-blocking all the same: the path may be swapped for a FIFO between
    // the look and the open.
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        *code = static_cast<unsigned long>(errno);
        return OpenFailed;
    }
    struct stat opened;
    if (fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || !SameIdentity(IdentityOf(opened), look.identity)) {
        close(fd);
        return OpenChanged;
    }
    *handle = fd;
    *identity = IdentityOf(opened);
    *size = static_cast<uint64_t>(opened.st_size);
    return Opened;
}

int ReadFromHandle(FileHandle handle, uint8_t* buffer, size_t size, size_t* got, unsigned long* code)
{
    ssize_t done;
    do
        done = read(static_cast<int>(handle), buffer, size);
    while (done < 0 && errno == EINTR);
    if (done < 0) {
        *code = static_cast<unsigned long>(errno);
        return 0;
    }
    *got = static_cast<size_t>(done);
    return 1;
}

int WriteToHandle(FileHandle handle, const uint8_t* data, size_t size, unsigned long* code)
{
    size_t done = 0;
    while (done < size) {
        ssize_t put = write(static_cast<int>(handle), data + done, size - done);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0) {
            *code = static_cast<unsigned long>(put < 0 ? errno : EIO);
            return 0;
        }
        done += static_cast<size_t>(put);
    }
    return 1;
}

int SeekToStart(FileHandle handle, unsigned long* code)
{
    if (lseek(static_cast<int>(handle), 0, SEEK_SET) == 0)
        return 1;
    *code = static_cast<unsigned long>(errno);
    return 0;
}

int FlushAndClose(FileHandle handle, unsigned long* code)
{
    int fd = static_cast<int>(handle);
    int flushed = fsync(fd) == 0 || errno == EINVAL || errno == EROFS;
    int saved = errno;
    int closed = close(fd) == 0;
    *code = static_cast<unsigned long>(flushed ? errno : saved);
    return flushed && closed;
}

void CloseFileHandle(FileHandle handle)
{
    close(static_cast<int>(handle));
}

FILE* StreamOnHandle(FileHandle handle, int forWriting)
{
    int fd = fcntl(static_cast<int>(handle), F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        return NULL;
    FILE* stream = fdopen(fd, forWriting ? "wb" : "rb");
    if (!stream)
        close(fd);
    return stream;
}

int IdentityOfPath(const std::string& path, FileIdentity* identity)
{
    struct stat info;
    if (stat(path.c_str(), &info) != 0)
        return 0;
    *identity = IdentityOf(info);
    return 1;
}

// ---- Input streams --------------------------------------------------------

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
    // Bounded by the size the file had when opened.
    cookie_io_functions_t functions = {ReadInputCookie, NULL, SeekInputCookie, CloseInputCookie};
    return fopencookie(file, "rb", functions);
}

// ---- Outputs --------------------------------------------------------------

int IdentifyOutput(OutputFile* file, const PathLook& look, FileIdentity* identity, unsigned long* code)
{
    // A symbolic link stays a link: the file it points to is replaced.
    if (look.link) {
        char* resolved = realpath(file->path.c_str(), NULL);
        if (!resolved) {
            *code = static_cast<unsigned long>(errno);
            return OpenFailed;
        }
        file->target = resolved;
        free(resolved);
    }
    *identity = look.identity;
    return Opened;
}

int ProbeReplacement(const std::string&, unsigned long*)
{
    return Opened; // rename replaces a file whoever holds it open
}

int CreateNewFile(const std::string& path, FileHandle* handle, unsigned long* code)
{
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
        *handle = fd;
        return Opened;
    }
    *code = static_cast<unsigned long>(errno);
    return errno == EEXIST ? OpenNameTaken : OpenFailed;
}

void GiveTemporaryItsRights(OutputFile* file, const PathLook& look)
{
    int fd = static_cast<int>(file->handle);
    if (!file->exists) {
        fchmod(fd, 0666 & ~g_umask);
        return;
    }
    // The owner can only be kept by a privileged run; elsewhere the file
    // becomes the caller's, as any new file would.
    if (fchown(fd, look.owner, look.group) != 0) {
        // Not privileged: the replacement belongs to the caller.
    }
    fchmod(fd, look.mode & 07777);
}

void PreparePlacement(OutputFile*, int)
{
}

// How a committed output was put in place, for putting it back.
enum Placement { NotPlaced, Exchanged, Created, Replaced };

// An existing target is exchanged with the temporary, so that the
// temporary then holds the old file and the step can be undone; a new one
// is created without replacing anything. Where the file system cannot
// exchange, a plain rename replaces the target.
int PlaceOutput(OutputFile* file, int* placement, unsigned long* code)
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

// ---- The process ----------------------------------------------------------

void LockPending()
{
    sigprocmask(SIG_BLOCK, &g_handledSignals, &g_unlockedSignals);
}

void UnlockPending()
{
    sigprocmask(SIG_SETMASK, &g_unlockedSignals, NULL);
}

int RemoveFileNow(const char* path)
{
    return unlink(path) == 0 || errno == ENOENT;
}

int RemoveFolderNow(const char* path)
{
    return rmdir(path) == 0 || errno == ENOENT;
}

void WriteRawToStandardError(const char* text)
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

void EndProgramNow(int status)
{
    _exit(status);
}

unsigned long ProcessNumber()
{
    return static_cast<unsigned long>(getpid());
}

unsigned NameClock()
{
    return static_cast<unsigned>(time(NULL));
}

void PrepareWaysOut()
{
    g_umask = umask(0);
    umask(g_umask);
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
    // A file size limit makes the write fail, which ends with the write's
    // one-line error.
    ::signal(SIGXFSZ, SIG_IGN);
}

// ---- Temporary files and folders of the tool's own --------------------------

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
        std::string name = folder + "/." + ToolName() + "-scratch.XXXXXX";
        LockPending();
        fd = mkostemp(&name[0], O_CLOEXEC);
        if (fd >= 0)
            unlink(name.c_str());
        UnlockPending();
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

// ---- The program and its errors ---------------------------------------------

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
