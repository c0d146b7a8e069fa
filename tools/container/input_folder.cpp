/*
 * Checks an input folder against the install file table before any work starts. The listing is
 * sorted, and each wanted name is looked for in it, first exactly and then with ASCII letters
 * folded to lower case. Names matched neither way are returned as not installed. Missing and
 * miscased names are gathered and reported together in one error line.
 */
#include "tools/container/input_folder.h"

#include <algorithm>

#include "payload/install_file_table.h"
#include "tools/system/file_io.h"
#include "tools/system/list_folder.h"

namespace {

std::string Lower(std::string text)
{
    // Only ASCII A to Z are folded; every other byte, including those of UTF-8 names, stays as it
    // is.
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

} // namespace

std::string JoinNames(const std::vector<std::string>& names)
{
    std::string joined;
    for (const std::string& name : names)
        joined += (joined.empty() ? "" : ", ") + name;
    return joined;
}

int CheckInputFolder(const std::string& dir, std::vector<std::string>* notInstalled, std::string* error)
{
    if (!CheckFolder(dir, error))
        return ToolIoError;
    std::vector<std::string> names;
    const int status = ListFolder(dir, &names, error);
    if (status != ToolOk)
        return status;
    // Sorting here is what makes notInstalled come out in name order.
    std::sort(names.begin(), names.end());
    std::vector<std::string> missing, otherCase;
    std::vector<bool> expected(names.size(), false);
    for (int k = 0; k < kInstallFileCount; k++) {
        const std::string wanted = InstallFileName(k);
        int exact = -1, folded = -1;
        for (size_t i = 0; i < names.size(); i++) {
            if (names[i] == wanted)
                exact = static_cast<int>(i);
            else if (Lower(names[i]) == wanted && folded < 0)
                folded = static_cast<int>(i);
        }
        if (exact >= 0) {
            expected[exact] = true;
        } else if (folded >= 0) {
            expected[folded] = true;
            otherCase.push_back(names[folded] + " must be named " + wanted);
        } else {
            missing.push_back(wanted);
        }
    }
    notInstalled->clear();
    for (size_t i = 0; i < names.size(); i++)
        if (!expected[i])
            notInstalled->push_back(names[i]);
    if (missing.empty() && otherCase.empty())
        return ToolOk;
    *error = dir + ": ";
    // The "; " separator is added only when miscased names follow, for example "DIR: not found: a;
    // B must be named b".
    if (!missing.empty())
        *error += "not found: " + JoinNames(missing) + (otherCase.empty() ? "" : "; ");
    *error += JoinNames(otherCase);
    return ToolIoError;
}
