// velkpack's help: the usage of each command, printed by --help. The
// manual page docs/velkpack.1 says the same (tests/check_manual.sh holds
// them together): change both.
#ifndef VELK_TOOLS_CLI_HELP_H
#define VELK_TOOLS_CLI_HELP_H

extern const char kVelkpackHelp[];
extern const char kPackUsage[];
extern const char kBuildUsage[];
extern const char kEncodeUsage[];
extern const char kDecodeUsage[];
extern const char kInspectUsage[];
extern const char kVerifyUsage[];
extern const char kVersionUsage[];

#endif
