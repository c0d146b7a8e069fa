// Starting the signing program, and finding it: what differs by system
// lives in run_program_posix.cpp and run_program_windows.cpp.
#ifndef VELK_TOOLS_RUN_PROGRAM_H
#define VELK_TOOLS_RUN_PROGRAM_H

#include <cstdio>
#include <string>
#include <vector>

// The signing programs this system offers, in the order they are looked
// for on the PATH when none is chosen: signtool.exe, then
// osslsigncode.exe on Windows; osslsigncode on Linux. Ends with null.
extern const char* const kSignerSearchOrder[];

// The line when none of them is on the PATH.
extern const char kNoSignerText[];

// The full path of the program `name` in the folders of the PATH, or
// empty when it is in none of them.
std::string FindOnPath(const std::string& name);

// `path` made whole (relative paths taken from the current folder).
std::string WholePath(const std::string& path);

// 1 when `path` names an existing file (not a folder).
int ProgramExists(const std::string& path);

// Where the PKCS#11 proxy module of p11-kit lies on this system: the
// token library taken when none is named. Ends with null.
extern const char* const kPkcs11ProxyModules[];

// A path quoted as one word of a command line of this system: for
// /bin/sh on Linux, for CreateProcess and the C runtime on Windows.
std::string QuoteForCommandLine(const std::string& path);

// Runs the program `args[0]` (a path) with the arguments that follow, in
// the folder `folder`, with no input and its output (standard output and
// standard error) in the file `log`. Arguments reach the program exactly
// as given, spaces and quotes included. Returns its exit status, or -1
// with `error` set when it could not be started or waited for.
int RunProgram(const std::vector<std::string>& args, const std::string& folder, const std::string& log,
               std::string* error);

// Runs a command line of the user's: through /bin/sh -c on Linux, through
// CreateProcess of the line itself on Windows. Otherwise as RunProgram.
int RunCommandLine(const std::string& command, const std::string& folder, const std::string& log,
                   std::string* error);

// The log of a run opened for reading ("rb"), shared: under Wine a console
// host that the program started may still hold it open for writing. Null
// when it cannot be opened.
FILE* OpenLog(const std::string& log);

#endif
