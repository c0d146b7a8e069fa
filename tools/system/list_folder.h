// The names in a folder. Listing differs by system: list_folder_posix.cpp,
// list_folder_windows.cpp (through the wide calls: names arrive in UTF-8,
// whatever the ANSI code page can spell).
#ifndef VELK_TOOLS_LIST_FOLDER_H
#define VELK_TOOLS_LIST_FOLDER_H

#include <string>
#include <vector>

// The names in folder `dir` ("." and ".." left out). ToolOk, or ToolIoError
// with the line.
int ListFolder(const std::string& dir, std::vector<std::string>* names, std::string* error);

#endif
