// velkpack verify SETUP.exe DIR [--stub STUB.exe] [--licence FILE]: whether
// an installer (signed or not) is what its inputs build, outside its
// signature, and whether the signature verifies. Exit status 0 when it is
// and the signature, if any, verifies; 1 when not (one line naming the
// first difference and the part of the image where it lies, or the
// signature's fault); 2 for usage and I/O errors.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/cli/arguments.h"
#include "tools/cli/commands.h"
#include "tools/cli/messages.h"
#include "tools/container/input_folder.h"
#include "tools/image/build_installer.h"
#include "tools/image/sign_installer.h"
#include "tools/image/verify_installer.h"
#include "tools/system/console.h"
#include "tools/system/file_io.h"
#include "tools/system/progress.h"
#include "tools/system/run_program.h"

// Checks the inputs in the same order build does. Each step runs only while status is still
// ToolOk, so the first failure is the one reported, and the files opened on the way are closed
// before any result is printed.
int RunVerify(int argc, char** argv)
{
    std::string setup, dir, stub, licence;
    const CommandArguments spec = {"verify",
                                   {{"--stub", &stub}, {"--licence", &licence}},
                                   {{"SETUP.exe", &setup}, {"DIR", &dir}}};
    std::string problem;
    if (!ReadArguments(spec, argc, argv, &problem))
        return UsageError("verify", problem);
    // Remembered so that an I/O failure reading the stub can say it was the released default
    // rather than one named with --stub.
    const int defaultStub = stub.empty();
    if (defaultStub)
        stub = ReleasedStubPath();

    // The inputs are checked as build checks them, the installer first.
    static InstallerBuild build;
    std::string error;
    InputFile file;
    // The out-of-memory subject is set before each file is worked on. From the licence onward it
    // is the folder, for the payload and image steps that follow.
    SetOutOfMemorySubject(setup);
    int status = OpenInputFile(setup, &file, &error);
    std::vector<std::string> notInstalled;
    if (status == ToolOk)
        status = CheckInputFolder(dir, &notInstalled, &error);
    // Extra files in DIR only give a warning. CheckInputFolder has already failed for any missing
    // or miscased name.
    if (status == ToolOk && !notInstalled.empty())
        Warn("not installed: " + JoinNames(notInstalled));
    if (status == ToolOk) {
        SetOutOfMemorySubject(stub);
        status = ReadInstallerStub(stub, &build, &error);
        if (status == ToolIoError && defaultStub)
            error += " (the stub released with velkpack; name one with --stub)";
    }
    SetOutOfMemorySubject(dir);
    if (status == ToolOk && !licence.empty())
        status = ReadLicence(licence, &build, &error);
    if (status == ToolOk)
        status = OpenPayloadInputs(dir, &build.payload, &error);
    // The image that DIR, the stub and the licence build is made here. It is then compared with
    // the installer's bytes.
    if (status == ToolOk)
        status = BuildInstallerImage(&build, &error);
    ImageComparison comparison = {};
    if (status == ToolOk) {
        // A stream is opened over the already opened installer. When that fails, errno gives the
        // reason used in the message.
        FILE* stream = OpenInputStream(&file);
        if (!stream) {
            error = setup + ": cannot be read: " + strerror(errno);
            status = ToolIoError;
        } else {
            // A comparison error is prefixed with the installer's path, so the one-line message
            // names the file.
            status = CompareWithBuilt(build, stream, file.size, &comparison, &error);
            if (status != ToolOk)
                error = setup + ": " + error;
            fclose(stream);
        }
    }
    // Both closes run on every path that reaches here, success or failure, before the result is
    // reported.
    CloseInputFile(&file);
    ClosePayload(&build.payload);
    if (status != ToolOk)
        return Fail(status, error);
    const std::string builds = dir + " builds with " + stub + (licence.empty() ? "" : " and " + licence);
    // A difference outside the signature is malformed input, exit status 1. DifferenceText names
    // where the difference lies.
    if (!comparison.same)
        return Fail(ToolMalformed, setup + " is not what " + builds + ": it differs at " + DifferenceText(comparison));
    StopProgress();
    if (!comparison.isSigned) {
        PrintText(stdout, "%s is what %s; it is not signed\n", setup.c_str(), builds.c_str());
        return ToolOk;
    }
    // A signature is checked only once the image matches and is signed. FindSigner is called with
    // an empty name, and failing to find a signer is an I/O error (status 2), not a mismatch.
    Signer verifier;
    if (FindSigner(std::string(), &verifier, &error) != ToolOk)
        return Fail(ToolIoError, setup + " is what " + builds + ", but its signature cannot be checked: " + error);
    WorkFolder work;
    if (work.Create(&error) != ToolOk)
        return Fail(ToolIoError, error);
    SignatureReport report;
    VerifySignature(verifier, &work, WholePath(setup), &report);
    // The report may carry no signer name; the messages then say "an unnamed signer".
    const std::string signer = report.signer.empty() ? "an unnamed signer" : report.signer;
    if (!report.verifies)
        return Fail(ToolMalformed, setup + " is what " + builds + ", signed by " + signer +
                                       ", but the signature does not verify: " + report.problem);
    PrintText(stdout, "%s is what %s, signed by %s; the signature verifies\n", setup.c_str(), builds.c_str(),
              signer.c_str());
    return ToolOk;
}
