// The file layer on Windows: identities are volume serial number and file
// index, temporaries are placed by MoveFileExA with replace and
// write-through, and the ways out are the console's control events.
//
// The list of pending temporaries is guarded by one lock, which the
// console's control handler (run by Windows in a thread of its own) takes
// too: a group of outputs is placed, or put back, before the handler
// removes what is left; once the handler has run, no temporary is made.
#include "tools/system/file_io.h"

#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <new>

namespace {

int IdentityOfHandle(HANDLE handle, FileIdentity* identity, DWORD* attributes)
{
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle, &info))
        return 0;
    identity->device = info.dwVolumeSerialNumber;
    identity->inode = static_cast<uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
    if (attributes)
        *attributes = info.dwFileAttributes;
    return 1;
}

// The identity of a file or folder by its path, whatever it is.
int IdentityOfPath(const std::string& path, FileIdentity* identity)
{
    HANDLE handle = CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, NULL);
    if (handle == INVALID_HANDLE_VALUE)
        return 0;
    int known = GetFileType(handle) == FILE_TYPE_DISK && IdentityOfHandle(handle, identity, NULL);
    CloseHandle(handle);
    return known;
}

int IsSeparator(char c)
{
    return c == '\\' || c == '/';
}

// The folder and the last part of a path, as Windows splits them: after
// the last separator, or after the drive ("C:name").
void SplitPath(const std::string& path, std::string* folder, std::string* name)
{
    size_t cut = path.find_last_of("\\/");
    if (cut == std::string::npos && path.size() >= 2 && path[1] == ':') {
        *folder = path.substr(0, 2);
        *name = path.substr(2);
    } else if (cut == std::string::npos) {
        *folder = ".";
        *name = path;
    } else {
        // The root keeps its separator ("\\", "C:\\"): without it, "C:"
        // would be the drive's current folder.
        *folder = path.substr(0, cut == 0 || (cut == 2 && path[1] == ':') ? cut + 1 : cut);
        *name = path.substr(cut + 1);
    }
}

std::string JoinPath(const std::string& folder, const std::string& name, char separator)
{
    if (folder.empty())
        return name;
    char last = folder[folder.size() - 1];
    return IsSeparator(last) || last == ':' ? folder + name : folder + separator + name;
}

std::string Upper(std::string text)
{
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// Windows' reserved device names: a path whose last part, before its first
// dot and without trailing spaces, is one of them names the device in any
// folder ("NUL", "nul.txt", "C:\\temp\\COM1.bin"); "\\\\.\\" paths name
// devices too.
int IsDeviceName(const std::string& path)
{
    if (path.size() >= 4 && IsSeparator(path[0]) && IsSeparator(path[1]) && path[2] == '.' &&
        IsSeparator(path[3]))
        return 1;
    std::string folder, name;
    SplitPath(path, &folder, &name);
    if (!name.empty() && name[name.size() - 1] == ':')
        name.resize(name.size() - 1);
    name = Upper(name.substr(0, name.find('.')));
    while (!name.empty() && name[name.size() - 1] == ' ')
        name.resize(name.size() - 1);
    static const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$", "CLOCK$"};
    for (const char* device : kDevices)
        if (name == device)
            return 1;
    return name.size() == 4 && (name.compare(0, 3, "COM") == 0 || name.compare(0, 3, "LPT") == 0) &&
           name[3] >= '0' && name[3] <= '9';
}

std::string LastErrorText()
{
    return SystemErrorText(GetLastError());
}

} // namespace

std::string SystemErrorText(unsigned long code)
{
    switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
        return "No such file or directory";
    case ERROR_ACCESS_DENIED:
        return "Permission denied";
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return "it is in use by another program";
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return "No space left on device";
    case ERROR_WRITE_PROTECT:
        return "Read-only file system";
    case ERROR_FILENAME_EXCED_RANGE:
        return "File name too long";
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
        return "not a valid file name";
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return "Cannot allocate memory";
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return "File exists";
    case ERROR_DIRECTORY:
        return "Not a directory";
    }
    char text[512];
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, NULL,
                                  static_cast<DWORD>(code), 0, text, sizeof text, NULL);
    while (length > 0 && (text[length - 1] == '\r' || text[length - 1] == '\n' || text[length - 1] == '.' ||
                          text[length - 1] == ' '))
        length--;
    if (length == 0)
        return "system error " + std::to_string(code);
    return std::string(text, length);
}

int OpenInputFile(const std::string& path, InputFile* file, std::string* error)
{
    file->path = path;
    file->handle = kNoFile;
    file->size = 0;
    file->position = 0;

    // Looked at before it is opened: opening a device can have effects of
    // its own.
    if (IsDeviceName(path)) {
        *error = path + ": is a device, not a regular file";
        return ToolIoError;
    }
    DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        *error = path + ": " + LastErrorText();
        return ToolIoError;
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        *error = path + ": is a folder, not a regular file";
        return ToolIoError;
    }
    // Shared for reading only: no other program writes it while it is read.
    HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                                FILE_FLAG_SEQUENTIAL_SCAN, NULL);
    if (handle == INVALID_HANDLE_VALUE) {
        *error = path + ": cannot be opened: " + LastErrorText();
        return ToolIoError;
    }
    if (GetFileType(handle) != FILE_TYPE_DISK) {
        CloseHandle(handle);
        *error = path + ": is a device, not a regular file";
        return ToolIoError;
    }
    FileIdentity identity;
    DWORD opened = 0;
    LARGE_INTEGER size;
    if (!IdentityOfHandle(handle, &identity, &opened) || (opened & FILE_ATTRIBUTE_DIRECTORY) ||
        !GetFileSizeEx(handle, &size)) {
        CloseHandle(handle);
        *error = path + ": changed while being opened";
        return ToolIoError;
    }
    std::string clash = SameAsOutput(path, identity);
    if (!clash.empty()) {
        CloseHandle(handle);
        *error = clash;
        return ToolIoError;
    }
    RememberInput(identity, path);
    file->handle = reinterpret_cast<FileHandle>(handle);
    file->size = static_cast<uint64_t>(size.QuadPart);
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
    DWORD done = 0;
    if (!ReadFile(reinterpret_cast<HANDLE>(file->handle), buffer, static_cast<DWORD>(size), &done, NULL)) {
        *error = file->path + ": read error: " + LastErrorText();
        return ToolIoError;
    }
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
    LARGE_INTEGER start = {};
    if (!SetFilePointerEx(reinterpret_cast<HANDLE>(file->handle), start, NULL, FILE_BEGIN)) {
        *error = file->path + ": read error: " + LastErrorText();
        return ToolIoError;
    }
    file->position = 0;
    return ToolOk;
}

void CloseInputFile(InputFile* file)
{
    if (file->handle != kNoFile)
        CloseHandle(reinterpret_cast<HANDLE>(file->handle));
    file->handle = kNoFile;
}

int CheckFolder(const std::string& path, std::string* error)
{
    DWORD attributes = IsDeviceName(path) ? FILE_ATTRIBUTE_NORMAL : GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        *error = path + ": " + LastErrorText();
        return 0;
    }
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        *error = path + ": not a folder";
        return 0;
    }
    return 1;
}

namespace {

// A stream over a second handle on an open file, which shares its
// position; `flags` and `mode` as _open_osfhandle and _fdopen take them.
FILE* StreamOnHandle(FileHandle handle, int flags, const char* mode)
{
    HANDLE process = GetCurrentProcess(), copy;
    if (handle == kNoFile ||
        !DuplicateHandle(process, reinterpret_cast<HANDLE>(handle), process, &copy, 0, FALSE, DUPLICATE_SAME_ACCESS))
        return NULL;
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(copy), flags | _O_BINARY);
    if (fd < 0) {
        CloseHandle(copy);
        return NULL;
    }
    FILE* stream = _fdopen(fd, mode);
    if (!stream)
        _close(fd);
    return stream;
}

} // namespace

FILE* OpenInputStream(InputFile* file)
{
    // The file cannot grow while it is open, as no writer may share it.
    return StreamOnHandle(file->handle, _O_RDONLY, "rb");
}

// ---- Pending temporaries and the ways out -------------------------------

namespace {

// The temporaries that exist now, in fixed storage so that the control
// handler can remove them without allocating.
const int kMaxPending = 2 * kMaxOutputs + 8;
const int kPendingPathSize = 4096;
char g_pendingPath[kMaxPending][kPendingPathSize];
int g_pendingArmed[kMaxPending];
SRWLOCK g_pendingLock = SRWLOCK_INIT;
int g_ending; // the control handler has run: no new temporaries

char g_tool[64] = "velkpack";
char g_subject[kPendingPathSize];
unsigned g_nameCounter;

// Files first, then folders (a folder of temporaries is empty only once
// its files are gone). A file still open (an output being written) is
// deleted when its last handle closes, at the latest when the program
// ends: temporaries are opened to allow it. Called with the lock held.
void RemovePendingLocked()
{
    for (int pass = 0; pass < 2; pass++) {
        for (int k = 0; k < kMaxPending; k++) {
            if (!g_pendingArmed[k])
                continue;
            BOOL done = pass == 0 ? DeleteFileA(g_pendingPath[k]) : RemoveDirectoryA(g_pendingPath[k]);
            if (done || GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_PATH_NOT_FOUND)
                g_pendingArmed[k] = 0;
        }
    }
    for (int k = 0; k < kMaxPending; k++)
        g_pendingArmed[k] = 0;
}

void RemovePendingTemporaries()
{
    AcquireSRWLockExclusive(&g_pendingLock);
    RemovePendingLocked();
    ReleaseSRWLockExclusive(&g_pendingLock);
}

// Ctrl+C, Ctrl+Break, the console window closed, log-off, shut-down: the
// temporaries go, and the program ends with the status Windows gives a
// program ended by Ctrl+C (its own handler is not left to do it: Wine's
// would end the program with status 0, as if it had succeeded).
BOOL WINAPI OnConsoleEvent(DWORD event)
{
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        AcquireSRWLockExclusive(&g_pendingLock);
        g_ending = 1;
        RemovePendingLocked();
        ReleaseSRWLockExclusive(&g_pendingLock);
        ExitProcess(STATUS_CONTROL_C_EXIT);
    }
    return FALSE;
}

void WriteAll(const char* text)
{
    DWORD written;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), text, static_cast<DWORD>(strlen(text)), &written, NULL);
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
    ExitProcess(ToolIoError);
}

// Arms a free slot for `path`; -1 when none is free. Lock held.
int ArmLocked(const std::string& path)
{
    if (path.size() >= static_cast<size_t>(kPendingPathSize))
        return -1;
    for (int k = 0; k < kMaxPending; k++) {
        if (!g_pendingArmed[k]) {
            memcpy(g_pendingPath[k], path.c_str(), path.size() + 1);
            g_pendingArmed[k] = 1;
            return k;
        }
    }
    return -1;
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
    AcquireSRWLockExclusive(&g_pendingLock);
    DeleteFileA(file->temporary.c_str());
    Disarm(file->slot);
    file->slot = -1;
    ReleaseSRWLockExclusive(&g_pendingLock);
}

// A free name ".NAME.TOOL-PID-XXXX" beside `name` in `folder`.
std::string TemporaryName(const std::string& folder, const std::string& name, char separator)
{
    std::string stem = name.size() > 200 ? name.substr(0, 200) : name;
    unsigned mix = (g_nameCounter++ + GetTickCount()) * 2654435761u;
    char tag[8];
    snprintf(tag, sizeof tag, "%04x", (mix >> 16) & 0xFFFF);
    return JoinPath(folder, "." + stem + "." + g_tool + "-" + std::to_string(GetCurrentProcessId()) + "-" + tag,
                    separator);
}

// Creates the hidden temporary and arms a pending slot for it, both under
// the lock, so that the control handler sees either neither or both. It
// may be deleted while open, so that the handler can remove it.
int CreateTemporary(const std::string& folder, const std::string& name, OutputFile* file, std::string* error)
{
    const char separator = PathSeparatorOf(file->path);
    for (int attempt = 0; attempt < 100; attempt++) {
        std::string candidate = TemporaryName(folder, name, separator);
        AcquireSRWLockExclusive(&g_pendingLock);
        if (g_ending) {
            ReleaseSRWLockExclusive(&g_pendingLock);
            *error = file->path + ": cannot be written: the program is being ended";
            return ToolIoError;
        }
        int slot = ArmLocked(candidate);
        HANDLE handle = INVALID_HANDLE_VALUE;
        DWORD saved = ERROR_TOO_MANY_OPEN_FILES;
        if (slot >= 0) {
            handle = CreateFileA(candidate.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_DELETE, NULL, CREATE_NEW,
                                 FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED, NULL);
            saved = GetLastError();
            if (handle == INVALID_HANDLE_VALUE)
                Disarm(slot);
        }
        ReleaseSRWLockExclusive(&g_pendingLock);
        if (slot < 0) {
            *error = file->path + ": too many outputs in one call";
            return ToolIoError;
        }
        if (handle != INVALID_HANDLE_VALUE) {
            file->handle = reinterpret_cast<FileHandle>(handle);
            file->slot = slot;
            file->temporary = candidate;
            return ToolOk;
        }
        if (saved != ERROR_FILE_EXISTS && saved != ERROR_ALREADY_EXISTS) {
            *error = file->path + ": cannot be written: " + SystemErrorText(saved);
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
    if (!IdentityOfPath(file.exists ? file.target : folder, &identity->file))
        return 0;
    identity->exists = file.exists;
    identity->name = file.exists ? std::string() : Upper(name);
    return 1;
}

int RegisterTemporaryPath(const std::string& path)
{
    AcquireSRWLockExclusive(&g_pendingLock);
    int slot = ArmLocked(path);
    ReleaseSRWLockExclusive(&g_pendingLock);
    return slot;
}

void ReleaseTemporaryPath(int slot)
{
    AcquireSRWLockExclusive(&g_pendingLock);
    Disarm(slot);
    ReleaseSRWLockExclusive(&g_pendingLock);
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
    if (IsDeviceName(path)) {
        *error = path + ": is a device, not a regular file";
        return ToolIoError;
    }

    FileIdentity identity = {0, 0};
    DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
            *error = path + ": is a folder, not a regular file";
            return ToolIoError;
        }
        if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
            *error = path + ": is a symbolic link or a junction; it is not written through";
            return ToolIoError;
        }
        if (attributes & FILE_ATTRIBUTE_READONLY) {
            *error = path + ": is read-only; it is not replaced";
            return ToolIoError;
        }
        HANDLE handle = CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL, OPEN_EXISTING, 0,
                                    NULL);
        if (handle == INVALID_HANDLE_VALUE) {
            *error = path + ": " + LastErrorText();
            return ToolIoError;
        }
        int disk = GetFileType(handle) == FILE_TYPE_DISK;
        int known = disk && IdentityOfHandle(handle, &identity, NULL);
        CloseHandle(handle);
        if (!disk) {
            *error = path + ": is a device, not a regular file";
            return ToolIoError;
        }
        if (!known) {
            *error = path + ": " + LastErrorText();
            return ToolIoError;
        }
        // An input of the call (which velkpack itself may hold open, so
        // that the probe below would take it for another program's).
        std::string clash = SameAsInput(path, identity);
        if (!clash.empty()) {
            *error = clash;
            return ToolIoError;
        }
        // Replacing deletes the old file, which a program that holds it
        // open without allowing that forbids: found now, not at the end.
        HANDLE probe = CreateFileA(path.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   NULL, OPEN_EXISTING, 0, NULL);
        if (probe == INVALID_HANDLE_VALUE) {
            DWORD code = GetLastError();
            *error = code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION
                         ? path + ": is in use by another program; it is not replaced"
                         : path + ": cannot be replaced: " + SystemErrorText(code);
            return ToolIoError;
        }
        CloseHandle(probe);
        file->exists = 1;
        file->attributes = attributes;
    } else {
        DWORD code = GetLastError();
        if (code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND) {
            *error = path + ": " + SystemErrorText(code);
            return ToolIoError;
        }
        DWORD parent = GetFileAttributesA(folder.c_str());
        if (parent == INVALID_FILE_ATTRIBUTES) {
            code = GetLastError();
            *error = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND
                         ? path + ": cannot be written: its folder " + folder + " does not exist"
                         : path + ": cannot be written: " + SystemErrorText(code);
            return ToolIoError;
        }
        if (!(parent & FILE_ATTRIBUTE_DIRECTORY)) {
            *error = path + ": cannot be written: Not a directory";
            return ToolIoError;
        }
    }

    int status = CheckOutputClashes(set, *file, identity, error);
    if (status != ToolOk)
        return status;
    status = CreateTemporary(folder, name, file, error);
    if (status != ToolOk)
        return status;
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
        DWORD put = 0;
        if (!WriteFile(reinterpret_cast<HANDLE>(file->handle), data + done, static_cast<DWORD>(want), &put, NULL) ||
            put == 0) {
            *error = file->path + ": write failed: " + LastErrorText();
            return ToolIoError;
        }
        done += put;
    }
    return ToolOk;
}

FILE* OpenOutputStream(OutputSet* set, int index)
{
    return StreamOnHandle(set->files[index].handle, _O_WRONLY, "wb");
}

FILE* ReadBackOutput(OutputSet* set, int index)
{
    LARGE_INTEGER start = {};
    if (set->files[index].handle == kNoFile ||
        !SetFilePointerEx(reinterpret_cast<HANDLE>(set->files[index].handle), start, NULL, FILE_BEGIN))
        return NULL;
    return StreamOnHandle(set->files[index].handle, _O_RDONLY, "rb");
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
    HANDLE handle = reinterpret_cast<HANDLE>(file->handle);
    // On the disk before it replaces anything: a crash after the move must
    // not leave an empty file where the old one was.
    int flushed = FlushFileBuffers(handle) != 0;
    DWORD code = GetLastError();
    file->handle = kNoFile;
    if (!CloseHandle(handle) || !flushed) {
        *error = file->path + ": write failed: " + SystemErrorText(flushed ? GetLastError() : code);
        return ToolIoError;
    }
    file->written = 1;
    return ToolOk;
}

// How a committed output was put in place, for putting it back.
enum Placement { NotPlaced, Created, Replaced };

// With the attributes of the file it replaces (the temporary's hidden mark
// goes). In a group, the replaced file is first kept under a second name
// (a hard link), so that the step can be undone; where the file system
// has no hard links, it cannot be. The lock is held.
int PlaceOutput(OutputFile* file, int grouped, int* placement, unsigned long* code)
{
    const DWORD kept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    DWORD attributes = file->exists ? (file->attributes & kept) | FILE_ATTRIBUTE_ARCHIVE : FILE_ATTRIBUTE_ARCHIVE;
    if (!SetFileAttributesA(file->temporary.c_str(), attributes)) {
        *code = GetLastError();
        return 0;
    }
    if (file->exists && grouped) {
        std::string folder, name;
        SplitPath(file->target, &folder, &name);
        std::string backup = TemporaryName(folder, name, PathSeparatorOf(file->path));
        if (CreateHardLinkA(backup.c_str(), file->target.c_str(), NULL)) {
            file->backup = backup;
            if (ArmLocked(backup) < 0) {
                DeleteFileA(backup.c_str());
                file->backup.clear();
            }
        }
    }
    DWORD flags = MOVEFILE_WRITE_THROUGH | (file->exists ? MOVEFILE_REPLACE_EXISTING : 0);
    if (!MoveFileExA(file->temporary.c_str(), file->target.c_str(), flags)) {
        *code = GetLastError();
        return 0;
    }
    *placement = file->exists ? Replaced : Created;
    return 1;
}

int UnplaceOutput(OutputFile* file, int placement)
{
    switch (placement) {
    case Created:
        return DeleteFileA(file->target.c_str()) != 0;
    case Replaced:
        return !file->backup.empty() &&
               MoveFileExA(file->backup.c_str(), file->target.c_str(),
                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
    }
    return 1;
}

void ClearPlacement(OutputFile* file)
{
    // After a placement the temporary is gone; after a failure it holds
    // the new content. A backup still there is the old file, which stays
    // in place under its own name too.
    DeleteFileA(file->temporary.c_str());
    Disarm(file->slot);
    file->slot = -1;
    if (!file->backup.empty()) {
        DeleteFileA(file->backup.c_str());
        for (int k = 0; k < kMaxPending; k++)
            if (g_pendingArmed[k] && file->backup == g_pendingPath[k])
                g_pendingArmed[k] = 0;
        file->backup.clear();
    }
}

void AbandonOutput(OutputFile* file)
{
    if (file->handle != kNoFile)
        CloseHandle(reinterpret_cast<HANDLE>(file->handle));
    file->handle = kNoFile;
    RemoveTemporary(file);
}

// The control handler waits until the group is placed, or put back.
void BeginPlacement()
{
    AcquireSRWLockExclusive(&g_pendingLock);
}

void EndPlacement()
{
    ReleaseSRWLockExclusive(&g_pendingLock);
}

std::string TemporaryFolder()
{
    char folder[MAX_PATH + 1];
    DWORD length = GetTempPathA(sizeof folder, folder);
    return length == 0 || length > MAX_PATH ? std::string() : std::string(folder, length);
}

FILE* OpenScratchStream(std::string* error)
{
    // In the folder for temporary files (the C runtime's tmpfile would use
    // the drive's root, which a user may not write), deleted when closed.
    const std::string folder = TemporaryFolder();
    std::string problem = folder.empty() ? "the system names no folder for temporary files" : "no free name";
    for (int attempt = 0; attempt < 100 && !folder.empty(); attempt++) {
        std::string path = folder + g_tool + "-" + std::to_string(GetCurrentProcessId()) + "-" +
                           std::to_string(g_nameCounter++) + ".tmp";
        HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, NULL, CREATE_NEW,
                                    FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, NULL);
        if (handle == INVALID_HANDLE_VALUE) {
            if (GetLastError() == ERROR_FILE_EXISTS)
                continue;
            problem = LastErrorText();
            break;
        }
        int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDWR | _O_BINARY);
        if (fd < 0) {
            CloseHandle(handle);
            problem = "out of file descriptors";
            break;
        }
        FILE* stream = _fdopen(fd, "w+b");
        if (stream)
            return stream;
        _close(fd);
        problem = "out of streams";
        break;
    }
    if (error)
        *error = "cannot create a temporary file in " + folder + ": " + problem;
    return NULL;
}

int CreateWorkFolder(const char* stem, std::string* path, std::string* error)
{
    const std::string folder = TemporaryFolder();
    if (folder.empty()) {
        *error = std::string("cannot find the folder for temporary files: ") + LastErrorText();
        return ToolIoError;
    }
    for (int attempt = 0; attempt < 100; attempt++) {
        unsigned mix = (g_nameCounter++ + GetTickCount()) * 2654435761u;
        char tag[8];
        snprintf(tag, sizeof tag, "%04x", (mix >> 16) & 0xFFFF);
        std::string candidate = folder + stem + "." + std::to_string(GetCurrentProcessId()) + "-" + tag;
        if (CreateDirectoryA(candidate.c_str(), NULL)) {
            *path = candidate;
            return ToolOk;
        }
        if (GetLastError() != ERROR_ALREADY_EXISTS) {
            *error = "cannot create a temporary folder in " + std::string(folder) + ": " + LastErrorText();
            return ToolIoError;
        }
    }
    *error = "cannot create a temporary folder in " + std::string(folder) + ": no free name";
    return ToolIoError;
}

void RemoveFile(const std::string& path)
{
    DeleteFileA(path.c_str());
}

void RemoveFolder(const std::string& path)
{
    RemoveDirectoryA(path.c_str());
}

void PrepareFileSafety(const char* tool)
{
    snprintf(g_tool, sizeof g_tool, "%s", tool);
    g_nameCounter = GetCurrentProcessId();
    // No "insert a disk" box for an empty drive: the call fails instead.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    std::set_new_handler(OnOutOfMemory);
    atexit(RemovePendingTemporaries);
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

void SetOutOfMemorySubject(const std::string& subject)
{
    snprintf(g_subject, sizeof g_subject, "%s", subject.c_str());
}

std::string OwnExecutablePath()
{
    char path[4096];
    DWORD length = GetModuleFileNameA(NULL, path, sizeof path);
    if (length == 0 || length >= sizeof path)
        return std::string();
    return std::string(path, length);
}

std::string ReleasedStubPath()
{
    std::string program = OwnExecutablePath();
    return JoinPath(program.empty() ? "." : FolderOf(program), "velk-setup-stub.exe", '\\');
}

std::string FolderOf(const std::string& path)
{
    std::string folder, name;
    SplitPath(path, &folder, &name);
    return folder;
}

char PathSeparatorOf(const std::string& path)
{
    return path.find('\\') == std::string::npos && path.find('/') != std::string::npos ? '/' : '\\';
}
