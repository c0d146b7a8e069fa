// velkpack: the image builder's command line.
//
//   velkpack pack DIR -o PAYLOAD [--crc-header FILE]
//   velkpack build DIR [--stub STUB.exe] -o SETUP.exe [--licence FILE]
//                  [--sign KEY [--cert FILE] [--pkcs11-module PATH]
//                  [--password-file FILE] [--timestamp URL]
//                  | --sign-command COMMAND] [--sign-tool PATH]
//   velkpack verify SETUP.exe DIR [--stub STUB.exe] [--licence FILE]
//   velkpack encode IN OUT
//   velkpack decode IN OUT
//   velkpack inspect FILE
//   velkpack --version
//
// One file per concern in tools/cli/: this one runs a command by its name;
// arguments.* reads the arguments and reports usage errors, help.* holds
// the --help texts, messages.* the error lines, and each command has a file
// of its own (pack_command.cpp ... version_command.cpp, see commands.h).
//
// The same program on Linux and on Windows (velkpack.exe): the same
// messages, exit status and output bytes. Its manual page is velkpack.1,
// which tests/check_manual.sh holds against the texts here.
//
// Exit status: 0 success, 1 malformed input, 2 usage or I/O error. Every
// error is one line naming the file and the problem. Files are read and
// written only through the rules of tools/system/file_io.h: no partial output, no
// input overwritten, nothing but regular files read or replaced. Nothing is
// held whole: inputs are read and outputs written in pieces, and outputs
// proven by reading them back, so memory stays the same whatever the files'
// sizes (the stub aside, which is small); long work shows a progress line
// on a terminal (tools/system/progress.h).
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "tools/cli/arguments.h"
#include "tools/cli/commands.h"
#include "tools/cli/help.h"
#include "tools/cli/messages.h"
#include "tools/system/console.h"
#include "tools/system/file_io.h"
#include "tools/system/progress.h"

namespace {

// Runs one command. The exception handler is the last line of defence: the
// commands themselves report every failure as a status, and running out of
// memory is handled where it happens (see PrepareFileSafety).
int RunCommand(int (*run)(int, char**), int argc, char** argv)
{
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        return Fail(ToolIoError, std::string("internal error: ") + e.what());
    }
}

// Standard output is checked like any other output: a listing that could
// not be written is a failure.
int FinishOutput(int status)
{
    if (fflush(stdout) != 0 || ferror(stdout)) {
        PrintText(stderr, "velkpack: standard output: write error\n");
        return ToolIoError;
    }
    return status;
}

} // namespace

int main(int argc, char** argv)
{
    TakeUtf8Arguments(&argc, &argv);
    PrepareFileSafety("velkpack");
    if (argc < 2)
        return UsageError(NULL, "no command given");
    std::string command = argv[1];
    int rest = argc - 2;
    char** args = argv + 2;
    struct Command {
        const char* name;
        const char* usage;
        int (*run)(int, char**);
    };
    const Command commands[] = {
        {"pack", kPackUsage, RunPack},
        {"build", kBuildUsage, RunBuild},
        {"encode", kEncodeUsage, RunEncode},
        {"decode", kDecodeUsage, RunDecode},
        {"inspect", kInspectUsage, RunInspect},
        {"verify", kVerifyUsage, RunVerify},
        {"--version", kVersionUsage, RunVersion},
    };
    for (const Command& c : commands) {
        if (command == c.name) {
            if (WantsHelp(rest, args)) {
                fputs(c.usage, stdout);
                return FinishOutput(ToolOk);
            }
            StartProgress("velkpack");
            return FinishOutput(RunCommand(c.run, rest, args));
        }
    }
    if (command == "--help" || command == "-h") {
        fputs(kVelkpackHelp, stdout);
        return FinishOutput(ToolOk);
    }
    std::vector<std::string> known;
    for (const Command& c : commands)
        known.push_back(c.name);
    std::string problem = "unknown command '" + command + "'";
    const std::string closest = ClosestName(command, known);
    if (!closest.empty())
        problem += "; did you mean '" + closest + "'?";
    return UsageError(NULL, problem);
}
