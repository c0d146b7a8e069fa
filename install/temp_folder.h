// The run's temporary folder: a folder of its own under the system's
// temporary folder, made new for each installation run, in which the
// temporary file "velk.tmp" receives each segment before it is decoded.
//
// Under a fixed name in the shared temporary folder the file could be
// made first by another program (as a folder, so that every run fails with
// [11]) or swapped between its writing and its reading. The run's folder
// has a name that no other program could have made first: it is created
// new, never taken over from someone else, with a name nobody can predict
// (another is tried when a name is taken). When the installer runs raised
// to administrator, only the administrators and the system may write into
// it, so that none of the user's unraised programs can get at the file.
//
// Invariant: gInstall.tempDir is empty, or names the folder this run
// created and has not yet removed.
#ifndef VELK_INSTALL_TEMP_FOLDER_H
#define VELK_INSTALL_TEMP_FOLDER_H

#include <windows.h>

#include <cstdint>
#include <cstdio>

// The temporary file's name inside the run's folder.
extern const char kTempFileName[];

// Characters that a run's folder and its temporary file add to the base
// folder: "velk-" and eight hexadecimal digits, a backslash and "velk.tmp".
const int kTempFolderNameLength = 13;
const int kTempSuffixLength = kTempFolderNameLength + 9;

// How many names a run tries before it gives up.
const int kTempFolderTries = 100;

// Makes the run's folder in gInstall.tempDir (and tempDirWide) unless the
// run has one, and writes the temporary file's path into gInstall.tempPath
// (and tempPathWide). 1 on success;
// 0 when no folder could be made (no message is shown here).
int CreateRunTempFolder();

// Removes the run's folder, trying once more when the first attempt fails
// (the outcome is not reported), and forgets it.
void RemoveRunTempFolder();

// Where runs make their folders: the system's temporary folder with its
// trailing backslash, or "c:\" when the system reports none or one too long
// for the 300-character paths below it. `buffer` and `wideBuffer`
// (kPathSize characters each) are a pair as in system_path.h.
void GetTempFolderBase(char* buffer, wchar_t* wideBuffer);

// The run's temporary file: opened ("wb" or "rb") and deleted through the
// form that names it (system_path.h); the deletion is tried once more when
// the first fails, and its outcome is not reported.
FILE* OpenTempFile(const char* mode);
void DeleteTempFileTwice();

// 1 when the installer runs raised to administrator (only systems with
// user account control tell; older ones count as not raised).
int RunsElevated();

// The access list of a raised run's folder, inherited by what is made in
// it: full access for the system and the administrators, nothing for
// anyone else, nothing inherited from the temporary folder. Filled into
// `access`, whose descriptor points into itself.
struct RestrictedFolderAccess {
    SECURITY_DESCRIPTOR descriptor;
    DWORD acl[32]; // the access list with its two entries
};
void BuildRestrictedFolderAccess(RestrictedFolderAccess* access);

// The random part of a folder name. Defined in a source file of its own,
// so that a test program can link its own definition instead.
uint32_t TempFolderRandom();

#endif
