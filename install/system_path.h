// Paths the system hands the installer (its own image, the temporary
// folder, the folder the chooser browses), used whatever characters they
// hold.
//
// The installer's text is narrow, in the ANSI code page. The NT family
// keeps paths in wide characters, and its narrow calls give a character
// that the code page cannot spell as '?' (or as a look-alike), which names
// nothing or something else. So a path taken from the system is used:
//   1. by its ANSI form, where that spells it exactly (as always);
//   2. else by its short (8.3) form, where that spells it exactly;
//   3. else by its wide form alone: its files are opened through the wide
//      calls and handed on as buffered byte streams, so that every reader
//      and writer stays a byte-stream one.
// Windows 95, 98 and ME have no wide calls: there every path comes from the
// narrow calls and is used as it comes.
//
// A path is passed around as a pair: its narrow text, and its wide text,
// which is empty (or null) unless only the wide form names it. The narrow
// text of such a path is the ANSI form, for display only.
#ifndef VELK_INSTALL_SYSTEM_PATH_H
#define VELK_INSTALL_SYSTEM_PATH_H

#include <windows.h>

#include <cstdio>

// Which form a path is used by.
enum PathForm {
    PathTooLong = 0, // no form fits the buffer
    AnsiForm = 1,
    ShortForm = 2,
    WideForm = 3,
};

// 1 where the system has the wide calls (the NT family).
int SystemHasWideCalls();

// Writes into `narrow` (`size` characters) the text by which the narrow
// calls name the path `wide`, and returns the form chosen. With WideForm,
// `narrow` holds the ANSI form, '?' for what it cannot spell. With
// PathTooLong, `narrow` is empty.
int ChooseNarrowForm(const wchar_t* wide, char* narrow, int size);

// 1 when `narrow` (the ANSI code page) spells `wide` exactly and fits
// `size` characters, written there; no look-alike character is ever taken.
int SpellsExactly(const wchar_t* wide, char* narrow, int size);

// Appends ASCII text to a wide path; 0 (and nothing appended) when the
// result would not fit `size` characters.
int AppendAsciiToWide(wchar_t* wide, const char* ascii, int size);

// The file calls on a path pair. A wide text that is null or empty means
// the narrow text names the path.
FILE* OpenPathStream(const char* path, const wchar_t* widePath, const char* mode); // "rb" or "wb"
BOOL CreateFolderAt(const char* path, const wchar_t* widePath, SECURITY_ATTRIBUTES* attributes);
BOOL DeleteFileAt(const char* path, const wchar_t* widePath);
BOOL RemoveFolderAt(const char* path, const wchar_t* widePath);

// The full path of a module, in the form chosen for it (the narrow call
// alone on systems without wide calls). `narrow` and `wide` hold `size`
// characters; `wide` is set only with WideForm.
int GetModulePathForm(HMODULE module, char* narrow, wchar_t* wide, int size);

// The system's temporary folder, with its trailing backslash, in the form
// chosen for it; PathTooLong also when the system reports none.
int GetTempFolderForm(char* narrow, wchar_t* wide, int size);

// The short form of a path as the system reports it (0 when it has none).
// Defined in a source file of its own, so that a test program can link its
// own definition instead: a system that makes no short names.
DWORD SystemShortPathName(const wchar_t* path, wchar_t* shortPath, DWORD size);

#endif
