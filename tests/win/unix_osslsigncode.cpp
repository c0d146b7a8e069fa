// osslsigncode.exe for velkpack.exe's signing tests under Wine: runs the
// machine's Linux osslsigncode with the same arguments, in the same
// folder, waits for it and passes its output and exit status on.
//
// Wine starts a Linux program from a Windows one (CreateProcessA on its
// Z:\ path), but gives the caller no process handle to wait on, passes it
// none of the caller's handles and runs it in Wine's own folder; so the
// program runs here under /bin/sh, which changes to the folder, keeps the
// output in a file and, when the program has ended, moves its exit status
// into place in a private folder. The bridge waits for that on a change
// notification of the folder (inotify underneath): woken by each change,
// never by a clock. Arguments that are Windows paths (C:\...) reach the
// Linux program as the Linux paths Wine maps them to.
#include <windows.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// One argument for /bin/sh, in single quotes.
std::string ShellQuote(const std::string& text)
{
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// One argument as Wine splits a command line for a Linux program (the C
// runtime's rules): in double quotes, a quote and the backslashes before
// it escaped.
std::string CommandQuote(const std::string& text)
{
    std::string quoted = "\"";
    size_t backslashes = 0;
    for (char c : text) {
        if (c == '\\') {
            backslashes++;
            continue;
        }
        quoted.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(2 * backslashes, '\\');
    return quoted + "\"";
}

// The Linux path of a Windows path, by Wine's own mapping.
std::string UnixPath(const std::string& path)
{
    typedef char*(CDECL * ToUnix)(const WCHAR*);
    ToUnix toUnix = reinterpret_cast<ToUnix>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
    WCHAR wide[MAX_PATH];
    if (!toUnix || !MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, wide, MAX_PATH))
        return std::string();
    char* unix = toUnix(wide);
    if (!unix)
        return std::string();
    std::string result = unix;
    HeapFree(GetProcessHeap(), 0, unix);
    return result;
}

} // namespace

// 1 when `arg` is a whole Windows path ("C:\..." or "C:/...").
bool IsWindowsPath(const std::string& arg)
{
    return arg.size() > 3 && isalpha(static_cast<unsigned char>(arg[0])) && arg[1] == ':' &&
           (arg[2] == '\\' || arg[2] == '/');
}

int main(int argc, char** argv)
{
    char folder[MAX_PATH], temp[MAX_PATH];
    if (!GetCurrentDirectoryA(sizeof folder, folder) || !GetTempPathA(sizeof temp, temp)) {
        fprintf(stderr, "osslsigncode bridge: no current or temporary folder\n");
        return 127;
    }
    const std::string own = std::string(temp) + "osslsigncode-bridge-" + std::to_string(GetCurrentProcessId());
    if (!CreateDirectoryA(own.c_str(), NULL)) {
        fprintf(stderr, "osslsigncode bridge: %s cannot be made\n", own.c_str());
        return 127;
    }
    const std::string stem = own + "\\run";
    const std::string output = stem + ".out", status = stem + ".status";
    HANDLE change = FindFirstChangeNotificationA(own.c_str(), FALSE, FILE_NOTIFY_CHANGE_FILE_NAME);
    if (change == INVALID_HANDLE_VALUE) {
        fprintf(stderr, "osslsigncode bridge: no change notification for %s\n", own.c_str());
        RemoveDirectoryA(own.c_str());
        return 127;
    }
    const std::string unixFolder = UnixPath(folder), unixOutput = UnixPath(output), unixStatus = UnixPath(status);
    if (unixFolder.empty() || unixOutput.empty() || unixStatus.empty()) {
        fprintf(stderr, "osslsigncode bridge: not running under Wine\n");
        return 127;
    }
    std::string script = "cd " + ShellQuote(unixFolder) + " && /usr/bin/osslsigncode";
    for (int i = 1; i < argc; i++)
        script += " " + ShellQuote(IsWindowsPath(argv[i]) ? UnixPath(argv[i]) : std::string(argv[i]));
    script += " >" + ShellQuote(unixOutput) + " 2>&1 </dev/null; echo $? >" + ShellQuote(unixStatus + ".part") +
              " && mv " + ShellQuote(unixStatus + ".part") + " " + ShellQuote(unixStatus);
    std::string command = "sh -c " + CommandQuote(script);
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessA("Z:\\bin\\sh", &command[0], NULL, NULL, FALSE, 0, NULL, NULL, &startup, &process)) {
        fprintf(stderr, "osslsigncode bridge: /bin/sh cannot be started (%lu)\n", GetLastError());
        return 127;
    }
    if (process.hProcess)
        CloseHandle(process.hProcess);
    if (process.hThread)
        CloseHandle(process.hThread);
    // Every change in the folder wakes the wait; the status's arrival ends
    // it. Five minutes without one is a program that hangs.
    while (GetFileAttributesA(status.c_str()) == INVALID_FILE_ATTRIBUTES) {
        if (WaitForSingleObject(change, 300000) != WAIT_OBJECT_0 || !FindNextChangeNotification(change)) {
            fprintf(stderr, "osslsigncode bridge: osslsigncode did not end within five minutes\n");
            FindCloseChangeNotification(change);
            return 127;
        }
    }
    FindCloseChangeNotification(change);
    FILE* text = fopen(output.c_str(), "rb");
    if (text) {
        char buffer[4096];
        size_t got;
        while ((got = fread(buffer, 1, sizeof buffer, text)) > 0)
            fwrite(buffer, 1, got, stdout);
        fclose(text);
    }
    int exit = 127;
    FILE* code = fopen(status.c_str(), "rb");
    if (code) {
        if (fscanf(code, "%d", &exit) != 1)
            exit = 127;
        fclose(code);
    }
    DeleteFileA(output.c_str());
    DeleteFileA(status.c_str());
    RemoveDirectoryA(own.c_str());
    return exit;
}
