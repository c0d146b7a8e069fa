// Reading a command's arguments, and the usage error: one line naming the
// problem, then the pointer to the command's --help, exit status 2.
//
//   velkpack: unknown option '--license'; did you mean '--licence'?
//   Run 'velkpack build --help' for usage.
//
// Options take their value as the next argument ("-o FILE"); each may be
// given once, with a value that is not empty.
#ifndef VELK_TOOLS_CLI_ARGUMENTS_H
#define VELK_TOOLS_CLI_ARGUMENTS_H

#include <string>
#include <vector>

// An option with a value, and where its value goes.
struct OptionSpec {
    const char* name;   // "-o", "--licence"
    std::string* value; // empty until given
};

// A positional argument: its name in the usage ("DIR") and where it goes.
struct PositionalSpec {
    const char* name;
    std::string* value;
};

// What one command takes.
struct CommandArguments {
    const char* command; // "build"; null for velkpack itself
    std::vector<OptionSpec> options;
    std::vector<PositionalSpec> positionals; // all required, in this order
};

// Reads `argv` as `spec` says. 1 when they fit; else 0 with the problem in
// `problem` (one line, no pointer to --help).
int ReadArguments(const CommandArguments& spec, int argc, char** argv, std::string* problem);

// Prints the usage error for `command` (null: velkpack itself) and
// returns 2.
int UsageError(const char* command, const std::string& problem);

// 1 when `argv` asks for help (--help or -h anywhere).
int WantsHelp(int argc, char** argv);

// The known name closest to `given` when it is a likely slip of it (a
// letter or two off, or with "=VALUE" attached); empty when none is.
std::string ClosestName(const std::string& given, const std::vector<std::string>& known);

#endif
