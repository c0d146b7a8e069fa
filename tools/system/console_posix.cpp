// The tool's words on Linux: the arguments are UTF-8 already, and so is
// what a terminal, a pipe or a file is given.
#include "tools/system/console.h"
#include "tools/system/per_system.h"

void TakeUtf8Arguments(int*, char***)
{
}

int WriteText(FILE* stream, const std::string& text)
{
    return fwrite(text.data(), 1, text.size(), stream) == text.size();
}
