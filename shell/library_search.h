// Where the installer's libraries come from. The installer is usually
// started from a Downloads folder, where any web page can leave a file: a
// library found there by its bare name would run inside the installer. So
// the entry restricts the search before anything else, the import table
// holds only libraries that the system always takes from its own directory
// (the kernel, USER, GDI, advapi32 and the C runtime; the list and its
// reason are in CMakeLists.txt), and every other library (the common
// dialogs, the shell, the 3-D controls) is loaded here, by its full path in
// the system directory.
#ifndef VELK_SHELL_LIBRARY_SEARCH_H
#define VELK_SHELL_LIBRARY_SEARCH_H

#include <windows.h>

#include <cstring>

// How far the system let the search be restricted, best first.
enum LibrarySearch {
    SearchSystemOnly = 0,        // SetDefaultDllDirectories: the system directory alone
    SearchWithoutCurrentDir = 1, // SetDllDirectoryA(""): the current directory is out
    SearchUnrestricted = 2,      // neither exists (Windows 95 to XP before SP1)
};

// Restricts the library search of the process as far as the system allows
// and returns how far that was. Called first thing in the entry.
int RestrictLibrarySearch();

// The same, using no way better than `best`: how an older system's
// installer behaves, for the tests of those ways on a newer system.
int RestrictLibrarySearchAtMost(int best);

// Loads a library of the system directory by its full path; the libraries
// it pulls in are looked for in the system directory before anywhere else.
// Null when it is not there (no box is shown for a missing file only when
// the caller has set that error mode).
HMODULE LoadSystemLibrary(const char* name);

// The entry `name` of a library as a function pointer of type Entry; null
// when the library is null or has no such entry.
template <typename Entry>
Entry LibraryEntry(HMODULE library, const char* name)
{
    FARPROC found = library ? GetProcAddress(library, name) : NULL;
    Entry entry;
    memcpy(&entry, &found, sizeof entry);
    return entry;
}

#endif
