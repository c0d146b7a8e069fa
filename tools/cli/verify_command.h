// velkpack verify: whether an installer (signed or not) is what its inputs
// build, outside its signature, and whether the signature verifies.
#ifndef VELK_TOOLS_VERIFY_COMMAND_H
#define VELK_TOOLS_VERIFY_COMMAND_H

extern const char kVerifyUsage[];

// velkpack verify SETUP.exe DIR [--stub STUB] [--licence FILE]; the
// arguments after the command's name. 0 when SETUP.exe is what DIR builds
// and its signature, if any, verifies; 1 when not (one line naming the
// first difference and the part of the image where it lies, or the
// signature's fault); 2 for usage and I/O errors.
int VerifyCommand(int argc, char** argv);

#endif
