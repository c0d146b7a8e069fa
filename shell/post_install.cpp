/*
 * Runs after the message loop has ended. The flags set during the wizard decide whether the
 * uninstall entry is written, whether the program is launched and whether its help opens. The
 * ignore list goes into velk.ini whenever that file exists. g_path is one buffer shared by every
 * step, so each step formats it again before using it.
 */
#include "shell/post_install.h"

#include <windows.h>

#include "install/install_state.h"
#include "shell/library_search.h"
#include "shell/shell_state.h"

int gFinishFlag = 0;
int gHelpFlag = 0;
int gLaunchFlag = 0;

namespace {

const char kUninstallKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Velk";
// Files the client does not show as text by default.
const char kIgnoredPatterns[] =
    "*.exe,*.com,*.bat,*.dll,*.ini,*.vlk,*.vbs,*.js,*.pif,*.scr,*.lnk,*.pl,*.shs";

typedef HINSTANCE(WINAPI* ShellExecuteCall)(HWND, LPCSTR, LPCSTR, LPCSTR, LPCSTR, INT);

char g_path[kLongTextSize];
char g_workingDir[kLongTextSize];

} // namespace

// Creates the Velk key under HKEY_LOCAL_MACHINE when it is absent and sets one REG_SZ value, whose
// length counts the terminating zero. Returns 0 when the key cannot be opened for writing;
// otherwise returns whether the value was set.
int WriteUninstallValue(const char* name, const char* text)
{
    HKEY key;
    DWORD disposition;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kUninstallKey, 0, const_cast<char*>(""),
                        REG_OPTION_NON_VOLATILE, KEY_WRITE, NULL, &key, &disposition) != ERROR_SUCCESS)
        return 0;
    LONG set = RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                              lstrlenA(text) + 1);
    RegCloseKey(key);
    return set == ERROR_SUCCESS;
}

void RunPostInstallActions()
{
    // Only a finished install on a new shell gets an uninstall entry. The quotes keep a space in
    // the install folder from splitting the command.
    if (gFinishFlag && gNewShell) {
        WriteUninstallValue("DisplayName", "Velk");
        wsprintfA(g_path, "\"%s\\velk32.exe\" -uninstall", gInstall.installDir);
        WriteUninstallValue("UninstallString", g_path);
    }

    // The settings default goes only into a settings file that exists.
    wsprintfA(g_path, "%s\\velk.ini", gInstall.installDir);
    if (GetFileAttributesA(g_path) != INVALID_FILE_ATTRIBUTES)
        WritePrivateProfileStringA("text", "ignore", kIgnoredPatterns, g_path);

    if (gLaunchFlag) {
        lstrcpyA(g_workingDir, gInstall.installDir);
        wsprintfA(g_path, "%s\\velk32.exe", gInstall.installDir);
        SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
        // The shell from the system directory (library_search.h); without
        // it the launch fails as silently as any other failed launch.
        ShellExecuteCall shellExecute =
            LibraryEntry<ShellExecuteCall>(LoadSystemLibrary("shell32.dll"), "ShellExecuteA");
        if (shellExecute)
            shellExecute(NULL, "open", g_path, "", g_workingDir, SW_SHOW);
        SetErrorMode(0);
    }

    if (gHelpFlag) {
        wsprintfA(g_path, "%s\\velk.hlp", gInstall.installDir);
        WinHelpA(NULL, g_path, HELP_CONTEXT, 10);
    }
}
