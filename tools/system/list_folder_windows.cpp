/*
 * Lists a folder with FindFirstFileW and FindNextFileW on the folder plus a wildcard, converting
 * each name to UTF-8 and leaving out the dot entries.
 */
#include "tools/system/list_folder.h"

#include <windows.h>

#include "tools/system/file_io.h"
#include "tools/system/per_system.h"

int ListFolder(const std::string& dir, std::vector<std::string>* names, std::string* error)
{
    WIN32_FIND_DATAW found;
    const char last = dir.empty() ? 0 : dir.back();
    // A backslash is added only when the folder does not already end in a separator or a drive
    // colon: "dir" gives "dir\*", "C:" gives "C:*".
    const std::string pattern = dir + (last == '\\' || last == '/' || last == ':' ? "*" : "\\*");
    HANDLE search = FindFirstFileW(WideFromUtf8(pattern).c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        if (GetLastError() == ERROR_FILE_NOT_FOUND) // an empty folder, not even "."
            return ToolOk;
        *error = dir + ": cannot be listed (Windows error " + std::to_string(GetLastError()) + ")";
        return ToolIoError;
    }
    do {
        const std::string name = Utf8FromWide(found.cFileName);
        if (name != "." && name != "..")
            names->push_back(name);
    } while (FindNextFileW(search, &found));
    // The loop ends on any failure; only ERROR_NO_MORE_FILES marks a finished listing.
    const DWORD code = GetLastError();
    FindClose(search);
    if (code != ERROR_NO_MORE_FILES) {
        *error = dir + ": cannot be listed (Windows error " + std::to_string(code) + ")";
        return ToolIoError;
    }
    return ToolOk;
}
