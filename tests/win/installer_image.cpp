/*
 * Lets tests name another file as the installer image: once SetInstallerImageForTests is given a
 * path, GetInstallerImagePath returns it instead of the running module's path, and a null or empty
 * path goes back to the module. OwnPayload returns the module's IDR_PAYLOAD data resource.
 */
#include "tests/win/installer_image.h"

#include "install/install_state.h"
#include "install/installer_image_path.h"
#include "resources/resource_ids.h"

namespace {

char g_image[kLongTextSize];

} // namespace

void SetInstallerImageForTests(const char* path)
{
    lstrcpynA(g_image, path ? path : "", kLongTextSize);
}

void GetInstallerImagePath(char* path, wchar_t* widePath)
{
    // The wide path is always left empty here.
    widePath[0] = L'\0';
    if (g_image[0])
        lstrcpynA(path, g_image, kLongTextSize);
    else
        GetModuleFileNameA(GetModuleHandleA(NULL), path, kLongTextSize - 1);
}

std::string OwnPayload()
{
    HRSRC found = FindResourceA(NULL, MAKEINTRESOURCEA(IDR_PAYLOAD), RT_RCDATA);
    HGLOBAL loaded = found ? LoadResource(NULL, found) : NULL;
    const char* data = loaded ? static_cast<const char*>(LockResource(loaded)) : NULL;
    // Empty when the resource is absent or will not load; the length comes from SizeofResource
    // because the data need not end in a zero.
    return data ? std::string(data, SizeofResource(NULL, found)) : std::string();
}
