// Folders named through the wide calls, for tests whose folders hold
// characters the ANSI code page cannot spell: listing one, and removing a
// whole tree (read-only files included).
#ifndef VELK_TESTS_WIN_WIDE_TREE_H
#define VELK_TESTS_WIN_WIDE_TREE_H

#include <windows.h>

#include <string>
#include <vector>

// The names in `dir`, "." and ".." left out; empty when it cannot be listed.
inline std::vector<std::wstring> WideListing(const std::wstring& dir)
{
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((dir + L"\\*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE)
        return names;
    do {
        std::wstring name = data.cFileName;
        if (name != L"." && name != L"..")
            names.push_back(name);
    } while (FindNextFileW(find, &data));
    FindClose(find);
    return names;
}

// Removes a file, or a folder with everything in it; quiet when absent.
inline void RemoveWideTree(const std::wstring& path)
{
    DWORD a = GetFileAttributesW(path.c_str());
    if (a == INVALID_FILE_ATTRIBUTES)
        return;
    SetFileAttributesW(path.c_str(), a & ~FILE_ATTRIBUTE_READONLY);
    if (a & FILE_ATTRIBUTE_DIRECTORY) {
        for (const std::wstring& name : WideListing(path))
            RemoveWideTree(path + L"\\" + name);
        RemoveDirectoryW(path.c_str());
    } else {
        DeleteFileW(path.c_str());
    }
}

#endif
