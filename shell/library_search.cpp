#include "shell/library_search.h"

namespace {

typedef BOOL(WINAPI* SetDefaultDllDirectoriesCall)(DWORD);
typedef BOOL(WINAPI* SetDllDirectoryCall)(LPCSTR);

// What the entry achieved; LoadSystemLibrary loads accordingly.
int g_search = SearchUnrestricted;

// Wine resolves the delayed imports of its own libraries by the standard
// search, beside the program first, whatever the process restricted: a
// library loaded that way during the wizard (uxtheme draws with msimg32;
// the input methods and the common dialogs start COM) would be taken from
// the installer's folder. Loaded first from the system directory, they are
// found loaded instead. Windows honours the restriction there and needs
// none of this.
const char* const kWineDelayedLibraries[] = {"msimg32.dll", "ole32.dll"};

void PreloadForWine()
{
    if (!GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version"))
        return;
    for (const char* library : kWineDelayedLibraries)
        LoadSystemLibrary(library);
}

} // namespace

int RestrictLibrarySearchAtMost(int best)
{
    // Neither call exists on every system the installer runs on (Windows 95
    // to XP lack the first, and before XP SP1 the second), so both are
    // looked up rather than imported.
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    g_search = SearchUnrestricted;
    if (best <= SearchWithoutCurrentDir) {
        SetDllDirectoryCall setDllDirectory = LibraryEntry<SetDllDirectoryCall>(kernel, "SetDllDirectoryA");
        if (setDllDirectory && setDllDirectory(""))
            g_search = SearchWithoutCurrentDir;
    }
    if (best <= SearchSystemOnly) {
        SetDefaultDllDirectoriesCall setDefault =
            LibraryEntry<SetDefaultDllDirectoriesCall>(kernel, "SetDefaultDllDirectories");
        if (setDefault && setDefault(LOAD_LIBRARY_SEARCH_SYSTEM32))
            g_search = SearchSystemOnly;
    }
    return g_search;
}

int RestrictLibrarySearch()
{
    int reached = RestrictLibrarySearchAtMost(SearchSystemOnly);
    PreloadForWine();
    return reached;
}

HMODULE LoadSystemLibrary(const char* name)
{
    char path[MAX_PATH];
    UINT length = GetSystemDirectoryA(path, MAX_PATH);
    if (length == 0 || length + 1 + strlen(name) >= static_cast<size_t>(MAX_PATH))
        return NULL;
    if (path[length - 1] != '\\')
        path[length++] = '\\';
    strcpy(path + length, name);
    // Where the search is the system directory alone, the full path is all
    // it takes. Elsewhere the altered search makes the libraries that this
    // one pulls in come from its own folder, the system directory, before
    // the installer's folder (which the standard search takes first).
    if (g_search == SearchSystemOnly)
        return LoadLibraryA(path);
    return LoadLibraryExA(path, NULL, LOAD_WITH_ALTERED_SEARCH_PATH);
}
