/*
 * Lists a folder through opendir and readdir, leaving out the two dot entries.
 */
#include "tools/system/list_folder.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>

#include "tools/system/file_io.h"

int ListFolder(const std::string& dir, std::vector<std::string>* names, std::string* error)
{
    DIR* folder = opendir(dir.c_str());
    if (!folder) {
        *error = dir + ": " + strerror(errno);
        return ToolIoError;
    }
    // readdir gives null both at the end and on failure; errno, cleared before each call, tells
    // the two apart.
    errno = 0;
    while (struct dirent* entry = readdir(folder)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names->push_back(name);
        errno = 0;
    }
    // Saved before closedir, which may set errno itself.
    const int failed = errno;
    closedir(folder);
    if (failed) {
        *error = dir + ": cannot be listed: " + strerror(failed);
        return ToolIoError;
    }
    return ToolOk;
}
