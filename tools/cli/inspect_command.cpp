// velkpack inspect FILE: a payload or an installer, checked as the
// installer will read it.
#include <cerrno>
#include <cstring>
#include <string>

#include "tools/cli/arguments.h"
#include "tools/cli/commands.h"
#include "tools/cli/messages.h"
#include "tools/container/inspect.h"
#include "tools/system/file_io.h"

int RunInspect(int argc, char** argv)
{
    std::string path;
    const CommandArguments spec = {"inspect", {}, {{"FILE", &path}}};
    std::string problem;
    if (!ReadArguments(spec, argc, argv, &problem))
        return UsageError("inspect", problem);
    SetOutOfMemorySubject(path);
    InputFile file;
    std::string error;
    int status = OpenInputFile(path, &file, &error);
    if (status != ToolOk)
        return Fail(status, error);
    FILE* stream = OpenInputStream(&file);
    if (!stream) {
        CloseInputFile(&file);
        return Fail(ToolIoError, path + ": cannot be read: " + strerror(errno));
    }
    status = InspectContainer(stream, stdout, &problem);
    fclose(stream);
    CloseInputFile(&file);
    if (status == ToolMalformed)
        return Fail(status, path + ": malformed container: " + problem);
    if (status != ToolOk)
        return Fail(status, path + ": " + problem);
    return ToolOk;
}
