/* A library planted where the installer must not look: beside it and in its
   current directory, under the names of libraries that programs load by
   their bare names. Whenever it is loaded, it records in planted.log beside
   itself its own file and the process it was loaded into, one line each:
   LIBRARY <tab> PROGRAM <tab> PROCESS ID. It has no entries: whatever a
   program would call in it is missing, so a program it was loaded into may
   fail afterwards, but the record is made first. */
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID reserved)
{
    char library[MAX_PATH], program[MAX_PATH], log[MAX_PATH + 16], line[2 * MAX_PATH + 32];
    DWORD n, written;
    HANDLE file;
    (void)reserved;
    if (reason != DLL_PROCESS_ATTACH)
        return TRUE;
    n = GetModuleFileNameA(self, library, MAX_PATH);
    library[n < MAX_PATH ? n : MAX_PATH - 1] = '\0';
    n = GetModuleFileNameA(NULL, program, MAX_PATH);
    program[n < MAX_PATH ? n : MAX_PATH - 1] = '\0';
    lstrcpyA(log, library);
    n = lstrlenA(log);
    while (n > 0 && log[n - 1] != '\\' && log[n - 1] != '/')
        n--;
    lstrcpyA(log + n, "planted.log");
    wsprintfA(line, "%s\t%s\t%lu\r\n", library, program, GetCurrentProcessId());
    file = CreateFileA(log, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_ALWAYS, 0, NULL);
    if (file != INVALID_HANDLE_VALUE) {
        WriteFile(file, line, lstrlenA(line), &written, NULL);
        CloseHandle(file);
    }
    return TRUE;
}
