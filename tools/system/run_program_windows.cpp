// Starting programs on Windows: CreateProcessW with a command line quoted
// as the C runtime splits it, the PATH searched here. Paths and command
// lines are UTF-8 inside and cross into the wide calls, so that a path the
// ANSI code page cannot spell works as any other.
#include "tools/system/run_program.h"

#include <windows.h>

#include <cstdio>

#include "tools/system/file_io.h"
#include "tools/system/per_system.h"

const char* const kSignerSearchOrder[] = {"signtool.exe", "osslsigncode.exe", NULL};
const char kNoSignerText[] =
    "signing needs signtool.exe or osslsigncode.exe, and neither is on the PATH (or name one with --sign-tool)";

namespace {

// One argument as CommandLineToArgvW and the C runtime read it back:
// quoted when it holds a space, a tab or a quote, or is empty; the
// backslashes before a quote, and before the closing quote, doubled.
std::string QuoteArgument(const std::string& arg)
{
    if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos)
        return arg;
    std::string quoted = "\"";
    size_t backslashes = 0;
    for (char c : arg) {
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

} // namespace

std::string FindOnPath(const std::string& name)
{
    DWORD size = GetEnvironmentVariableW(L"PATH", NULL, 0);
    std::wstring wide(size, L'\0');
    if (size == 0 || GetEnvironmentVariableW(L"PATH", &wide[0], size) == 0)
        return std::string();
    const std::string dirs = Utf8FromWide(wide.c_str());
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(';', start);
        if (end == std::string::npos)
            end = dirs.size();
        std::string dir = dirs.substr(start, end - start);
        start = end + 1;
        if (dir.size() >= 2 && dir[0] == '"' && dir[dir.size() - 1] == '"')
            dir = dir.substr(1, dir.size() - 2);
        if (dir.empty())
            continue;
        char last = dir[dir.size() - 1];
        std::string candidate = last == '\\' || last == '/' ? dir + name : dir + "\\" + name;
        if (ProgramExists(candidate))
            return candidate;
    }
    return std::string();
}

namespace {

// `path` made whole, or empty with the system's error code in `*code`.
std::string FullPathName(const std::string& path, DWORD* code)
{
    const std::wstring wide = WideFromUtf8(path);
    DWORD size = GetFullPathNameW(wide.c_str(), 0, NULL, NULL);
    std::wstring whole(size, L'\0');
    DWORD length = size ? GetFullPathNameW(wide.c_str(), size, &whole[0], NULL) : 0;
    *code = GetLastError();
    if (length == 0 || length >= size)
        return std::string();
    return Utf8FromWide(whole.c_str());
}

} // namespace

std::string WholePath(const std::string& path)
{
    DWORD code;
    const std::string whole = FullPathName(path, &code);
    return whole.empty() ? path : whole;
}

int ProgramExists(const std::string& path)
{
    DWORD attributes = GetFileAttributesW(WideFromUtf8(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

namespace {

// Starts `command` (with `application` its program, or null for the
// system to take the line's first word), in `folder`, with no input and its
// output in `log`, and waits for it; `name` names it in the messages.
int StartAndWait(const std::string& application, const std::string& command, const std::string& folder,
                 const std::string& log, const std::string& name, std::string* error)
{
    SECURITY_ATTRIBUTES inherited = {sizeof inherited, NULL, TRUE};
    HANDLE output = CreateFileW(WideFromUtf8(log).c_str(), GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherited, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, NULL);
    HANDLE input = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited, OPEN_EXISTING,
                               0, NULL);
    if (output == INVALID_HANDLE_VALUE || input == INVALID_HANDLE_VALUE) {
        *error = name + " cannot be started: no file for its output: " + SystemErrorText(GetLastError());
        if (output != INVALID_HANDLE_VALUE)
            CloseHandle(output);
        if (input != INVALID_HANDLE_VALUE)
            CloseHandle(input);
        return -1;
    }
    STARTUPINFOW startup;
    ZeroMemory(&startup, sizeof startup);
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = output;
    startup.hStdError = output;
    PROCESS_INFORMATION process;
    // In velkpack's console, so that Ctrl+C reaches the signer too; a
    // velkpack without one opens no window for it.
    DWORD flags = GetConsoleWindow() ? 0 : CREATE_NO_WINDOW;
    const std::wstring program = WideFromUtf8(application), directory = WideFromUtf8(folder);
    std::wstring line = WideFromUtf8(command); // CreateProcessW may write to it
    BOOL started = CreateProcessW(program.empty() ? NULL : program.c_str(), &line[0], NULL, NULL, TRUE, flags, NULL,
                                  directory.c_str(), &startup, &process);
    DWORD code = GetLastError();
    CloseHandle(output);
    CloseHandle(input);
    if (!started) {
        *error = name + " cannot be started: " + SystemErrorText(code);
        return -1;
    }
    CloseHandle(process.hThread);
    DWORD status = 0;
    if (!process.hProcess || WaitForSingleObject(process.hProcess, INFINITE) != WAIT_OBJECT_0 ||
        !GetExitCodeProcess(process.hProcess, &status)) {
        *error = name + " cannot be waited for: " + SystemErrorText(GetLastError());
        if (process.hProcess)
            CloseHandle(process.hProcess);
        return -1;
    }
    CloseHandle(process.hProcess);
    return static_cast<int>(status);
}

} // namespace

const char* const kPkcs11ProxyModules[] = {"p11-kit-proxy.dll", NULL};

std::string QuoteForCommandLine(const std::string& path)
{
    return QuoteArgument(path);
}

int RunProgram(const std::vector<std::string>& args, const std::string& folder, const std::string& log,
               std::string* error)
{
    // The program starts in `folder`: a relative path to it is made whole.
    DWORD code;
    const std::string program = FullPathName(args[0], &code);
    if (program.empty()) {
        *error = args[0] + " cannot be started: " + SystemErrorText(code);
        return -1;
    }
    std::string command;
    for (size_t i = 0; i < args.size(); i++)
        command += (i ? " " : "") + QuoteArgument(args[i]);
    return StartAndWait(program, command, folder, log, args[0], error);
}

int RunCommandLine(const std::string& command, const std::string& folder, const std::string& log,
                   std::string* error)
{
    return StartAndWait(std::string(), command, folder, log, "the signing command", error);
}

FILE* OpenLog(const std::string& log)
{
    // _wfopen shares the file with writers, as the C runtime's fopen does.
    return _wfopen(WideFromUtf8(log).c_str(), L"rb");
}
