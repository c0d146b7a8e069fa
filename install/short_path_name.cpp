/*
 * Asks the system for a wide path's short form through kernel32's looked-up entry.
 */
#include "install/system_path.h"

#include "shell/library_search.h"

DWORD SystemShortPathName(const wchar_t* path, wchar_t* shortPath, DWORD size)
{
    typedef DWORD(WINAPI * GetShortPathNameWCall)(LPCWSTR, LPWSTR, DWORD);
    GetShortPathNameWCall getShortPathNameW =
        LibraryEntry<GetShortPathNameWCall>(GetModuleHandleA("kernel32.dll"), "GetShortPathNameW");
    // Returns 0, meaning no short form, when the entry is missing.
    return getShortPathNameW ? getShortPathNameW(path, shortPath, size) : 0;
}
