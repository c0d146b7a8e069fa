// The file layer's system calls on Windows: identities are volume serial
// number and file index, temporaries are placed by MoveFileExW with replace
// and write-through, and the ways out are the console's control events.
//
// Paths are UTF-8 inside the tools and go to the system through its wide
// calls, so that every path works whatever the ANSI code page can spell.
//
// The list of pending temporaries is guarded by one lock, which the
// console's control handler (run by Windows in a thread of its own) takes
// too: a group of outputs is placed, or put back, before the handler
// removes what is left; once the handler has run, no temporary is made.
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <io.h>

#include "tools/system/file_io.h"
#include "tools/system/per_system.h"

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

// Opens a file or folder to learn what it is, whatever else holds it.
HANDLE OpenForAttributes(const std::string& path, DWORD flags)
{
    return CreateFileW(WideFromUtf8(path).c_str(), FILE_READ_ATTRIBUTES,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL, OPEN_EXISTING, flags, NULL);
}

int IsSeparator(char c)
{
    return c == '\\' || c == '/';
}

int IsNotFound(DWORD code)
{
    return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
}

// `path` in UTF-16 in `wide`, without allocating (for the ways out); 0
// when it does not fit.
int WidePath(const char* path, wchar_t* wide, int size)
{
    return MultiByteToWideChar(CP_UTF8, 0, path, -1, wide, size) > 0;
}

const int kWidePathSize = 4096; // the pending list's paths fit

SRWLOCK g_pendingLock = SRWLOCK_INIT;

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
        EndPending();
        ExitProcess(STATUS_CONTROL_C_EXIT);
    }
    return FALSE;
}

} // namespace

// ---- Path syntax ----------------------------------------------------------

// After the last separator, or after the drive ("C:name").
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

// In upper case as the file system compares names: "ł.bin" is "Ł.BIN".
std::string NameForComparison(const std::string& name)
{
    std::wstring wide = WideFromUtf8(name);
    if (wide.empty())
        return name;
    std::wstring upper(wide.size(), L'\0');
    if (!LCMapStringW(LOCALE_INVARIANT, LCMAP_UPPERCASE, wide.data(), static_cast<int>(wide.size()), &upper[0],
                      static_cast<int>(upper.size())))
        return name;
    return Utf8FromWide(upper.c_str());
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
    name = NameForComparison(name.substr(0, name.find('.')));
    while (!name.empty() && name[name.size() - 1] == ' ')
        name.resize(name.size() - 1);
    static const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$", "CLOCK$"};
    for (const char* device : kDevices)
        if (name == device)
            return 1;
    return name.size() == 4 && (name.compare(0, 3, "COM") == 0 || name.compare(0, 3, "LPT") == 0) &&
           name[3] >= '0' && name[3] <= '9';
}

char PathSeparatorOf(const std::string& path)
{
    return path.find('\\') == std::string::npos && path.find('/') != std::string::npos ? '/' : '\\';
}

// ---- Looking, opening, reading, writing --------------------------------------

void LookAtPath(const std::string& path, PathLook* look)
{
    *look = PathLook();
    DWORD attributes = GetFileAttributesW(WideFromUtf8(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        look->code = GetLastError();
        look->missing = IsNotFound(look->code);
        return;
    }
    look->exists = 1;
    look->kind = attributes & FILE_ATTRIBUTE_DIRECTORY ? KindFolder : KindRegular;
    look->link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    look->readOnly = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
    look->mode = attributes;
}

int OpenForReading(const std::string& path, const PathLook&, FileHandle* handle, FileIdentity* identity,
                   uint64_t* size, unsigned long* code)
{
    // Shared for reading only: no other program writes it while it is read.
    HANDLE opened = CreateFileW(WideFromUtf8(path).c_str(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                                FILE_FLAG_SEQUENTIAL_SCAN, NULL);
    if (opened == INVALID_HANDLE_VALUE) {
        *code = GetLastError();
        return OpenFailed;
    }
    if (GetFileType(opened) != FILE_TYPE_DISK) {
        CloseHandle(opened);
        return OpenNotAFile;
    }
    DWORD attributes = 0;
    LARGE_INTEGER length;
    if (!IdentityOfHandle(opened, identity, &attributes) || (attributes & FILE_ATTRIBUTE_DIRECTORY) ||
        !GetFileSizeEx(opened, &length)) {
        CloseHandle(opened);
        return OpenChanged;
    }
    *handle = reinterpret_cast<FileHandle>(opened);
    *size = static_cast<uint64_t>(length.QuadPart);
    return Opened;
}

int ReadFromHandle(FileHandle handle, uint8_t* buffer, size_t size, size_t* got, unsigned long* code)
{
    DWORD done = 0;
    if (!ReadFile(reinterpret_cast<HANDLE>(handle), buffer, static_cast<DWORD>(size), &done, NULL)) {
        *code = GetLastError();
        return 0;
    }
    *got = done;
    return 1;
}

int WriteToHandle(FileHandle handle, const uint8_t* data, size_t size, unsigned long* code)
{
    size_t done = 0;
    while (done < size) {
        DWORD put = 0;
        if (!WriteFile(reinterpret_cast<HANDLE>(handle), data + done, static_cast<DWORD>(size - done), &put, NULL) ||
            put == 0) {
            *code = GetLastError();
            return 0;
        }
        done += put;
    }
    return 1;
}

int SeekToStart(FileHandle handle, unsigned long* code)
{
    LARGE_INTEGER start = {};
    if (SetFilePointerEx(reinterpret_cast<HANDLE>(handle), start, NULL, FILE_BEGIN))
        return 1;
    *code = GetLastError();
    return 0;
}

int FlushAndClose(FileHandle handle, unsigned long* code)
{
    int flushed = FlushFileBuffers(reinterpret_cast<HANDLE>(handle)) != 0;
    DWORD failure = GetLastError();
    if (!CloseHandle(reinterpret_cast<HANDLE>(handle)) || !flushed) {
        *code = flushed ? GetLastError() : failure;
        return 0;
    }
    return 1;
}

void CloseFileHandle(FileHandle handle)
{
    CloseHandle(reinterpret_cast<HANDLE>(handle));
}

// A second handle on the open file, which shares its position.
FILE* StreamOnHandle(FileHandle handle, int forWriting)
{
    HANDLE process = GetCurrentProcess(), copy;
    if (handle == kNoFile ||
        !DuplicateHandle(process, reinterpret_cast<HANDLE>(handle), process, &copy, 0, FALSE, DUPLICATE_SAME_ACCESS))
        return NULL;
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(copy), (forWriting ? _O_WRONLY : _O_RDONLY) | _O_BINARY);
    if (fd < 0) {
        CloseHandle(copy);
        return NULL;
    }
    FILE* stream = _fdopen(fd, forWriting ? "wb" : "rb");
    if (!stream)
        _close(fd);
    return stream;
}

FILE* OpenInputStream(InputFile* file)
{
    // The file cannot grow while it is open, as no writer may share it.
    return StreamOnHandle(file->handle, 0);
}

int IdentityOfPath(const std::string& path, FileIdentity* identity)
{
    HANDLE handle = OpenForAttributes(path, FILE_FLAG_BACKUP_SEMANTICS);
    if (handle == INVALID_HANDLE_VALUE)
        return 0;
    int known = GetFileType(handle) == FILE_TYPE_DISK && IdentityOfHandle(handle, identity, NULL);
    CloseHandle(handle);
    return known;
}

// ---- Outputs --------------------------------------------------------------

int IdentifyOutput(OutputFile* file, const PathLook&, FileIdentity* identity, unsigned long* code)
{
    HANDLE handle = OpenForAttributes(file->path, 0);
    if (handle == INVALID_HANDLE_VALUE) {
        *code = GetLastError();
        return OpenFailed;
    }
    int disk = GetFileType(handle) == FILE_TYPE_DISK;
    int known = disk && IdentityOfHandle(handle, identity, NULL);
    *code = GetLastError();
    CloseHandle(handle);
    return !disk ? OpenNotAFile : known ? Opened : OpenFailed;
}

int ProbeReplacement(const std::string& path, unsigned long* code)
{
    HANDLE probe = CreateFileW(WideFromUtf8(path).c_str(), DELETE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL, OPEN_EXISTING, 0, NULL);
    if (probe == INVALID_HANDLE_VALUE) {
        *code = GetLastError();
        return *code == ERROR_SHARING_VIOLATION || *code == ERROR_LOCK_VIOLATION ? OpenInUse : OpenFailed;
    }
    CloseHandle(probe);
    return Opened;
}

int CreateNewFile(const std::string& path, FileHandle* handle, unsigned long* code)
{
    // Others may delete it while it is open, so that the control handler
    // can remove it.
    HANDLE created = CreateFileW(WideFromUtf8(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_DELETE, NULL,
                                 CREATE_NEW, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED, NULL);
    if (created != INVALID_HANDLE_VALUE) {
        *handle = reinterpret_cast<FileHandle>(created);
        return Opened;
    }
    *code = GetLastError();
    return *code == ERROR_FILE_EXISTS || *code == ERROR_ALREADY_EXISTS ? OpenNameTaken : OpenFailed;
}

void GiveTemporaryItsRights(OutputFile* file, const PathLook& look)
{
    if (file->exists)
        file->attributes = look.mode; // set when it is placed
}

// In a group, a file replaced is first kept under a second name, its
// backup, named here.
void PreparePlacement(OutputFile* file, int grouped)
{
    file->backup.clear();
    if (file->exists && grouped) {
        std::string folder, name;
        SplitPath(file->target, &folder, &name);
        file->backup = TemporaryName(folder, name, PathSeparatorOf(file->path));
    }
}

// How a committed output was put in place, for putting it back.
enum Placement { NotPlaced, Created, Replaced };

// With the attributes of the file it replaces (the temporary's hidden mark
// goes). In a group, the replaced file is first kept as its backup (a hard
// link), so that the step can be undone; where the file system has no
// hard links, it cannot be (file->backup is then empty).
int PlaceOutput(OutputFile* file, int* placement, unsigned long* code)
{
    const DWORD kept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    DWORD attributes = file->exists ? (file->attributes & kept) | FILE_ATTRIBUTE_ARCHIVE : FILE_ATTRIBUTE_ARCHIVE;
    wchar_t temporary[kWidePathSize], target[kWidePathSize];
    if (!WidePath(file->temporary.c_str(), temporary, kWidePathSize) ||
        !WidePath(file->target.c_str(), target, kWidePathSize)) {
        *code = ERROR_FILENAME_EXCED_RANGE;
        return 0;
    }
    if (!SetFileAttributesW(temporary, attributes)) {
        *code = GetLastError();
        return 0;
    }
    if (!file->backup.empty()) {
        wchar_t backup[kWidePathSize];
        int linked = WidePath(file->backup.c_str(), backup, kWidePathSize) && CreateHardLinkW(backup, target, NULL);
        if (linked && ArmPending(file->backup) < 0) {
            RemoveFileNow(file->backup.c_str());
            linked = 0;
        }
        if (!linked)
            file->backup.clear();
    }
    DWORD flags = MOVEFILE_WRITE_THROUGH | (file->exists ? MOVEFILE_REPLACE_EXISTING : 0);
    if (!MoveFileExW(temporary, target, flags)) {
        *code = GetLastError();
        return 0;
    }
    *placement = file->exists ? Replaced : Created;
    return 1;
}

int UnplaceOutput(OutputFile* file, int placement)
{
    wchar_t target[kWidePathSize], backup[kWidePathSize];
    switch (placement) {
    case Created:
        return WidePath(file->target.c_str(), target, kWidePathSize) && DeleteFileW(target) != 0;
    case Replaced:
        return !file->backup.empty() && WidePath(file->target.c_str(), target, kWidePathSize) &&
               WidePath(file->backup.c_str(), backup, kWidePathSize) &&
               MoveFileExW(backup, target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
    }
    return 1;
}

// ---- The process ----------------------------------------------------------

void LockPending()
{
    AcquireSRWLockExclusive(&g_pendingLock);
}

void UnlockPending()
{
    ReleaseSRWLockExclusive(&g_pendingLock);
}

int RemoveFileNow(const char* path)
{
    wchar_t wide[kWidePathSize];
    return WidePath(path, wide, kWidePathSize) && (DeleteFileW(wide) || IsNotFound(GetLastError()));
}

int RemoveFolderNow(const char* path)
{
    wchar_t wide[kWidePathSize];
    return WidePath(path, wide, kWidePathSize) && (RemoveDirectoryW(wide) || IsNotFound(GetLastError()));
}

void WriteRawToStandardError(const char* text)
{
    HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
    DWORD written, mode;
    wchar_t wide[kWidePathSize];
    if (GetConsoleMode(handle, &mode) && WidePath(text, wide, kWidePathSize))
        WriteConsoleW(handle, wide, static_cast<DWORD>(wcslen(wide)), &written, NULL);
    else
        WriteFile(handle, text, static_cast<DWORD>(strlen(text)), &written, NULL);
}

void EndProgramNow(int status)
{
    ExitProcess(static_cast<UINT>(status));
}

unsigned long ProcessNumber()
{
    return GetCurrentProcessId();
}

unsigned NameClock()
{
    return GetTickCount();
}

void PrepareWaysOut()
{
    // No "insert a disk" box for an empty drive: the call fails instead.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

// ---- Temporary files and folders of the tool's own --------------------------

std::string TemporaryFolder()
{
    wchar_t folder[MAX_PATH + 2];
    DWORD length = GetTempPathW(MAX_PATH + 1, folder);
    return length == 0 || length > MAX_PATH ? std::string() : Utf8FromWide(folder);
}

FILE* OpenScratchStream(std::string* error)
{
    // In the folder for temporary files (the C runtime's tmpfile would use
    // the drive's root, which a user may not write), deleted when closed.
    const std::string folder = TemporaryFolder();
    std::string problem = folder.empty() ? "the system names no folder for temporary files" : "no free name";
    for (int attempt = 0; attempt < 100 && !folder.empty(); attempt++) {
        std::string path = folder + ToolName() + "-" + std::to_string(ProcessNumber()) + "-" + NameTag() + ".tmp";
        HANDLE handle = CreateFileW(WideFromUtf8(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, NULL, CREATE_NEW,
                                    FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, NULL);
        if (handle == INVALID_HANDLE_VALUE) {
            if (GetLastError() == ERROR_FILE_EXISTS)
                continue;
            problem = SystemErrorText(GetLastError());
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
        *error = "cannot find the folder for temporary files: " + SystemErrorText(GetLastError());
        return ToolIoError;
    }
    for (int attempt = 0; attempt < 100; attempt++) {
        std::string candidate = folder + stem + "." + std::to_string(ProcessNumber()) + "-" + NameTag();
        if (CreateDirectoryW(WideFromUtf8(candidate).c_str(), NULL)) {
            *path = candidate;
            return ToolOk;
        }
        if (GetLastError() != ERROR_ALREADY_EXISTS) {
            *error = "cannot create a temporary folder in " + folder + ": " + SystemErrorText(GetLastError());
            return ToolIoError;
        }
    }
    *error = "cannot create a temporary folder in " + folder + ": no free name";
    return ToolIoError;
}

// ---- The program and its errors ---------------------------------------------

std::string OwnExecutablePath()
{
    wchar_t path[kWidePathSize];
    DWORD length = GetModuleFileNameW(NULL, path, kWidePathSize);
    if (length == 0 || length >= static_cast<DWORD>(kWidePathSize))
        return std::string();
    return Utf8FromWide(path);
}

std::string ReleasedStubPath()
{
    std::string program = OwnExecutablePath();
    return JoinPath(program.empty() ? "." : FolderOf(program), "velk-setup-stub.exe", '\\');
}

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
    wchar_t text[512];
    DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, NULL,
                                  static_cast<DWORD>(code), 0, text, 512, NULL);
    while (length > 0 && (text[length - 1] == L'\r' || text[length - 1] == L'\n' || text[length - 1] == L'.' ||
                          text[length - 1] == L' '))
        length--;
    if (length == 0)
        return "system error " + std::to_string(code);
    text[length] = 0;
    return Utf8FromWide(text);
}
