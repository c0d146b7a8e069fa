// Inside the system layer, not for callers: the small primitives that each
// system's files provide (file_io_posix.cpp and file_io_windows.cpp,
// progress_posix.cpp and progress_windows.cpp), and the shared parts that
// the common files (file_io.cpp, file_io_outputs.cpp, file_io_pending.cpp)
// give each other and the systems' files.
//
// The common files hold the rules: what is refused and why, the order of
// the checks, the temporaries and their names, the pending list and the
// ways out, every message. The systems' files hold the system calls, each
// primitive doing one thing and reporting the system's error code, which
// SystemErrorText words.
#ifndef VELK_TOOLS_PER_SYSTEM_H
#define VELK_TOOLS_PER_SYSTEM_H

#include <cstdint>
#include <cstdio>
#include <string>

#include "tools/system/file_io.h"

// ==== Each system provides ===============================================

// ---- Path syntax --------------------------------------------------------

// The folder and the last part of a path, as the system splits them ("."
// when there is no folder; a root keeps its separator).
void SplitPath(const std::string& path, std::string* folder, std::string* name);

// `name` in `folder` (Windows: with `separator` unless the folder already
// ends in one).
std::string JoinPath(const std::string& folder, const std::string& name, char separator);

// 1 when the path names a device by its name alone, in any folder
// (Windows' NUL, CON, COM1, "\\.\" paths); never on Linux.
int IsDeviceName(const std::string& path);

// A name as the file system compares it (Windows: in upper case).
std::string NameForComparison(const std::string& name);

// ---- Looking at a path, opening, reading, writing ----------------------

// What a path names, without opening it.
enum FileKind {
    KindRegular,
    KindFolder,
    KindCharacterDevice,
    KindBlockDevice,
    KindFifo,
    KindSocket,
    KindDevice,
    KindSpecial
};

struct PathLook {
    int exists;            // the path itself names something (a link to nothing too)
    unsigned long code;    // not 0: it (or, for a link, what it points to) could not be looked at
    int missing;           // that error says nothing is there
    int kind;              // FileKind of what it names
    int link;              // a symbolic link (Windows: a reparse point, a link or a junction)
    int followed;          // `kind` is that of what the link points to (Linux)
    int readOnly;          // Windows: marked read-only
    FileIdentity identity; // Linux: of what it names
    uint32_t mode;         // Linux: the mode bits; Windows: the attributes
    uint32_t owner;        // Linux: owner and group
    uint32_t group;
};
void LookAtPath(const std::string& path, PathLook* look);

// Outcomes of the primitives that open or probe a file.
enum OpenResult { Opened, OpenFailed, OpenNotAFile, OpenChanged, OpenNameTaken, OpenInUse };

// Opens a regular file for reading that `look` saw, sharing it with no
// writer where the system allows: Opened with its handle, identity and
// size; OpenFailed with `*code`; OpenNotAFile when it turns out a device;
// OpenChanged when it is no longer what was looked at.
int OpenForReading(const std::string& path, const PathLook& look, FileHandle* handle, FileIdentity* identity,
                   uint64_t* size, unsigned long* code);

// 1 when read; `*got` is 0 at the end. 0 with `*code` on failure.
int ReadFromHandle(FileHandle handle, uint8_t* buffer, size_t size, size_t* got, unsigned long* code);

// 1 when the whole piece is written; 0 with `*code`.
int WriteToHandle(FileHandle handle, const uint8_t* data, size_t size, unsigned long* code);

// 1 when the next read or write starts at the beginning.
int SeekToStart(FileHandle handle, unsigned long* code);

// Flushes what was written to the disk and closes the handle, which is
// closed either way; 0 with `*code` when either failed.
int FlushAndClose(FileHandle handle, unsigned long* code);

void CloseFileHandle(FileHandle handle);

// A stdio stream of its own over an open file, sharing its position;
// null when out of resources.
FILE* StreamOnHandle(FileHandle handle, int forWriting);

// The identity of a file or folder by its path; 0 when it has none.
int IdentityOfPath(const std::string& path, FileIdentity* identity);

// ---- Outputs ------------------------------------------------------------

// The file an existing output replaces, once `look` has passed the rules:
// Opened with its identity (on Linux a link is resolved into
// file->target); OpenNotAFile for a device; OpenFailed with `*code`.
int IdentifyOutput(OutputFile* file, const PathLook& look, FileIdentity* identity, unsigned long* code);

// Whether an existing output can be replaced now: Opened; OpenInUse when
// another program holds it; OpenFailed with `*code`.
int ProbeReplacement(const std::string& path, unsigned long* code);

// Creates `path` new, for reading and writing, hidden where the system has
// the mark, deletable while open: Opened, OpenNameTaken, or OpenFailed.
int CreateNewFile(const std::string& path, FileHandle* handle, unsigned long* code);

// Gives an output's temporary what the replaced file had (Linux: mode and
// owner; Windows: its attributes, set when placed), or a new file's rights.
void GiveTemporaryItsRights(OutputFile* file, const PathLook& look);

// Before a group is placed, and the pending list locked: whatever placing
// output `file` needs that takes memory (`grouped`: one of several).
// Windows names the backup of the file it replaces in file->backup.
void PreparePlacement(OutputFile* file, int grouped);

// Puts one output's temporary in place (one of a group: undoable where
// PreparePlacement made that possible); `*placement` says how, for
// UnplaceOutput. 0 on
// failure, with the system's error code in `*code`. The pending list is
// locked: nothing is allocated (running out of memory would need the
// lock to remove the temporaries).
int PlaceOutput(OutputFile* file, int* placement, unsigned long* code);

// Undoes PlaceOutput; 0 when the old file could not be put back.
int UnplaceOutput(OutputFile* file, int placement);

// ---- The process --------------------------------------------------------

// The pending list's lock: Linux blocks the handled signals; Windows takes
// the lock the console's control handler takes. Never nested.
void LockPending();
void UnlockPending();

// Remove a file or an empty folder without allocating; 1 when it is gone
// (or was not there).
int RemoveFileNow(const char* path);
int RemoveFolderNow(const char* path);

// Writes to standard error without allocating, and ends at once.
void WriteRawToStandardError(const char* text);
[[noreturn]] void EndProgramNow(int status);

// The process's number, and a clock that mixes into temporary names.
unsigned long ProcessNumber();
unsigned NameClock();

// Installs the system's ways out: Linux's signal handlers (and notes the
// umask), Windows' console control handler (and no error boxes).
void PrepareWaysOut();

// ---- The progress line --------------------------------------------------

// 1 when standard error is a terminal (on Windows, a console).
int StandardErrorIsTerminal();

// Seconds on a clock that only goes forward.
double ProgressClock();

// ---- Text ---------------------------------------------------------------

// Writes UTF-8 `text` to `stream` (stdout or stderr) as its reader reads
// it: Windows writes a console's lines as UTF-16. 1 when all is written.
int WriteText(FILE* stream, const std::string& text);

#if defined(_WIN32)
// Paths and texts cross into Windows' wide calls and back: UTF-8 inside,
// UTF-16 outside.
std::wstring WideFromUtf8(const std::string& text);
std::string Utf8FromWide(const wchar_t* text);
#endif

// ==== The common part provides ===========================================

// The tool's name, as PrepareFileSafety was given it.
const char* ToolName();

// A tag of four hex digits for a new name, different each call.
std::string NameTag();

// A free name ".NAME.TOOL-PID-XXXX" beside `name` in `folder`.
std::string TemporaryName(const std::string& folder, const std::string& name, char separator);

// The list of pending temporaries, removed on the ways out. With the lock
// held: arms a free slot for `path` (-1 when none is free or the path is
// too long), frees one by its slot or its path, removes them all.
int ArmPending(const std::string& path);
void DisarmPending(int slot);
void DisarmPendingPath(const std::string& path);
void RemovePendingLocked();

// Every pending temporary removed, and none made any more: the program is
// being ended by the system.
void EndPending();

// ---- Between the common files -------------------------------------------

// The inputs opened and the outputs added (those that existed), for the
// same-file checks; "PATH: is the same file as the input X" (or "... the
// output X") when `identity` is one of them, empty otherwise.
void RememberInput(const FileIdentity& identity, const std::string& path);
void RememberOutput(const FileIdentity& identity, const std::string& path);
std::string SameAsInput(const std::string& path, const FileIdentity& identity);
std::string SameAsOutput(const std::string& path, const FileIdentity& identity);
int SameIdentity(const FileIdentity& a, const FileIdentity& b);

// "PATH: is a folder, not a regular file" and its kin, for what `look`
// saw.
std::string NotRegularText(const std::string& path, const PathLook& look);

// Creates the output's hidden temporary in `folder` and arms a pending
// slot for it, both under the lock.
int CreateTemporary(const std::string& folder, const std::string& name, OutputFile* file, std::string* error);

// Removes an output's pending temporary and frees its slot.
void RemoveTemporary(OutputFile* file);

#endif
