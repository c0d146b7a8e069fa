// velkpack's commands, one file each. Each takes the arguments after its
// name and returns the exit status: 0 success, 1 malformed input, 2 usage
// or I/O error.
#ifndef VELK_TOOLS_CLI_COMMANDS_H
#define VELK_TOOLS_CLI_COMMANDS_H

int RunPack(int argc, char** argv);    // pack_command.cpp
int RunBuild(int argc, char** argv);   // build_command.cpp
int RunEncode(int argc, char** argv);  // encode_command.cpp
int RunDecode(int argc, char** argv);  // decode_command.cpp
int RunInspect(int argc, char** argv); // inspect_command.cpp
int RunVerify(int argc, char** argv);  // verify_command.cpp
int RunVersion(int argc, char** argv); // version_command.cpp

#endif
