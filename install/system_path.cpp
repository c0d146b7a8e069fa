#include "install/system_path.h"

#include <fcntl.h>
#include <io.h>

#include <cstring>
#include <cwchar>

#include "shell/library_search.h"

namespace {

// The wide calls are looked up rather than imported: the systems without
// them may lack the names too, and the import table stays as it is.
typedef DWORD(WINAPI* GetModuleFileNameWCall)(HMODULE, LPWSTR, DWORD);
typedef DWORD(WINAPI* GetTempPathWCall)(DWORD, LPWSTR);
typedef HANDLE(WINAPI* CreateFileWCall)(LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE);
typedef BOOL(WINAPI* CreateDirectoryWCall)(LPCWSTR, LPSECURITY_ATTRIBUTES);
typedef BOOL(WINAPI* PathCallW)(LPCWSTR);

template <typename Call>
Call KernelEntry(const char* name)
{
    return LibraryEntry<Call>(GetModuleHandleA("kernel32.dll"), name);
}

// Longer paths than this are never taken from the system: the installer's
// own path, the longest, has 900 characters.
const int kLongestSystemPath = 1024;

int IsWide(const wchar_t* widePath)
{
    return widePath && widePath[0];
}

} // namespace

int SystemHasWideCalls()
{
    // The high bit of the version marks Windows 95, 98 and ME.
    return (GetVersion() & 0x80000000u) == 0;
}

int SpellsExactly(const wchar_t* wide, char* narrow, int size)
{
    BOOL usedDefault = FALSE;
    int length = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide, -1, narrow, size, NULL, &usedDefault);
    // A code page that takes neither the flag nor the question (UTF-8) is
    // converted plainly; the round trip below judges it.
    if (length == 0 && GetLastError() == ERROR_INVALID_PARAMETER)
        length = WideCharToMultiByte(CP_ACP, 0, wide, -1, narrow, size, NULL, NULL);
    // The text must also come back unchanged: no character may have been
    // made into another.
    wchar_t back[kLongestSystemPath];
    if (length == 0 || usedDefault ||
        MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, narrow, -1, back, kLongestSystemPath) == 0 ||
        wcscmp(back, wide) != 0) {
        narrow[0] = '\0';
        return 0;
    }
    return 1;
}

int ChooseNarrowForm(const wchar_t* wide, char* narrow, int size)
{
    narrow[0] = '\0';
    size_t length = wcslen(wide);
    if (length == 0 || length >= static_cast<size_t>(size) || length >= static_cast<size_t>(kLongestSystemPath))
        return PathTooLong;
    // A path that the code page spells is used so, and is too long when it
    // does not fit, as it always was.
    char spelt[2 * kLongestSystemPath];
    if (SpellsExactly(wide, spelt, sizeof spelt)) {
        if (strlen(spelt) >= static_cast<size_t>(size))
            return PathTooLong;
        strcpy(narrow, spelt);
        return AnsiForm;
    }
    wchar_t shortPath[kLongestSystemPath];
    DWORD shortLength = SystemShortPathName(wide, shortPath, kLongestSystemPath);
    if (shortLength > 0 && shortLength < static_cast<DWORD>(kLongestSystemPath) &&
        SpellsExactly(shortPath, narrow, size))
        return ShortForm;
    // Only the wide form names it. The narrow text shows it with '?' for
    // what the code page cannot spell, never with a look-alike: "?" names
    // nothing, where "Lukasz" for a Polish name with a barred L could name
    // another folder.
    if (!WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide, -1, narrow, size, NULL, NULL) &&
        !WideCharToMultiByte(CP_ACP, 0, wide, -1, narrow, size, NULL, NULL))
        narrow[size - 1] = '\0';
    return WideForm;
}

int AppendAsciiToWide(wchar_t* wide, const char* ascii, int size)
{
    size_t length = wcslen(wide), tail = strlen(ascii);
    if (length + tail >= static_cast<size_t>(size))
        return 0;
    for (size_t i = 0; i <= tail; i++)
        wide[length + i] = static_cast<unsigned char>(ascii[i]);
    return 1;
}

int GetModulePathForm(HMODULE module, char* narrow, wchar_t* wide, int size)
{
    wide[0] = '\0';
    GetModuleFileNameWCall getModuleFileNameW = KernelEntry<GetModuleFileNameWCall>("GetModuleFileNameW");
    if (!SystemHasWideCalls() || !getModuleFileNameW) {
        DWORD length = GetModuleFileNameA(module, narrow, size - 1);
        narrow[length < static_cast<DWORD>(size) ? length : size - 1] = '\0';
        return length > 0 ? AnsiForm : PathTooLong;
    }
    DWORD length = getModuleFileNameW(module, wide, size - 1);
    wide[length < static_cast<DWORD>(size) ? length : size - 1] = '\0';
    int form = ChooseNarrowForm(wide, narrow, size);
    if (form != WideForm)
        wide[0] = '\0';
    return form;
}

int GetTempFolderForm(char* narrow, wchar_t* wide, int size)
{
    narrow[0] = '\0';
    wide[0] = '\0';
    GetTempPathWCall getTempPathW = KernelEntry<GetTempPathWCall>("GetTempPathW");
    if (!SystemHasWideCalls() || !getTempPathW) {
        DWORD length = GetTempPathA(size, narrow);
        if (length == 0 || length >= static_cast<DWORD>(size)) {
            narrow[0] = '\0';
            return PathTooLong;
        }
        return AnsiForm;
    }
    wchar_t found[kLongestSystemPath];
    DWORD length = getTempPathW(kLongestSystemPath, found);
    if (length == 0 || length >= static_cast<DWORD>(kLongestSystemPath))
        return PathTooLong;
    int form = ChooseNarrowForm(found, narrow, size);
    if (form == WideForm)
        wcscpy(wide, found);
    return form;
}

FILE* OpenPathStream(const char* path, const wchar_t* widePath, const char* mode)
{
    if (!IsWide(widePath))
        return fopen(path, mode);
    CreateFileWCall createFileW = KernelEntry<CreateFileWCall>("CreateFileW");
    if (!createFileW)
        return NULL;
    // As the C library opens a stream: shared for reading and writing, a
    // file for writing made anew or truncated.
    bool write = mode[0] == 'w';
    HANDLE file = createFileW(widePath, write ? GENERIC_WRITE : GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              NULL, write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return NULL;
    int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(file), (write ? _O_WRONLY : _O_RDONLY) | _O_BINARY);
    if (descriptor == -1) {
        CloseHandle(file);
        return NULL;
    }
    FILE* stream = _fdopen(descriptor, mode);
    if (!stream)
        _close(descriptor);
    return stream;
}

BOOL CreateFolderAt(const char* path, const wchar_t* widePath, SECURITY_ATTRIBUTES* attributes)
{
    if (!IsWide(widePath))
        return CreateDirectoryA(path, attributes);
    CreateDirectoryWCall createDirectoryW = KernelEntry<CreateDirectoryWCall>("CreateDirectoryW");
    return createDirectoryW && createDirectoryW(widePath, attributes);
}

BOOL DeleteFileAt(const char* path, const wchar_t* widePath)
{
    if (!IsWide(widePath))
        return DeleteFileA(path);
    PathCallW deleteFileW = KernelEntry<PathCallW>("DeleteFileW");
    return deleteFileW && deleteFileW(widePath);
}

BOOL RemoveFolderAt(const char* path, const wchar_t* widePath)
{
    if (!IsWide(widePath))
        return RemoveDirectoryA(path);
    PathCallW removeDirectoryW = KernelEntry<PathCallW>("RemoveDirectoryW");
    return removeDirectoryW && removeDirectoryW(widePath);
}
