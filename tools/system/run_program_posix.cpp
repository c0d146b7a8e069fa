// Starting programs on Linux: posix_spawn, with the PATH searched here.
#include "tools/system/run_program.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// The process's own environment, handed unchanged to every spawned program.
extern char** environ;

const char* const kSignerSearchOrder[] = {"osslsigncode", NULL};
const char kNoSignerText[] = "signing needs osslsigncode, which is not installed (Debian package osslsigncode)";

// Walks the PATH's colon-separated folders in order; an empty entry (leading, trailing or doubled
// colon) stands for the current folder, as does an unset or empty PATH, which yields one empty
// entry.
std::string FindOnPath(const std::string& name)
{
    const char* path = getenv("PATH");
    std::string dirs = path ? path : "";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos)
            end = dirs.size();
        std::string dir = end > start ? dirs.substr(start, end - start) : ".";
        std::string candidate = dir + "/" + name;
        struct stat info;
        // stat follows links, so a link to a regular file counts; access checks execute permission
        // for the real user, and the first match wins.
        if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return std::string();
}

int ProgramExists(const std::string& path)
{
    struct stat info;
    // Anything that exists and is not a folder counts, devices included; a failed stat counts as
    // absent.
    return stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

std::string WholePath(const std::string& path)
{
    char cwd[PATH_MAX];
    // An empty or absolute path, or a failed getcwd, leaves the path as given.
    if (path.empty() || path[0] == '/' || !getcwd(cwd, sizeof cwd))
        return path;
    return std::string(cwd) + "/" + path;
}

int RunProgram(const std::vector<std::string>& args, const std::string& folder, const std::string& log,
               std::string* error)
{
    // The program starts in `folder`: a relative path to it is made whole
    // first.
    std::string program = args[0];
    char cwd[PATH_MAX];
    // Needed because the spawn's change of folder happens in the child before the program is
    // looked up, so a relative path would be taken from `folder`.
    if (program[0] != '/' && getcwd(cwd, sizeof cwd))
        program = std::string(cwd) + "/" + program;
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (size_t i = 1; i < args.size(); i++)
        argv.push_back(const_cast<char*>(args[i].c_str()));
    argv.push_back(NULL);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child reads /dev/null; the log, created or truncated with owner-only rights, becomes
    // standard output, and standard error is then made a copy of it, so both land in one file.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // File actions run in order, so the opens above resolve a relative log path from the caller's
    // folder, not from `folder`.
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    pid_t pid;
    int failed = posix_spawn(&pid, program.c_str(), &actions, NULL, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number instead of setting errno.
    if (failed) {
        *error = args[0] + " cannot be started: " + strerror(failed);
        return -1;
    }
    int status;
    // Retried when a signal interrupts the wait.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            *error = args[0] + " cannot be waited for: " + strerror(errno);
            return -1;
        }
    }
    // A program ended by a signal reports 128 plus the signal's number, as shells do: signal 15
    // gives 143.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

const char* const kPkcs11ProxyModules[] = {"/usr/lib/x86_64-linux-gnu/p11-kit-proxy.so",
                                           "/usr/lib/aarch64-linux-gnu/p11-kit-proxy.so",
                                           "/usr/lib/i386-linux-gnu/p11-kit-proxy.so", "/usr/lib64/p11-kit-proxy.so",
                                           "/usr/lib/p11-kit-proxy.so", NULL};

std::string QuoteForCommandLine(const std::string& path)
{
    // Single quotes keep everything literal for /bin/sh; a quote inside closes the quoting, adds
    // an escaped quote and reopens: it's becomes 'it'\''s'.
    std::string quoted = "'";
    for (char c : path)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

int RunCommandLine(const std::string& command, const std::string& folder, const std::string& log,
                   std::string* error)
{
    // The whole line is one argument to sh -c, so the shell splits and expands it.
    int status = RunProgram({"/bin/sh", "-c", command}, folder, log, error);
    if (status < 0)
        *error = "the signing command cannot be started: " + *error;
    return status;
}

FILE* OpenLog(const std::string& log)
{
    return fopen(log.c_str(), "rb");
}
