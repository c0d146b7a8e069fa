// The input folder of pack and build, checked as a whole before any work:
// the ten files of the install file table under their exact names, every
// one that is missing named in one message, a name that differs only in
// letter case named with the one expected (on Windows too, where the
// system would take it: the same folder is refused on both systems), and
// the files that are not installed listed for a warning.

#ifndef VELK_TOOLS_INPUT_FOLDER_H
#define VELK_TOOLS_INPUT_FOLDER_H

#include <string>
#include <vector>

// ToolOk, with the names in `dir` that are not among the ten in
// `notInstalled` (sorted); ToolIoError with one line naming the folder and
// every name missing or in other letter case ("DIR: not found: velk.hlp,
// servers.ini; VELK32.EXE must be named velk32.exe"), or saying why the
// folder cannot be read.
int CheckInputFolder(const std::string& dir, std::vector<std::string>* notInstalled, std::string* error);

// "notes.txt, old" : the names joined for a message.
std::string JoinNames(const std::vector<std::string>& names);

#endif
