// velkpack --version: the tool's version, and the stub released with it
// with the installer version it carries. A tool without its stub (as in a
// build tree) is no failure: it says so, and build then needs --stub.
#include <cstdio>
#include <string>

#include "tools/cli/arguments.h"
#include "tools/cli/commands.h"
#include "tools/cli/messages.h"
#include "tools/image/build_installer.h"
#include "tools/system/console.h"
#include "tools/system/file_io.h"

int RunVersion(int argc, char** argv)
{
    const CommandArguments spec = {"--version", {}, {}};
    std::string problem;
    if (!ReadArguments(spec, argc, argv, &problem))
        return UsageError("--version", problem);
    const std::string stub = ReleasedStubPath();
    PrintText(stdout, "velkpack %s\n", VELK_VERSION);
    static InstallerBuild build;
    std::string error;
    const int status = ReadInstallerStub(stub, &build, &error);
    const std::string missing = ": No such file or directory"; // the same words on both systems
    if (status == ToolIoError && error == stub + missing) {
        PrintText(stdout, "default stub: none (looked for %s)\n", stub.c_str());
        return ToolOk;
    }
    PrintText(stdout, "default stub: %s\n", stub.c_str());
    if (status != ToolOk)
        return Fail(status, error + (status == ToolIoError ? " (the stub released with velkpack)" : ""));
    PrintText(stdout, "installer version of the default stub: %s (%s)\n", StubInstallerVersion(build).c_str(),
           build.stubImage.machine == kPeMachineI386 ? "i386" : "x86-64");
    return ToolOk;
}
