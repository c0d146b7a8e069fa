/*
 * Fills the path pair from the running executable's own module file.
 */
#include "install/installer_image_path.h"

#include "install/install_state.h"
#include "install/system_path.h"

void GetInstallerImagePath(char* path, wchar_t* widePath)
{
    GetModulePathForm(GetModuleHandleA(NULL), path, widePath, kLongTextSize);
}
